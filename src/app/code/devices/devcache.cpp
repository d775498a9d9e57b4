// The sector cache: set-up, the index and pool, the temporary buffers, lookups and copies.
#include "devices/devcache.h"

#include <algorithm>
#include <cstring>

#include "devices/devcache_internal.h"
#include "devices/devcache_mod.h"
#include "devices/devcfg.h"

namespace vorn {
namespace cacheint {

int32_t holding(devcache& c, uint64_t sector) {
  cacheindex::entry e;
  if (!c.index.atorbefore(sector, e)) return -1;
  const cacheblock& b = c.pool[size_t(e.pos)];
  return b.start + b.count > sector ? e.pos : -1;
}

int32_t newdesc(devcache& c) {
  if (!c.freelist.empty()) {
    int32_t pos = c.freelist.back();
    c.freelist.pop_back();
    return pos;
  }
  if (int64_t(c.pool.size()) >= kCachePoolLimit) return -1;
  c.pool.emplace_back();
  return int32_t(c.pool.size() - 1);
}

void freedesc(devcache& c, int32_t pos) {
  cacheblock& b = c.pool[size_t(pos)];
  c.index.erase(b.start, pos);
  b.count = 0;
  b.owner = 0;
  b.lock = 0;
  b.buf = -1;
  b.base.reset();
  b.versions.clear();
  b.history = b.applied = b.current = 0;
  c.freelist.push_back(pos);
}

uint64_t nextstamp(devcache& c) { return ++c.stamp; }

[[gnu::hot]]
bool knownfree(const devcache& c, uint64_t start, uint64_t count) {
  return c.freegen == c.index.generation() && start >= c.freefrom && count <= c.freeto - start &&
         start < c.freeto;
}

// The ring of buffers in use: prev/next links, mru the most recent; next[mru] the least recent.
static void unlink(devcache& c, int32_t b) {
  c.temp[size_t(c.temp[size_t(b)].prev)].next = c.temp[size_t(b)].next;
  c.temp[size_t(c.temp[size_t(b)].next)].prev = c.temp[size_t(b)].prev;
}

static void linkafter(devcache& c, int32_t b, int32_t after) {
  int32_t n = c.temp[size_t(after)].next;
  c.temp[size_t(b)].prev = after;
  c.temp[size_t(b)].next = n;
  c.temp[size_t(after)].next = b;
  c.temp[size_t(n)].prev = b;
}

[[gnu::hot]]
void renew(devcache& c, int32_t b) {
  if (b == c.mru) return;
  // The least recent buffer becomes the most recent by turning the ring one step: no link
  // changes.
  if (c.temp[size_t(c.mru)].next == b) {
    c.mru = b;
    return;
  }
  unlink(c, b);
  linkafter(c, b, c.mru);
  c.mru = b;
}

[[gnu::hot]]
int32_t newtempbuf(devcache& c, int32_t exclude, int32_t* reuse) {
  if (c.tempcount == 0) return -1;
  // A buffer that lost its last piece is the next to be reused, before a fresh one: its memory
  // is at hand, a fresh buffer's is not even mapped yet.
  if (c.inuse < c.tempcount && c.mru >= 0) {
    const int32_t lru = c.temp[size_t(c.mru)].next;
    if (lru != exclude && lru != c.mru && c.temp[size_t(lru)].pieces == 0) {
      renew(c, lru);
      return lru;
    }
  }
  if (c.inuse < c.tempcount) {
    int32_t b = c.inuse++;
    tempbuf& t = c.temp[size_t(b)];
    if (!t.data) {
      // Buffers are first used in order: each takes the next piece of the newest slab.
      const size_t bytes = size_t(c.blocksectors) * c.sectorsize;
      if (c.slableft == 0) {
        const uint32_t n = uint32_t(std::min<uint64_t>(std::max<size_t>(cachemem::kHugePage / bytes, 1),
                                                       uint64_t(c.tempcount - b)));
        c.slabs.push_back(cachemem::makeblock(size_t(n) * bytes));
        c.slabnext = c.slabs.back().get();
        c.slableft = n;
      }
      t.data = c.slabnext;
      c.slabnext += bytes;
      c.slableft--;
      t.capacity = c.blocksectors;
    }
    if (c.mru < 0) {
      c.temp[size_t(b)].prev = c.temp[size_t(b)].next = b;
    } else {
      linkafter(c, b, c.mru);
    }
    c.mru = b;
    return b;
  }
  int32_t b = c.temp[size_t(c.mru)].next;
  if (b == exclude) b = c.temp[size_t(b)].next;
  if (b == exclude) return -1;
  renew(c, b);
  tempbuf& t = c.temp[size_t(b)];
  if (reuse && t.pieces == 1) {
    // The buffer's only block serves the caller's new block: its descriptor stays in the index
    // under its old start until the caller moves it.
    const cacheblock& v = c.pool[size_t(t.piece[0])];
    if (!v.base && v.versions.empty()) {
      *reuse = t.piece[0];
      t.pieces = 0;
      return b;
    }
  }
  for (int32_t i = 0; i < t.pieces; i++) freedesc(c, t.piece[i]);
  t.pieces = 0;
  return b;
}

[[gnu::hot]]
uint32_t tempend(const devcache& c, int32_t b) {
  const tempbuf& t = c.temp[size_t(b)];
  if (t.pieces == 0) return 0;
  const cacheblock& last = c.pool[size_t(t.piece[t.pieces - 1])];
  return last.offset + last.count;
}

bool addpiece(devcache& c, int32_t b, int32_t pos) {
  tempbuf& t = c.temp[size_t(b)];
  if (uint32_t(t.pieces) >= c.piecelimit) return false;
  const uint32_t off = c.pool[size_t(pos)].offset;
  int32_t i = t.pieces;
  while (i > 0 && c.pool[size_t(t.piece[i - 1])].offset > off) {
    t.piece[i] = t.piece[i - 1];
    i--;
  }
  t.piece[i] = pos;
  t.pieces++;
  return true;
}

void removepiece(devcache& c, int32_t pos) {
  int32_t b = c.pool[size_t(pos)].buf;
  if (b < 0) return;
  tempbuf& t = c.temp[size_t(b)];
  int32_t k = 0;
  for (int32_t i = 0; i < t.pieces; i++)
    if (t.piece[i] != pos) t.piece[k++] = t.piece[i];
  t.pieces = k;
  c.pool[size_t(pos)].buf = -1;
  if (t.pieces == 0 && c.inuse > 1) {
    // An empty buffer is the next to be reused.
    if (b == c.mru) {
      c.mru = c.temp[size_t(b)].prev;
    } else {
      unlink(c, b);
      linkafter(c, b, c.mru);
    }
  }
}

void bookpinned(devcache& c, const cacheblock& b) {
  c.pinnedblocks++;
  c.pinnedsectors += b.count;
  if (c.lowowner == 0 || b.owner < c.lowowner) c.lowowner = b.owner;
  if (b.owner > c.highowner) c.highowner = b.owner;
}

void unbookpinned(devcache& c, const cacheblock& b) {
  c.pinnedblocks--;
  c.pinnedsectors -= std::min(c.pinnedsectors, b.count);
  if (c.pinnedsectors == 0) c.lowowner = c.highowner = 0;
}

}  // namespace cacheint

using namespace cacheint;

void devcache_settempsize(devcache& c, uint64_t cachesectors) {
  uint64_t count = c.blocksectors ? cachesectors / c.blocksectors : 0;
  if (count * c.piecelimit > kCacheTempLimit) count = kCacheTempLimit / c.piecelimit;
  if (count < 2 && cachesectors != 0) count = 2;
  if (int64_t(count) <= c.tempcount) return;  // never lowered
  c.tempcount = int32_t(count);
  c.temp.resize(size_t(count));
  c.pool.reserve(size_t(std::min<uint64_t>(count * c.piecelimit, 1 << 20)));
}

void devcache_init(devcache& c, uint32_t sectorsize, uint64_t cachesectors) {
  c = devcache{};
  c.sectorsize = sectorsize;
  c.blocksectors = std::max<uint32_t>(1, kCacheBlockBytes / std::max<uint32_t>(sectorsize, 1));
  c.piecelimit = std::min(c.blocksectors, kCachePieceMax);
  c.index = cacheindex(c.blocksectors);
  c.sectors = cachesectors;
  c.pinnedlimit = uint32_t(std::min<uint64_t>(devcfg::diskmaxmodsize / std::max<uint32_t>(sectorsize, 1),
                                              UINT32_MAX));
  devcache_settempsize(c, cachesectors);
}

void devcache_done(devcache& c) { c = devcache{}; }

void devcache_clear(devcache& c) {
  devcache_freemodblocks(c);
  devcache_ownerunlock(c, 1, 268435456, false);
  c.index.clear();
  c.freelist.clear();
  c.pool.clear();
  c.streamend = UINT64_MAX;
  c.streamtail = -1;
  c.streaming = false;
  for (tempbuf& t : c.temp) t.pieces = 0;
  c.inuse = 0;
  c.mru = -1;
  c.pinnedblocks = 0;
  c.pinnedsectors = 0;
  c.lowowner = c.highowner = 0;
  c.versionedblocks = c.modifiedblocks = 0;
  c.versionsectors = c.currentsectors = 0;
  c.actions.clear();
  c.curaction = -1;
  c.undolast = 0;
}

[[gnu::hot]]
uint8_t* devcache_secbuf(devcache& c, const cacheblock& b, bool diskview) {
  if (b.owner == 0) {
    if (b.buf < 0) return nullptr;
    return c.temp[size_t(b.buf)].data + uint64_t(b.offset) * c.sectorsize;
  }
  // A pinned block: the current version, or the one on the device (0: the base data).
  const uint32_t i = diskview ? b.applied : b.current;
  if (i == 0) return b.base.get();
  return i <= b.versions.size() ? b.versions[i - 1].data.get() : nullptr;
}

namespace {

// How far a block may be used for a lookup at sector s: 2 fully, 1 without its last sector,
// 0 not at all.
int usable(devcache& c, const cacheblock& b, uint64_t s, bool lockheld, bool acceptstatus,
           bool diskview, bool dataoptional) {
  if (b.count == 0) return 0;
  if (!dataoptional && !devcache_secbuf(c, b, diskview)) return 0;
  // A changed block holds only sectors its changes wrote: in the current view its data stands
  // whatever the device said when the block was made (a re-read would lose the changes).
  const bool changed = !diskview && b.owner && b.current != 0 && b.current != b.applied;
  if ((lockheld || !(b.statusflags & kBlkStopped)) && (acceptstatus || b.status == 0 || changed))
    return 2;
  if (!(b.statusflags & kBlkWholeStatus) && s != b.start + b.count - 1) return 1;
  return 0;
}

}  // namespace

[[gnu::hot]]
int32_t devcache_getcacheblock(devcache& c, uint64_t count, bool lockheld, uint64_t start,
                               bool acceptstatus, bool diskview, bool dataoptional,
                               uint64_t& offset, uint64_t& available, uint32_t owner, bool lock,
                               bool& refused, overlayblocks* through) {
  refused = false;
  offset = 0;
  available = 0;
  if (through) through->restart();
  if (count == 0) return -1;
  const uint64_t end = start + count;
  // Most misses of short reads are told by the index's region table alone: no block near. (A
  // stream's read starts right after the block the read before it kept: never vacant.)
  const bool vacant = count <= c.blocksectors && c.index.vacant(start, end);
  int32_t pos = -1;
  if (!vacant) {
    // Blocks never overlap: right after the block a stream kept, only a block that starts at
    // start can hold it.
    const int32_t tail = streamtailblock(c);
    if (tail >= 0 && c.pool[size_t(tail)].start + c.pool[size_t(tail)].count == start) {
      pos = c.index.at(start);
      if (pos >= 0 && c.pool[size_t(pos)].count == 0) pos = -1;
    } else {
      pos = holding(c, start);
    }
  }
  // A block at start ends the reach through changes at once.
  if (pos >= 0 || !devcache_modified_(c)) through = nullptr;
  if (pos >= 0) {
    cacheblock& b = c.pool[size_t(pos)];
    int u = usable(c, b, start, lockheld, acceptstatus, diskview, dataoptional);
    if (u) {
      offset = start - b.start;
      available = std::min<uint64_t>(b.count - offset, count);
      if (u == 1 && offset + available >= b.count) available = b.count - 1 - offset;
      if (owner) {
        int32_t p = devcache_ownerlock(c, pos, offset, available, owner, lock);
        if (p < 0) {
          // The pool may have moved; the block itself is unchanged.
          refused = true;
          const cacheblock& same = c.pool[size_t(pos)];
          if (same.owner == 0) renew(c, same.buf);
          return pos;
        }
        offset = start - c.pool[size_t(p)].start;
        return p;
      }
      if (b.owner == 0) renew(c, b.buf);
      return pos;
    }
  }
  // The next usable block tells how much to read.
  int32_t next;
  if (vacant) {
    next = -1;
    c.freefrom = start;
    c.freeto = end;
    c.freegen = c.index.generation();
    if (through) {
      through->reach = count;
      through->complete = true;
    }
  } else if (!through) {
    int visited = 0;
    next = c.index.after(start, end, [&](const cacheindex::entry& e) {
      visited++;
      const cacheblock& b = c.pool[size_t(e.pos)];
      return usable(c, b, b.start, lockheld, acceptstatus, diskview, dataoptional) != 0;
    });
    // No block at all before the next usable one (or the end): the read's put may rely on it.
    if (pos < 0 && visited == (next < 0 ? 0 : 1)) {
      c.freefrom = start;
      c.freeto = next < 0 ? end : c.pool[size_t(next)].start;
      c.freegen = c.index.generation();
    }
  } else {
    // The walk goes on past the changed blocks, up to the first other block, which ends the
    // reach of one device read.
    next = -1;
    through->reach = count;
    bool reaching = true;
    c.index.after(start, end, [&](const cacheindex::entry& e) {
      const cacheblock& b = c.pool[size_t(e.pos)];
      if (!b.count) return false;
      if (next < 0 && usable(c, b, b.start, lockheld, acceptstatus, diskview, dataoptional))
        next = e.pos;
      if (reaching && !devcache_overlaynote(c, e.pos, start, count, *through)) {
        through->reach = b.start - start;
        reaching = false;
      }
      return next >= 0 && !reaching;
    });
    through->complete = !through->missed;
  }
  if (next < 0) {
    available = count;
    // The read that follows a miss will most likely replace the least recently used buffer:
    // its bookkeeping is fetched into the processor's cache while the device is read. (Not its
    // data: fetching a whole block ahead stalls here for longer than the copy into it takes.)
    // A longer read is a stream's or fills several buffers: it gains nothing by it.
    if (count <= c.blocksectors && c.mru >= 0 && c.inuse == c.tempcount)
      __builtin_prefetch(&c.temp[size_t(c.temp[size_t(c.mru)].next)]);
    return -1;
  }
  const cacheblock& b = c.pool[size_t(next)];
  available = b.start - start;
  if (b.owner == 0) renew(c, b.buf);
  return -1;
}

[[gnu::hot]]
devio_status devcache_getblock(devcache& c, int32_t pos, uint64_t byteoffset, uint64_t length,
                               bool diskview, void* dest) {
  cacheblock& b = c.pool[size_t(pos)];
  const uint8_t* data = devcache_secbuf(c, b, diskview);
  if (b.owner == 0 && b.buf >= 0) renew(c, b.buf);
  if (dest) {
    if (data) std::memcpy(dest, data + byteoffset, size_t(length));
    else std::memset(dest, 0, size_t(length));
  }
  // A pending change is data of its own: the status of the read under it does not apply.
  const bool last = byteoffset + length > uint64_t(b.count - 1) * c.sectorsize;
  const bool pending = b.owner != 0 && b.applied != b.current;
  if ((last || (b.statusflags & kBlkWholeStatus)) && (diskview || !pending)) return b.status;
  return 0;
}

bool devcache_canallocconstbuf(const devcache& c, uint64_t sectors) {
  return uint64_t(c.pinnedsectors) + sectors <= c.pinnedlimit;
}

}  // namespace vorn
