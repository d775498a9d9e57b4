// The matcher of one element against one raw type's finds, and the block's start thresholds.
#include <gtest/gtest.h>

#include "scan/clustyps_calc.h"
#include "volumes/volscan.h"

namespace vorn::test {
namespace {

TEST(ClustypsCalc, MatchingFinds) {
  // Finds at 10,000 (size 1,000), 20,000 (size unknown) and 90,000 (size 5,000).
  const rawfoundfile finds[] = {{10000, 1000}, {20000, 0x7fffffff}, {90000, 5000}};
  clustyp_rawtype t{finds, 3, 0, 0, 100};
  const int64_t E = 4096;  // cluster 1 at 4,096 bytes per cluster
  struct Case {
    const char* name;
    uint32_t sizeword;
    int64_t S, T;
    int64_t wlow, whigh;
    bool support;
    int32_t count, wcount;
    int64_t lowest, highest, newlow, newhigh;
  };
  const Case cases[] = {
      // Two finds in the range: no size check, the window becomes their span.
      {"two finds", 50, 0, 20000, 0, -1, true, 2, 2, 5904, 15904, 5904, 15904},
      // One find whose size is below the element's by more than the tolerance: no support.
      {"one find too small", 1200, 0, 10000, 0, -1, false, 0, 0, 0, -1, 0, -1},
      {"one find within the tolerance", 1100, 0, 10000, 0, -1, true, 1, 1, 5904, 5904, 5904, 5904},
      {"not comparable", 1200 | kCtNotComparable, 0, 10000, 0, -1, true, 1, 1, 5904, 5904, 5904,
       5904},
      {"unknown element size", 0, 0, 10000, 0, -1, true, 1, 1, 5904, 5904, 5904, 5904},
      // One find outside a given window: support, but none inside the window.
      {"outside the window", 1000, 0, 10000, 0, 100, true, 1, 0, 5904, 5904, 0, 100},
      // Two finds, the window meets one of them: it is checked alone.
      {"window meets one", 1000, 0, 20000, 5000, 6000, true, 2, 1, 5904, 15904, 5904, 5904},
      {"nothing in the range", 1000, 100000, 200000, 0, -1, false, 0, 0, 0, -1, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t wl = c.wlow, wh = c.whigh;
    ofsmatch m;
    EXPECT_EQ(devscan_ofstypsAtblockNew(t, c.sizeword, c.S, c.T, E, wl, wh, m), c.support);
    EXPECT_EQ(m.count, c.count);
    EXPECT_EQ(m.wcount, c.wcount);
    EXPECT_EQ(m.lowest, c.lowest);
    EXPECT_EQ(m.highest, c.highest);
    EXPECT_EQ(wl, c.newlow);
    EXPECT_EQ(wh, c.newhigh);
  }
  // A type that needs known sizes refuses a single find of size id 0.
  const rawfoundfile zero[] = {{10000, 0}};
  clustyp_rawtype z{zero, 1, 0, 1, 0};
  int64_t wl = 0, wh = -1;
  ofsmatch m;
  EXPECT_FALSE(devscan_ofstypsAtblockNew(z, 0, 0, 10000, E, wl, wh, m));
  // Positions near the ends of the 64-bit range saturate instead of wrapping.
  EXPECT_FALSE(devscan_ofstypsAtblockNew(t, 0, INT64_MAX - 10, INT64_MAX, E, wl, wh, m));
}

TEST(ClustypsCalc, Thresholds) {
  EXPECT_EQ(calcthresh(0), 2u);
  EXPECT_EQ(calcthresh(41), 3u);
  EXPECT_EQ(calcthresh(100000), 200u);
  blkstartlist l;
  // An empty list: (0, 2), limited by the item counts.
  startthresh t = devscan_clustypblk_getstartthresh(false, l, 1, 0, false, 0, 0, 2, 0, 0);
  EXPECT_EQ(t.minlive, 0u);
  EXPECT_EQ(t.minall, 1u);
  // Ten starts of falling support.
  for (uint32_t k = 0; k < 10; k++) {
    blkstart s;
    s.live = 20 - k;
    s.all = 30 - k;
    l.starts.push_back(s);
    l.order.push_back(int32_t(k));
  }
  // Root mode, g = 1: rank round(sqrt(1/32) x 32) = 6, at most 2b + 1.
  t = devscan_clustypblk_getstartthresh(true, l, 100, 100, false, 99, 99, 2, 0, 0);
  EXPECT_EQ(t.minlive, 14u);
  EXPECT_EQ(t.minall, 25u);
  EXPECT_FALSE(t.ambiguous);
  // g = 18: round(sqrt(18/32) x 32) = 24, cut to 2b + 1 = 5; the item count limits the all.
  t = devscan_clustypblk_getstartthresh(true, l, 20, 20, false, 2, 2, 2, 0, 0);
  EXPECT_EQ(t.minlive, 15u);
  EXPECT_EQ(t.minall, 20u);
  // g = 4 outside root mode: rank (4 + 1) / 2 + 1 = 3.
  t = devscan_clustypblk_getstartthresh(false, l, 100, 100, false, 96, 96, 2, 0, 0);
  EXPECT_EQ(t.minlive, 17u);
  EXPECT_EQ(t.minall, 28u);
  // A rank beyond the list keeps (0, 2), limited by the items.
  l.starts.resize(2);
  l.order.resize(2);
  t = devscan_clustypblk_getstartthresh(false, l, 100, 100, false, 50, 50, 2, 0, 0);
  EXPECT_EQ(t.minlive, 0u);
  EXPECT_EQ(t.minall, 2u);
  // A rank equal to the list's length: the last start without the +1.
  t = devscan_clustypblk_getstartthresh(false, l, 100, 100, false, 99, 99, 2, 0, 0);
  EXPECT_EQ(t.minlive, 19u);
  EXPECT_EQ(t.minall, 29u);
}

}  // namespace
}  // namespace vorn::test
