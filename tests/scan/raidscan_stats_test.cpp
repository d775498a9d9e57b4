// The RAID calculation's block statistics: distributions of zero, random and text blocks, runs
// of NTFS FILE records, distances, keys, scores, top lists and the mean figure.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "foundation/bytes.h"
#include "scan/raidscan_stats.h"

namespace vorn {
namespace {

// A block of 2-sector FILE records numbered from first.
std::vector<uint8_t> records(uint32_t first, size_t bytes) {
  std::vector<uint8_t> b(bytes, 0);
  for (size_t at = 0; at + 1024 <= bytes; at += 1024) {
    std::memcpy(b.data() + at, "FILE", 4);
    bytes::putle16(b, at + 4, 48);      // update sequence offset
    bytes::putle16(b, at + 6, 3);       // update sequence count
    bytes::putle32(b, at + 28, 1024);   // bytes allocated
    bytes::putle32(b, at + 44, first + uint32_t(at / 1024));
  }
  return b;
}

TEST(RaidScanStats, DistributionsOfZeroRandomAndText) {
  blkdistr d;
  // A block of one byte value matches every other such block in any layout: not compared.
  EXPECT_EQ(raidscan_blkdistr(std::vector<uint8_t>(4096, 0), false, d), 1) << "zeros tell nothing";
  EXPECT_EQ(d.running[0], 4096);
  EXPECT_EQ(d.running[255], 4096);
  EXPECT_EQ(raidscan_blkdistr(std::vector<uint8_t>(4096, 0xF6), false, d), 1) << "nor a fill";
  EXPECT_EQ(d.running[0xF5], 0);
  EXPECT_EQ(d.running[0xF6], 4096);
  std::vector<uint8_t> tail(4096, 0);
  tail[4095] = 'x';
  EXPECT_EQ(raidscan_blkdistr(tail, false, d), 0) << "a byte of data in the slack is usable";
  std::vector<uint8_t> random(4096);
  std::mt19937 rng(7);
  for (uint8_t& v : random) v = uint8_t(rng());
  EXPECT_EQ(raidscan_blkdistr(random, false, d), 1) << "random bytes are unusable";
  std::vector<uint8_t> text(4096);
  for (size_t i = 0; i < text.size(); i++) text[i] = uint8_t("lorem ipsum dolor\n"[i % 18]);
  EXPECT_EQ(raidscan_blkdistr(text, false, d), 0);
  blkdistr z;
  raidscan_blkdistr(std::vector<uint8_t>(4096, 0), false, z);
  EXPECT_EQ(blkdistr_diff(z, z), 0u);
  EXPECT_GT(blkdistr_diff(z, d), 0u);
  EXPECT_EQ(blkdistr_diff(z, d), blkdistr_diff(d, z));
}

TEST(RaidScanStats, DistanceIsTheLargestDifferenceOfTheRunningSums) {
  // Blocks of a few byte values each (most bins empty in both), text, zeros and random bytes:
  // the distance is the largest difference of the two running sums, bins empty in both skipped.
  std::mt19937 rng(3);
  std::vector<std::vector<uint8_t>> blocks;
  for (int k = 0; k < 6; k++) {
    std::vector<uint8_t> b(4096);
    for (uint8_t& v : b) v = uint8_t(k < 3 ? 32 + rng() % (4 + 20 * k) : rng());
    blocks.push_back(b);
  }
  blocks.push_back(std::vector<uint8_t>(4096, 0));
  blocks.push_back(std::vector<uint8_t>(4096, 255));
  for (const auto& x : blocks)
    for (const auto& y : blocks) {
      blkdistr a, b;
      raidscan_blkdistr(x, false, a);
      raidscan_blkdistr(y, false, b);
      std::array<int64_t, 256> ca{}, cb{};
      for (uint8_t v : x) ca[v]++;
      for (uint8_t v : y) cb[v]++;
      int64_t sa = 0, sb = 0, worst = 0;
      for (size_t i = 0; i < 256; i++) {
        if (ca[i] == 0 && cb[i] == 0) continue;
        sa += ca[i];
        sb += cb[i];
        worst = std::max<int64_t>(worst, std::llabs(sa - sb));
      }
      EXPECT_EQ(blkdistr_diff(a, b), uint32_t(worst));
    }
}

TEST(RaidScanStats, RunsOfFileRecords) {
  blkdistr d;
  std::vector<uint8_t> b = records(16, 4096);
  EXPECT_EQ(raidscan_blkdistr(b, true, d), 0);
  EXPECT_EQ(d.firstrecord, 16);
  EXPECT_EQ(d.recordsectors, 2);
  EXPECT_EQ(d.firstrecordsector, 0);
  EXPECT_EQ(d.runbroken, 0);
  // A record out of order breaks the run; without the test no record is looked for.
  bytes::putle32(b, 2048 + 44, 99);
  raidscan_blkdistr(b, true, d);
  EXPECT_EQ(d.runbroken, 1);
  raidscan_blkdistr(b, false, d);
  EXPECT_EQ(d.firstrecord, -1);
  // Records starting one sector in.
  std::vector<uint8_t> shifted(512, 0);
  const std::vector<uint8_t> r = records(3, 4096);
  shifted.insert(shifted.end(), r.begin(), r.begin() + 3584);  // the last record cut in half
  raidscan_blkdistr(shifted, true, d);
  EXPECT_EQ(d.firstrecord, 3);
  EXPECT_EQ(d.firstrecordsector, 1);
  EXPECT_EQ(d.runbroken, 0);
  // Under 1,024 bytes no record is looked for.
  raidscan_blkdistr(std::span<const uint8_t>(b).first(512), true, d);
  EXPECT_EQ(d.firstrecord, -1);
}

TEST(RaidScanStats, KeysScoresAndTopLists) {
  const raidscan_key ref{100, 10}, same{200, 20}, worse{300, 10}, zero{0, 5}, none{0, 0};
  EXPECT_EQ(raidscan_keycmp(ref, same), 0);
  EXPECT_LT(raidscan_keycmp(ref, worse), 0);
  EXPECT_GT(raidscan_keycmp(none, worse), 0) << "no pairs count as the worst";
  EXPECT_EQ(entropy_perc(ref, same), 1000);
  EXPECT_EQ(entropy_perc(ref, zero), 1000);
  EXPECT_EQ(entropy_perc(ref, worse), 333);
  EXPECT_EQ(entropy_perc(ref, none), 0);
  // Sums times pairs past 64 bits still compare and score right.
  const raidscan_key big{int64_t(1) << 50, int64_t(1) << 20}, bigger{(int64_t(1) << 50) + 1,
                                                                     int64_t(1) << 20};
  EXPECT_LT(raidscan_keycmp(big, bigger), 0);
  EXPECT_EQ(entropy_perc(big, raidscan_key{int64_t(1) << 51, int64_t(1) << 20}), 500);

  raidscan_toplist l;
  l.capacity = 3;
  entropy_insindx(l, worse, 1);
  entropy_insindx(l, ref, 2);
  entropy_insindx(l, same, 3);  // equal to ref: after it
  ASSERT_EQ(l.listed, 3);
  EXPECT_EQ(l.index[0], 2);
  EXPECT_EQ(l.index[1], 3);
  EXPECT_EQ(l.index[2], 1);
  entropy_insindx(l, raidscan_key{400, 10}, 4);  // worse than the last: ignored
  entropy_insindx(l, raidscan_key{600, 20}, 5);  // equal to the last: a tie
  EXPECT_EQ(l.ties, 1);
  entropy_insindx(l, zero, 6);  // better: the last is dropped
  EXPECT_EQ(l.index[0], 6);
  EXPECT_EQ(l.index[2], 3);
  EXPECT_EQ(l.ties, 0) << "the dropped last differed from the one before it";

  EXPECT_EQ(raidscan_meanfigure(raidscan_key{532, 1}, 1000), 532);
  EXPECT_EQ(raidscan_meanfigure(raidscan_key{1, 3}, 1000), 0) << "a third rounds down at 0";
  EXPECT_EQ(raidscan_meanfigure(raidscan_key{2, 3}, 1000), 1) << "two thirds round up";
  EXPECT_EQ(raidscan_meanfigure(raidscan_key{1001, 1000}, 1000), 2) << "past 0 any remainder rounds up";
  EXPECT_EQ(raidscan_meanfigure(none, 4096), 0);
}

}  // namespace
}  // namespace vorn
