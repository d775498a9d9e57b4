// The fragments' index by device position: fragment indexes in position order, addressed by
// place like an array. It is kept in blocks of a few hundred entries with the position of each
// entry beside it, so that an insertion moves one block and the places of the blocks after it
// instead of the whole index, and a lookup by position reads no fragment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace vorn {

class mftofsindex {
 public:
  // (position, fragment index) pairs in position order.
  using entry = std::pair<int64_t, int32_t>;

  size_t size() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }
  // The fragment index at a place (place < size()).
  int32_t operator[](size_t place) const {
    const auto [b, k] = locate(place);
    return blocks_[b].idx[k];
  }
  // The position recorded with the entry at a place (place < size()).
  int64_t ofs(size_t place) const {
    const auto [b, k] = locate(place);
    return blocks_[b].ofs[k];
  }
  // The first place whose position is at or after pos (lower) or after pos (upper).
  size_t lower(int64_t pos) const { return bound(pos, false); }
  size_t upper(int64_t pos) const { return bound(pos, true); }

  // Inserts a fragment index at a place (place <= size()); the caller keeps the order. Throws
  // std::bad_alloc when the memory is not there (nothing changed then).
  void insert(size_t place, int32_t index, int64_t pos);
  // Replaces the whole index by entries in position order. Throws std::bad_alloc.
  void assign(std::span<const entry> sorted);
  void clear() noexcept;
  // Makes room for the blocks of n entries. Throws std::bad_alloc.
  void reserve(size_t n);

  // Calls f(index) for every entry in place order.
  template <class F>
  void each(F&& f) const {
    for (const block& b : blocks_)
      for (int32_t i : b.idx) f(i);
  }

 private:
  struct block {
    std::vector<int64_t> ofs;
    std::vector<int32_t> idx;
  };
  // A block is split in two halves when it passes this many entries.
  static constexpr size_t kBlockMax = 1024;

  std::pair<size_t, size_t> locate(size_t place) const;
  size_t bound(int64_t pos, bool after) const;

  std::vector<block> blocks_;
  std::vector<uint32_t> first_;  // place of each block's first entry (places fit 31 bits)
  std::vector<int64_t> last_;  // position of each block's last entry
  size_t count_ = 0;
};

}  // namespace vorn
