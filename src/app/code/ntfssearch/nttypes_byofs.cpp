// The index of the fragments by device position, with the look-back counts that bound how far
// before a place a fragment covering its position may start, and the neighbour lookups the
// search uses while it extends a run of records.
#include <algorithm>
#include <tuple>

#include "foundation/driverex_progress.h"
#include "ntfssearch/mftsecruns.h"

namespace vorn {

// ---- Blocks of the index ----

std::pair<size_t, size_t> mftofsindex::locate(size_t place) const {
  const auto it = std::upper_bound(first_.begin(), first_.end(), place);
  const size_t b = size_t(it - first_.begin()) - 1;
  return {b, place - first_[b]};
}

size_t mftofsindex::bound(int64_t pos, bool after) const {
  const auto it = after ? std::upper_bound(last_.begin(), last_.end(), pos)
                        : std::lower_bound(last_.begin(), last_.end(), pos);
  const size_t b = size_t(it - last_.begin());
  if (b == blocks_.size()) return count_;
  const std::vector<int64_t>& o = blocks_[b].ofs;
  const auto k = after ? std::upper_bound(o.begin(), o.end(), pos)
                       : std::lower_bound(o.begin(), o.end(), pos);
  return first_[b] + size_t(k - o.begin());
}

void mftofsindex::insert(size_t place, int32_t index, int64_t pos) {
  // Every allocation comes first, so that a failure leaves the index as it was; a block has
  // room for one entry past its limit, and is split right after it goes past it.
  block fresh;
  fresh.ofs.reserve(kBlockMax + 1);
  fresh.idx.reserve(kBlockMax + 1);
  if (blocks_.empty()) {
    blocks_.reserve(1);
    first_.reserve(1);
    last_.reserve(1);
    blocks_.push_back(std::move(fresh));
    first_.push_back(0);
    last_.push_back(pos);
    fresh = block{};
    fresh.ofs.reserve(kBlockMax + 1);
    fresh.idx.reserve(kBlockMax + 1);
  }
  size_t b, k;
  if (place >= count_) {
    b = blocks_.size() - 1;
    k = blocks_[b].idx.size();
  } else {
    std::tie(b, k) = locate(place);
  }
  const bool split = blocks_[b].idx.size() + 1 > kBlockMax;
  if (split) {
    blocks_.reserve(blocks_.size() + 1);
    first_.reserve(first_.size() + 1);
    last_.reserve(last_.size() + 1);
  }
  block& B = blocks_[b];
  B.ofs.insert(B.ofs.begin() + ptrdiff_t(k), pos);
  B.idx.insert(B.idx.begin() + ptrdiff_t(k), index);
  if (k + 1 == B.ofs.size()) last_[b] = pos;
  for (size_t c = b + 1; c < first_.size(); c++) first_[c]++;
  count_++;
  if (!split) return;
  const size_t half = B.idx.size() / 2;
  fresh.ofs.assign(B.ofs.begin() + ptrdiff_t(half), B.ofs.end());
  fresh.idx.assign(B.idx.begin() + ptrdiff_t(half), B.idx.end());
  B.ofs.resize(half);
  B.idx.resize(half);
  const uint32_t at = first_[b] + uint32_t(half);
  const int64_t hi = last_[b];
  last_[b] = B.ofs.back();
  blocks_.insert(blocks_.begin() + ptrdiff_t(b + 1), std::move(fresh));
  first_.insert(first_.begin() + ptrdiff_t(b + 1), at);
  last_.insert(last_.begin() + ptrdiff_t(b + 1), hi);
}

void mftofsindex::assign(std::span<const entry> sorted) {
  // Half-full blocks leave room for the insertions that follow a rebuild.
  constexpr size_t kFill = kBlockMax / 2;
  std::vector<block> blocks;
  std::vector<uint32_t> first;
  std::vector<int64_t> last;
  const size_t nb = (sorted.size() + kFill - 1) / kFill;
  blocks.reserve(nb);
  first.reserve(nb);
  last.reserve(nb);
  for (size_t at = 0; at < sorted.size(); at += kFill) {
    const size_t end = std::min(sorted.size(), at + kFill);
    block b;
    b.ofs.reserve(kBlockMax + 1);
    b.idx.reserve(kBlockMax + 1);
    for (size_t j = at; j < end; j++) {
      b.ofs.push_back(sorted[j].first);
      b.idx.push_back(sorted[j].second);
    }
    first.push_back(uint32_t(at));
    last.push_back(b.ofs.back());
    blocks.push_back(std::move(b));
  }
  blocks_ = std::move(blocks);
  first_ = std::move(first);
  last_ = std::move(last);
  count_ = sorted.size();
}

void mftofsindex::clear() noexcept {
  blocks_.clear();
  first_.clear();
  last_.clear();
  count_ = 0;
}

void mftofsindex::reserve(size_t n) {
  const size_t nb = n / (kBlockMax / 2) + 1;
  blocks_.reserve(nb);
  first_.reserve(nb);
  last_.reserve(nb);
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
  return std::clamp(at(l, place).back, 0, place);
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
  // Sorting (position, index) pairs keeps the fragments themselves out of the comparisons.
  using key = std::pair<int64_t, int32_t>;
  std::vector<key> added;
  if (!mftruns_reserve(added, size_t(n - from))) return;
  for (int32_t i = from; i < n; i++) added.emplace_back(list.runs[size_t(i)].ofs, i);
  // Equal positions keep their index order: a stable sort of the new fragments, merged after
  // the placed ones of the same position.
  auto byofs = [](const key& a, const key& b) { return a.first < b.first; };
  std::stable_sort(added.begin(), added.end(), byofs);
  std::vector<key> placed;
  if (from > 0) {
    std::vector<key> old;
    if (!mftruns_reserve(old, size_t(from)) || !mftruns_reserve(placed, size_t(n))) return;
    list.byofs.each([&](int32_t i) { old.emplace_back(list.runs[size_t(i)].ofs, i); });
    std::merge(old.begin(), old.end(), added.begin(), added.end(), std::back_inserter(placed),
               byofs);
  } else {
    placed = std::move(added);
  }
  try {
    list.byofs.assign(placed);
  } catch (const std::bad_alloc&) {
    return;
  }
  if (recount) {
    // The ends by place, so that the look-back walks a compact array.
    std::vector<int64_t> ends;
    if (!mftruns_reserve(ends, size_t(n))) return;
    for (const key& k : placed) ends.push_back(list.runs[size_t(k.second)].end());
    int32_t prevback = 0;
    for (int32_t p = 0; p < n; p++) {
      if (p % kProgressStep == 0) progress(prog, p, total);
      int32_t back = 0;
      if (p > 0) {
        // Every fragment before start ends at or before the previous fragment's position, and
        // so before this one's: the first after it that reaches past this position bounds back.
        const int64_t ofs = placed[size_t(p)].first;
        int32_t g = std::max(p - 1 - prevback, 0);
        while (g < p && ends[size_t(g)] <= ofs) g++;
        back = p - g;
      }
      list.runs[size_t(placed[size_t(p)].second)].back = back;
      prevback = back;
    }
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
  while (first < end && at(list, first).end() <= position) first++;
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
