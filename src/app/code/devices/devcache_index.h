// The start index of the sector cache: the start sector of every block and the pool position
// of its descriptor. Blocks never overlap, so the block that holds a sector is the one with the
// greatest start at or below it.
//
// Reads look blocks up on every request, so a lookup must cost a cache miss or two, not the
// dozen of an ordered tree over thousands of blocks. Short blocks (temporary blocks are at most
// 4 KiB) are kept by windows of a few kilobytes in an open-addressing hash table whose slots
// hold a window's entries inline, one cache line each; windows are grouped in regions of 128
// windows, whose slots tell which of their windows hold entries, so that a long read skips the
// empty parts of its range. The few long blocks (pinned ranges) are kept in an ordered map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "devices/devcache_mem.h"

namespace vorn {

class cacheindex {
 public:
  struct entry {
    uint64_t start;
    int32_t pos;
  };

  // blocksectors: the sectors of a temporary block; windows are four of them.
  cacheindex() : cacheindex(8) {}
  explicit cacheindex(uint32_t blocksectors);
  void clear();
  size_t size() const { return size_; }
  // Counts the changes that may cover more sectors (insertions, clearing); an erase only
  // uncovers and leaves it.
  uint64_t generation() const { return gen_; }
  // Enters the block of count sectors at start; an entry with the same start is replaced.
  void insert(uint64_t start, int32_t pos, uint64_t count);
  // Removes the entry at start when it names pos.
  void erase(uint64_t start, int32_t pos);
  // The block at from that pos names now starts at to, with count sectors: erase, then insert,
  // in place when both lie in the same window.
  void move(uint64_t from, uint64_t to, int32_t pos, uint64_t count);
  // The entry with the greatest start at or below s among the blocks that may reach s; false
  // when there is none. The only candidate for the block that holds s.
  bool atorbefore(uint64_t s, entry& out) const;
  // The position of the entry that starts at s, or -1.
  int32_t at(uint64_t s) const;
  // True when no block holds s and none starts in (s, end), told by the region table alone;
  // false when that needs a closer look (a long block exists, the range is wide, or a window
  // near holds entries).
  bool vacant(uint64_t s, uint64_t end) const;
  // Calls f(entry) for the entries with from < start < end in the order of their starts, until
  // f returns true; that entry's position, or -1.
  template <class F>
  int32_t after(uint64_t from, uint64_t end, F f) const;
  // Calls f(entry) for every entry, in no particular order.
  template <class F>
  void each(F f) const;

 private:
  static constexpr int kInline = 6;
  // A table is kept at most a quarter full while it is small (a cache of the default size),
  // so that probe runs stay short and an erase moves few slots back; a large one half full.
  static constexpr size_t kSparseSlots = 65536;
  static bool roomy(size_t used, size_t slots) {
    return (used + 1) * (slots < kSparseSlots ? 4 : 2) <= slots;
  }
  static constexpr uint64_t kEmpty = 0;
  // One window: up to kInline entries in the slot (offsets from the window's first sector,
  // sorted), the rest in an overflow list.
  struct alignas(64) wslot {
    uint64_t key = kEmpty;  // window number + 1
    uint8_t n = 0;          // entries in the slot
    int32_t overflow = -1;  // index in overflow_, -1 when none
    uint16_t off[kInline] = {};
    int32_t pos[kInline] = {};
  };
  struct rslot {
    uint64_t key = kEmpty;  // region number + 1
    uint64_t bits[2] = {};  // the windows of the region that hold entries
  };

  uint64_t window(uint64_t s) const { return s >> wshift_; }
  uint64_t region(uint64_t w) const { return w >> 7; }
  static size_t hash(uint64_t k) { return size_t((k * 0x9E3779B97F4A7C15ull) >> 20); }
  template <class Table>
  static size_t probe(const Table& t, uint64_t key);  // the slot of key or empty
  const wslot* findwindow(uint64_t w) const;
  // True when window w holds entries, by its region's bits: the region table is small and
  // stays in the processor's cache, the window table is large and mostly does not.
  bool haswindow(uint64_t w) const;
  wslot* findwindow(uint64_t w) { return const_cast<wslot*>(std::as_const(*this).findwindow(w)); }
  wslot& makewindow(uint64_t w);
  void dropwindow(uint64_t w);
  void dropslot(size_t i, uint64_t w);  // the window w in slot i
  template <class Table>
  static void shiftout(Table& t, size_t i);  // removes slot i, keeps probing intact
  template <class Table>
  static void grow(Table& t, size_t used);
  // Calls g(start, pos) for the entries of window w in the order of their starts, until g
  // returns true; true then.
  template <class G>
  bool forentries(const wslot& ws, uint64_t w, G g) const;
  // Calls g(slot, w) for the windows first .. last that hold entries, in order, until g returns
  // true; true then.
  template <class G>
  bool forwindows(uint64_t first, uint64_t last, G g) const;
  void regionsbetween(uint64_t first, uint64_t last, std::vector<uint64_t>& out) const;

  unsigned wshift_ = 5;  // log2 of the window in sectors
  uint64_t wsize_ = 32;
  std::vector<wslot, cachemem::allocator<wslot>> windows_;
  std::vector<rslot, cachemem::allocator<rslot>> regions_;
  size_t wused_ = 0, rused_ = 0;
  std::vector<std::vector<entry>> overflow_;
  std::vector<int32_t> freeoverflow_;
  std::map<uint64_t, int32_t> long_;  // blocks longer than a window
  size_t size_ = 0;
  uint64_t gen_ = 0;
};

template <class G>
bool cacheindex::forentries(const wslot& ws, uint64_t w, G g) const {
  if (ws.overflow >= 0) {
    for (const entry& e : overflow_[size_t(ws.overflow)])
      if (g(e.start, e.pos)) return true;
    return false;
  }
  const uint64_t base = w << wshift_;
  for (int i = 0; i < ws.n; i++)
    if (g(base + ws.off[i], ws.pos[i])) return true;
  return false;
}

template <class G>
bool cacheindex::forwindows(uint64_t first, uint64_t last, G g) const {
  if (wused_ == 0) return false;
  auto inregion = [&](uint64_t r, const rslot& rs) {
    for (int half = 0; half < 2; half++) {
      // Only the windows first .. last: the bits outside them are masked off, not visited.
      const uint64_t base = (r << 7) + uint64_t(half) * 64;
      if (last < base) return false;
      if (first > base + 63) continue;
      uint64_t bits = rs.bits[half];
      if (first > base) bits &= ~uint64_t(0) << (first - base);
      if (last < base + 63) bits &= (uint64_t(2) << (last - base)) - 1;
      while (bits) {
        const uint64_t w = base + uint64_t(__builtin_ctzll(bits));
        bits &= bits - 1;
        if (g(*findwindow(w), w)) return true;
      }
    }
    return false;
  };
  const uint64_t rfirst = region(first), rlast = region(last);
  if (rlast - rfirst < rused_) {
    for (uint64_t r = rfirst;; r++) {
      const rslot& rs = regions_[probe(regions_, r + 1)];
      if (rs.key != kEmpty && inregion(r, rs)) return true;
      if (r == rlast) return false;
    }
  }
  // A range wider than the regions in use: only those, sorted.
  std::vector<uint64_t> rs;
  regionsbetween(rfirst, rlast, rs);
  for (uint64_t r : rs)
    if (inregion(r, regions_[probe(regions_, r + 1)])) return true;
  return false;
}

template <class F>
int32_t cacheindex::after(uint64_t from, uint64_t end, F f) const {
  if (end <= from + 1 || size_ == 0) return -1;
  auto lit = long_.upper_bound(from);
  int32_t found = -1;
  // Long entries are visited in order among the short ones.
  auto visit = [&](uint64_t start, int32_t pos) {
    for (; lit != long_.end() && lit->first < start; ++lit)
      if (f(entry{lit->first, lit->second})) {
        found = lit->second;
        return true;
      }
    if (f(entry{start, pos})) {
      found = pos;
      return true;
    }
    return false;
  };
  if (size_ > long_.size() &&
      forwindows(window(from + 1), window(end - 1), [&](const wslot& ws, uint64_t w) {
        return forentries(ws, w, [&](uint64_t start, int32_t pos) {
          return start > from && start < end && visit(start, pos);
        });
      }))
    return found;
  for (; lit != long_.end() && lit->first < end; ++lit)
    if (f(entry{lit->first, lit->second})) return lit->second;
  return -1;
}

template <class F>
void cacheindex::each(F f) const {
  for (const wslot& ws : windows_)
    if (ws.key != kEmpty)
      forentries(ws, ws.key - 1, [&](uint64_t start, int32_t pos) {
        f(entry{start, pos});
        return false;
      });
  for (const auto& [start, pos] : long_) f(entry{start, pos});
}

template <class Table>
size_t cacheindex::probe(const Table& t, uint64_t key) {
  const size_t mask = t.size() - 1;
  size_t i = hash(key) & mask;
  while (t[i].key != kEmpty && t[i].key != key) i = (i + 1) & mask;
  return i;
}

}  // namespace vorn
