// The FAT search state of a device: allocation, clearing, the candidate lookup, the fragment
// lists and the display order of the candidate list.
#include "fat/fatscan.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "devices/device.h"
#include "fat/fatcfg.h"
#include "fat/fatstruct.h"

namespace vorn {

uint32_t fat_scan_info::sectorsize() const { return dev && dev->sectorsize ? dev->sectorsize : 512; }

int64_t fat_scan_info::devsectors() const {
  // Capped before the cast, since a larger unsigned count would turn negative.
  return dev ? int64_t(std::min<uint64_t>(dev->geometry.lbasize, INT64_MAX)) : 0;
}

fatscan_dlglink& fatscan_dialog() {
  static fatscan_dlglink link;
  return link;
}

namespace {

void resetvolume(fatscan_volume& v) { v = fatscan_volume(); }

}  // namespace

std::unique_ptr<fat_scan_info> alloc_fat_scan_info() {
  auto s = std::make_unique<fat_scan_info>();
  // At least one record, even when the setting is zero or negative. The array never grows, so
  // onvolinfo refuses any index beyond it.
  s->capacity = std::max(fatmaxvolumes, 1);
  s->volumes = std::make_unique<fatscan_volume[]>(size_t(s->capacity));
  s->order.reserve(size_t(s->capacity));
  s->volumesortcol = 1;
  return s;
}

// Tries the chunk used last, then searches them all while noting the least recently used. With
// create, a missing chunk takes a new slot or, once kChunks exist, that oldest one. Callers stamp
// `used`; this look-up does not.
fatscan_walkmemo::chunk* fatscan_walkmemo::find(int64_t sector, bool create) {
  if (sector < 0) return nullptr;
  const int64_t index = sector / kChunk;
  if (last && last->index == index) return last;
  chunk* oldest = nullptr;
  for (chunk& c : chunks) {
    if (c.index == index) return last = &c;
    if (!oldest || c.used < oldest->used) oldest = &c;
  }
  if (!create) return nullptr;
  if (chunks.size() < kChunks) {
    try {
      const size_t slot = chunks.size();
      // Slot 70 lies in slab 1 at position 6. A slab is added only when the slot needs one, so a
      // slab left by a failed step below is used on the next attempt.
      if (slot / kSlabChunks >= slabs.size()) slabs.push_back(cachemem::makeblock(kSlabBytes));
      // Reserved in full at once, because `last` and the pointers handed out would dangle if the
      // vector moved its chunks.
      if (chunks.capacity() < kChunks) chunks.reserve(kChunks);
      chunks.push_back(chunk{-1, 0,
                             reinterpret_cast<words*>(slabs[slot / kSlabChunks].get() +
                                                      slot % kSlabChunks * kChunkBytes)});
      oldest = &chunks.back();
    } catch (const std::bad_alloc&) {
      // Otherwise the oldest chunk is reused, as if the limit had been reached.
      if (!oldest) return nullptr;  // no memory: the walk tests every sector
    }
  }
  oldest->index = index;
  // A reused chunk still holds the bits of other sectors; left in place, they would make walks
  // skip sectors that were never tested.
  std::memset(oldest->bits, 0, kChunkBytes);
  return last = oldest;
}

bool fatscan_walkmemo::has(int64_t sector, answer a) {
  chunk* c = find(sector, false);
  if (!c) return false;
  c->used = ++tick;
  const uint64_t at = uint64_t(sector % kChunk);
  const bool known = (c->bits[a][at / 64] >> (at % 64)) & 1;
  hits += known;
  return known;
}

uint64_t fatscan_walkmemo::knownbits(const chunk& c, uint64_t at, uint32_t mask) {
  // Starts with all bits set and ANDs in a row per answer, so a sector stays only if every answer
  // of the mask is known.
  uint64_t all = ~uint64_t(0);
  for (uint32_t a = 0; a < kAnswers; a++)
    if (mask & (1u << a)) all &= c.bits[a][at / 64];
  const uint32_t top = uint32_t(at % 64);
  // Cuts off the sectors above at: offset 66 is bit 2 of word 1, so bits 0 to 2 remain. Bit 63 is
  // handled apart because a shift by 64 is undefined.
  return top == 63 ? all : all & ((uint64_t(1) << (top + 1)) - 1);
}

int64_t fatscan_walkmemo::knownbelow(int64_t sector, int64_t low, uint32_t mask) {
  // Sectors from t to sector are known throughout. From sector 130 with 128 to 130 known, t
  // becomes 128; if the next word is known only from 124 up, the gap is at bit 59 and the result
  // is 124.
  int64_t t = sector + 1;  // the run's lowest sector so far
  while (t > low && t > 0) {
    const chunk* c = find(t - 1, false);
    if (!c) break;
    const int64_t base = c->index * kChunk;
    // Whole words of 64 sectors at once, from the word holding t - 1 down.
    while (t > low && t > base) {
      const uint64_t at = uint64_t(t - 1 - base);
      const uint32_t top = uint32_t(at % 64);
      const uint64_t below = knownbits(*c, at, mask);
      const uint64_t want = top == 63 ? ~uint64_t(0) : (uint64_t(1) << (top + 1)) - 1;
      if (below == want) {
        // The whole word down to its bit 0 is known. This may carry t below low, which the final
        // max corrects.
        t -= int64_t(top) + 1;
        continue;
      }
      // The highest sector of the word at or below t - 1 not known.
      const uint32_t gap = 63 - uint32_t(__builtin_clzll(~below & want));
      t = base + int64_t(at - top + gap) + 1;
      return std::max(t, low);
    }
  }
  return std::max(t, low);
}

int64_t fatscan_walkmemo::unknownbelow(int64_t sector, int64_t low, uint32_t mask) {
  // The mirror of knownbelow: from sector 130, with 121 to 130 unknown and 120 known, it steps to
  // 128, finds bit 56 in the word below and returns 121. A sector with only some of the mask's
  // answers counts as unknown.
  int64_t t = sector + 1;  // the lowest sector of the unknown run so far
  while (t > low && t > 0) {
    const chunk* c = find(t - 1, false);
    const int64_t base = (t - 1) / kChunk * kChunk;
    if (!c) {
      t = base;  // a chunk never set: nothing known in it
      continue;
    }
    while (t > low && t > base) {
      const uint64_t at = uint64_t(t - 1 - base);
      const uint32_t top = uint32_t(at % 64);
      const uint64_t below = knownbits(*c, at, mask);
      if (below != 0) {
        // The highest known sector of the word at or below t - 1: the run ends above it.
        const uint32_t known = 63 - uint32_t(__builtin_clzll(below));
        return std::max(base + int64_t(at - top + known) + 1, low);
      }
      t -= int64_t(top) + 1;
    }
  }
  return std::max(t, low);
}

void fatscan_walkmemo::set(int64_t sector, answer a) {
  chunk* c = find(sector, true);
  // Without memory the answer is dropped, which costs a repeated test later but gives no wrong
  // result.
  if (!c) return;
  c->used = ++tick;
  const uint64_t at = uint64_t(sector % kChunk);
  c->bits[a][at / 64] |= uint64_t(1) << (at % 64);
}

void fatscan_walkmemo::setrun(int64_t first, uint32_t count, const uint64_t (&no)[kAnswers]) {
  // Each no[a] is a single 64-bit word, so there are no bits for further sectors.
  count = std::min<uint32_t>(count, 64);
  for (uint32_t k = 0; k < count;) {
    chunk* c = find(first + k, true);
    if (!c) return;
    c->used = ++tick;
    // The sectors of this word of the chunk.
    const uint64_t at = uint64_t((first + k) % kChunk);
    // Stops at the word's end: 64 sectors from 100 are stored as 28 and then 36 from sector 128.
    // As kChunk is a multiple of 64, a step never crosses into another chunk either.
    const uint32_t take = std::min<uint32_t>(count - k, uint32_t(64 - at % 64));
    const uint64_t keep = take == 64 ? ~uint64_t(0) : (uint64_t(1) << take) - 1;
    for (uint32_t a = 0; a < kAnswers; a++)
      c->bits[a][at / 64] |= ((no[a] >> k) & keep) << (at % 64);
    k += take;
  }
}

// The chunks point into the slabs and `last` into the chunks, so all three must go together. The
// stamp stays, as sync sets it itself.
void fatscan_walkmemo::clear() {
  chunks.clear();
  chunks.shrink_to_fit();
  slabs.clear();
  slabs.shrink_to_fit();
  last = nullptr;
}

void fatscan_walkmemo::sync(uint64_t change) {
  // The bits hold for one state of the device only; any different value, not just a higher one,
  // discards them.
  if (change == stamp) return;
  clear();
  stamp = change;
}

// The device link, block size, scan range and read buffer are left alone, and the volumes array
// keeps its allocation with every record, used or not, back at its defaults.
void clear_fat_scan_info(fat_scan_info* state) {
  if (!state) return;
  state->walkmemo.clear();
  state->dirfrags = fatscan_fraglist();
  state->dirclus = fatscan_fraglist();
  state->count = 0;
  state->exported = 0;
  state->order.clear();
  state->volumeselected = state->focused = -1;
  state->ready_count = state->tested_count = 0;
  for (int32_t i = 0; i < state->capacity; i++) resetvolume(state->volumes[size_t(i)]);
}

bool fat_prepare_device_to_scan(device* dev, fat_scan_info*& state, bool keepbuffer) {
  state = nullptr;
  if (!dev) return false;
  if (!dev->fatscan) {
    std::unique_ptr<fat_scan_info> s = alloc_fat_scan_info();
    s->dev = dev;
    s->block = fat_defspblock(s->sectorsize());
    // The device record takes ownership; the caller's state pointer is only borrowed from it.
    dev->fatscan.attach(std::move(s));
  }
  state = dev->fatscan.get();
  if (!keepbuffer) {
    // An empty buffer is what scanning() reports as no scan running, so bufsectors has to drop to
    // 0 with it.
    state->read_buffer.clear();
    state->read_buffer.shrink_to_fit();
    state->bufsectors = 0;
  }
  return true;
}

int32_t fat_scan_datastart_indx(device* dev, uint32_t clustersize, int64_t datastart) {
  if (!dev || !dev->fatscan || datastart < 0) return -1;
  const fat_scan_info* s = dev->fatscan.get();
  const uint32_t bps = s->sectorsize();
  // Candidates are kept in sectors, so an unaligned byte offset can match none. With 512-byte
  // sectors, 4,096-byte clusters and offset 1,048,576, the match has spc 8 and datastart 2048.
  if (datastart % bps != 0) return -1;
  const int64_t sector = datastart / bps;
  const int32_t n = s->count;
  for (int32_t i = 0; i < n; i++) {
    const fatscan_volume& v = s->volumes[size_t(i)];
    // Multiplied in 64 bits, so that a large spc cannot wrap round to a matching cluster size.
    if (uint64_t(v.spc) * bps == clustersize && v.datastart == sector) return i;
  }
  return -1;
}

bool fatscan_volistoautocheck(const fatscan_volume& v, bool firstreach) {
  // With firstreach only the exact count of 5 passes, so a count rising one by one triggers it
  // once; otherwise 5 and everything above passes.
  return firstreach ? v.found == 5 : v.found > 4;
}

bool fattools_testfatbootsector(std::span<const uint8_t> sector, uint32_t sectorsize,
                                bool& fat32) {
  // Set before the size check, so the caller gets a defined value for a short sector too.
  fat32 = false;
  if (sector.size() < 512) return false;
  return testtype_good(testfatbootsector(sector, sectorsize, fat32));
}

bool onvolinfo(fat_scan_info* state, int32_t index) {
  if (!state || index < 0 || index >= state->capacity) return false;
  const int32_t n = state->count;
  // Gaps are filled as well: index 7 with a count of 5 resets records 5, 6 and 7 and makes the
  // count 8. Records below the count keep their contents.
  for (int32_t i = n; i <= index; i++) resetvolume(state->volumes[size_t(i)]);
  if (index >= n) state->count = index + 1;
  return true;
}

const char* fatscan_isloadsection(const char* line) {
  static constexpr const char kSection[] = "[fatscan]";
  // The terminating zero is left out of the comparison, so text may follow the section name. The
  // result points to the constant, not into the line.
  return line && std::strncmp(line, kSection, sizeof kSection - 1) == 0 ? kSection : nullptr;
}

// ---- Fragment lists ----

int32_t fatscan_ofsinsindx(fatscan_fraglist& list, int64_t x) {
  const int32_t n = int32_t(list.ofs.size());
  const int32_t h = list.hint;
  // The hint holds if x lies above its entry and not above the next: with 100, 200, 300 and hint
  // 1, x = 250 gives 2. Offsets appended in ascending order thus need no binary search.
  if (h >= 0 && h < n && list.ofs[size_t(h)] < x && (h + 1 == n || list.ofs[size_t(h) + 1] >= x)) {
    list.hint = h + 1;
    return h + 1;
  }
  const auto it = std::lower_bound(list.ofs.begin(), list.ofs.end(), x);
  list.hint = int32_t(it - list.ofs.begin());
  return list.hint;
}

int32_t fatscan_insert(fatscan_fraglist& list, int64_t x, uint32_t c, uint32_t p, bool pair) {
  // Both places are searched before the limit is checked, so a known offset gives 0 even in a full
  // list. The clusters stored first are kept.
  if (list.pending.count(x)) return 0;
  const int32_t at = fatscan_ofsinsindx(list, x);
  if (at < int32_t(list.ofs.size()) && list.ofs[size_t(at)] == x) return 0;
  if (list.count() >= kFatFragsMax) return -1;
  if (at == int32_t(list.ofs.size()) && list.pending.empty()) {
    // In order: appended at once.
    list.ofs.push_back(x);
    // Entry i owns clus[2i] and clus[2i + 1], so every call for a list must pass the same pair
    // value.
    if (pair) {
      list.clus.push_back(c);
      list.clus.push_back(p);
    }
    return 1;
  }
  list.pending.emplace(x, std::make_pair(c, p));
  // A merge copies the whole list, so the threshold grows with it: 1,024 for short lists, and with
  // 80,000 sorted entries the 10,001st pending one starts the merge.
  if (list.pending.size() > std::max<size_t>(1024, list.ofs.size() / 8)) fatscan_flush(list, pair);
  return 1;
}

void fatscan_flush(fatscan_fraglist& list, bool pair) {
  if (list.pending.empty()) return;
  // The merge is built aside with its memory reserved first, so a failed allocation leaves the
  // list as it was. Both inputs are sorted and share no offset, as fatscan_insert refuses
  // duplicates.
  const size_t n = list.ofs.size() + list.pending.size();
  std::vector<int64_t> ofs;
  std::vector<uint32_t> clus;
  ofs.reserve(n);
  if (pair) clus.reserve(n * 2);
  auto it = list.pending.begin();
  size_t i = 0;
  while (i < list.ofs.size() || it != list.pending.end()) {
    if (it == list.pending.end() || (i < list.ofs.size() && list.ofs[i] < it->first)) {
      ofs.push_back(list.ofs[i]);
      if (pair) {
        clus.push_back(list.clus[i * 2]);
        clus.push_back(list.clus[i * 2 + 1]);
      }
      i++;
    } else {
      ofs.push_back(it->first);
      if (pair) {
        clus.push_back(it->second.first);
        clus.push_back(it->second.second);
      }
      ++it;
    }
  }
  list.ofs = std::move(ofs);
  // With pair false this leaves the cluster array empty, so the flag must match the list.
  list.clus = std::move(clus);
  list.pending.clear();
  // Merged entries have shifted the indexes, so the old hint means nothing.
  list.hint = -1;
}

void fatscan_sortofsindexes(fat_scan_info* state) {
  if (!state) return;
  // Sorted by offset with their cluster pairs; a repeated offset keeps its first entry.
  auto sortlist = [](fatscan_fraglist& l, bool pair) {
    fatscan_flush(l, pair);
    const size_t n = l.ofs.size();
    std::vector<size_t> idx(n);
    for (size_t i = 0; i < n; i++) idx[i] = i;
    // Indexes are sorted instead of offsets so that the cluster pairs can follow. Stability
    // decides which duplicate survives: 300, 100, 300 gives the order 1, 0, 2, and the pair of
    // entry 0 stays with 300.
    std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) { return l.ofs[a] < l.ofs[b]; });
    std::vector<int64_t> ofs;
    std::vector<uint32_t> clus;
    ofs.reserve(n);
    if (pair) clus.reserve(n * 2);
    for (size_t i : idx) {
      if (!ofs.empty() && ofs.back() == l.ofs[i]) continue;
      ofs.push_back(l.ofs[i]);
      if (pair) {
        clus.push_back(l.clus[i * 2]);
        clus.push_back(l.clus[i * 2 + 1]);
      }
    }
    l.ofs = std::move(ofs);
    l.clus = std::move(clus);
    l.hint = -1;
  };
  sortlist(state->dirfrags, false);
  sortlist(state->dirclus, true);
}

// ---- Display order ----

int32_t dlg_fat_vol_compare(int32_t a, int32_t b, const fat_scan_info* state) {
  const fatscan_volume& x = state->volumes[size_t(a)];
  const fatscan_volume& y = state->volumes[size_t(b)];
  int32_t r = 0;
  if (state->volumesortcol == 1) {
    // Compared rather than subtracted, because a difference of unsigned counts would wrap.
    r = x.found > y.found ? -1 : x.found < y.found ? 1 : 0;
  } else if (state->volumesortcol == 2) {
    // Smaller first, -1 after every other.
    const uint64_t dx = uint64_t(x.datastart), dy = uint64_t(y.datastart);
    r = dx < dy ? -1 : dx > dy ? 1 : 0;
  }
  // Equal keys fall back to the index, which is also the whole order for column 0. Two different
  // candidates never compare equal, so the order is fully determined.
  if (r == 0) r = a < b ? -1 : a > b ? 1 : 0;
  return r;
}

bool dlg_fat_sort_volumes(fat_scan_info* state, bool rebuild) {
  if (!state) return false;
  std::vector<int32_t>& o = state->order;
  const int32_t selected = state->volumeselected;
  bool moved = false;
  if (rebuild) {
    std::vector<int32_t> before = o;
    const int32_t n = state->count;
    // Only a rebuild matches the rows to the count; without it, just the rows already listed are
    // sorted.
    o.resize(size_t(std::max(n, 0)));
    for (int32_t i = 0; i < n; i++) o[size_t(i)] = i;
    moved = before != o;
  }
  // Binary insertion: an entry moves only when it is out of place.
  for (size_t i = 1; i < o.size(); i++) {
    const int32_t v = o[i];
    // Everything before i is sorted, so one comparison with the neighbour settles an entry already
    // in place.
    if (dlg_fat_vol_compare(o[i - 1], v, state) <= 0) continue;
    const auto at = std::upper_bound(o.begin(), o.begin() + ptrdiff_t(i), v, [&](int32_t a, int32_t b) {
      return dlg_fat_vol_compare(a, b, state) < 0;
    });
    // Shifts the entries between by one: check numbers 9, 7, 5, 8 become 9, 8, 7, 5.
    std::rotate(at, o.begin() + ptrdiff_t(i), o.begin() + ptrdiff_t(i) + 1);
    moved = true;
  }
  // The selection is a candidate index but the focus is a display row, so it must be looked up
  // again after sorting; it stays -1 when nothing is selected or the candidate is not listed.
  state->focused = -1;
  if (selected >= 0)
    for (size_t i = 0; i < o.size(); i++)
      if (o[i] == selected) state->focused = int32_t(i);
  return moved;
}

}  // namespace vorn
