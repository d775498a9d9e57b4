// The sector cache: splitting blocks, pinning them for owners and unpinning.
#include <algorithm>
#include <cstring>
#include <memory>

#include "devices/devcache.h"
#include "devices/devcache_internal.h"
#include "devices/devcache_mod.h"

namespace vorn {
namespace cacheint {

// Turns temporary cache blocks, which are pieces of shared buffers, into pinned blocks that own
// their bytes, and back. A request for part of a block goes through blocksplit, which cuts the
// block into up to three and hands the wanted part to changeowner; unpinblock takes the reverse
// path by removing the block and inserting its data again as temporary. Positions can change on
// the way, so callers must go on with the returned one, where -1 means refused or nothing kept.
void removeblock(devcache& c, int32_t pos) {
  cacheblock& b = c.pool[size_t(pos)];
  if (b.owner == 0) {
    removepiece(c, pos);
  } else {
    devcache_blkdropversions(c, b);
    unbookpinned(c, b);
    b.base.reset();
  }
  freedesc(c, pos);
}

// Start, count and status are copied out first because removeblock frees the descriptor. The data
// goes back in runs of at most blocksectors, so the position looked up at the end may cover only
// the first run.
int32_t unpinblock(devcache& c, int32_t pos, bool keep) {
  cacheblock& b = c.pool[size_t(pos)];
  const uint64_t start = b.start, count = b.count;
  const uint16_t flags = uint16_t(b.statusflags & ~kBlkNoData);
  const devio_status status = b.status;
  // The device content survives as the data (the journal's versions go).
  devcache_blkfreemodbufs(c, b);
  std::unique_ptr<uint8_t[]> data = std::move(b.base);
  removeblock(c, pos);
  if (!keep || !data) return -1;
  insertTemporary(c, start, count, data.get(), flags, status);
  return holding(c, start);
}

namespace {

int32_t unpin(devcache& c, int32_t pos, bool keep) { return unpinblock(c, pos, keep); }

// The whole block changes owner.
int32_t changeowner(devcache& c, int32_t pos, uint32_t owner, bool lock) {
  cacheblock& b = c.pool[size_t(pos)];
  if (b.owner == 0 && owner != 0) {
    if (!devcache_canallocconstbuf(c, b.count)) return -1;
    const size_t bytes = size_t(b.count) * c.sectorsize;
    std::unique_ptr<uint8_t[]> data(new uint8_t[bytes]);
    // Copied while the block is still a piece of its buffer; removepiece comes after.
    std::memcpy(data.get(), devcache_secbuf(c, b, true), bytes);
    removepiece(c, pos);
    b.base = std::move(data);
    b.owner = owner;
    b.lock = lock;
    bookpinned(c, b);
    return pos;
  }
  if (b.owner != 0 && owner == 0) return unpin(c, pos, true);
  if (owner != 0) {
    b.owner = owner;
    if (owner < c.lowowner || c.lowowner == 0) c.lowowner = owner;
    if (owner > c.highowner) c.highowner = owner;
  }
  b.lock = b.base ? lock : 0;
  return pos;
}

}  // namespace

// Returns the position of the part [off, off + cnt), in sectors, now held by owner, or -1.
int32_t blocksplit(devcache& c, int32_t pos, uint64_t off, uint64_t cnt, uint32_t owner,
                   bool lock) {
  {
    const cacheblock& b = c.pool[size_t(pos)];
    if (cnt == 0 || off + cnt > b.count) return -1;
    if (off == 0 && cnt == b.count) return changeowner(c, pos, owner, lock);
    // Asked before anything is cut, since changeowner asks the same only after the split.
    if (b.owner == 0 && owner != 0 && !devcache_canallocconstbuf(c, cnt)) return -1;
  }
  struct Part {
    uint64_t off, cnt;
  };
  Part parts[3];
  int np = 0;
  const uint64_t total = c.pool[size_t(pos)].count;
  // With 16 sectors, off 4 and cnt 8 the parts are {0,4}, {4,8}, {12,4} and mid is 1; with off 0
  // there are two parts and mid is 0.
  if (off > 0) parts[np++] = {0, off};
  const int mid = np;
  parts[np++] = {off, cnt};
  if (off + cnt < total) parts[np++] = {off + cnt, total - off - cnt};
  // Room first, so that a refusal changes nothing.
  int32_t desc[3] = {pos, -1, -1};
  for (int i = 1; i < np; i++) {
    desc[i] = newdesc(c);
    if (desc[i] < 0) {
      for (int k = 1; k < i; k++) c.freelist.push_back(desc[k]);
      return -1;
    }
  }
  cacheblock& b = c.pool[size_t(pos)];
  const bool temporary = b.owner == 0;
  // One piece becomes np, so three parts add two to the buffer's count.
  if (temporary &&
      uint32_t(c.temp[size_t(b.buf)].pieces + np - 1) > c.piecelimit) {
    for (int k = 1; k < np; k++) c.freelist.push_back(desc[k]);
    return -1;
  }
  const uint32_t ss = c.sectorsize;
  const uint64_t start = b.start;
  const uint16_t flags = b.statusflags;
  const devio_status status = b.status;
  std::unique_ptr<uint8_t[]> base = std::move(b.base);
  // The journal's versions are split with the block, so undo and redo keep working on each
  // part; the counters are taken out for the whole block and put back for each part.
  cacheblock whole;
  if (!temporary && (!b.versions.empty() || b.current || b.applied)) {
    unaccount(c, b);
    whole.versions = std::move(b.versions);
    whole.history = b.history;
    whole.applied = b.applied;
    whole.current = b.current;
    b.versions.clear();
    b.history = b.applied = b.current = 0;
  }
  // Part 0 keeps the old descriptor, so p is b itself there; going backwards rewrites it after the
  // others have copied from it.
  for (int i = np - 1; i >= 0; i--) {
    cacheblock& p = c.pool[size_t(desc[i])];
    const bool last = i == np - 1;
    p.start = start + parts[i].off;
    p.count = uint32_t(parts[i].cnt);
    p.owner = b.owner;
    p.lock = b.lock;
    p.stamp = b.stamp;
    // The status stays with the part that holds the block's end, or everywhere when it
    // covers the whole block.
    if (last) {
      p.statusflags = flags;
      p.status = status;
    } else {
      p.statusflags = uint16_t(flags & ~kBlkStopped);
      p.status = (flags & kBlkWholeStatus) ? status : 0;
    }
    if (temporary) {
      p.buf = b.buf;
      // No bytes move: the parts stay in the same buffer at shifted sector offsets, and part 0 is
      // already listed as a piece.
      p.offset = b.offset + uint32_t(parts[i].off);
      if (i > 0) addpiece(c, p.buf, desc[i]);
    } else {
      p.buf = -1;
      if (base) {
        p.base.reset(new uint8_t[size_t(p.count) * ss]);
        std::memcpy(p.base.get(), base.get() + parts[i].off * ss, size_t(p.count) * ss);
      }
      if (!whole.versions.empty() || whole.current || whole.applied) {
        devcache_copymodbufs(c, whole, p, parts[i].off, parts[i].cnt);
        account(c, p);
      }
      if (i > 0) c.pinnedblocks++;
    }
    c.index.insert(p.start, desc[i], p.count);
  }
  // Only the middle part changes hands; its neighbours keep the old owner and lock.
  return changeowner(c, desc[mid], owner, owner != 0 && lock);
}

}  // namespace cacheint

using namespace cacheint;

int32_t devcache_ownerlock(devcache& c, int32_t pos, uint64_t offset, uint64_t count,
                           uint32_t owner, bool lock) {
  const cacheblock& b = c.pool[size_t(pos)];
  // A pinned block is touched only when a lock is wanted and it has none; otherwise it keeps its
  // present owner.
  if (b.owner == 0 || (!b.lock && lock)) return blocksplit(c, pos, offset, count, owner, lock);
  return pos;
}

void devcache_ownerunlock(devcache& c, uint32_t lowest, uint32_t highest, bool keepdata) {
  // Owner 0 marks temporary blocks, which have nothing to unlock.
  if (lowest == 0) lowest = 1;
  if (highest < lowest || c.pinnedblocks == 0) return;
  // Collected first, because unpinning changes the index being walked.
  std::vector<int32_t> found;
  c.index.each([&](const cacheindex::entry& e) {
    const cacheblock& b = c.pool[size_t(e.pos)];
    if (b.owner >= lowest && b.owner <= highest) found.push_back(e.pos);
  });
  for (int32_t pos : found) {
    const cacheblock& b = c.pool[size_t(pos)];
    // An earlier unpin may have freed this descriptor or reused it for a temporary block, so it is
    // checked again.
    if (b.count == 0 || b.owner < lowest || b.owner > highest) continue;
    // A block that holds journal versions only loses its lock flag: it stays pinned for the
    // journal.
    if (!b.versions.empty()) {
      c.pool[size_t(pos)].lock = 0;
      continue;
    }
    unpin(c, pos, keepdata);
  }
}

}  // namespace vorn
