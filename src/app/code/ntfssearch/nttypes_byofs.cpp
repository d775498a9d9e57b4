// The index of the fragments by device position, with the look-back counts that bound how far
// before a place a fragment covering its position may start, and the neighbour lookups the
// search uses while it extends a run of records.
#include <algorithm>

#include "foundation/driverex_progress.h"
#include "ntfssearch/mftsecruns.h"

namespace vorn {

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
  if (!mftruns_reserve(added, size_t(n - from)) || !mftruns_reserve(list.byofs, size_t(n)))
    return;
  for (int32_t i = from; i < n; i++) added.emplace_back(list.runs[size_t(i)].ofs, i);
  // Equal positions keep their index order: a stable sort of the new fragments, merged after
  // the placed ones of the same position.
  auto byofs = [](const key& a, const key& b) { return a.first < b.first; };
  std::stable_sort(added.begin(), added.end(), byofs);
  std::vector<key> placed;
  if (from > 0) {
    std::vector<key> old;
    if (!mftruns_reserve(old, size_t(from)) || !mftruns_reserve(placed, size_t(n))) return;
    for (int32_t i : list.byofs) old.emplace_back(list.runs[size_t(i)].ofs, i);
    std::merge(old.begin(), old.end(), added.begin(), added.end(), std::back_inserter(placed),
               byofs);
  } else {
    placed = std::move(added);
  }
  list.byofs.clear();
  for (const key& k : placed) list.byofs.push_back(k.second);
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
  return int32_t(std::partition_point(list.byofs.begin(), list.byofs.end(),
                                      [&](int32_t i) { return list.runs[size_t(i)].ofs < position; }) -
                 list.byofs.begin());
}

int32_t mftruns_getinsindx(const mftsecruns& list, int64_t position) {
  return int32_t(std::partition_point(list.byofs.begin(), list.byofs.end(),
                                      [&](int32_t i) { return list.runs[size_t(i)].ofs <= position; }) -
                 list.byofs.begin());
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
