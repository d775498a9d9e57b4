// A sorted index of directories: positions like a sorted array (0 .. size - 1). Each entry
// carries the directory's sort key beside its number, so that a search reads only the index;
// the entries are kept in chunks of a few hundred with a Fenwick tree over their sizes and a
// copy of every chunk's last entry, so that inserting n entries in random order costs
// O(n log n) instead of a shifted array's O(n^2). The order is the caller's: lookups take a
// predicate that holds for the entries before the wanted key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn {

struct dirindexentry {
  int32_t fsid = 0;
  int32_t fsparam = 0;
  int32_t parent = 0;  // link directories: the parent they are keyed by
  uint8_t dup = 0;
  uint8_t removed = 0;
  int32_t dir = -1;
};

class dirindex {
 public:
  explicit dirindex(uint8_t id) : id_(id) {}
  uint8_t id() const { return id_; }
  int32_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The directory at a position, -1 outside the index.
  int32_t at(int32_t pos) const;
  const dirindexentry* entryat(int32_t pos) const;
  void insert(int32_t pos, const dirindexentry& e);
  void erase(int32_t pos);
  void clear();
  // The first position at or after from whose entry is not before the key (the entries for
  // which before holds must come first).
  template <class Before>
  int32_t lowerbound(int32_t from, Before before) const;
  // Every directory in order.
  std::vector<int32_t> entries() const;

 private:
  static constexpr size_t kChunkMax = 512;
  void locate(int32_t pos, size_t& chunk, size_t& offset) const;
  int32_t prefix(size_t chunk) const;  // entries in the chunks before chunk
  void add(size_t chunk, int32_t delta);
  void rebuild();

  uint8_t id_;
  int32_t size_ = 0;
  std::vector<std::vector<dirindexentry>> chunks_;
  std::vector<dirindexentry> lasts_;  // the last entry of every chunk
  std::vector<int32_t> fenwick_;      // 1-based sums of chunk sizes
};

template <class Before>
int32_t dirindex::lowerbound(int32_t from, Before before) const {
  // The first chunk whose last entry is not before the key, then inside it.
  size_t lo = 0, hi = lasts_.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (before(lasts_[mid])) lo = mid + 1;
    else hi = mid;
  }
  int32_t pos = size_;
  if (lo < chunks_.size()) {
    const std::vector<dirindexentry>& c = chunks_[lo];
    size_t a = 0, b = c.size();
    while (a < b) {
      size_t m = a + (b - a) / 2;
      if (before(c[m])) a = m + 1;
      else b = m;
    }
    pos = prefix(lo) + int32_t(a);
  }
  return pos < from ? from : pos;
}

}  // namespace vorn
