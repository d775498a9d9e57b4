// The paged key list of a file panel: fixed-size keys in pages, so that a directory of millions
// of entries is listed, inserted into in sort order and indexed without one huge array and
// without moving more than a page per insertion. Each page may keep a copy of the full panel
// record of one of its items, so that sorted insertions fetch fewer records.
//
// A position is (page, index in the page); index equal to the page's count is the place just
// past it. While the list is linear (every page full but the last), item n lies at page
// n / pagesize, index n % pagesize; a split makes it fragmented until `MakeLinear`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vorn {

struct keypos {
  int32_t page = 0;
  int32_t index = 0;
  friend bool operator==(const keypos&, const keypos&) = default;
};

struct keypage {
  std::unique_ptr<uint8_t[]> items;  // pagesize * itemsize bytes
  int32_t count = 0;
  int32_t cachedindex = -1;          // the item whose record is cached
  std::unique_ptr<uint8_t[]> cached;
};

// How a sorted insertion compares a new item with an item of the list: by their keys' groups,
// then (on a tie) by their records; record fetches an item's record into a buffer.
struct keyorder {
  std::function<int32_t(const uint8_t* a, const uint8_t* b)> groups;
  std::function<bool(const uint8_t* key, uint8_t* record)> record;
  std::function<int32_t(const uint8_t* a, const uint8_t* b)> records;
  uint32_t recordsize = 0;
};

class TFPanelKeyList {
 public:
  TFPanelKeyList() { Reset(); }

  // Empties the fields without freeing (the pages stay allocated); pagesize 512.
  void Reset();
  void FreeAll();
  // Reserves pages for an expected count (twice as many with doubled); false without memory.
  bool Expand(int32_t expected, bool doubled);
  bool AtInsertItem(keypos& pos, const void* key, uint32_t cachesize, const void* cachedata);
  bool AppendItem(const void* key, const void* cachedata, uint32_t cachesize);
  bool InsertItemSorted(const void* key, const void* record, const keyorder& order);
  // Binary search by key (4 bytes: signed 32-bit; 8 bytes: the pair of signed words). The
  // position of an equal key (found set) or where it would go.
  keypos KeyInsertIndex(const void* key, int32_t keysize, bool* found) const;
  // Linear search for an item whose first keysize bytes equal the key; -1 when none.
  int32_t KeyIndex(const void* key, int32_t keysize) const;
  // Item n of a linear list; nil outside it.
  uint8_t* GetItemKey(int32_t n) const;
  // Every key in list order (or reversed).
  std::vector<uint8_t> GetKeysArr(bool reverse, int32_t& count) const;
  // A copy of record becomes the page's cached record; nil when the page caches one already.
  const uint8_t* SetCache(keypos pos, const void* record, uint32_t size);
  void MakeLinear();

  // Position helpers.
  keypos IndexNext(keypos p) const;
  keypos normalise(keypos p) const;
  const uint8_t* GetKeyAt(keypos p) const;
  // The item's cached record, nil when its page caches another item.
  const uint8_t* cachedat(keypos p) const;
  keypos ItemInsertIndex(const void* key, const void* record, const keyorder& order,
                         uint8_t* buffer);
  int32_t pagecount(int32_t page) const {
    return page >= 0 && page < pagesused ? pages[size_t(page)].count : 0;
  }
  // The list position of a key position (pages before it summed).
  int32_t linearindex(keypos p) const;

  std::vector<keypage> pages;
  int32_t pagesused = 0;
  int32_t pagesalloc = 0;
  int32_t pagesize = 512;
  int32_t itemsize = 0;
  uint8_t doubled = 0;
  uint8_t fragmented = 0;
  int32_t count = 0;
  int32_t cachedpages = 0;

 private:
  bool addpage();
  uint8_t* item(keypos p) const {
    return pages[size_t(p.page)].items.get() + size_t(p.index) * size_t(itemsize);
  }
};

}  // namespace vorn
