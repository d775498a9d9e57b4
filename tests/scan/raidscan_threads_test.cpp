// The RAID calculation counting sample blocks ahead on threads (also run under ThreadSanitizer):
// the same distributions, votes, sums, pairs and rows as counting each block on demand.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "raidcalc_support.h"
#include "scan/raidscan_calc.h"

namespace vorn {
namespace {

// Text of words from a small vocabulary (a fixed seed): blocks that are far from uniform and
// differ from one another, as a file system's text files.
std::vector<uint8_t> text(size_t bytes, uint32_t seed) {
  static const char* const words[] = {"the ", "stripe ", "of ", "a ", "member ", "holds ",
                                      "parity\n", "data ", "0x1F ", "volume ", "record, ", "\t"};
  std::mt19937 g(seed);
  std::string s;
  while (s.size() < bytes) s += words[g() % (sizeof(words) / sizeof(words[0]))];
  return std::vector<uint8_t>(s.begin(), s.begin() + long(bytes));
}

TEST(RaidScanThreads, CountingAheadGivesTheOnDemandResults) {
  constexpr uint32_t part = 256 * 1024;
  std::vector<std::vector<uint8_t>> m;
  for (uint32_t i = 0; i < 3; i++) m.push_back(text(2 * part, 7 + i));
  const std::vector<uint8_t> buf = interleave(m, part);
  raidscan_params p = params(3, kRsRaid0 | kRsRaid4 | kRsAllRaid5, 4096, 65536);
  p.maxdelay = 2;
  raidscan_calc demand, ahead;
  for (raidscan_calc* c : {&demand, &ahead}) {
    ASSERT_TRUE(raidscan_calcprepare(*c, p, 3, 512, part, 1 << 22));
    c->threads = c == &ahead ? 4 : 1;
    c->parallelbytes = 0;
    raidscan_evalbuffer(*c, buf, 0, 3, part);
  }
  int64_t counted = 0;
  for (size_t b = 0; b < demand.distr.size(); b++) {
    if (demand.distrgen[b] != demand.distrgeneration) continue;
    ASSERT_EQ(ahead.distrgen[b], ahead.distrgeneration) << "block " << b;
    EXPECT_EQ(ahead.distr[b].running, demand.distr[b].running) << "block " << b;
    counted++;
  }
  EXPECT_GT(counted, 0);
  int64_t paired = 0;
  ASSERT_EQ(demand.table.configs.size(), ahead.table.configs.size());
  for (size_t i = 0; i < demand.table.configs.size(); i++) {
    const raidscan_config &a = demand.table.configs[i], &b = ahead.table.configs[i];
    ASSERT_EQ(a.votes, b.votes) << "configuration " << i;
    ASSERT_EQ(a.diffsum, b.diffsum) << "configuration " << i;
    ASSERT_EQ(a.pairs, b.pairs) << "configuration " << i;
    paired += a.pairs > 0;
  }
  EXPECT_GT(paired, 0);
  EXPECT_EQ(demand.blocksvoted, ahead.blocksvoted);
  const std::vector<raidscan_row> x = raidscan_rank(demand), y = raidscan_rank(ahead);
  ASSERT_EQ(x.size(), y.size());
  for (size_t i = 0; i < x.size(); i++) {
    EXPECT_EQ(x[i].config, y[i].config);
    EXPECT_EQ(x[i].score, y[i].score);
  }
}

}  // namespace
}  // namespace vorn
