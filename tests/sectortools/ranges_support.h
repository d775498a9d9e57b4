// The items of a copied-range list in order of their start, as (start, end, status), and the
// 512-byte sectors its error items touch.
#pragma once

#include <cstdint>
#include <set>
#include <tuple>
#include <vector>

#include "sectortools/devprocs_ranges.h"

namespace vorn::test {

using rangetriple = std::tuple<int64_t, int64_t, int32_t>;

inline std::vector<rangetriple> rangeitems(const devcopyrange_list& l) {
  std::vector<rangetriple> v;
  for (int32_t p = 0; p < l.count(); p++) {
    const devcopyrange_item& it = l.byplace(p);
    v.emplace_back(it.start, it.end, it.status);
  }
  return v;
}

inline std::set<uint64_t> rangeerrorsectors(const devcopyrange_list& l) {
  std::set<uint64_t> bad;
  for (const auto& [start, end, status] : rangeitems(l))
    if (status == kRangeError)
      for (int64_t s = start / 512; s < (end + 511) / 512; s++) bad.insert(uint64_t(s));
  return bad;
}

}  // namespace vorn::test
