// The items of a copied-range list in order of their start, as (start, end, status).
#pragma once

#include <cstdint>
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

}  // namespace vorn::test
