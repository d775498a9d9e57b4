// The sector cache: putting read data, inserting blocks.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "devices/devcache.h"
#include "devices/devcache_internal.h"
#include "devices/devcache_mod.h"

namespace vorn {
namespace cacheint {

[[gnu::hot]]
int32_t inssecat(devcache& c, uint64_t start, uint32_t count, const uint8_t* source,
                 uint16_t statusflags, devio_status status, uint32_t owner, bool lock,
                 int32_t prefbuf, uint32_t prefoffset) {
  if (count == 0) return -1;
  const uint32_t ss = c.sectorsize;
  int32_t b = -1;
  uint32_t off = 0;
  int32_t reused = -1;  // the descriptor of the evicted buffer's block, taken over
  if (owner == 0) {
    if (c.tempcount == 0 || count > c.blocksectors) return -1;
    if (prefbuf >= 0 && uint32_t(c.temp[size_t(prefbuf)].pieces) < c.piecelimit) {
      b = prefbuf;
      off = source ? tempend(c, b) : prefoffset;
      if (source && off + count > c.temp[size_t(b)].capacity) b = -1;
    }
    if (b < 0 && c.mru >= 0 && c.mru != prefbuf) {
      const tempbuf& t = c.temp[size_t(c.mru)];
      uint32_t end = tempend(c, c.mru);
      if (end + count <= t.capacity && uint32_t(t.pieces) < c.piecelimit) {
        b = c.mru;
        off = end;
      }
    }
    if (b < 0) {
      b = newtempbuf(c, prefbuf, &reused);
      if (b < 0) return -1;
      off = 0;
    }
  } else if (!devcache_canallocconstbuf(c, count)) {
    return -1;
  }
  int32_t pos = reused >= 0 ? reused : newdesc(c);
  if (pos < 0) return -1;
  cacheblock& blk = c.pool[size_t(pos)];
  const uint64_t oldstart = blk.start;
  blk.start = start;
  blk.count = count;
  blk.statusflags = statusflags;
  blk.status = status;
  blk.owner = owner;
  blk.lock = lock;
  blk.stamp = nextstamp(c);
  blk.base.reset();
  if (owner == 0) {
    blk.buf = b;
    blk.offset = off;
    tempbuf& t = c.temp[size_t(b)];
    if (source) std::memcpy(t.data + uint64_t(off) * ss, source, size_t(count) * ss);
    if (reused >= 0) {
      // The buffer was emptied for this block: it is its only piece, and the descriptor only
      // changes its key in the index.
      t.piece[0] = pos;
      t.pieces = 1;
      c.index.move(oldstart, start, pos, count);
      return pos;
    }
    if (!addpiece(c, b, pos)) {
      blk.buf = -1;
      freedesc(c, pos);
      return -1;
    }
  } else {
    blk.buf = -1;
    if (source) {
      blk.base.reset(new uint8_t[size_t(count) * ss]);
      std::memcpy(blk.base.get(), source, size_t(count) * ss);
    } else {
      blk.statusflags |= kBlkNoData | kBlkWholeStatus;
    }
    bookpinned(c, blk);
  }
  c.index.insert(start, pos, count);
  return pos;
}

[[gnu::hot]]
int32_t insertTemporary(devcache& c, uint64_t start, uint64_t count, const uint8_t* source,
                        uint16_t statusflags, devio_status status) {
  const uint32_t ss = c.sectorsize;
  int32_t first = -1;
  while (count > 0) {
    uint32_t n = uint32_t(std::min<uint64_t>(count, c.blocksectors));
    bool last = n == count;
    bool with = last || (statusflags & kBlkWholeStatus);
    int32_t pos = inssecat(c, start, n, source, with ? statusflags : 0, with ? status : 0, 0, false);
    if (first < 0) first = pos;
    start += n;
    count -= n;
    source += uint64_t(n) * ss;
  }
  return first;
}

[[gnu::hot]]
int32_t streamtailblock(const devcache& c) {
  const int32_t pos = c.streamtail;
  if (pos < 0 || size_t(pos) >= c.pool.size()) return -1;
  const cacheblock& b = c.pool[size_t(pos)];
  if (b.count == 0 || b.owner != 0 || b.buf < 0 || b.start != c.streamtailstart ||
      b.statusflags != 0 || b.status != 0)
    return -1;
  return pos;
}

}  // namespace cacheint

using namespace cacheint;

namespace {

// Removes the block a stream kept.
void dropstreamtail(devcache& c) {
  const int32_t pos = streamtailblock(c);
  c.streamtail = -1;
  if (pos >= 0) removeblock(c, pos);
}

// Moves the block a stream kept to the count sectors at start, with the data, when it has that
// size and nothing is cached there: its descriptor and its place in its buffer serve again, so
// that only the index changes. The moved block's position, or -1 when it cannot move.
int32_t movestreamtail(devcache& c, uint64_t start, uint64_t count, const uint8_t* src) {
  const int32_t pos = streamtailblock(c);
  if (pos < 0 || c.pool[size_t(pos)].count != count) return -1;
  if (!knownfree(c, start, count) &&
      (holding(c, start) >= 0 ||
       c.index.after(start, start + count, [](const cacheindex::entry&) { return true; }) >= 0))
    return -1;
  cacheblock& b = c.pool[size_t(pos)];
  c.index.move(b.start, start, pos, count);
  b.start = start;
  b.stamp = nextstamp(c);
  std::memcpy(devcache_secbuf(c, b, true), src, size_t(count) * c.sectorsize);
  renew(c, b.buf);
  return pos;
}

}  // namespace

[[gnu::hot]]
int32_t devcache_addblockex(devcache& c, uint64_t count, uint32_t owner, uint64_t start, bool lock,
                            const void* source, uint16_t statusflags, devio_status status,
                            uint32_t putflags, uint64_t& offset, uint64_t& outcount) {
  offset = outcount = 0;
  const uint32_t ss = c.sectorsize;
  const uint8_t* src = static_cast<const uint8_t*>(source);
  int32_t first = -1;
  uint64_t firststart = start;
  uint64_t cur = start, remaining = count;
  // An update inserts nothing: the walk goes from block to block with one index lookup each.
  // hold: the block that holds cur, next: the first block after cur (-1 none, -2 not known).
  const bool updateonly = putflags & kPutUpdateOnly;
  int32_t hold = -2, next = -2;
  // Sectors a lookup found free since: neither a block that holds them nor one that follows.
  if (knownfree(c, start, count)) hold = next = -1;
  auto following = [&] {
    const int32_t nx = c.index.after(cur - 1, cur + remaining, [](const cacheindex::entry&) { return true; });
    if (nx >= 0 && c.pool[size_t(nx)].start == cur) {
      hold = nx;
    } else {
      hold = -1;
      next = nx;
    }
  };
  while (remaining > 0) {
    int32_t pos = hold != -2 ? hold : holding(c, cur);
    hold = -2;
    if (pos >= 0) {
      cacheblock* b = &c.pool[size_t(pos)];
      uint64_t boff = cur - b->start;
      uint64_t part = std::min<uint64_t>(b->count - boff, remaining);
      const bool ends = part == remaining;
      const bool with = ends || (statusflags & kBlkWholeStatus);
      const uint16_t pflags = with ? statusflags : 0;
      const devio_status pstatus = with ? status : 0;
      // Split first: a temporary block met by an owner gives the part to the owner; a part of a
      // block whose status would change becomes a block of its own.
      if (b->owner == 0 && owner != 0) {
        int32_t p = blocksplit(c, pos, boff, part, owner, lock);
        if (p >= 0) pos = p;
      } else if (part < b->count &&
                 ((putflags & kPutReadBack) || !devcache_secbuf(c, *b, true) ||
                  pflags != b->statusflags || (pstatus != 0 && pstatus != b->status))) {
        bool take = b->owner == 0 || (!b->lock && lock);
        int32_t p = blocksplit(c, pos, boff, part, take ? owner : b->owner, take ? lock : b->lock);
        if (p >= 0) pos = p;
      }
      b = &c.pool[size_t(pos)];
      boff = cur - b->start;
      part = std::min<uint64_t>(b->count - boff, remaining);
      const bool reachesend = boff + part == b->count;
      const size_t bytes = size_t(part) * ss;
      if (b->owner == 0) {
        uint8_t* d = devcache_secbuf(c, *b, true) + boff * ss;
        if (src && std::memcmp(d, src, bytes) != 0) {
          std::memcpy(d, src, bytes);
          b->stamp = nextstamp(c);
        }
        renew(c, b->buf);
        if (reachesend) {
          b->statusflags = pflags;
          b->status = pstatus;
        }
      } else {
        if (owner && lock && !b->lock) {
          b->owner = owner;
          b->lock = 1;
        }
        const uint8_t* current = devcache_secbuf(c, *b, false);
        if ((putflags & kPutReadBack) && src && boff == 0 && part == b->count && current &&
            std::memcmp(current, src, bytes) == 0) {
          // Read back after a write and equal to the current view: that content is on the
          // device now.
          if (b->applied != b->current || b->versions.size() > b->history)
            devcache_onblkapplied(c, *b);
        } else if ((putflags & (kPutRefresh | kPutReadBack)) || !current ||
                   ((b->statusflags & kBlkStopped) &&
                    ((b->statusflags & kBlkWholeStatus) || reachesend))) {
          // The device's data under the block (the journal's history stays as it is).
          if (src) {
            devcache_blksetorgbuf(c, *b, boff * ss, bytes, src, (putflags & kPutReadBack) != 0);
            if (devcache_secbuf(c, *b, true)) b->statusflags &= uint16_t(~kBlkNoData);
          }
          if (reachesend) {
            b->statusflags = uint16_t((b->statusflags & kBlkNoData) | pflags);
            b->status = pstatus;
          }
        }
      }
      if (first < 0) {
        first = pos;
        firststart = cur;
      }
      if (putflags & kPutFirstOnly) break;
      cur += part;
      remaining -= part;
      if (src) src += bytes;
      if (updateonly && remaining > 0) following();
      continue;
    }
    // A gap up to the next block or the end of the range.
    uint64_t gap = remaining;
    if (next == -2)
      next = c.index.after(cur, cur + remaining, [](const cacheindex::entry&) { return true; });
    if (next >= 0) gap = c.pool[size_t(next)].start - cur;
    if (updateonly) hold = next;
    next = -2;
    if (!(putflags & kPutUpdateOnly)) {
      const bool ends = gap == remaining;
      const bool with = ends || (statusflags & kBlkWholeStatus);
      int32_t pos;
      if (owner == 0) {
        if (!src) return first;
        pos = insertTemporary(c, cur, gap, src,
                              ends ? statusflags : uint16_t(statusflags & kBlkWholeStatus),
                              ends || (statusflags & kBlkWholeStatus) ? status : 0);
        // A range larger than the cache may have evicted its own first block again.
        if (pos >= 0 && (c.pool[size_t(pos)].count == 0 || c.pool[size_t(pos)].start != cur))
          pos = -1;
      } else {
        pos = gap <= UINT32_MAX ? inssecat(c, cur, uint32_t(gap), src, with ? statusflags : 0,
                                           with ? status : 0, owner, lock)
                                : -1;
        if (pos < 0) return first;  // refused: the pinned limit or the pool
      }
      if (first < 0 && pos >= 0) {
        first = pos;
        firststart = cur;
      }
      if (putflags & kPutFirstOnly) break;
    }
    cur += gap;
    remaining -= gap;
    if (src) src += gap * ss;
  }
  if (first >= 0) {
    const cacheblock& b = c.pool[size_t(first)];
    if (b.count) {
      offset = firststart - b.start;
      outcount = std::min<uint64_t>(b.count - offset, count);
    }
  }
  return first;
}

[[gnu::hot]]
int32_t devcache_addblock(devcache& c, uint64_t count, uint32_t owner, uint64_t start,
                          const void* source, uint16_t statusflags, devio_status status,
                          uint32_t putflags) {
  uint64_t offset, outcount;
  if (owner == 0 && source) {
    // A long read that continues the one before it is part of a stream (a copy, a scan, a
    // file read whole): its data is not read again soon, and copying it would cost as much as
    // the read. Blocks already cached are kept up to date; only the last block is kept, for a
    // read that goes on from inside it. The stream keeps one such block at a time: the one of
    // the read before goes, and its buffer takes the new one, so that a stream never pushes
    // other data out of the cache.
    // A read continues the one before when it starts where that one ended, or right after
    // cached sectors there that it took from the cache (a pending change, a kept block). Once
    // a stream runs, a shorter piece of it (a read cut at such a block) is still the stream.
    bool continues = start == c.streamend;
    if (!continues && c.streaming && start > c.streamend && c.streamend != UINT64_MAX) {
      const int32_t held = holding(c, c.streamend);
      continues = held >= 0 && c.pool[size_t(held)].start + c.pool[size_t(held)].count >= start;
    }
    const bool stream = statusflags == 0 && status == 0 &&
                        !(putflags & (kPutUpdateOnly | kPutRefresh | kPutReadBack)) && continues &&
                        (count * c.sectorsize >= kCacheStreamBytes || c.streaming);
    c.streaming = stream;
    c.streamend = start + count;
    if (stream) {
      const uint64_t keep = std::min<uint64_t>(c.blocksectors, count);
      const uint8_t* src = static_cast<const uint8_t*>(source);
      // Where the lookup found no block there is nothing to refresh.
      int32_t first = -1;
      if (count > keep && !knownfree(c, start, count - keep))
        first = devcache_addblockex(c, count - keep, 0, start, false, src, 0, 0,
                                    putflags | kPutUpdateOnly, offset, outcount);
      const uint8_t* tailsrc = src + (count - keep) * c.sectorsize;
      int32_t tail = movestreamtail(c, start + count - keep, keep, tailsrc);
      if (tail < 0) {
        dropstreamtail(c);
        tail = devcache_addblockex(c, keep, 0, start + count - keep, false, tailsrc, 0, 0,
                                   putflags, offset, outcount);
      }
      if (tail >= 0 && c.pool[size_t(tail)].start == start + count - keep) {
        c.streamtail = tail;
        c.streamtailstart = start + count - keep;
      }
      return first >= 0 ? first : tail;
    }
    c.streamtail = -1;
    // A short read where a lookup found no block: one new block, nothing to walk.
    if (count <= c.blocksectors && !(putflags & kPutUpdateOnly) && knownfree(c, start, count))
      return inssecat(c, start, uint32_t(count), static_cast<const uint8_t*>(source), statusflags,
                      status, 0, false);
  }
  return devcache_addblockex(c, count, owner, start, owner != 0, source, statusflags, status,
                             putflags, offset, outcount);
}

}  // namespace vorn
