// A brute-force model of the fragments' index by device position: what every lookup must answer,
// found by scanning all fragments. Shared by the tests and the fuzz target.
#pragma once

#include <algorithm>
#include <string>

#include "ntfssearch/mftsecruns.h"

namespace vorn::test {

inline bool alignedto(const mftsecfrag& f, uint32_t z, int64_t q) {
  const int64_t m = z;
  return z != 0 && f.FILE == z && ((f.ofs % m) + m) % m == ((q % m) + m) % m;
}

// Empty when the index is in order and the lookups at q with record size z agree with the
// model; else what differs.
inline std::string checkindexat(const mftsecruns& l, int64_t q, uint32_t z) {
  const int32_t n = l.count();
  if (int32_t(l.byofs.size()) != n) return "index size";
  for (int32_t p = 1; p < n; p++) {
    const int32_t a = l.byofs[size_t(p - 1)], b = l.byofs[size_t(p)];
    const int64_t x = l.runs[size_t(a)].ofs, y = l.runs[size_t(b)].ofs;
    if (!(x < y || (x == y && a < b))) return "order at place " + std::to_string(p);
  }
  int32_t lo = 0, ins = 0;
  for (const mftsecfrag& f : l.runs) {
    lo += f.ofs < q;
    ins += f.ofs <= q;
  }
  if (mftruns_getloindx(l, q) != lo) return "getloindx";
  if (mftruns_getinsindx(l, q) != ins) return "getinsindx";
  int32_t first, end;
  mftruns_getindxs(l, first, end, q);
  for (int32_t p = 0; p < n; p++) {
    const mftsecfrag& f = l.runs[size_t(l.byofs[size_t(p)])];
    if (f.ofs <= q && q < f.end() && (p < first || p >= end))
      return "getindxs misses place " + std::to_string(p);
  }
  if (first < end && l.runs[size_t(l.byofs[size_t(first)])].end() <= q) return "getindxs first";
  int64_t want = 0;
  if (ins > 0) {
    want = l.runs[size_t(l.byofs[size_t(ins - 1)])].ofs;
    for (const mftsecfrag& f : l.runs)
      if (f.ofs <= q && alignedto(f, z, q)) want = std::max(want, f.end());
  }
  int32_t cursor = -1;
  if (mftruns_hiofsbelow(l, z, cursor, q) != want) return "hiofsbelow";
  int64_t above = -7;
  for (const mftsecfrag& f : l.runs)
    if (f.ofs > q && (above == -7 || f.ofs < above)) above = f.ofs;
  cursor = -1;
  if (mftruns_loofsabove(l, z, cursor, q, -7) != above) return "loofsabove";
  return "";
}

}  // namespace vorn::test
