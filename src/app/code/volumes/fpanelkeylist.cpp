// The paged key list of a file panel.
#include "volumes/fpanelkeylist.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vorn {
namespace {

// Keeps fixed-size items in order across equally sized pages, so that an insertion shifts or
// splits one page instead of moving all items. The first pagesused pages hold the list; the others
// up to pagesalloc are spare buffers. A search yields a page and an index, AtInsertItem makes room
// there, and a page can keep one cached record that saves later comparisons a read. Splits leave
// pages partly filled, and MakeLinear packs them again so that GetItemKey can find a page by
// division.
constexpr int32_t kDefaultPageSize = 512;
constexpr int32_t kPagesWanted = 1024;

int32_t compare32(const uint8_t* a, const uint8_t* b) {
  int32_t x, y;
  std::memcpy(&x, a, 4);
  std::memcpy(&y, b, 4);
  return x < y ? -1 : x > y ? 1 : 0;
}

// Compares one or two signed 32-bit numbers in native byte order, the first being the more
// significant. At least 4 bytes are read whatever keysize says, and sizes 5 to 7 still compare
// only the first number.
int32_t comparekeys(const uint8_t* a, const uint8_t* b, int32_t keysize) {
  int32_t r = compare32(a, b);
  if (r || keysize < 8) return r;
  return compare32(a + 4, b + 4);
}

}  // namespace

// Empties the list but keeps the page buffers for reuse. The page size may therefore return to the
// default only when no buffer exists, as existing ones were allocated for the current size.
void TFPanelKeyList::Reset() {
  for (keypage& p : pages) {
    p.count = 0;
    p.cachedindex = -1;
    p.cached.reset();
  }
  pagesused = 0;
  if (pagesalloc == 0) pagesize = kDefaultPageSize;
  doubled = fragmented = 0;
  count = 0;
  cachedpages = 0;
}

void TFPanelKeyList::FreeAll() {
  pages.clear();
  pages.shrink_to_fit();
  // Zeroed before Reset, which restores the default page size only when no pages are allocated.
  pagesalloc = 0;
  Reset();
}

// The new page goes behind the used ones as a spare; pagesused is left to the caller. A failed
// allocation leaves the list as it was.
bool TFPanelKeyList::addpage() {
  try {
    keypage p;
    p.items = std::make_unique<uint8_t[]>(size_t(pagesize) * size_t(itemsize));
    pages.push_back(std::move(p));
  } catch (const std::bad_alloc&) {
    return false;
  }
  pagesalloc++;
  return true;
}

bool TFPanelKeyList::Expand(int32_t expected, bool twice) {
  if (expected < 0) return false;
  if (pagesalloc == 0 && count == 0) {
    // Picks a power of two that needs about 1024 pages: 100,000 items give 98 per page, rounded up
    // to 128, hence 782 pages, or 1564 with twice. The minimum of 2 lets a split leave an item on
    // both sides.
    const int32_t p = (expected + kPagesWanted - 1) / kPagesWanted;
    int32_t size = 2;
    while (size < p) size *= 2;
    pagesize = size;
  }
  doubled = twice;
  int64_t needed = (int64_t(expected) + pagesize - 1) / pagesize;
  if (twice) needed *= 2;
  try {
    pages.reserve(size_t(needed));
  } catch (const std::bad_alloc&) {
    return false;
  }
  while (pagesalloc < needed)
    if (!addpage()) return false;
  return true;
}

// Inserts before pos, which may also name the page just after the used ones. pos is updated to
// where the item really went, since a split or a new page can move it.
bool TFPanelKeyList::AtInsertItem(keypos& pos, const void* key, uint32_t cachesize,
                                  const void* cachedata) {
  if (itemsize <= 0 || pos.page < 0 || pos.page > pagesused || count == INT32_MAX) return false;
  const bool full = pos.page < pagesused && pages[size_t(pos.page)].count >= pagesize;
  // Both ways of bringing a page into use below need a spare descriptor, so it is allocated before
  // anything changes and a failure leaves the items intact.
  if (pos.page >= pagesalloc || (full && pagesused == pagesalloc))
    if (!addpage()) return false;
  if (pos.page == pagesused) {
    pos.index = 0;
    pagesused++;
  } else if (full) {
    if (pos.page == pagesused - 1 && pos.index >= pagesize) {
      // At the end of the last page: the next page comes into use.
      pos = {pos.page + 1, 0};
      pagesused++;
    } else {
      // Split: the spare descriptor takes the place after the page and gets its upper half.
      fragmented = 1;
      // Only descriptors move here; the item buffers stay where they are. The spare at pagesused
      // lands right after the full page and the pages between shift up by one.
      std::rotate(pages.begin() + pos.page + 1, pages.begin() + pagesused,
                  pages.begin() + pagesused + 1);
      keypage& a = pages[size_t(pos.page)];
      keypage& b = pages[size_t(pos.page) + 1];
      const int32_t half = pagesize / 2, keep = pagesize - half;
      std::memcpy(b.items.get(), a.items.get() + size_t(keep) * size_t(itemsize),
                  size_t(half) * size_t(itemsize));
      b.count = half;
      a.count = keep;
      b.cached.reset();
      b.cachedindex = -1;
      // The cached record follows its item: with 2 items kept, a cached index of 3 becomes index 1
      // of the new page.
      if (a.cachedindex >= keep) {
        b.cachedindex = a.cachedindex - keep;
        b.cached = std::move(a.cached);
        a.cachedindex = -1;
      }
      // An index equal to keep stays on the lower page as its new end; a larger one moves on, so
      // with keep 2 index 3 becomes index 1 of the next page.
      if (pos.index > keep) pos = {pos.page + 1, pos.index - keep};
      pagesused++;
    }
  }
  keypage& pg = pages[size_t(pos.page)];
  pos.index = std::clamp(pos.index, 0, pg.count);
  uint8_t* at = item(pos);
  std::memmove(at + itemsize, at, size_t(pg.count - pos.index) * size_t(itemsize));
  // The cached item has just been shifted up with the others, so its index must follow. An empty
  // cache has index -1 and is not touched.
  if (pg.cachedindex >= pos.index) pg.cachedindex++;
  std::memcpy(at, key, size_t(itemsize));
  pg.count++;
  count++;
  if (cachedata) SetCache(pos, cachedata, cachesize);
  return true;
}

bool TFPanelKeyList::AppendItem(const void* key, const void* cachedata, uint32_t cachesize) {
  keypos pos{0, 0};
  if (pagesused > 0) pos = {pagesused - 1, pages[size_t(pagesused) - 1].count};
  return AtInsertItem(pos, key, cachesize, cachedata);
}

const uint8_t* TFPanelKeyList::SetCache(keypos pos, const void* record, uint32_t size) {
  if (pos.page < 0 || pos.page >= pagesused || !record || size == 0) return nullptr;
  keypage& pg = pages[size_t(pos.page)];
  // A page holds one record, and an existing one is not replaced. The caller gets null and goes on
  // with its own copy.
  if (pg.cached) return nullptr;
  try {
    pg.cached = std::make_unique<uint8_t[]>(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  std::memcpy(pg.cached.get(), record, size);
  pg.cachedindex = pos.index;
  cachedpages++;
  return pg.cached.get();
}

// Steps over page ends and empty pages to the next item. Past the last item the result has page
// equal to pagesused, which GetKeyAt answers with null.
keypos TFPanelKeyList::normalise(keypos p) const {
  while (p.page < pagesused && p.index >= pages[size_t(p.page)].count) p = {p.page + 1, 0};
  return p;
}

keypos TFPanelKeyList::IndexNext(keypos p) const { return normalise({p.page, p.index + 1}); }

const uint8_t* TFPanelKeyList::GetKeyAt(keypos p) const {
  p = normalise(p);
  if (p.page < 0 || p.page >= pagesused) return nullptr;
  return item(p);
}

const uint8_t* TFPanelKeyList::cachedat(keypos p) const {
  if (p.page < 0 || p.page >= pagesused) return nullptr;
  const keypage& pg = pages[size_t(p.page)];
  return pg.cached && pg.cachedindex == p.index ? pg.cached.get() : nullptr;
}

int32_t TFPanelKeyList::linearindex(keypos p) const {
  int32_t n = 0;
  for (int32_t i = 0; i < p.page && i < pagesused; i++) n += pages[size_t(i)].count;
  return n + p.index;
}

// Needs items in ascending comparekeys order. Among equal keys it gives the first position; a key
// above all others gives the end of the last page, not a new page.
keypos TFPanelKeyList::KeyInsertIndex(const void* key, int32_t keysize, bool* found) const {
  if (found) *found = false;
  const auto* k = static_cast<const uint8_t*>(key);
  keypos end{pagesused > 0 ? pagesused - 1 : 0, pagesused > 0 ? pages[size_t(pagesused) - 1].count : 0};
  // The first page whose last key is not below the key, then inside it.
  int32_t lo = 0, hi = pagesused;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const keypage& pg = pages[size_t(mid)];
    if (pg.count == 0 || comparekeys(item({mid, pg.count - 1}), k, keysize) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo >= pagesused) return end;
  int32_t a = 0, b = pages[size_t(lo)].count;
  while (a < b) {
    const int32_t m = a + (b - a) / 2;
    if (comparekeys(item({lo, m}), k, keysize) < 0)
      a = m + 1;
    else
      b = m;
  }
  if (found && a < pages[size_t(lo)].count && comparekeys(item({lo, a}), k, keysize) == 0)
    *found = true;
  return {lo, a};
}

// Scans all items and compares raw bytes, so it works in whatever order the list is sorted. The
// result counts items across pages, as linearindex does.
int32_t TFPanelKeyList::KeyIndex(const void* key, int32_t keysize) const {
  int32_t n = 0;
  for (int32_t p = 0; p < pagesused; p++)
    for (int32_t i = 0; i < pages[size_t(p)].count; i++, n++)
      if (std::memcmp(item({p, i}), key, size_t(keysize)) == 0) return n;
  return -1;
}

uint8_t* TFPanelKeyList::GetItemKey(int32_t n) const {
  if (n < 0 || n >= count || pagesize <= 0) return nullptr;
  // Holds only while every used page but the last is full: with pages of 4, item 6 is page 1,
  // index 2. After splits, MakeLinear has to run first.
  const keypos p{n / pagesize, n % pagesize};
  if (p.page >= pagesused || p.index >= pages[size_t(p.page)].count) return nullptr;
  return item(p);
}

std::vector<uint8_t> TFPanelKeyList::GetKeysArr(bool reverse, int32_t& n) const {
  std::vector<uint8_t> out;
  n = 0;
  if (count == 0) return out;
  out.resize(size_t(count) * size_t(itemsize));
  uint8_t* dst = out.data();
  for (int32_t p = 0; p < pagesused; p++) {
    const size_t bytes = size_t(pages[size_t(p)].count) * size_t(itemsize);
    std::memcpy(dst, pages[size_t(p)].items.get(), bytes);
    dst += bytes;
  }
  n = count;
  // Swaps whole items from both ends, so the bytes within each item keep their order.
  if (reverse)
    for (int32_t i = 0, j = count - 1; i < j; i++, j--)
      std::swap_ranges(out.begin() + i * itemsize, out.begin() + (i + 1) * itemsize,
                       out.begin() + j * itemsize);
  return out;
}

keypos TFPanelKeyList::ItemInsertIndex(const void* key, const void* record, const keyorder& order,
                                       uint8_t* buffer) {
  const auto* k = static_cast<const uint8_t*>(key);
  const auto* r = static_cast<const uint8_t*>(record);
  // The new item against the item at a position: below 0 it goes before.
  auto cmp = [&](keypos p) {
    const uint8_t* other = item(p);
    if (order.groups) {
      const int32_t g = order.groups(k, other);
      if (g) return g;
    }
    // Without records to compare, the new item goes after those of its group, which keeps the
    // order of arrival.
    if (!r || !order.records) return 1;
    const uint8_t* rec = cachedat(p);
    if (!rec) {
      if (!buffer || !order.record || !order.record(other, buffer)) return 1;
      rec = buffer;
      // The record just read is kept if the page has none yet, so a later comparison with this
      // item needs no read. buffer must hold recordsize bytes.
      if (!pages[size_t(p.page)].cached) SetCache(p, buffer, order.recordsize);
    }
    return order.records(r, rec);
  };
  keypos end{pagesused > 0 ? pagesused - 1 : 0, pagesused > 0 ? pages[size_t(pagesused) - 1].count : 0};
  // Must precede the comparison below, which looks at the last item.
  if (count == 0) return {0, 0};
  // Equal or later items arriving in order append at once.
  if (cmp({end.page, end.index - 1}) >= 0) return end;
  // The last page whose first item is not after the new one, then inside it.
  int32_t lo = 0, hi = pagesused;
  // With pages 10, 20 and 30, 40 and a new 25, the search stops at lo = 1, so page 0 is chosen and
  // the result is its end, index 2. Equal items count as not after, so a new duplicate goes behind
  // the old ones.
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (pages[size_t(mid)].count == 0 || cmp({mid, 0}) >= 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  const int32_t page = lo > 0 ? lo - 1 : 0;
  int32_t a = 0, b = pages[size_t(page)].count;
  while (a < b) {
    const int32_t m = a + (b - a) / 2;
    if (cmp({page, m}) >= 0)
      a = m + 1;
    else
      b = m;
  }
  return {page, a};
}

bool TFPanelKeyList::InsertItemSorted(const void* key, const void* record, const keyorder& order) {
  // At least one byte, so that the pointer is not null when recordsize is 0.
  std::vector<uint8_t> buffer(order.recordsize ? order.recordsize : 1);
  keypos pos = ItemInsertIndex(key, record, order, buffer.data());
  // The record is at hand already, so it fills an empty cache without a read.
  const bool cache = record && pos.page < pagesused && !pages[size_t(pos.page)].cached;
  return AtInsertItem(pos, key, cache ? order.recordsize : 0, cache ? record : nullptr);
}

void TFPanelKeyList::MakeLinear() {
  if (!fragmented) return;
  // Items are about to change pages and indexes, which would leave the cached records attached to
  // the wrong items.
  for (keypage& p : pages) {
    p.cached.reset();
    p.cachedindex = -1;
  }
  cachedpages = 0;
  int32_t i = 0;
  for (int32_t j = 1; j < pagesused;) {
    keypage& dst = pages[size_t(i)];
    keypage& src = pages[size_t(j)];
    // i is the page being filled and j the page being drained; j must stay ahead. With pages of 4
    // holding 2, 2 and 3 items, page 1 empties into page 0, then page 2 into page 1, giving 4, 3
    // and 0.
    if (i == j || src.count == 0) {
      j++;
      continue;
    }
    if (dst.count == pagesize) {
      i++;
      continue;
    }
    const int32_t n = std::min(pagesize - dst.count, src.count);
    std::memcpy(dst.items.get() + size_t(dst.count) * size_t(itemsize), src.items.get(),
                size_t(n) * size_t(itemsize));
    // Closes the gap at the front so that the rest of the page starts at index 0 for the next
    // round or when it becomes the destination.
    std::memmove(src.items.get(), src.items.get() + size_t(n) * size_t(itemsize),
                 size_t(src.count - n) * size_t(itemsize));
    dst.count += n;
    src.count -= n;
  }
  // After packing the filled pages come first, so the first empty one ends the used range and the
  // pages behind it become spares.
  int32_t used = 0;
  while (used < pagesused && pages[size_t(used)].count > 0) used++;
  pagesused = used;
  fragmented = 0;
}

}  // namespace vorn
