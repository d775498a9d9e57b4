// The special-sector search's walk with windows tested on several threads (also run under
// ThreadSanitizer): it finds what the walk of one window at a time finds, with the same reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "../volumes/voltest_support.h"
#include "fsdrivers.h"
#include "sectortools/sectorkind.h"
#include "sectorwalkref.h"

namespace vorn {
namespace {

// Windows read in batches and tested on several threads find what the walk of one window at a
// time finds, with the same reads before it: hits planted on a random device (the boot
// signature, a non-zero sector for "Different Sector") at random places, several in windows
// one after the other, from random starts both ways; windows of 1, 3, 7 and 128 sectors; one,
// two, four and eight threads; a read aborted at a random place; and sectors that fail to
// read, whose error dialog may only come where the walk of one window at a time read.
TEST(SpecSectorWalk, BatchesFindWhatWindowsReadOneByOneFind) {
  test::installfsdrivers();
  std::mt19937 rng(73);
  const int64_t n = 3000;
  std::vector<uint8_t> noisy(size_t(n) * 512), zeros(size_t(n) * 512, 0);
  for (uint8_t& x : noisy) x = uint8_t(rng());
  for (int64_t s = 0; s < n; s++) noisy[size_t(s) * 512 + 511] = 0;
  test::DevicePtr dev = test::memdevice(noisy);
  ASSERT_TRUE(dev);
  for (int round = 0; round < 12; round++) {
    std::vector<uint8_t> sig = noisy, diff = zeros;
    const int planted = 1 + int(rng() % 5);
    std::vector<int64_t> hits;
    const int64_t W = std::array<int64_t, 4>{1, 3, 7, 128}[rng() % 4];
    for (int k = 0; k < planted; k++) {
      // Clusters of hits in windows one after the other, or anywhere.
      const int64_t s = k > 0 && rng() % 2 ? std::min<int64_t>(n - 1, int64_t(rng() % n) / W * W + W * k)
                                            : int64_t(rng() % n);
      hits.push_back(s);
      sig[size_t(s) * 512 + 510] = 0x55;
      sig[size_t(s) * 512 + 511] = 0xAA;
      diff[size_t(s) * 512 + rng() % 512] = uint8_t(1 + rng() % 255);
    }
    const int64_t start = round % 6 == 0 ? 0 : round % 6 == 1 ? n - 1 : int64_t(rng() % n);
    const int64_t abortat = round % 4 == 3 ? int64_t(rng() % (uint64_t(n) * 512)) : -1;
    // Sectors that fail to read, in half the rounds: a window or two before and after each
    // hit (the walk of one window at a time reads those after a hit only going the other way),
    // and one anywhere.
    std::vector<int64_t> bad;
    if (round % 2 == 1) {
      for (int64_t h : hits)
        for (int64_t d : {-2 * W, -W, W, 2 * W}) bad.push_back(std::clamp<int64_t>(h + d, 0, n - 1));
      bad.push_back(int64_t(rng() % n));
    }
    for (uint32_t window : {512u, 1536u, 3584u, 65536u})
      for (bool back : {false, true})
        for (int32_t threads : {1, 2, 4, 8}) {
          ASSERT_EQ(test::specsec_differs(dev.get(), sig, window, kSpecBootSignature, start, back,
                                          threads, abortat, bad),
                    "");
          ASSERT_EQ(test::specsec_differs(dev.get(), diff, window, kSpecDifferent, start, back,
                                          threads, abortat, bad),
                    "");
        }
  }
}

}  // namespace
}  // namespace vorn
