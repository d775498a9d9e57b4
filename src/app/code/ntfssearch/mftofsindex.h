// The fragments' index by device position: fragment indexes in position order, addressed by
// place like an array, each with the fragment's extent and its look-back count. It is kept in
// blocks of at most a few hundred entries with a Fenwick tree over the block sizes, so that an
// insertion moves one block (and now and then the block list) instead of the whole index, a
// place is found in logarithmic time, and neither a lookup by position nor the look-back upkeep
// reads a fragment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace vorn {

struct mftofsentry {
  int64_t ofs = 0;    // the fragment's first byte
  int64_t end = 0;    // the byte after its last record (saturating)
  int32_t idx = 0;    // the fragment's index in the list
  // Look-back count: the places up to `back` before this one reach every earlier fragment that
  // may still cover this fragment's first byte.
  int32_t back = 0;
};

class mftofsindex {
 public:
  size_t size() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }
  // The entry at a place (place < size()).
  const mftofsentry& at(size_t place) const {
    const auto [b, k] = locate(place);
    return blocks_[b].e[k];
  }
  // The fragment index at a place (place < size()).
  int32_t operator[](size_t place) const { return at(place).idx; }
  int64_t ofs(size_t place) const { return at(place).ofs; }
  // The first place whose position is at or after pos (lower) or after pos (upper).
  size_t lower(int64_t pos) const { return bound(pos, false); }
  size_t upper(int64_t pos) const { return bound(pos, true); }

  // Inserts a fragment's entry after the entries at the same position, unless same(index) holds
  // for one of those: then that index is returned and nothing changes. Counts the new entry's
  // look-back and updates those of the entries after it; -1 when inserted. Throws
  // std::bad_alloc when the memory is not there (nothing changed then).
  template <class Same>
  int32_t insert(mftofsentry e, Same&& same) {
    const cursor u = upperof(e.ofs);
    const int32_t found = findbefore(u, e.ofs, same);
    if (found >= 0) return found;
    e.back = lookback(u, e.ofs);
    place(u, e);
    return -1;
  }
  // The first index at pos for which same(index) holds; -1 none.
  template <class Same>
  int32_t find(int64_t pos, Same&& same) const {
    return findbefore(upperof(pos), pos, same);
  }
  // Replaces the whole index by entries in position order. Throws std::bad_alloc.
  void assign(std::span<const mftofsentry> sorted);
  void clear() noexcept;
  // Makes room for the blocks of n entries. Throws std::bad_alloc.
  void reserve(size_t n);

  // Heap bytes the index holds.
  size_t bytes() const {
    size_t n = blocks_.capacity() * sizeof(block) + last_.capacity() * 8 + fen_.capacity() * 4;
    for (const block& b : blocks_)
      n += b.keys.capacity() * sizeof(int64_t) + b.e.capacity() * sizeof(mftofsentry);
    return n;
  }
  // Calls f(entry) for every entry in place order.
  template <class F>
  void each(F&& f) const {
    for (const block& b : blocks_)
      for (const mftofsentry& e : b.e) f(e);
  }

 private:
  // A block is split in two halves when it passes this many entries.
  static constexpr size_t kBlockMax = 256;

  struct cursor {
    size_t b = 0, k = 0;  // block and entry in it; k == its size only at the very end
    bool operator==(const cursor& o) const { return b == o.b && k == o.k; }
  };
  // The entry after c; false (c at the end) when there is none.
  bool advance(cursor& c) const;
  // Moves c back by up to n entries, not before the first; how many it moved.
  size_t retreat(cursor& c, size_t n) const;
  cursor upperof(int64_t pos) const;                    // the first entry after pos
  cursor firstequal(cursor u, int64_t pos) const;        // the first entry at pos before u
  int32_t lookback(cursor u, int64_t pos) const;         // look-back of an entry placed at u
  void place(cursor u, const mftofsentry& e);
  template <class Same>
  int32_t findbefore(cursor u, int64_t pos, Same& same) const {
    for (cursor c = firstequal(u, pos); !(c == u); advance(c))
      if (same(blocks_[c.b].e[c.k].idx)) return blocks_[c.b].e[c.k].idx;
    return -1;
  }

  std::pair<size_t, size_t> locate(size_t place) const;
  size_t bound(int64_t pos, bool after) const;
  size_t placeof(size_t block) const;  // place of a block's first entry
  void fenadd(size_t block, int64_t delta);
  void fenbuild();

  // The entries of a block, and their positions apart, so that a search reads few cache lines.
  struct block {
    std::vector<int64_t> keys;
    std::vector<mftofsentry> e;
    size_t size() const { return e.size(); }
  };
  static block newblock();  // an empty block with room for kBlockMax + 1 entries

  std::vector<block> blocks_;
  std::vector<int64_t> last_;    // position of each block's last entry
  std::vector<uint32_t> fen_;    // Fenwick tree of the block sizes, 1-based
  size_t top_ = 0;               // largest power of two not above the block count
  size_t count_ = 0;
};

}  // namespace vorn
