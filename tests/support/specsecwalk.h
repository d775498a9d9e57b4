// The special-sector walk as it stood before windows were read in batches and tested on
// several threads, for tests and fuzz targets that check the search against it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "sectortools/sectorkind.h"

namespace vorn::test {

// The walk as it stood before windows were read in batches and tested on several threads: each
// window read and tested before the next is read.
inline specsecresult specsec_onebyone(device* dev, const specsecreader& read, int64_t n,
                                      uint32_t ss, uint32_t window, uint32_t mask, int64_t start,
                                      bool backward) {
  specsecresult r;
  mask &= kSpecKindsMask;
  if (ss == 0 || n <= 0 || mask == 0) return r;
  if (searchDifferentData(mask)) mask = kSpecDifferent;
  const int64_t W = std::max<int64_t>(std::min<uint32_t>(window, 65536) / ss, 1);
  start = std::clamp<int64_t>(start, 0, n);
  std::vector<uint8_t> win(size_t(W * ss)), ref;
  specsecmemo memo;
  auto fill = [&](int64_t lo, int64_t hi) {
    memo.reset(win.data(), size_t((hi - lo) * ss));
    if (read(lo * ss, uint32_t((hi - lo) * ss), win.data()) != kDevAborted) return true;
    r.stopped = true;
    return false;
  };
  auto test = [&](int64_t s, int64_t lo, int64_t hi) {
    const std::span<const uint8_t> data(win.data() + (s - lo) * ss, size_t((hi - s) * ss));
    viewt view = 0;
    const bool hit = searchDifferentData(mask)
                         ? std::memcmp(data.data(), ref.data(), ss) != 0
                         : specsec_testsector(dev, data, ss, mask, s * int64_t(ss), view, &memo);
    if (hit) {
      r.found = true;
      r.sector = s;
      r.view = view ? view : defviewtype;
    }
    return hit;
  };
  if (searchDifferentData(mask)) {
    if (start >= n || !fill(start, start + 1)) return r;
    ref.assign(win.begin(), win.begin() + ss);
  }
  if (!backward) {
    for (int64_t lo = start + 1; lo < n;) {
      const int64_t hi = std::min(lo + W, n);
      if (!fill(lo, hi)) return r;
      for (int64_t s = lo; s < hi; s++)
        if (test(s, lo, hi)) return r;
      lo = hi;
    }
    return r;
  }
  const int64_t keep = W > 1 ? 1 : 0;
  int64_t next = start - 1, hi = std::min(start + W, n);
  while (next >= 0) {
    const int64_t lo = std::max<int64_t>(hi - W, 0);
    if (!fill(lo, hi)) return r;
    for (int64_t s = std::min(next, hi - 1); s >= lo; s--)
      if (test(s, lo, hi)) return r;
    next = lo - 1;
    hi = lo + keep;
  }
  return r;
}

}  // namespace vorn::test
