// The fragments' index by device position: fragment indexes in position order, addressed by
// place like an array, each with the fragment's extent and its look-back count. It is kept in
// blocks of at most a few hundred entries with a Fenwick tree over the block sizes, so that an
// insertion moves one block (and now and then the block list) instead of the whole index, a
// place is found in logarithmic time, and neither a lookup by position nor the look-back upkeep
// reads a fragment.
// New entries are queued in insertion order and placed before the next read by place or
// position: one by one when few are queued, else in one merge pass over the whole index, so
// that a long run of insertions does not pay a scattered block insertion for every entry. A
// hash of the queued positions and a bit filter over all positions answer the duplicate check
// of an insertion without placing anything; the queue is hashed only when the filter lets a
// lookup through to it. A merge sorts the queue (one pass into buckets by position, then each
// bucket in a core's cache) and merges each block with its share in place, splitting only the
// blocks that pass their limit, so that it touches little fresh memory. Reads may place queued
// entries: like insertions, they need the index to themselves. The blocks' memory comes from a
// pool of fixed-size slabs cut from large chunks (grown geometrically, asked to be backed by
// large pages; `reserve` makes and maps those of the entries it is asked for), so that a new
// block costs neither an allocation nor a page fault of its own; the other large arrays (queue,
// filter, hash) are made of large pages too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

namespace vorn {

// Memory of the index's large arrays: a piece of 1 MiB or more is made of whole 2 MiB pages,
// asked to be backed by large pages, so that a fresh array is faulted in a few steps instead of
// one per 4 KiB; a smaller piece comes from the heap. Both throw std::bad_alloc.
void* mftofs_largealloc(size_t bytes);
void mftofs_largefree(void* p, size_t bytes) noexcept;

template <class T>
struct mftofs_largepages {
  using value_type = T;
  mftofs_largepages() = default;
  template <class U>
  mftofs_largepages(const mftofs_largepages<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(mftofs_largealloc(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept { mftofs_largefree(p, n * sizeof(T)); }
  friend bool operator==(const mftofs_largepages&, const mftofs_largepages&) { return true; }
};
template <class T>
using mftofs_vector = std::vector<T, mftofs_largepages<T>>;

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
  mftofsindex() = default;
  mftofsindex(const mftofsindex& o);
  mftofsindex& operator=(const mftofsindex& o);
  mftofsindex(mftofsindex&&) noexcept = default;
  mftofsindex& operator=(mftofsindex&&) noexcept = default;

  size_t size() const noexcept { return count_ + queued_.size(); }
  bool empty() const noexcept { return size() == 0; }
  // The entry at a place (place < size()).
  const mftofsentry& at(size_t place) const {
    settle();
    const auto [b, k] = locate(place);
    return blocks_[b].e()[k];
  }
  // The fragment index at a place (place < size()).
  int32_t operator[](size_t place) const { return at(place).idx; }
  int64_t ofs(size_t place) const { return at(place).ofs; }
  // The first place whose position is at or after pos (lower) or after pos (upper).
  size_t lower(int64_t pos) const {
    settle();
    return bound(pos, false);
  }
  size_t upper(int64_t pos) const {
    settle();
    return bound(pos, true);
  }

  // Inserts a fragment's entry after the entries at the same position, unless same(index) holds
  // for one of those: then that index is returned and nothing changes. Counts the new entry's
  // look-back and updates those of the entries after it; -1 when inserted. Throws
  // std::bad_alloc when the memory is not there (nothing changed then).
  template <class Same>
  int32_t insert(mftofsentry e, Same&& same) {
    const int32_t found = find(e.ofs, same);
    if (found >= 0) return found;
    enqueue(e);
    return -1;
  }
  // The first index at pos for which same(index) holds; -1 none. Places nothing.
  template <class Same>
  int32_t find(int64_t pos, Same&& same) const {
    if (!mayhold(pos)) return -1;
    // Placed entries were inserted before every queued one, so they come first at pos.
    if (count_ > 0) {
      const int32_t found = findbefore(upperof(pos), pos, same);
      if (found >= 0) return found;
    }
    if (queued_.empty()) return -1;
    if (!hashqueued()) {
      // No room for the hash: the queue is read through.
      for (const mftofsentry& q : queued_)
        if (q.ofs == pos && same(q.idx)) return q.idx;
      return -1;
    }
    for (size_t h = slotof(pos);; h = (h + 1) & (slots_.size() - 1)) {
      if (slots_[h] == 0) return -1;
      const mftofsentry& q = queued_[slots_[h] - 1];
      if (q.ofs == pos && same(q.idx)) return q.idx;
    }
  }
  // Replaces the whole index by entries in position order. Throws std::bad_alloc.
  void assign(std::span<const mftofsentry> sorted);
  void clear() noexcept;
  // Makes room for the blocks of n entries, their slabs mapped. Throws std::bad_alloc.
  void reserve(size_t n);

  // Counts the look-backs of the entries at places [from, to) of entries in position order,
  // those before from being counted already.
  static void countbacks(std::span<mftofsentry> sorted, size_t from, size_t to);

  // Heap bytes the index holds.
  size_t bytes() const {
    return (blocks_.capacity() + spare_.capacity()) * sizeof(block) + share_.capacity() * 8 +
           last_.capacity() * 8 + fen_.capacity() * 4 +
           (queued_.capacity() + scratch_.capacity()) * sizeof(mftofsentry) +
           slots_.capacity() * 4 + seen_.capacity() * 8 + pool_.bytes();
  }
  // Calls f(entry) for every entry in place order.
  template <class F>
  void each(F&& f) const {
    settle();
    for (const block& b : blocks_)
      for (const mftofsentry& e : b.entries()) f(e);
  }

 private:
  // A block is split in two halves when it passes this many entries.
  static constexpr size_t kBlockMax = 512;
  // A rebuild fills blocks three quarters full, leaving room for the insertions that follow.
  static constexpr size_t kBlockFill = kBlockMax * 3 / 4;
  // Entries queued before they are placed: at least this many, else half of those placed.
  static constexpr size_t kQueueMin = 4096;
  // Entries a bucket of the queue's sort holds on average.
  static constexpr size_t kSortBucket = 256;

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
  void place(cursor u, const mftofsentry& e) const;
  // Queues a new entry (placing the queue first when it is full). Throws std::bad_alloc, the
  // index holding the same entries then.
  void enqueue(const mftofsentry& e);
  // Places the queued entries.
  void settle() const {
    if (!queued_.empty()) placequeued();
  }
  void placequeued() const;
  void mergequeued() const;
  void sortqueued() const;  // stably by position (allocates its room: std::bad_alloc)
  void unqueue(size_t n) const;  // drops the first n queued entries (placed)
  // Hashes the queued entries not hashed yet; false (nothing hashed) when the table cannot grow.
  bool hashqueued() const noexcept;
  void unhash() const noexcept;  // empties the hash
  // Counts the look-backs from the entry at c (at place) to the end, those before it being
  // counted already.
  void recount(cursor c, size_t place) const;
  size_t slotof(int64_t pos) const;
  // False when no entry is at pos; true when one may be.
  bool mayhold(int64_t pos) const {
    if (seen_.empty()) return false;
    const auto [w, m] = filterbits(pos);
    return (seen_[w] & m) == m;
  }
  // A position's word of the filter and its three bits in it: one cache line per lookup.
  std::pair<size_t, uint64_t> filterbits(int64_t pos) const {
    uint64_t h = uint64_t(pos);
    h = (h ^ (h >> 33)) * 0xFF51AFD7ED558CCDull;
    h = (h ^ (h >> 33)) * 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    const uint64_t m = (uint64_t(1) << (h & 63)) | (uint64_t(1) << ((h >> 6) & 63)) |
                       (uint64_t(1) << ((h >> 12) & 63));
    return {size_t(h >> (64 - (seenbits_ - 6))), m};
  }
  // A filter with room for this many entries (all bits clear), and its bit count.
  static std::pair<mftofs_vector<uint64_t>, int> newfilter(size_t entries);
  // Takes filter f of 2^bits bits and sets the bits of every entry in it.
  void setfilter(mftofs_vector<uint64_t>&& f, int bits) noexcept;
  void setbit(int64_t pos) noexcept {
    const auto [w, m] = filterbits(pos);
    seen_[w] |= m;
  }
  template <class Same>
  int32_t findbefore(cursor u, int64_t pos, Same& same) const {
    for (cursor c = firstequal(u, pos); !(c == u); advance(c))
      if (same(blocks_[c.b].e()[c.k].idx)) return blocks_[c.b].e()[c.k].idx;
    return -1;
  }

  std::pair<size_t, size_t> locate(size_t place) const;
  size_t bound(int64_t pos, bool after) const;
  size_t placeof(size_t block) const;  // place of a block's first entry
  void fenadd(size_t block, int64_t delta) const;
  void fenbuild() const;

  // The room of a block: its entries, and their positions apart, so that a search reads few
  // cache lines. A block holds one entry past its limit until it is split.
  struct slab {
    int64_t keys[kBlockMax + 1];
    mftofsentry e[kBlockMax + 1];
  };
  struct block {
    slab* s = nullptr;
    size_t n = 0;
    size_t size() const { return n; }
    int64_t* keys() const { return s->keys; }
    mftofsentry* e() const { return s->e; }
    std::span<const mftofsentry> entries() const { return {s->e, n}; }
  };
  // Slabs cut from chunks of at least 2 MiB, each chunk half the slabs made before it or more;
  // slabs given back are taken again first. Chunks are freed only with the pool.
  class slabpool {
   public:
    // Makes sure n slabs can be taken without allocating, with touch their memory mapped
    // at once. Throws std::bad_alloc.
    void reserve(size_t n, bool touch = false);
    // A slab (reserve first).
    slab* take() noexcept {
      slab* p = free_.back();
      free_.pop_back();
      return p;
    }
    void give(slab* p) noexcept { free_.push_back(p); }  // never grows: room for every slab
    size_t bytes() const { return made_ * sizeof(slab) + free_.capacity() * sizeof(slab*); }
    void release() noexcept {
      std::vector<slab*>().swap(free_);
      chunks_.clear();
      chunks_.shrink_to_fit();
      made_ = 0;
    }

   private:
    struct freer {
      void operator()(slab* p) const noexcept { std::free(p); }
    };
    std::vector<std::unique_ptr<slab, freer>> chunks_;
    std::vector<slab*> free_;
    size_t made_ = 0;
  };
  void build(std::span<const mftofsentry> sorted) const;

  // Placed entries (mutable: a read places the queue first).
  mutable slabpool pool_;
  mutable std::vector<block> blocks_;
  mutable std::vector<int64_t> last_;    // position of each block's last entry
  mutable std::vector<uint32_t> fen_;    // Fenwick tree of the block sizes, 1-based
  mutable size_t top_ = 0;               // largest power of two not above the block count
  mutable size_t count_ = 0;             // entries placed
  // Room a merge reuses: the queued entries each block takes, the new block list.
  mutable std::vector<size_t> share_;
  mutable std::vector<block> spare_;
  // Queued entries in insertion order, and an open-addressing hash of the positions of the first
  // `hashed_` of them (a lookup that needs the queue hashes the rest): queue place + 1 per slot,
  // 0 free.
  mutable mftofs_vector<mftofsentry> queued_;
  mutable mftofs_vector<uint32_t> slots_;
  mutable mftofs_vector<mftofsentry> scratch_;  // room of the queue's sort
  mutable size_t hashed_ = 0;
  // Three bits in one word per hashed position of every entry, placed or queued; 8 to 16 bits
  // an entry, small enough to stay in a core's cache at a million entries.
  mftofs_vector<uint64_t> seen_;
  int seenbits_ = 0;
};

}  // namespace vorn
