// The copied-range list: additions with and without override against the expected items, and
// a long random sequence against a byte-map model.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "ranges_support.h"
#include "sectortools/devprocs_ranges.h"

namespace vorn {
namespace {

using triple = test::rangetriple;
// Feeds additions to the list and compares what it then holds with hand-written items and with a
// byte array. Both tests read the list through this sorted view, where an item is a start, an
// exclusive end and a status, and both pass it to the same invariant check, so the running totals
// are tested along with the items.
const auto sorted = test::rangeitems;


// Checks the invariants: sorted, not overlapping, totals equal to the sums.
void invariants(const devcopyrange_list& l) {
  // Starting at the lowest value lets the first item begin below zero. Later items may touch the
  // one before (start equal to last) but not overlap it.
  int64_t copied = 0, errors = 0, last = INT64_MIN;
  for (auto [s, e, st] : sorted(l)) {
    ASSERT_LT(s, e);
    ASSERT_GE(s, last);
    last = e;
    (st == kRangeCopied ? copied : errors) += e - s;
  }
  EXPECT_EQ(l.copied, copied);
  EXPECT_EQ(l.errors, errors);
}

TEST(CopyRanges, AddWithAndWithoutOverride) {
  struct Step {
    int32_t status;
    bool override;
    int64_t start, end;
  };
  // Steps run in order on one list, so the expected items depend on their sequence. In the growth
  // case 5-25 copied meets 0-10 copied and 20-30 failed: the first item grows to 20, 20-25 becomes
  // an item of its own, and 25-30 keeps its error.
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<triple> expect;
  } cases[] = {
      {"an override inside an item splits it in two",
       {{0, true, 0, 100}, {1, true, 40, 60}},
       {{0, 40, 0}, {40, 60, 1}, {60, 100, 0}}},
      {"the later of two overlapping lines wins the overlap",
       {{0, true, 0, 100}, {1, true, 50, 150}},
       {{0, 50, 0}, {50, 150, 1}}},
      {"an override over several items relabels them",
       {{0, true, 0, 10}, {1, true, 20, 30}, {0, true, 40, 50}, {1, true, 5, 45}},
       {{0, 5, 0}, {5, 30, 1}, {30, 45, 1}, {45, 50, 0}}},
      {"without override only the gaps take the status",
       {{0, true, 0, 10}, {0, true, 20, 30}, {1, false, 5, 40}},
       {{0, 10, 0}, {10, 20, 1}, {20, 30, 0}, {30, 40, 1}}},
      {"a gap filled without override stays beside a same-status neighbour",
       {{0, true, 0, 10}, {1, true, 20, 30}, {1, false, 10, 20}},
       {{0, 10, 0}, {10, 20, 1}, {20, 30, 1}}},
      {"an override absorbs a same-status item it reaches",
       {{0, true, 10, 20}, {0, true, 0, 10}},
       {{0, 20, 0}}},
      {"without override touching items of one status are kept apart",
       {{0, true, 10, 20}, {0, false, 0, 10}},
       {{0, 10, 0}, {10, 20, 0}}},
      {"an item grows up to the next item only, the rest is an item of its own",
       {{0, true, 0, 10}, {1, true, 20, 30}, {0, true, 5, 25}},
       {{0, 20, 0}, {20, 25, 0}, {25, 30, 1}}},
      {"negative starts are kept",
       {{1, true, -20, 10}, {0, true, -5, 0}},
       {{-20, -5, 1}, {-5, 0, 0}, {0, 10, 1}}},
      {"an empty range adds nothing", {{0, true, 5, 5}, {0, true, 9, 3}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    devcopyrange_list l;
    // An empty or reversed range such as 9 to 3 also returns true; it just leaves the list as it
    // was.
    for (const Step& s : c.steps) ASSERT_TRUE(devcopyrange_add(l, s.status, s.override, s.start, s.end));
    EXPECT_EQ(sorted(l), c.expect);
    invariants(l);
    devcopyrange_clear(l);
    EXPECT_EQ(l.count(), 0);
    EXPECT_EQ(l.copied + l.errors, 0);
  }
}

// Many random additions, both modes, against a model of one status per byte; the order index
// is split into many chunks on the way.
TEST(CopyRanges, RandomAdditionsMatchAByteModel) {
  constexpr int64_t kSize = 60000;
  // The fixed seed repeats the same sequence on every run, so a failure can be reproduced.
  std::mt19937 rng(5);
  devcopyrange_list l;
  devcopyrange_setbound(l, 40000);
  std::vector<int8_t> model(kSize, -1);
  for (int k = 0; k < 6000; k++) {
    // Every tenth range may be up to 3000 bytes long, the others up to 20. The end is cut at
    // kSize, and as s lies below kSize and n is at least 1, no range is empty.
    const int64_t s = rng() % kSize, n = 1 + rng() % (k % 10 == 0 ? 3000 : 20);
    const int64_t e = std::min(kSize, s + n);
    const int32_t st = int32_t(rng() % 2);
    const bool ov = rng() % 3 != 0;
    ASSERT_TRUE(devcopyrange_add(l, st, ov, s, e));
    // With override every byte takes the new status; without it only bytes still at -1 do.
    for (int64_t b = s; b < e; b++)
      if (ov || model[size_t(b)] < 0) model[size_t(b)] = int8_t(st);
  }
  invariants(l);
  // The items are painted back into bytes because neighbours of one status may stay separate, so
  // item bounds alone could not be compared with the model.
  std::vector<int8_t> got(kSize, -1);
  for (auto [s, e, st] : sorted(l))
    for (int64_t b = s; b < e; b++) got[size_t(b)] = int8_t(st);
  EXPECT_EQ(got, model);
  // Only marked bytes below the bound of 40000 count here, so an item across it must add just its
  // part before the bound.
  int64_t in = 0;
  for (int64_t b = 0; b < 40000; b++) in += model[size_t(b)] >= 0;
  EXPECT_EQ(l.copiedin + l.errorsin, in);
  // Makes sure that the run really built a long list.
  EXPECT_GT(l.count(), 2048);
}

}  // namespace
}  // namespace vorn
