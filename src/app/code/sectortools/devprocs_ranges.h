// The copied-range list: byte ranges of a copy's source with a status (copied or unreadable),
// never overlapping, kept in the order they were added and indexed by their start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn {

// Statuses of a range.
constexpr int32_t kRangeCopied = 0, kRangeError = 1;
// The most items a list holds (its item array stays under 2 GiB).
constexpr int32_t kRangeItemsMax = 107370905;

struct devcopyrange_item {
  int64_t start = 0;
  int64_t end = 0;  // exclusive
  int32_t status = 0;
};

// The order index: item numbers sorted by their items' start. Kept in chunks with a Fenwick
// tree over the chunk sizes, so that a place is found and an item inserted in logarithmic time
// plus a short move, where one flat array would move half of itself at every insertion.
class devcopyrange_order {
 public:
  int32_t size() const { return size_; }
  int32_t at(int32_t place) const;
  void insert(int32_t place, int32_t item);
  // The first place whose item starts at or after pos (size() when none).
  int32_t search(const std::vector<devcopyrange_item>& items, int64_t pos) const;
  void clear();
  size_t memory() const;

 private:
  // The chunk holding place, and the place's offset in it.
  void locate(int32_t place, size_t& chunk, int32_t& offset) const;
  void rebuild();
  std::vector<std::vector<int32_t>> chunks_;
  std::vector<int32_t> tree_;  // Fenwick tree over chunks_[k].size()
  int32_t size_ = 0;
};

struct devcopyrange_list {
  std::vector<devcopyrange_item> items;  // in order of insertion
  devcopyrange_order order;
  int64_t copied = 0;  // sum of the lengths of items with status 0
  int64_t errors = 0;  // of items with status 1
  // The part of the totals inside [0, bound), the source: what the load's complete flag and
  // resume positions count (ranges loaded beyond the source stay in the list).
  int64_t bound = INT64_MAX;
  int64_t copiedin = 0;
  int64_t errorsin = 0;

  int32_t count() const { return int32_t(items.size()); }
  const devcopyrange_item& byplace(int32_t place) const { return items[size_t(order.at(place))]; }
};

void devcopyrange_clear(devcopyrange_list& list);
int32_t devcopyrange_search(const devcopyrange_list& list, int64_t pos);
bool devcopyrange_insAt(devcopyrange_list& list, int32_t status, int32_t place, int64_t start,
                        int64_t end);
// Adds [start, end) with the status; with override it replaces what it overlaps, otherwise
// only the gaps between existing ranges receive it. False when the list cannot grow.
bool devcopyrange_add(devcopyrange_list& list, int32_t status, bool override, int64_t start,
                      int64_t end);
// Sets the bound of the in-source totals and counts them anew.
void devcopyrange_setbound(devcopyrange_list& list, int64_t bound);

}  // namespace vorn
