// The special-sector walk as it stood before windows were read in batches and tested on
// several threads, for tests and fuzz targets that check the search against it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <utility>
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
    if (read(lo * ss, uint32_t((hi - lo) * ss), win.data(), false) != kDevAborted) return true;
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

// Runs specsec_run on bytes (512-byte sectors) with the number of testing threads and compares
// it with specsec_onebyone: the same result; every read of that walk lies within a read of
// this one (a batch is read in one request, or window by window), and every read that is not
// quiet is one of that walk's reads (the error dialog only for what it read). abortat: a byte
// whose read is aborted (-1: none). bad: sectors whose reads fail (a quiet read gives the error
// alone; one not quiet, as after the error dialog's Skip, the bytes with the error); a quiet
// read that failed is left out of the comparison. Empty when they agree, else what differs.
inline std::string specsec_differs(device* dev, const std::vector<uint8_t>& bytes,
                                   uint32_t window, uint32_t mask, int64_t start, bool backward,
                                   int32_t threads, int64_t abortat = -1,
                                   const std::vector<int64_t>& bad = {}) {
  const int64_t n = int64_t(bytes.size() / 512);
  struct readrec {
    int64_t pos;
    uint32_t count;
    bool quiet, failed;
  };
  std::vector<readrec> want, got;
  auto reader = [&](std::vector<readrec>& log) {
    return specsecreader([&bytes, &log, &bad, abortat](int64_t pos, uint32_t count, uint8_t* buf,
                                                       bool quiet) {
      if (pos < 0 || uint64_t(pos) + count > bytes.size()) return devio_status(kDevAborted);
      if (abortat >= 0 && pos <= abortat && abortat < pos + int64_t(count))
        return devio_status(kDevAborted);
      bool failed = false;
      for (int64_t s : bad) failed |= pos <= s * 512 && s * 512 < pos + int64_t(count);
      log.push_back({pos, count, quiet, failed});
      if (failed && quiet) return devio_status(5);
      std::memcpy(buf, bytes.data() + pos, count);
      return devio_status(failed ? 5 : 0);
    });
  };
  const specsecresult a = specsec_onebyone(dev, reader(want), n, 512, window, mask, start, backward);
  const int32_t was = specsec_threads;
  specsec_threads = threads;
  const specsecresult b = specsec_run(dev, reader(got), n, 512, window, mask, start, backward, nullptr);
  specsec_threads = was;
  const std::string what = "window " + std::to_string(window) + " mask " + std::to_string(mask) +
                           " from " + std::to_string(start) + (backward ? " back" : " fwd") +
                           " threads " + std::to_string(threads) + ": ";
  if (a.found != b.found || a.sector != b.sector || a.view != b.view || a.stopped != b.stopped)
    return what + "found " + std::to_string(b.found) + " sector " + std::to_string(b.sector) +
           " view " + std::to_string(b.view) + " stopped " + std::to_string(b.stopped) +
           ", one at a time " + std::to_string(a.found) + " " + std::to_string(a.sector) + " " +
           std::to_string(a.view) + " " + std::to_string(a.stopped);
  std::erase_if(got, [](const readrec& r) { return r.quiet && r.failed; });
  for (size_t k = 0; k < want.size(); k++) {
    const readrec& w = want[k];
    if (std::none_of(got.begin(), got.end(), [&](const readrec& g) {
          return g.pos <= w.pos && w.pos + int64_t(w.count) <= g.pos + int64_t(g.count);
        }))
      return what + "read " + std::to_string(k) + " of the walk not made";
  }
  for (size_t k = 0; k < got.size(); k++) {
    const readrec& g = got[k];
    if (!g.quiet && std::none_of(want.begin(), want.end(), [&](const readrec& w) {
          return w.pos == g.pos && w.count == g.count;
        }))
      return what + "read " + std::to_string(k) + " not quiet where the walk did not read";
  }
  return {};
}

}  // namespace vorn::test
