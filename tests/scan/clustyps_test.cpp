// Cluster-type elements, sorted arrays and chunked sets, extension lookups, memory counts and the
// block group index.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "scan/clustyps.h"
#include "scantest_support.h"

namespace vorn::test {
namespace {

clustyp_entry el(uint32_t cluster, uint32_t size, int16_t kind = 1, bool deleted = false) {
  clustyp_entry e;
  e.cluster = cluster;
  e.sizeword = size | (deleted ? kCtDeleted : 0);
  e.kind = kind;
  return e;
}

TEST(Clustyps, OrderAndEquality) {
  clustyp_array a;
  EXPECT_EQ(clustyps_add(a, el(10, 100)), 0);
  EXPECT_EQ(clustyps_add(a, el(10, 100)), 0);      // equal: the existing index
  EXPECT_EQ(clustyps_adduniq(a, el(10, 100)), -1);  // equal: refused
  EXPECT_EQ(clustyps_add(a, el(10, 99)), 0);       // differs in the size bits: before 100
  EXPECT_EQ(clustyps_add(a, el(10, 101)), 2);      // and after
  EXPECT_EQ(clustyps_add(a, el(0, 5, 1, true)), 3);   // deleted: after every live element
  EXPECT_EQ(clustyps_add(a, el(0xFFFFFFFF, 5)), 3);   // a live one goes before it
  EXPECT_EQ(clustyps_add(a, el(10, 100, -2)), 0);     // kind before size
  // The not-comparable bit is no key but makes another element.
  EXPECT_EQ(clustyps_adduniq(a, el(10, 100 | kCtNotComparable)), 2);
  EXPECT_TRUE(std::is_sorted(a.begin(), a.end(), clustyp_less));
  EXPECT_TRUE(clustyps_clustisdup(a, 1));
  EXPECT_FALSE(clustyps_clustisdup(a, int32_t(a.size()) - 1));
}

TEST(Clustyps, CapacityFollowsTheCount) {
  clustyp_array a;
  for (uint32_t i = 0; i < 40000; i++) {
    clustyps_addat(a, int32_t(a.size()), el(i, 1));
    const std::pair<size_t, size_t> points[] = {{1, 16}, {17, 32}, {16385, 32768}, {32769, 49152}};
    for (auto [n, capacity] : points) {
      if (a.size() == n) {
        EXPECT_EQ(a.capacity(), capacity) << n;
      }
    }
  }
}

TEST(Clustyps, MemoryCharged) {
  const std::pair<int64_t, int64_t> cases[] = {
      {0, 0}, {1, 384}, {31, 384}, {32, 384}, {34, 408}, {16383, 196608}, {16384, 196608},
      {16385, 393216}};
  for (auto [n, bytes] : cases) EXPECT_EQ(clustyps_memallocated(n), bytes) << n;
}

TEST(Clustyps, ChunkedSetSplitsAtTheLimit) {
  clustyp_chunkset s;
  std::vector<uint32_t> clusters(3 * kCtChunkMax + 7);
  for (size_t i = 0; i < clusters.size(); i++) clusters[i] = uint32_t(i * 3);
  std::mt19937 g(5);
  std::shuffle(clusters.begin(), clusters.end(), g);
  for (int32_t i = 0; i < kCtChunkMax; i++) EXPECT_TRUE(clustyps_add_ex(s, el(uint32_t(i), 1)));
  EXPECT_EQ(s.chunks.size(), 1u);
  EXPECT_TRUE(clustyps_add_ex(s, el(kCtChunkMax, 1)));  // the 4,097th splits the chunk
  EXPECT_EQ(s.chunks.size(), 2u);
  EXPECT_EQ(s.total, kCtChunkMax + 1);
  EXPECT_FALSE(clustyps_add_ex(s, el(7, 1)));  // present: nothing added
  for (uint32_t c : clusters) clustyps_add_ex(s, el(c + 100000, 1));
  EXPECT_FALSE(clustyps_add_ex(s, el(clusters[5] + 100000, 1)));
  std::vector<clustyp_entry> all;
  for (const clustyp_array& c : s.chunks) {
    EXPECT_LE(int32_t(c.size()), kCtChunkMax);
    all.insert(all.end(), c.begin(), c.end());
  }
  EXPECT_EQ(int32_t(all.size()), s.total);
  EXPECT_EQ(s.total, kCtChunkMax + 1 + int32_t(clusters.size()));
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), clustyp_less));
  clustyps_clear_ex(s);
  EXPECT_EQ(s.total, 0);
  EXPECT_TRUE(s.chunks.empty());
}

TEST(Clustyps, ExtensionsOfNames) {
  ctxptr ctx;
  const int32_t jpg = devscan_extadd(ctx, devscan_extkey8("jpg", 3), 20, 1, 1, 0);
  const int32_t tar_ = devscan_extadd(ctx, devscan_extkey8("tar_", 4), 30, 1, 0, 1);
  devscan_extadd(ctx, devscan_extkey8("tmp", 3), 0, 0, 0, 0);  // no raw type linked
  ASSERT_GE(jpg, 0);
  ASSERT_GE(tar_, 0);
  EXPECT_EQ(devscan_extkey8("jpg", 3), 0x0067706au);
  EXPECT_EQ(clustyps_getiext(ctx, u"photo.JPG", 9), jpg);
  EXPECT_EQ(clustyps_getiext(ctx, "photo.JPG", 9), jpg);
  EXPECT_EQ(clustyps_getiext(ctx, u"archive.tar_", 12), -1);
  EXPECT_EQ(clustyps_getiext(ctx, "archive.tar_", 12), tar_);
  EXPECT_EQ(clustyps_getiext(ctx, u"file.jpeg1", 10), -1);
  EXPECT_EQ(clustyps_getiext(ctx, u"readme", 6), -1);
  EXPECT_EQ(clustyps_getiext(ctx, u"x.", 2), -1);
  // The options: jpg compares sizes and drops the not-comparable mark; tar_ keeps the mark and
  // compares no sizes; tmp has no raw type.
  clustyp_array a;
  const int32_t i = clustyps_addext(ctx, a, u"a.jpg", 5, el(7, 500 | kCtNotComparable, 0));
  ASSERT_GE(i, 0);
  EXPECT_EQ(a[size_t(i)].kind, jpg);
  EXPECT_EQ(a[size_t(i)].sizeword, 500u);
  const int32_t j = clustyps_addext(ctx, a, "b.tar_", 6, el(8, 500 | kCtNotComparable, 0, true));
  ASSERT_GE(j, 0);
  EXPECT_EQ(a[size_t(j)].sizeword, kCtDeleted | kCtNotComparable);
  EXPECT_EQ(clustyps_addext(ctx, a, u"c.tmp", 5, el(9, 1)), -1);
  EXPECT_EQ(clustyps_addext(ctx, a, u"readme", 6, el(9, 1)), -1);
}

TEST(Clustyps, BlockGroupIndex) {
  clustyps s;
  EXPECT_FALSE(clustyps_blkGindxed(s, 0));
  ASSERT_TRUE(clustyps_reallocblkGindx(s, 100, 5));
  EXPECT_EQ(s.blkGindx.size(), 100u);
  EXPECT_EQ(s.views.size(), 105u);
  EXPECT_EQ(s.memgrowth, 100u * 4 + 105u * 28);
  EXPECT_FALSE(clustyps_blkGindxed(s, 3));  // 0x3fffffff: no group
  s.blkGindx[3] = 0;
  EXPECT_TRUE(clustyps_blkGindxed(s, 3));
  EXPECT_FALSE(clustyps_blkGindxed(s, 100));  // beyond the index
  EXPECT_FALSE(clustyps_blkGindxed(s, -1));
  // A hostile block count (a log's) is refused before anything is allocated.
  EXPECT_FALSE(clustyps_reallocblkGindx(s, int64_t(1) << 40, 0));
  EXPECT_EQ(s.blkGindx.size(), 100u);
  // The growth below 4 MiB is reported as it is; above, the tables are counted.
  EXPECT_EQ(clustyps_starts_memallocated(s, false), int64_t(s.memgrowth));
  EXPECT_EQ(clustyps_starts_memallocated(s, true), 0);
  ASSERT_TRUE(clustyps_reallocblkGindx(s, 200000, 0));
  const int64_t exact = clustyps_starts_memallocated(s, false);
  EXPECT_EQ(exact, 32 * int64_t(s.blkGindx.capacity()));
  EXPECT_EQ(s.memgrowth, 0u);
  clustyps_clearstartsex(s, false);
  EXPECT_TRUE(s.blkGindx.empty());
  EXPECT_EQ(s.membase, 0u);
}

}  // namespace
}  // namespace vorn::test
