// The cluster map's run table.
#include "volumes/trunsarray.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vorn {
namespace {

// Stores cluster runs as records of three 48-bit values, low byte first, in the order they arrive,
// with a separate index of record numbers sorted by start. Runs are added singly through
// _InsertRun, which keeps the index sorted, or in bulk through AppendRun, after which SortIndex
// must run before searching. SearchRunIndex does the lookup and ClusterToRun adds the extent and
// the next start. Once runs overlap, maxend_ holds the running maximum of their ends to bound the
// search backwards.
void put48(uint8_t* p, int64_t v) {
  uint64_t u = uint64_t(v);
  for (int i = 0; i < 6; i++, u >>= 8) p[i] = uint8_t(u);
}

}  // namespace

void rsetvals(uint8_t* record, int64_t owner, int64_t length, int64_t start) {
  put48(record + kRunOffStart, start);
  put48(record + kRunOffLength, length);
  put48(record + kRunOffOwner, owner);
}

TRunsArray::TRunsArray() {
  try {
    index_.resize(kRunsArrayGrowth);
    data_.resize(size_t(kRunsArrayGrowth) * kRunRecSize);
    capacity = kRunsArrayGrowth;
  } catch (const std::bad_alloc&) {
    index_.clear();
    data_.clear();
  }
}

bool TRunsArray::grow() {
  if (capacity > INT32_MAX - kRunsArrayGrowth) return false;
  const int32_t cap = capacity + kRunsArrayGrowth;
  try {
    // Both or neither: the index is reserved first, so that a failure leaves the table as it was.
    index_.reserve(size_t(cap));
    data_.reserve(size_t(cap) * kRunRecSize);
    index_.resize(size_t(cap));
    data_.resize(size_t(cap) * kRunRecSize);
  } catch (const std::bad_alloc&) {
    return false;
  }
  capacity = cap;
  return true;
}

void TRunsArray::setvals(int32_t run, int64_t owner, int64_t length, int64_t start) {
  // run may equal count, so the slot after the last run can be written before it is counted.
  if (run < 0 || run > count || run >= capacity) return;
  rsetvals(data_.data() + size_t(run) * kRunRecSize, owner, length, start);
}

int64_t TRunsArray::GetLastAlloc() const {
  if (count <= 0) return 0;
  int64_t length, owner;
  return GetVals(index_[size_t(count - 1)], length, owner) + length - 1;
}

int32_t TRunsArray::GetInsIndex(int64_t start) const {
  auto first = index_.begin(), last = first + count;
  // Equal starts are passed over, so a new run lands behind them: for starts 10, 20, 20, 30, a
  // start of 20 gives position 3.
  return int32_t(std::upper_bound(first, last, start, [&](int64_t s, int32_t run) {
                   return s < GetVal(run, 0);
                 }) - first);
}

int64_t TRunsArray::endat(int32_t position) const {
  int64_t length, owner;
  return GetVals(index_[size_t(position)], length, owner) + length;
}

void TRunsArray::updatemaxend(int32_t from) {
  maxend_.resize(size_t(count));
  // Entries before from stay valid, as each depends only on positions up to its own. Runs 0 to 100
  // and 10 to 20 give 100 and 100.
  for (int32_t p = std::max(from, 0); p < count; p++) {
    const int64_t e = endat(p);
    maxend_[size_t(p)] = p > 0 ? std::max(maxend_[size_t(p - 1)], e) : e;
  }
}

void TRunsArray::noteinserted(int32_t position) {
  if (overlaps_) {
    updatemaxend(position);
    return;
  }
  // While no two runs overlap, a new overlap can only be with a sorted neighbour.
  const int64_t start = GetVal(index_[size_t(position)], 0);
  if ((position > 0 && endat(position - 1) > start) ||
      (position + 1 < count && GetVal(index_[size_t(position + 1)], 0) < endat(position))) {
    overlaps_ = true;
    updatemaxend(0);
  }
}

int32_t TRunsArray::_InsertRun(int64_t owner, int64_t length, int64_t start) {
  if (count >= capacity && !grow()) return -1;
  const int32_t run = count;
  const int32_t pos = GetInsIndex(start);
  rsetvals(data_.data() + size_t(run) * kRunRecSize, owner, length, start);
  // Only index entries move; the records stay in place, so run numbers handed out earlier remain
  // valid.
  std::memmove(index_.data() + pos + 1, index_.data() + pos, size_t(count - pos) * 4);
  index_[size_t(pos)] = run;
  count++;
  noteinserted(pos);
  return run;
}

int32_t TRunsArray::AppendRun(int64_t owner, int64_t length, int64_t start) {
  if (count >= capacity && !grow()) return -1;
  const int32_t run = count;
  rsetvals(data_.data() + size_t(run) * kRunRecSize, owner, length, start);
  // The run goes to the end of the index whatever its start, and overlaps are not checked until
  // SortIndex.
  index_[size_t(run)] = run;
  count++;
  return run;
}

void TRunsArray::SortIndex() {
  // Sort (start, run number) pairs: the run number keeps insertion order among equal starts.
  std::vector<std::pair<int64_t, int32_t>> keys(static_cast<size_t>(count));
  for (int32_t p = 0; p < count; p++) keys[size_t(p)] = {GetVal(index_[size_t(p)], 0), index_[size_t(p)]};
  std::sort(keys.begin(), keys.end());
  for (int32_t p = 0; p < count; p++) index_[size_t(p)] = keys[size_t(p)].second;
  overlaps_ = false;
  maxend_.clear();
  for (int32_t p = 1; p < count && !overlaps_; p++)
    if (endat(p - 1) > keys[size_t(p)].first) overlaps_ = true;
  if (overlaps_) updatemaxend(0);
}

int32_t TRunsArray::SearchRunIndex(int64_t cluster, int32_t& run, int64_t& start, int64_t& length,
                                   int64_t& owner, int64_t& hit) const {
  hit = 0;
  if (count <= 0) return -1;
  auto first = index_.begin(), last = first + count;
  const int32_t p = int32_t(std::lower_bound(first, last, cluster, [&](int32_t r, int64_t c) {
                              return GetVal(r, 0) < c;
                            }) - first);
  auto read = [&](int32_t position) {
    run = index_[size_t(position)];
    start = GetVals(run, length, owner);
  };
  if (p < count) {
    read(p);
    // Position 0 is returned even if its run starts after the cluster; hit is then 0, the start of
    // the gap before the first run.
    if (p == 0 || start == cluster) {
      hit = start == cluster ? start : 0;
      return p;
    }
  }
  // The runs before p with the start of the run at p - 1: the earliest of them that reaches
  // past the cluster is the result.
  int32_t result = -1;
  auto take = [&](int32_t q, int64_t s, int64_t l, int64_t o) {
    if (s + l <= cluster) return;
    result = q;
    run = index_[size_t(q)];
    start = s;
    length = l;
    owner = o;
  };
  int64_t groupstart = 0;
  int32_t q = p - 1;
  for (; q >= 0; q--) {
    int64_t l, o;
    const int64_t s = GetVals(index_[size_t(q)], l, o);
    if (q < p - 1 && s != groupstart) break;
    groupstart = s;
    hit = s + l;
    take(q, s, l, o);
  }
  // Overlapping runs: a longer run further back may still hold the cluster.
  for (; result < 0 && overlaps_ && q >= 0 && maxend_[size_t(q)] > cluster; q--) {
    int64_t l, o;
    const int64_t s = GetVals(index_[size_t(q)], l, o);
    take(q, s, l, o);
  }
  return result;
}

bool TRunsArray::ClusterToRun(int32_t& position, int64_t cluster, int64_t& start, int64_t& length,
                              int64_t& owner, int64_t* nextstart) const {
  start = -1;
  length = 0;
  if (nextstart) *nextstart = cluster;
  int64_t gapfrom = -1;  // a continued walk: the run's own start
  int64_t s, l, o;
  if (position < 0) {
    int32_t run;
    // The search reports where a leading gap begins: with the first run at 10 and cluster 3, the
    // call returns false with start 0, length 10 and nextstart 10.
    const int32_t p = SearchRunIndex(cluster, run, s, l, o, gapfrom);
    if (p < 0) return false;
    position = p;
  }
  if (position >= count) {
    position = -1;
    return false;
  }
  s = GetVals(index_[size_t(position)], l, o);
  // With a position given, -1 asks for that run from its own start, which lets a caller walk run
  // by run.
  if (cluster == -1) cluster = s;
  if (gapfrom < 0) gapfrom = s;
  // Testing s first keeps the difference from going negative, and subtracting avoids forming s +
  // l, which could overflow.
  if (s <= cluster && cluster - s < l) {
    start = s;
    length = l;
    owner = o;
    if (nextstart) {
      // This finds the first run starting after the cluster, so others with the same start are
      // skipped; -1 means there is none.
      const int32_t next = GetInsIndex(cluster);
      *nextstart = next < count ? GetVal(index_[size_t(next)], 0) : -1;
    }
    return true;
  }
  if (nextstart) *nextstart = s;
  start = gapfrom;
  length = s - gapfrom;
  return false;
}

}  // namespace vorn
