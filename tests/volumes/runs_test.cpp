// RunRec lists: building with merges, kinds and backward runs, and the lookups by object and disk
// cluster.
#include <gtest/gtest.h>

#include <vector>

#include "volumes/runs.h"

namespace vorn {
namespace {

// Frees the list when a test leaves its scope, including the early return a failed ASSERT makes,
// so the tests need no cleanup of their own.
struct Runs {
  runs r;
  ~Runs() { runs_clear(r); }
};

struct RunRec {
  int64_t position, length, cluster;
  logerror kind;
};

// Flattens a list through runs_getrun so that the tests compare clusters with their sign and
// lengths without the flag bits. The position is taken from the item itself, because runs_getrun
// reports only the gap before a run.
std::vector<RunRec> listof(const runs& r) {
  std::vector<RunRec> v;
  for (int32_t i = 0; i < r.count; i++) {
    logerror kind;
    int64_t length, gap, cluster;
    EXPECT_TRUE(runs_getrun(r, i, kind, length, gap, cluster));
    v.push_back({r.items[i].position, length, cluster, kind});
  }
  return v;
}

// EXPECT_EQ on two vectors of RunRec needs this comparison; it sits in the namespace of RunRec so
// that argument-dependent lookup finds it.
bool operator==(const RunRec& a, const RunRec& b) {
  return a.position == b.position && a.length == b.length && a.cluster == b.cluster &&
         a.kind == b.kind;
}

TEST(Runs, AppendsMergeWhatContinuesOnDisk) {
  struct Case {
    const char* what;
    std::vector<RunRec> appended;  // position unused: appended at the end
    std::vector<RunRec> expect;
  };
  // In the backward case, -7 with length 2 covers magnitudes 7 and 8, so -9 continues it and the
  // run becomes 5 long. Its next magnitude would be 12, yet the forward run at 12 stays apart
  // because the direction differs. Kind 12345 is stored as kLeNoData, which lets the run at 11 (7
  // + 4) merge.
  const std::vector<Case> cases = {
      {"contiguous runs and unrecorded runs merge",
       {{0, 10, 100, 0}, {0, 5, 110, 0}, {0, 4, -1, 0}, {0, 2, -1, 0}},
       {{0, 15, 100, 0}, {15, 6, -1, 0}}},
      {"a gap on disk keeps them apart", {{0, 10, 100, 0}, {0, 5, 111, 0}},
       {{0, 10, 100, 0}, {10, 5, 111, 0}}},
      {"sparse runs merge with each other but not with unrecorded ones",
       {{0, 3, -2, 0}, {0, 3, -2, 0}, {0, 2, -1, 0}}, {{0, 6, -2, 0}, {6, 2, -1, 0}}},
      {"an error run never merges with a normal one",
       {{0, 10, 100, 0}, {0, 5, 110, kLeReadError}, {0, 5, 115, kLeReadError}},
       {{0, 10, 100, 0}, {10, 10, 110, kLeReadError}}},
      {"any other kind is a no-data run", {{0, 4, 7, 12345}, {0, 4, 11, kLeNoData}},
       {{0, 8, 7, kLeNoData}}},
      {"backward runs continue by magnitude", {{0, 2, -7, 0}, {0, 3, -9, 0}, {0, 1, 12, 0}},
       {{0, 5, -7, 0}, {5, 1, 12, 0}}},
  };
  for (const Case& c : cases) {
    Runs x;
    for (const RunRec& a : c.appended) ASSERT_TRUE(runs_append(x.r, a.kind, a.cluster, a.length));
    EXPECT_EQ(listof(x.r), c.expect) << c.what;
  }
}

TEST(Runs, RefusesEmptyOrImpossibleRuns) {
  Runs x;
  EXPECT_FALSE(runs_append(x.r, 0, 5, 0));
  EXPECT_FALSE(runs_append(x.r, 0, 5, -3));
  EXPECT_FALSE(runs_append(x.r, 0, 5, int64_t(1) << 60));  // does not fit beside the flags
  EXPECT_FALSE(runs_insert(x.r, 0, 0, -1, 5, 1));           // before the object's start
  // INT64_MIN has no positive counterpart in 64 bits, so it cannot be stored as a magnitude.
  EXPECT_FALSE(runs_append(x.r, 0, INT64_MIN, 1));
  // A refused call must leave the list as it was, with no partial item behind.
  EXPECT_EQ(x.r.count, 0);
  EXPECT_EQ(runs_len(x.r), 0);
}

TEST(Runs, BackwardRunsReportNegatedClusters) {
  Runs x;
  ASSERT_TRUE(runs_append(x.r, 0, -7, 4));
  // The item holds the magnitude and the direction is a flag bit within length, so the raw length
  // field is not a plain cluster count here.
  EXPECT_EQ(x.r.items[0].cluster, 7);
  EXPECT_TRUE(x.r.items[0].length & kRunBackward);
  EXPECT_EQ(runs_getclus(x.r, 0), -7);
  EXPECT_EQ(runs_getclus(x.r, 1), -8);
  // The reverse lookup skips backward runs.
  EXPECT_EQ(run_clusnum(x.r, 8), -1);
}

TEST(Runs, LookupsByObjectCluster) {
  Runs x;
  // Object clusters 5..9 at 100, a hole 10..11, 12..13 at 300 (an error run), then 14..15 sparse.
  ASSERT_TRUE(runs_addrun(x.r, false, 0, 5, 100, 5));
  ASSERT_TRUE(runs_addrun(x.r, false, kLeReadError, 12, 300, 2));
  ASSERT_TRUE(runs_addrun(x.r, false, 0, 14, -2, 2));
  // The length is the end of the last run, 14 + 2, so holes count although no item stands for
  // them; the run lengths add up to only 9.
  EXPECT_EQ(runs_len(x.r), 16);
  struct Case {
    int64_t objcluster;
    int32_t index;
    int64_t cluster, gap, left;
    logerror kind;
    int64_t getclus;
  };
  // Inside a hole the lookup answers with the next run: cluster 10 gives index 1, its first disk
  // cluster 300, a gap of 12 - 10 = 2 and all 2 clusters left. Inside a run the gap is 0 and left
  // counts from the cluster asked for, so 9 gives 104 with 1 left. runs_getclus returns -2 for a
  // hole, the same as for a sparse run.
  const Case cases[] = {
      {2, 0, 100, 3, 5, 0, -2},       // the hole before the first run
      {5, 0, 100, 0, 5, 0, 100},
      {9, 0, 104, 0, 1, 0, 104},
      {10, 1, 300, 2, 2, kLeReadError, -2},
      {13, 1, 301, 0, 1, kLeReadError, 301},
      {15, 2, -2, 0, 1, 0, -2},
      {16, -1, -1, 0, 0, kLeNoData, -1},  // past the last run
      {-4, 0, 100, 9, 5, 0, -2},
  };
  for (const Case& c : cases) {
    int64_t cluster, gap, left;
    logerror kind;
    EXPECT_EQ(runs_getclusrun(x.r, cluster, c.objcluster, gap, left, kind), c.index)
        << c.objcluster;
    EXPECT_EQ(cluster, c.cluster) << c.objcluster;
    EXPECT_EQ(gap, c.gap) << c.objcluster;
    EXPECT_EQ(left, c.left) << c.objcluster;
    EXPECT_EQ(kind, c.kind) << c.objcluster;
    EXPECT_EQ(runs_getclus(x.r, c.objcluster), c.getclus) << c.objcluster;
  }
  logerror kind;
  int64_t length, gap, cluster;
  ASSERT_TRUE(runs_getrun(x.r, 1, kind, length, gap, cluster));
  // Here the gap is measured from the end of the previous run: 12 - 10.
  EXPECT_EQ(gap, 2);
  // Index 3 equals the count; the call fails but still sets kind and cluster.
  EXPECT_FALSE(runs_getrun(x.r, 3, kind, length, gap, cluster));
  EXPECT_EQ(kind, kLeNoData);
  EXPECT_EQ(cluster, -1);

  Runs empty;
  EXPECT_EQ(runs_getclusrun(empty.r, cluster, 0, gap, length, kind), -1);
  EXPECT_EQ(kind, kLeNoData);
  EXPECT_EQ(runs_getclus(empty.r, 0), -1);
}

TEST(Runs, AddRunFillsHolesThatCanHoldIt) {
  Runs x;
  ASSERT_TRUE(runs_addrun(x.r, false, 0, 0, 100, 5));
  ASSERT_TRUE(runs_addrun(x.r, false, 0, 8, 200, 5));  // a hole of 3 at 5..7
  // Four clusters from 5 would reach 8, which the next run already holds.
  EXPECT_FALSE(runs_addrun(x.r, false, 0, 5, 50, 4));
  EXPECT_FALSE(runs_addrun(x.r, true, 0, 5, 50, 3));  // append only
  EXPECT_FALSE(runs_addrun(x.r, false, 0, 3, 50, 1));  // inside a run
  ASSERT_TRUE(runs_addrun(x.r, false, 0, 5, 50, 3));
  EXPECT_EQ(listof(x.r), (std::vector<RunRec>{{0, 5, 100, 0}, {5, 3, 50, 0}, {8, 5, 200, 0}}));
  // A run continuing the one before on disk merges into it.
  Runs y;
  ASSERT_TRUE(runs_addrun(y.r, false, 0, 0, 100, 5));
  ASSERT_TRUE(runs_addrun(y.r, false, 0, 8, 200, 5));
  // Disk cluster 105 is 100 + 5, so the first run grows to 7 and object cluster 7 remains a hole.
  ASSERT_TRUE(runs_addrun(y.r, false, 0, 5, 105, 2));
  EXPECT_EQ(listof(y.r), (std::vector<RunRec>{{0, 7, 100, 0}, {8, 5, 200, 0}}));
}

TEST(Runs, ReverseLookupByDiskCluster) {
  Runs x;
  ASSERT_TRUE(runs_append(x.r, 0, 500, 10));  // objects 0..9
  ASSERT_TRUE(runs_append(x.r, 0, -1, 3));    // 10..12 unrecorded
  ASSERT_TRUE(runs_append(x.r, 0, 100, 4));   // 13..16
  ASSERT_TRUE(runs_append(x.r, 0, 300, 2));   // 17..18
  int64_t distance, start, length;
  // The result is an object cluster: 502 lies 2 into the run, leaving 10 - 2 = 8 clusters, while
  // start stays at the run's first disk cluster.
  EXPECT_EQ(run_clusnextrun(x.r, false, distance, 502, start, length), 2);
  EXPECT_EQ(start, 500);
  EXPECT_EQ(length, 8);
  EXPECT_EQ(distance, 0);
  EXPECT_EQ(run_clusnextrun(x.r, false, distance, 200, start, length), -1);
  // The nearest run starting after the cluster, whatever its place in the list.
  EXPECT_EQ(run_clusnextrun(x.r, true, distance, 200, start, length), 17);
  EXPECT_EQ(start, 300);
  // The run at 500 also starts after 200 and comes earlier in the list, but 300 is nearer: 300 -
  // 200 = 100.
  EXPECT_EQ(distance, 100);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(run_clusnextrun(x.r, true, distance, 900, start, length), -1);
  EXPECT_EQ(run_clusnum(x.r, -5), -1);
  // 103 is 3 into the run at object cluster 13.
  EXPECT_EQ(run_clusnum(x.r, 103), 16);
}

TEST(Runs, GrowsBySixtyFourAndCopiesIndependently) {
  Runs x;
  for (int i = 0; i < 200; i++) ASSERT_TRUE(runs_append(x.r, 0, 2 * i * 10, 10));  // no merges
  EXPECT_EQ(runs_runsnum(x.r), 200);
  EXPECT_EQ(runs_len(x.r), 2000);
  // Inserting at the front moves everything up.
  ASSERT_TRUE(runs_insert(x.r, 0, 0, 0, 7777, 1));
  EXPECT_EQ(x.r.items[0].cluster, 7777);
  // The last appended run, 2 * 199 * 10 = 3980, moved from index 199 to 200.
  EXPECT_EQ(x.r.items[200].cluster, 3980);
  Runs y;
  ASSERT_TRUE(runs_copy(y.r, x.r));
  x.r.items[1].cluster = 1;
  EXPECT_EQ(y.r.items[1].cluster, 0);
  EXPECT_EQ(y.r.count, 201);
  runs y2 = y.r;  // a shallow copy takes the array; the original forgets it
  // Resetting drops the pointer without freeing the array, which y2 now owns. Without it, the
  // destructor of y and the clear below would both free the same array.
  runs_reset(y.r);
  EXPECT_EQ(y.r.items, nullptr);
  // y2 is a bare runs without the wrapper's destructor, so it has to be cleared by hand.
  runs_clear(y2);
}

}  // namespace
}  // namespace vorn
