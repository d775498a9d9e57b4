// The index of the fragments by device position, with the look-back counts that bound how far
// before a place a fragment covering its position may start, and the neighbour lookups the
// search uses while it extends a run of records.
#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <tuple>
#include <vector>

#include "foundation/driverex_progress.h"
#include "ntfssearch/mftsecruns.h"

namespace vorn {

// ---- Blocks of the index ----

namespace {

// Room for n elements, growing geometrically.
template <class V>
void grow(V& v, size_t n) {
  if (v.capacity() < n) v.reserve(std::max(n, v.capacity() * 2));
}

constexpr size_t kLargePage = size_t(2) << 20;
constexpr size_t kLargeFrom = size_t(1) << 20;

// Whole large pages holding bytes; 0 when too large.
size_t largebytes(size_t bytes) {
  return bytes > SIZE_MAX - kLargePage ? 0 : (bytes + kLargePage - 1) / kLargePage * kLargePage;
}

}  // namespace

void* mftofs_largealloc(size_t bytes) {
  if (bytes < kLargeFrom) return ::operator new(bytes);
  const size_t whole = largebytes(bytes);
  void* p = whole ? std::aligned_alloc(kLargePage, whole) : nullptr;
  if (!p) throw std::bad_alloc();
  (void)::madvise(p, whole, MADV_HUGEPAGE);  // only a hint: small pages work too
  return p;
}

void mftofs_largefree(void* p, size_t bytes) noexcept {
  if (bytes < kLargeFrom) {
    ::operator delete(p);
  } else {
    std::free(p);
  }
}

void mftofsindex::slabpool::reserve(size_t n, bool touch) {
  if (free_.size() >= n) return;
  // Chunks are whole large pages, each at least half the slabs made so far.
  const size_t want = std::max({n - free_.size(), made_ / 2, kLargePage / sizeof(slab)});
  const size_t bytes = want < SIZE_MAX / sizeof(slab) ? largebytes(want * sizeof(slab)) : 0;
  if (bytes == 0) throw std::bad_alloc();
  const size_t count = bytes / sizeof(slab);
  free_.reserve(made_ + count);
  chunks_.reserve(chunks_.size() + 1);
  slab* p = static_cast<slab*>(mftofs_largealloc(bytes));
  chunks_.emplace_back(p);
  if (touch) {
    // One write a page maps the chunk now, so that the insertions that take its slabs later
    // do not fault on it one page at a time.
    for (size_t at = 0; at < bytes; at += 4096) reinterpret_cast<volatile char*>(p)[at] = 0;
  }
  // Taken from the back: the chunk's slabs are used in address order.
  for (size_t k = count; k-- > 0;) free_.push_back(p + k);
  made_ += count;
}

mftofsindex::mftofsindex(const mftofsindex& o)
    : last_(o.last_),
      fen_(o.fen_),
      top_(o.top_),
      count_(o.count_),
      queued_(o.queued_),
      slots_(o.slots_),
      hashed_(o.hashed_),
      seen_(o.seen_),
      seenbits_(o.seenbits_) {
  pool_.reserve(o.blocks_.size());
  blocks_.reserve(o.blocks_.size());
  for (const block& b : o.blocks_) {
    block c{pool_.take(), b.n};
    std::memcpy(c.keys(), b.keys(), b.n * sizeof(int64_t));
    std::memcpy(c.e(), b.e(), b.n * sizeof(mftofsentry));
    blocks_.push_back(c);
  }
}

mftofsindex& mftofsindex::operator=(const mftofsindex& o) {
  if (this != &o) {
    mftofsindex copy(o);
    *this = std::move(copy);
  }
  return *this;
}

void mftofsindex::fenbuild() const {
  const size_t n = blocks_.size();
  fen_.assign(n + 1, 0);
  for (size_t i = 1; i <= n; i++) {
    fen_[i] += uint32_t(blocks_[i - 1].size());
    const size_t j = i + (i & (~i + 1));
    if (j <= n) fen_[j] += fen_[i];
  }
  top_ = n ? size_t(1) << (63 - __builtin_clzll(uint64_t(n))) : 0;
}

void mftofsindex::fenadd(size_t block, int64_t delta) const {
  for (size_t i = block + 1; i < fen_.size(); i += i & (~i + 1)) fen_[i] = uint32_t(fen_[i] + delta);
}

size_t mftofsindex::placeof(size_t block) const {
  size_t sum = 0;
  for (size_t i = block; i > 0; i -= i & (~i + 1)) sum += fen_[i];
  return sum;
}

std::pair<size_t, size_t> mftofsindex::locate(size_t place) const {
  // Descends the tree: the last block whose first place is at or below place.
  size_t b = 0, rest = place;
  for (size_t step = top_; step > 0; step >>= 1) {
    if (b + step < fen_.size() && fen_[b + step] <= rest) {
      b += step;
      rest -= fen_[b];
    }
  }
  return {b, rest};
}

size_t mftofsindex::bound(int64_t pos, bool after) const {
  const auto it = after ? std::upper_bound(last_.begin(), last_.end(), pos)
                        : std::lower_bound(last_.begin(), last_.end(), pos);
  const size_t b = size_t(it - last_.begin());
  if (b == blocks_.size()) return count_;
  const int64_t* o = blocks_[b].keys();
  const size_t n = blocks_[b].size();
  const int64_t* k = after ? std::upper_bound(o, o + n, pos) : std::lower_bound(o, o + n, pos);
  return placeof(b) + size_t(k - o);
}

bool mftofsindex::advance(cursor& c) const {
  if (c.b >= blocks_.size()) return false;
  if (c.k + 1 < blocks_[c.b].size()) {
    c.k++;
    return true;
  }
  if (c.b + 1 == blocks_.size()) {
    c.k = blocks_[c.b].size();
    return false;
  }
  c.b++;
  c.k = 0;
  return true;
}

size_t mftofsindex::retreat(cursor& c, size_t n) const {
  size_t moved = 0;
  while (n > c.k) {
    if (c.b == 0) {
      moved += c.k;
      c.k = 0;
      return moved;
    }
    moved += c.k + 1;
    n -= c.k + 1;
    c.b--;
    c.k = blocks_[c.b].size() - 1;
  }
  c.k -= n;
  return moved + n;
}

mftofsindex::cursor mftofsindex::upperof(int64_t pos) const {
  if (blocks_.empty()) return {};
  const size_t b = size_t(std::upper_bound(last_.begin(), last_.end(), pos) - last_.begin());
  if (b == blocks_.size()) return {b - 1, blocks_[b - 1].size()};
  const int64_t* o = blocks_[b].keys();
  return {b, size_t(std::upper_bound(o, o + blocks_[b].size(), pos) - o)};
}

mftofsindex::cursor mftofsindex::firstequal(cursor u, int64_t pos) const {
  cursor c = u;
  while (true) {
    cursor p = c;
    if (retreat(p, 1) != 1 || blocks_[p.b].keys()[p.k] != pos) return c;
    c = p;
  }
}

int32_t mftofsindex::lookback(cursor u, int64_t pos) const {
  // From the place the predecessor's look-back reaches, the first entry that ends after pos.
  cursor g = u;
  if (retreat(g, 1) != 1) return 0;
  int64_t distance = 1 + int64_t(retreat(g, size_t(std::max(blocks_[g.b].e()[g.k].back, 0))));
  while (distance > 0 && blocks_[g.b].e()[g.k].end <= pos) {
    advance(g);
    distance--;
  }
  return int32_t(distance);
}

void mftofsindex::place(cursor u, const mftofsentry& e) const {
  if (blocks_.empty()) {
    pool_.reserve(1);
    blocks_.reserve(1);
    last_.reserve(1);
    fen_.reserve(2);
    blocks_.push_back(block{pool_.take(), 0});
    last_.push_back(e.ofs);
    fenbuild();
    u = {};
  }
  // A block has room for one entry past its limit and is split right after it goes past it;
  // whatever the split needs is allocated first, so that a failure leaves the index as it was.
  const bool split = blocks_[u.b].size() + 1 > kBlockMax;
  if (split) {
    pool_.reserve(1);
    blocks_.reserve(blocks_.size() + 1);
    last_.reserve(last_.size() + 1);
    fen_.reserve(fen_.size() + 1);
  }
  block& B = blocks_[u.b];
  const size_t tail = B.n - u.k;
  std::memmove(B.keys() + u.k + 1, B.keys() + u.k, tail * sizeof(int64_t));
  std::memmove(B.e() + u.k + 1, B.e() + u.k, tail * sizeof(mftofsentry));
  B.keys()[u.k] = e.ofs;
  B.e()[u.k] = e;
  B.n++;
  if (u.k + 1 == B.size()) last_[u.b] = e.ofs;
  count_++;
  cursor c = u;
  if (split) {
    const size_t half = B.size() / 2;
    block fresh{pool_.take(), B.n - half};
    std::memcpy(fresh.keys(), B.keys() + half, fresh.n * sizeof(int64_t));
    std::memcpy(fresh.e(), B.e() + half, fresh.n * sizeof(mftofsentry));
    B.n = half;
    const int64_t hi = last_[u.b];
    last_[u.b] = B.keys()[half - 1];
    blocks_.insert(blocks_.begin() + ptrdiff_t(u.b + 1), fresh);
    last_.insert(last_.begin() + ptrdiff_t(u.b + 1), hi);
    fenbuild();
    if (c.k >= half) c = {u.b + 1, c.k - half};
  } else {
    fenadd(u.b, 1);
  }
  // The entries after it moved one place on: a look-back that reached before it passes one
  // more entry; one that did not now reaches it when the new entry covers its position.
  for (int32_t d = 0; advance(c); d++) {
    mftofsentry& E = blocks_[c.b].e()[c.k];
    if (E.back > d) {
      E.back++;
    } else if (e.end > E.ofs) {
      E.back = d + 1;
    } else {
      break;
    }
  }
}

void mftofsindex::build(std::span<const mftofsentry> sorted) const {
  std::vector<block> blocks;
  std::vector<int64_t> last;
  const size_t nb = (sorted.size() + kBlockFill - 1) / kBlockFill;
  pool_.reserve(nb);
  blocks.reserve(nb);
  last.reserve(nb);
  fen_.reserve(nb + 1);
  for (size_t at = 0; at < sorted.size(); at += kBlockFill) {
    block b{pool_.take(), std::min(sorted.size(), at + kBlockFill) - at};
    std::memcpy(b.e(), sorted.data() + at, b.n * sizeof(mftofsentry));
    for (size_t k = 0; k < b.n; k++) b.keys()[k] = b.e()[k].ofs;
    last.push_back(b.keys()[b.n - 1]);
    blocks.push_back(b);
  }
  for (const block& b : blocks_) pool_.give(b.s);
  blocks_ = std::move(blocks);
  last_ = std::move(last);
  count_ = sorted.size();
  fenbuild();
}

void mftofsindex::assign(std::span<const mftofsentry> sorted) {
  auto [f, bits] = newfilter(sorted.size());
  build(sorted);
  unhash();
  queued_.clear();
  setfilter(std::move(f), bits);
}

void mftofsindex::clear() noexcept {
  blocks_.clear();
  pool_.release();
  last_.clear();
  fen_.clear();
  top_ = 0;
  count_ = 0;
  queued_.clear();
  slots_.clear();
  hashed_ = 0;
  seen_.clear();
  seenbits_ = 0;
}

void mftofsindex::reserve(size_t n) {
  const size_t nb = n / (kBlockMax / 2) + 1;
  blocks_.reserve(nb);
  last_.reserve(nb);
  fen_.reserve(nb + 1);
  // The slabs of n entries at a rebuild's fill, made and mapped now.
  const size_t slabs = n / kBlockFill + 1;
  if (slabs > blocks_.size()) pool_.reserve(slabs - blocks_.size(), true);
}

void mftofsindex::countbacks(std::span<mftofsentry> sorted, size_t from, size_t to) {
  to = std::min(to, sorted.size());
  for (size_t p = from; p < to; p++) {
    if (p == 0) {
      sorted[0].back = 0;
      continue;
    }
    // Every entry before the previous one's look-back ends at or before the previous position,
    // and so before this one: the first after it that reaches past this position bounds back.
    const int64_t ofs = sorted[p].ofs;
    size_t g = p - 1 - std::min(size_t(std::max(sorted[p - 1].back, 0)), p - 1);
    while (g < p && sorted[g].end <= ofs) g++;
    sorted[p].back = int32_t(p - g);
  }
}

// ---- Queue of new entries ----

std::pair<mftofs_vector<uint64_t>, int> mftofsindex::newfilter(size_t entries) {
  int bits = 12;
  while (bits < 40 && (uint64_t(1) << bits) < uint64_t(entries) * 16) bits++;
  return {mftofs_vector<uint64_t>(size_t(1) << (bits - 6)), bits};
}

void mftofsindex::setfilter(mftofs_vector<uint64_t>&& f, int bits) noexcept {
  seen_ = std::move(f);
  seenbits_ = bits;
  for (const block& b : blocks_)
    for (size_t k = 0; k < b.n; k++) setbit(b.keys()[k]);
  for (const mftofsentry& e : queued_) setbit(e.ofs);
}

size_t mftofsindex::slotof(int64_t pos) const {
  const int bits = std::countr_zero(slots_.size());
  return size_t((uint64_t(pos) * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

void mftofsindex::enqueue(const mftofsentry& e) {
  if (queued_.size() >= std::max(kQueueMin, count_ / 2)) placequeued();
  // Whatever the new entry needs is allocated first, so that a failure changes nothing. It is
  // hashed only when a lookup needs the queue.
  const size_t n = queued_.size() + 1;
  mftofs_vector<uint64_t> filter;
  int bits = 0;
  if ((size() + 1) * 8 > seen_.size() * 64) std::tie(filter, bits) = newfilter(size() + 1);
  if (queued_.size() == queued_.capacity()) queued_.reserve(std::max(kQueueMin, n * 2));
  queued_.push_back(e);
  if (!filter.empty()) {
    setfilter(std::move(filter), bits);
  } else {
    setbit(e.ofs);
  }
}

void mftofsindex::unqueue(size_t n) const {
  unhash();
  queued_.erase(queued_.begin(), queued_.begin() + ptrdiff_t(n));
}

bool mftofsindex::hashqueued() const noexcept {
  const size_t n = queued_.size();
  if (n * 2 > slots_.size()) {
    // The table grows with the queue (at most half full), made anew.
    try {
      mftofs_vector<uint32_t>(std::bit_ceil(std::max(n * 2, kQueueMin * 2)), 0).swap(slots_);
    } catch (const std::bad_alloc&) {
      unhash();
      return false;
    }
    hashed_ = 0;
  }
  for (; hashed_ < n; hashed_++) {
    size_t h = slotof(queued_[hashed_].ofs);
    while (slots_[h] != 0) h = (h + 1) & (slots_.size() - 1);
    slots_[h] = uint32_t(hashed_ + 1);
  }
  return true;
}

void mftofsindex::unhash() const noexcept {
  if (hashed_ * 8 < slots_.size()) {
    // Few: each one's slot is found again and freed (all of them go, so no chain is cut).
    for (size_t k = 0; k < hashed_; k++) {
      size_t h = slotof(queued_[k].ofs);
      while (slots_[h] != uint32_t(k + 1)) h = (h + 1) & (slots_.size() - 1);
      slots_[h] = 0;
    }
  } else {
    std::fill(slots_.begin(), slots_.end(), 0);
  }
  hashed_ = 0;
}

void mftofsindex::placequeued() const {
  // Placing one entry costs a search and a block move in a scattered block; merging costs a
  // pass over the whole index.
  if (queued_.size() * 32 >= count_) {
    mergequeued();
    return;
  }
  size_t done = 0;
  try {
    for (; done < queued_.size(); done++) {
      mftofsentry e = queued_[done];
      const cursor u = upperof(e.ofs);
      e.back = lookback(u, e.ofs);
      place(u, e);
    }
  } catch (const std::bad_alloc&) {
    unqueue(done);
    throw;
  }
  unqueue(done);
}

void mftofsindex::recount(cursor c, size_t place) const {
  // The first place whose entry reaches past a position never moves back as the positions
  // grow: one cursor trails the other. It starts where the previous entry's look-back reaches.
  cursor g = c;
  size_t at = place;
  if (place > 0) {
    retreat(g, 1);
    at = place - 1;
    at -= retreat(g, size_t(std::max(blocks_[g.b].e()[g.k].back, 0)));
  }
  while (true) {
    mftofsentry& E = blocks_[c.b].e()[c.k];
    while (at < place && blocks_[g.b].e()[g.k].end <= E.ofs) {
      advance(g);
      at++;
    }
    E.back = int32_t(place - at);
    if (!advance(c)) break;
    place++;
  }
}

void mftofsindex::sortqueued() const {
  const size_t n = queued_.size();
  if (scratch_.size() < n) {
    mftofs_vector<mftofsentry> room(std::max(n, queued_.capacity()));
    scratch_.swap(room);
  }
  if (n < 2) return;
  // One pass scatters the entries into buckets by the top bits of their distance from the least
  // position, about kSortBucket entries a bucket, and each bucket is then sorted by itself in a
  // core's cache. Both steps keep equal positions in queue order. (A radix sort over every byte
  // of the positions passes the whole queue through memory five or six times.)
  // The key: the position with its sign bit flipped, so that negative positions come first.
  const auto key = [](const mftofsentry& e) { return uint64_t(e.ofs) ^ (uint64_t(1) << 63); };
  uint64_t lo = UINT64_MAX, hi = 0;
  for (size_t k = 0; k < n; k++) {
    lo = std::min(lo, key(queued_[k]));
    hi = std::max(hi, key(queued_[k]));
  }
  if (lo == hi) return;
  const int width = int(std::bit_width(hi - lo));
  const int bits = std::clamp(int(std::bit_width(n / kSortBucket)), 1, 16);
  const int shift = std::max(width - bits, 0);
  std::vector<uint32_t> start(size_t((hi - lo) >> shift) + 2, 0);
  for (size_t k = 0; k < n; k++) start[size_t((key(queued_[k]) - lo) >> shift) + 1]++;
  for (size_t b = 1; b < start.size(); b++) start[b] += start[b - 1];
  mftofsentry* to = scratch_.data();
  {
    std::vector<uint32_t> at(start.begin(), start.end() - 1);
    for (size_t k = 0; k < n; k++) to[at[size_t((key(queued_[k]) - lo) >> shift)]++] = queued_[k];
  }
  const auto less = [](const mftofsentry& x, const mftofsentry& y) { return x.ofs < y.ofs; };
  for (size_t b = 0; b + 1 < start.size(); b++) {
    mftofsentry* first = to + start[b];
    mftofsentry* last = to + start[b + 1];
    if (last - first <= 16) {
      // Insertion sort: a later entry passes only greater positions.
      for (mftofsentry* i = first + 1; i < last; i++) {
        const mftofsentry e = *i;
        mftofsentry* j = i;
        for (; j > first && e.ofs < (j - 1)->ofs; j--) *j = *(j - 1);
        *j = e;
      }
    } else {
      std::stable_sort(first, last, less);
    }
  }
  std::memcpy(queued_.data(), to, n * sizeof(mftofsentry));
}

void mftofsindex::mergequeued() const {
  // The hash names queue places: it is dropped before the queue is sorted (and made again by
  // the next lookup that needs it, should the merge fail).
  unhash();
  // Queued entries go after the placed ones at the same position, in insertion order: a
  // stable sort by position.
  sortqueued();
  const size_t queued = queued_.size();
  if (count_ == 0) {
    countbacks(queued_, 0, queued);
    build(queued_);
    queued_.clear();
    return;
  }
  // Each block takes the queued entries before its last position (the last block the rest);
  // a block that would pass its limit is split into blocks three quarters full.
  const size_t nold = blocks_.size();
  // Everything the merge needs is allocated before anything moves. The room of the shares and
  // of the new block list is kept from merge to merge (fresh memory costs page faults).
  std::vector<size_t>& share = share_;  // queued entries of block i: [share[i], share[i + 1])
  std::vector<block>& out = spare_;
  std::vector<mftofsentry> merged;
  grow(share, nold + 1);
  share.resize(nold + 1);
  size_t q = 0;
  for (size_t i = 0; i < nold; i++) {
    share[i] = q;
    if (i + 1 == nold) q = queued;
    while (q < queued && queued_[q].ofs < last_[i]) q++;
  }
  share[nold] = queued;
  size_t nb = 0, widest = 0;
  for (size_t i = 0; i < nold; i++) {
    const size_t n = blocks_[i].size() + share[i + 1] - share[i];
    if (n <= kBlockMax) {
      nb++;
    } else {
      nb += (n + kBlockFill - 1) / kBlockFill;
      widest = std::max(widest, n);
    }
  }
  pool_.reserve(nb - nold);
  grow(out, nb);
  out.clear();
  merged.reserve(widest);
  grow(last_, nb);
  grow(fen_, nb + 1);
  cursor first{SIZE_MAX, 0};  // the first queued entry, once merged
  for (size_t i = 0; i < nold; i++) {
    block& B = blocks_[i];
    const mftofsentry* qa = queued_.data() + share[i];
    const mftofsentry* qe = queued_.data() + share[i + 1];
    if (qa == qe) {
      out.push_back(std::move(B));
      continue;
    }
    const size_t m = B.size(), n = m + size_t(qe - qa);
    if (first.b == SIZE_MAX)
      first = {out.size(), size_t(std::upper_bound(B.keys(), B.keys() + m, qa->ofs) - B.keys())};
    if (n <= kBlockMax) {
      // Merged in place from the back; at equal positions the queued entry goes last.
      mftofsentry* E = B.e();
      int64_t* K = B.keys();
      size_t k = m, w = n;
      while (qe != qa) {
        if (k > 0 && E[k - 1].ofs > (qe - 1)->ofs) {
          k--;
          E[--w] = E[k];
        } else {
          E[--w] = *--qe;
        }
        K[w] = E[w].ofs;
      }
      B.n = n;
      out.push_back(B);
      continue;
    }
    merged.clear();
    std::merge(B.e(), B.e() + m, qa, qe, std::back_inserter(merged),
               [](const mftofsentry& a, const mftofsentry& b) { return a.ofs < b.ofs; });
    const size_t parts = (n + kBlockFill - 1) / kBlockFill;
    for (size_t p = 0, from = 0; p < parts; p++) {
      const size_t to = n * (p + 1) / parts;
      block D{p == 0 ? B.s : pool_.take(), to - from};
      std::memcpy(D.e(), merged.data() + from, D.n * sizeof(mftofsentry));
      for (size_t k = 0; k < D.n; k++) D.keys()[k] = D.e()[k].ofs;
      out.push_back(D);
      from = to;
    }
  }
  blocks_.swap(out);
  out.clear();
  last_.resize(blocks_.size());
  for (size_t i = 0; i < blocks_.size(); i++) last_[i] = blocks_[i].keys()[blocks_[i].n - 1];
  count_ += queued;
  fenbuild();
  // The first queued entry's block may have been split: its place finds it again.
  const size_t place = placeof(first.b) + first.k;
  const auto [fb, fk] = locate(place);
  recount({fb, fk}, place);
  queued_.clear();
}

namespace {

constexpr int32_t kProgressStep = 256;

const mftsecfrag& at(const mftsecruns& l, int32_t place) {
  return l.runs[size_t(l.byofs[size_t(place)])];
}

int32_t places(const mftsecruns& l) { return int32_t(l.byofs.size()); }

// The back of the fragment at a place, kept within the index (a value loaded from a log may
// be anything).
int32_t backof(const mftsecruns& l, int32_t place) {
  return std::clamp(l.byofs.at(size_t(place)).back, 0, place);
}

bool aligned(const mftsecfrag& f, uint32_t z, int64_t q) {
  if (f.FILE != z || z == 0) return false;
  const int64_t m = int64_t(z);
  return ((f.ofs % m) + m) % m == ((q % m) + m) % m;
}

void progress(TPopStatusRec* p, int64_t done, int64_t total) {
  if (p && total > 0) _PopStatusStrPercent(p, int32_t(done * 100 / total));
}

}  // namespace

void dlg_SortRuns(mftsecruns& list, int32_t from, bool recount, TPopStatusRec* prog) {
  const int32_t n = list.count();
  const int64_t total = int64_t(n) + list.restcount();
  // The index is rebuilt whole below place 2, or when it does not hold exactly the fragments
  // before from.
  if (from < 2 || from > n || places(list) != from) from = 0;
  std::vector<mftofsentry> added;
  if (!mftruns_reserve(added, size_t(n - from))) return;
  for (int32_t i = from; i < n; i++) {
    const mftsecfrag& f = list.runs[size_t(i)];
    added.push_back(mftofsentry{f.ofs, f.end(), i, 0});
  }
  // Equal positions keep their index order: a stable sort of the new fragments, merged after
  // the placed ones of the same position.
  auto byofs = [](const mftofsentry& a, const mftofsentry& b) { return a.ofs < b.ofs; };
  std::stable_sort(added.begin(), added.end(), byofs);
  std::vector<mftofsentry> placed;
  if (from > 0) {
    std::vector<mftofsentry> old;
    if (!mftruns_reserve(old, size_t(from)) || !mftruns_reserve(placed, size_t(n))) return;
    list.byofs.each([&](const mftofsentry& e) { old.push_back(e); });
    std::merge(old.begin(), old.end(), added.begin(), added.end(), std::back_inserter(placed),
               byofs);
  } else {
    placed = std::move(added);
  }
  // The look-backs live in the index and are counted whenever it is rebuilt (recount or not).
  (void)recount;
  for (int32_t p = 0; p < n; p += kProgressStep) {
    progress(prog, p, total);
    mftofsindex::countbacks(placed, size_t(p), size_t(p) + kProgressStep);
  }
  try {
    list.byofs.assign(placed);
  } catch (const std::bad_alloc&) {
    return;
  }
  mftsecruns_sortshortruns(list);
  progress(prog, total, total);
}

int32_t mftruns_getloindx(const mftsecruns& list, int64_t position) {
  return int32_t(list.byofs.lower(position));
}

int32_t mftruns_getinsindx(const mftsecruns& list, int64_t position) {
  return int32_t(list.byofs.upper(position));
}

void mftruns_getindxs(const mftsecruns& list, int32_t& first, int32_t& end, int64_t position) {
  end = mftruns_getinsindx(list, position);
  first = end == 0 ? 0 : std::max(end - 1 - backof(list, end - 1), 0);
  while (first < end && list.byofs.at(size_t(first)).end <= position) first++;
}

int64_t mftruns_hiofsbelow(const mftsecruns& list, uint32_t z, int32_t& cursor, int64_t q) {
  const int32_t n = places(list);
  if (cursor >= n) return 0;
  if (cursor < 0) {
    cursor = mftruns_getinsindx(list, q) - 1;
    if (cursor < 0) return 0;
  } else {
    const mftsecfrag& f = at(list, cursor);
    if (aligned(f, z, q)) return sat_add64(f.ofs, sat_mul64(int64_t(z), f.len));
    if (cursor == 0) return 0;
    cursor = std::max(cursor - backof(list, cursor) - 1, 0);
  }
  const int32_t top = cursor;
  int64_t result = at(list, top).ofs;
  for (int32_t p = std::max(top - backof(list, top), 0); p <= top; p++) {
    const mftsecfrag& f = at(list, p);
    if (!aligned(f, z, q)) continue;
    const int64_t e = sat_add64(f.ofs, sat_mul64(int64_t(z), f.len));
    if (e > result) {
      result = e;
      cursor = p;
    }
  }
  return result;
}

int64_t mftruns_loofsabove(const mftsecruns& list, uint32_t z, int32_t& cursor, int64_t q,
                           int64_t def) {
  const int32_t n = places(list);
  if (cursor >= n) return def;
  if (cursor < 0) {
    cursor = mftruns_getinsindx(list, q);
    if (cursor >= n) return def;
  } else if (aligned(at(list, cursor), z, q)) {
    return at(list, cursor).ofs;
  }
  for (int32_t p = cursor; p < n; p++) {
    const mftsecfrag& f = at(list, p);
    if (aligned(f, z, q) || f.ofs > q) {
      cursor = p;
      return f.ofs;
    }
  }
  return def;
}

}  // namespace vorn
