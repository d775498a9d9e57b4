// The start index of the sector cache.
#include "devices/devcache_index.h"

#include <algorithm>

namespace vorn {

// Maps a block's start sector to its pool position. A start is split into a window number, which
// picks a hash slot, and an offset kept sorted in that slot; blocks longer than a window go to the
// ordered map instead. Inserting marks the window in its region's bits, and erasing a window's
// last entry clears the mark, so the lookups can rule out empty windows from the small region
// table before they touch the large one. Calls that add or shift entries may move slots, so a slot
// pointer must not be kept across them.
cacheindex::cacheindex(uint32_t blocksectors) {
  // Windows of four temporary blocks: a window's blocks usually fit its slot.
  uint64_t w = uint64_t(std::max<uint32_t>(blocksectors, 1)) * 4;
  wshift_ = 0;
  while ((uint64_t(1) << wshift_) < w) wshift_++;
  wsize_ = uint64_t(1) << wshift_;
}

// The generation moves on, so a free range remembered under the old number no longer matches. The
// tables shrink to no slots at all, which is why lookups test the used counts before probing.
void cacheindex::clear() {
  gen_++;
  windows_.clear();
  regions_.clear();
  wused_ = rused_ = 0;
  overflow_.clear();
  freeoverflow_.clear();
  long_.clear();
  size_ = 0;
}

[[gnu::hot]]
const cacheindex::wslot* cacheindex::findwindow(uint64_t w) const {
  // With no slots the probe's mask would wrap around and index outside the table.
  if (wused_ == 0) return nullptr;
  const wslot& ws = windows_[probe(windows_, w + 1)];
  return ws.key == kEmpty ? nullptr : &ws;
}

bool cacheindex::haswindow(uint64_t w) const {
  if (rused_ == 0) return false;
  const rslot& rs = regions_[probe(regions_, region(w) + 1)];
  // Window 70, for example, is bit 6 of the second word of region 0.
  return rs.key != kEmpty && (rs.bits[(w >> 6) & 1] >> (w & 63) & 1);
}

// Leaves the table alone while one more key fits, else doubles it, starting at 64 slots. Every key
// is probed afresh because its place depends on the table size. A table of 64 slots takes 16 keys;
// the 17th makes it 128.
template <class Table>
void cacheindex::grow(Table& t, size_t used) {
  if (roomy(used, t.size())) return;
  Table old(std::max<size_t>(t.size() * 2, 64));
  old.swap(t);
  for (auto& s : old)
    if (s.key != kEmpty) t[probe(t, s.key)] = s;
}

template <class Table>
void cacheindex::shiftout(Table& t, size_t i) {
  // Backward-shift deletion: later slots of the same probe run move up, so that lookups never
  // stop at the gap.
  // Only the key marks a slot empty: a slot is cleared whole when it is taken again.
  const size_t mask = t.size() - 1;
  size_t j = i;
  for (;;) {
    t[i].key = kEmpty;
    for (;;) {
      j = (j + 1) & mask;
      if (t[j].key == kEmpty) return;
      const size_t home = hash(t[j].key) & mask;
      // An entry stays when its home lies after the gap and not beyond its own slot, counted
      // around the table's end. With the gap at 5, an entry in slot 7 stays if its home is 6 and
      // moves if it is 5 or 4.
      const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
      if (!stays) break;
    }
    t[i] = t[j];
    i = j;
  }
}

[[gnu::hot]]
cacheindex::wslot& cacheindex::makewindow(uint64_t w) {
  if (windows_.empty()) grow(windows_, wused_);
  size_t i = probe(windows_, w + 1);
  if (windows_[i].key != kEmpty) return windows_[i];
  if (!roomy(wused_, windows_.size())) {
    grow(windows_, wused_);
    // Growing moved every slot, so the earlier index is void.
    i = probe(windows_, w + 1);
  }
  wslot& ws = windows_[i];
  // A vacated slot may still hold an old count and overflow index; both must go before the slot is
  // used.
  ws = wslot{};
  ws.key = w + 1;
  wused_++;
  const uint64_t r = region(w);
  if (!roomy(rused_, regions_.size())) grow(regions_, rused_);
  rslot& rs = regions_[probe(regions_, r + 1)];
  if (rs.key == kEmpty) {
    rs = rslot{};
    rs.key = r + 1;
    rused_++;
  }
  rs.bits[(w >> 6) & 1] |= uint64_t(1) << (w & 63);
  return ws;
}

void cacheindex::dropwindow(uint64_t w) {
  if (wused_ == 0) return;
  const size_t i = probe(windows_, w + 1);
  if (windows_[i].key != kEmpty) dropslot(i, w);
}

// Gives the overflow list back for reuse and removes the slot, then clears the window's bit; a
// region without bits leaves its table too. Slot i may hold another window afterwards.
[[gnu::hot]]
void cacheindex::dropslot(size_t i, uint64_t w) {
  if (windows_[i].overflow >= 0) {
    overflow_[size_t(windows_[i].overflow)].clear();
    freeoverflow_.push_back(windows_[i].overflow);
  }
  shiftout(windows_, i);
  wused_--;
  const size_t k = probe(regions_, region(w) + 1);
  rslot& rs = regions_[k];
  if (rs.key == kEmpty) return;
  rs.bits[(w >> 6) & 1] &= ~(uint64_t(1) << (w & 63));
  if (rs.bits[0] == 0 && rs.bits[1] == 0) {
    shiftout(regions_, k);
    rused_--;
  }
}

[[gnu::hot]]
void cacheindex::insert(uint64_t start, int32_t pos, uint64_t count) {
  gen_++;
  // A start names one block: an entry left under it (a block that was split, a descriptor
  // reused) goes first.
  if (!long_.empty()) {
    auto it = long_.find(start);
    if (it != long_.end()) {
      long_.erase(it);
      size_--;
    }
  }
  const uint64_t w = window(start);
  if (count > wsize_) {
    if (wslot* ws = findwindow(w)) {
      // The short entry under this start is looked up first, because erase removes an entry only
      // when the position matches.
      int32_t old = -1;
      forentries(*ws, w, [&](uint64_t s, int32_t p) {
        if (s == start) old = p;
        return s >= start;
      });
      if (old >= 0) erase(start, old);
    }
    long_[start] = pos;
    size_++;
    return;
  }
  wslot& ws = makewindow(w);
  // With windows of 32 sectors, start 70 gives window 2 and offset 6.
  const uint16_t off = uint16_t(start - (w << wshift_));
  if (ws.overflow < 0) {
    int i = 0;
    while (i < ws.n && ws.off[i] < off) i++;
    if (i < ws.n && ws.off[i] == off) {
      ws.pos[i] = pos;
      return;
    }
    if (ws.n < kInline) {
      for (int k = ws.n; k > i; k--) {
        ws.off[k] = ws.off[k - 1];
        ws.pos[k] = ws.pos[k - 1];
      }
      ws.off[i] = off;
      ws.pos[i] = pos;
      ws.n++;
      size_++;
      return;
    }
    // The slot is full: the window's entries move to a list of their own.
    int32_t o;
    if (!freeoverflow_.empty()) {
      o = freeoverflow_.back();
      freeoverflow_.pop_back();
    } else {
      o = int32_t(overflow_.size());
      overflow_.emplace_back();
    }
    std::vector<entry>& list = overflow_[size_t(o)];
    // The slot's entries are already sorted, so appending keeps the list fit for binary search.
    // The window stays with its list until its last entry is erased, even when few remain.
    for (int k = 0; k < ws.n; k++) list.push_back(entry{(w << wshift_) + ws.off[k], ws.pos[k]});
    ws.n = 0;
    ws.overflow = o;
  }
  std::vector<entry>& list = overflow_[size_t(ws.overflow)];
  auto it = std::lower_bound(list.begin(), list.end(), start,
                             [](const entry& e, uint64_t s) { return e.start < s; });
  if (it != list.end() && it->start == start) {
    it->pos = pos;
    return;
  }
  list.insert(it, entry{start, pos});
  size_++;
}

[[gnu::hot]]
void cacheindex::erase(uint64_t start, int32_t pos) {
  const uint64_t w = window(start);
  if (wslot* ws = findwindow(w)) {
    bool empty = false;
    if (ws->overflow >= 0) {
      std::vector<entry>& list = overflow_[size_t(ws->overflow)];
      auto it = std::lower_bound(list.begin(), list.end(), start,
                                 [](const entry& e, uint64_t s) { return e.start < s; });
      if (it != list.end() && it->start == start) {
        // The start has since been given to another block, whose entry must survive.
        if (it->pos != pos) return;
        list.erase(it);
        size_--;
        empty = list.empty();
      }
    } else {
      const uint16_t off = uint16_t(start - (w << wshift_));
      for (int i = 0; i < ws->n; i++) {
        if (ws->off[i] != off) continue;
        if (ws->pos[i] != pos) return;
        for (int k = i + 1; k < ws->n; k++) {
          ws->off[k - 1] = ws->off[k];
          ws->pos[k - 1] = ws->pos[k];
        }
        ws->n--;
        size_--;
        empty = ws->n == 0;
        break;
      }
    }
    if (empty) dropslot(size_t(ws - windows_.data()), w);
  }
  if (!long_.empty()) {
    auto it = long_.find(start);
    if (it != long_.end() && it->second == pos) {
      long_.erase(it);
      size_--;
    }
  }
}

[[gnu::hot]]
void cacheindex::move(uint64_t from, uint64_t to, int32_t pos, uint64_t count) {
  const uint64_t w = window(from);
  // A long entry might sit under the new start and would have to be removed, so the short cut is
  // taken only while there are none.
  wslot* ws = count <= wsize_ && window(to) == w && long_.empty() ? findwindow(w) : nullptr;
  if (!ws || ws->overflow >= 0) {
    erase(from, pos);
    insert(to, pos, count);
    return;
  }
  // Within one slot: the entry leaves its place and goes where its new offset sorts (an entry
  // already at that offset is replaced, as insert does).
  const uint16_t a = uint16_t(from - (w << wshift_)), b = uint16_t(to - (w << wshift_));
  int n = 0;
  uint16_t off[kInline];
  int32_t ps[kInline];
  bool found = false;
  for (int i = 0; i < ws->n; i++) {
    if (ws->off[i] == a && ws->pos[i] == pos) {
      found = true;
      continue;
    }
    if (ws->off[i] == b) continue;
    off[n] = ws->off[i];
    ps[n++] = ws->pos[i];
  }
  // The slot is still untouched here, so the general path can start over.
  if (!found) {
    erase(from, pos);
    insert(to, pos, count);
    return;
  }
  gen_++;
  // Counts off an entry replaced at the new offset. Moving 8 to 16 among offsets 0, 8, 16 keeps
  // only 0, so n is 1 and the size falls by 3 - 1 - 1 = 1.
  size_ -= size_t(ws->n - 1 - n);
  int k = 0;
  while (k < n && off[k] < b) k++;
  for (int i = n; i > k; i--) {
    off[i] = off[i - 1];
    ps[i] = ps[i - 1];
  }
  off[k] = b;
  ps[k] = pos;
  ws->n = uint8_t(n + 1);
  for (int i = 0; i <= n; i++) {
    ws->off[i] = off[i];
    ws->pos[i] = ps[i];
  }
}

[[gnu::hot]]
int32_t cacheindex::at(uint64_t s) const {
  if (!long_.empty()) {
    auto it = long_.find(s);
    if (it != long_.end()) return it->second;
  }
  const uint64_t w = window(s);
  const wslot* ws = findwindow(w);
  if (!ws) return -1;
  int32_t found = -1;
  forentries(*ws, w, [&](uint64_t start, int32_t pos) {
    if (start == s) found = pos;
    return start >= s;
  });
  return found;
}

[[gnu::hot]]
bool cacheindex::vacant(uint64_t s, uint64_t end) const {
  if (size_ == 0) return true;
  // Past this test there are short entries, so the region table has slots to probe.
  if (!long_.empty() || end <= s) return false;
  // A short block that holds s starts in the window of s or the one before.
  const uint64_t first = window(s) - (window(s) > 0), last = window(end - 1);
  if (last - first >= 256) return false;
  using u128 = unsigned __int128;
  for (uint64_t r = region(first); r <= region(last); r++) {
    const rslot& rs = regions_[probe(regions_, r + 1)];
    if (rs.key == kEmpty) continue;
    // The region's windows as 128 bits, masked to first .. last.
    const uint64_t base = r << 7;
    const unsigned lo = unsigned(std::max(first, base) - base);
    const unsigned hi = unsigned(std::min(last, base + 127) - base);
    const u128 bits = (u128(rs.bits[1]) << 64 | rs.bits[0]) >> lo;
    // For windows 2 to 4 the shift is 2 and the mask 7. For all 128 windows the shifted 2
    // overflows to 0, and subtracting 1 gives the full mask.
    if (bits & ((u128(2) << (hi - lo)) - 1)) return false;
  }
  return true;
}

[[gnu::hot]]
bool cacheindex::atorbefore(uint64_t s, entry& out) const {
  bool found = false;
  // A short block that holds s starts in the window of s or the one before.
  const uint64_t w = window(s);
  for (uint64_t x : {w, w - 1}) {
    // Before window 0 there is none; w - 1 has wrapped around.
    if (x == w - 1 && w == 0) break;
    if (!haswindow(x)) continue;
    if (const wslot* ws = findwindow(x)) {
      forentries(*ws, x, [&](uint64_t start, int32_t pos) {
        if (start > s) return true;
        // Entries come in ascending order, so the last one stored is the greatest start not above
        // s. It may still end before s, which the caller has to check.
        out = entry{start, pos};
        found = true;
        return false;
      });
      if (found) break;
    }
  }
  if (!long_.empty()) {
    auto it = long_.upper_bound(s);
    if (it != long_.begin() && (!found || std::prev(it)->first > out.start)) {
      --it;
      out = entry{it->first, it->second};
      found = true;
    }
  }
  return found;
}

// Slots lie in hash order, hence the sort.
void cacheindex::regionsbetween(uint64_t first, uint64_t last, std::vector<uint64_t>& out) const {
  for (const rslot& rs : regions_)
    if (rs.key != kEmpty && rs.key - 1 >= first && rs.key - 1 <= last) out.push_back(rs.key - 1);
  std::sort(out.begin(), out.end());
}

}  // namespace vorn
