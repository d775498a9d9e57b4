// The RAID calculation over member rows: buffers that tell nothing (zeros, random bytes), runs of
// NTFS FILE records split over two members, and real NTFS and ext4 volumes striped into RAID 0
// and RAID 5 rotations, where the best ranked row must be the layout the members were written
// with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "devices/devraid.h"
#include "foundation/bytes.h"
#include "raidcalc_support.h"
#include "scan/raidscan_calc.h"
#include "testcmd.h"

namespace vorn {
namespace {

// The best row: state 0 first, then the highest score, then the earliest listed.
const raidscan_row* top(const std::vector<raidscan_row>& rows) {
  const raidscan_row* best = nullptr;
  for (const raidscan_row& r : rows) {
    if (r.state == 3 || r.level == 0) continue;
    if (!best || r.state < best->state || (r.state == best->state && r.score > best->score))
      best = &r;
  }
  return best;
}

TEST(RaidScanCalc, LevelTablesFollowTheLayouts) {
  // Single parity backward dynamic on 3 disks: row 0 has parity on disk 2, data on 0 and 1; row
  // 1 parity on 1, data starting after it on 2, then 0.
  raidscan_leveltab t = raidscan_leveltable(kRaid5BackwardDyn, 3);
  ASSERT_EQ(t.rows, 3);
  ASSERT_EQ(t.slots, 2);
  EXPECT_EQ((std::vector<int8_t>{0, 1, 2, 0, 1, 2}), t.entry);
  t = raidscan_leveltable(kRaid5Forward, 3);
  EXPECT_EQ((std::vector<int8_t>{1, 2, 0, 2, 0, 1}), t.entry);
  t = raidscan_leveltable(kRaidStripe, 4);
  EXPECT_EQ(t.rows, 1);
  EXPECT_EQ((std::vector<int8_t>{0, 1, 2, 3}), t.entry);
  t = raidscan_leveltable(kRaid4, 3);
  EXPECT_EQ((std::vector<int8_t>{0, 1}), t.entry);
  EXPECT_TRUE(raidscan_leveltable(kRaid6Forward, 2).entry.empty()) << "no room for P and Q";
  EXPECT_TRUE(raidscan_leveltable(kRaidMirror, 2).entry.empty());
}

TEST(RaidScanCalc, BuffersThatTellNothingVoteForTheNullConfiguration) {
  constexpr uint32_t part = 256 * 1024;
  std::mt19937 rng(11);
  for (const bool random : {false, true}) {
    SCOPED_TRACE(random ? "random" : "zeros");
    raidscan_calc c;
    ASSERT_TRUE(raidscan_calcprepare(c, params(3, kRsAllRaid5, 4096, 65536), 3, 512, part, 1 << 20));
    std::vector<uint8_t> buf(size_t(part) * 3 * 2, 0);
    if (random)
      for (uint8_t& v : buf) v = uint8_t(rng());
    EXPECT_FALSE(raidscan_evalbuffer(c, buf, 0, 3, part)) << "no candidate was best alone";
    for (int64_t i = 0; i < c.table.total; i++) ASSERT_EQ(c.table.configs[size_t(i)].pairs, 0);
    // Every row and stripe size voted for its null configuration.
    for (int32_t s = 0; s < c.table.stripes; s++)
      EXPECT_EQ(c.table.configs[size_t(c.table.total + s)].votes, 2);
    const std::vector<raidscan_row> rows = raidscan_rank(c);
    ASSERT_EQ(rows.size(), size_t(c.table.nullcount)) << "only the null configurations are listed";
    for (const raidscan_row& r : rows) {
      EXPECT_EQ(r.state, 2);
      EXPECT_EQ(r.shiftbytes, -1);
    }
  }
}

// 2-sector FILE records numbered from first, filling bytes.
void records(uint8_t* at, uint32_t first, size_t bytes) {
  std::vector<uint8_t> b(bytes, 0);
  for (size_t o = 0; o + 1024 <= bytes; o += 1024) {
    std::memcpy(b.data() + o, "FILE", 4);
    bytes::putle16(b, o + 4, 48);
    bytes::putle16(b, o + 6, 3);
    bytes::putle32(b, o + 28, 1024);
    bytes::putle32(b, o + 44, first + uint32_t(o / 1024));
    // Some text so that the records differ from member to member.
    std::snprintf(reinterpret_cast<char*>(b.data() + o + 256), 64, "record %u", first + uint32_t(o / 1024));
  }
  std::memcpy(at, b.data(), bytes);
}

TEST(RaidScanCalc, FileRecordsSplitAtTheStripeBoundaryProveTheOrder) {
  // Two members, stripe 4 KiB: an MFT striped in order, record 4k..4k+3 on member k % 2.
  constexpr uint32_t part = 64 * 1024, stripe = 4096;
  std::vector<std::vector<uint8_t>> m(2, std::vector<uint8_t>(part));
  for (uint32_t s = 0; s < part / stripe; s++)
    for (uint32_t d = 0; d < 2; d++) records(m[d].data() + s * stripe, (s * 2 + d) * 4, stripe);
  raidscan_params p = params(2, kRsRaid0, 4096, 4096);
  p.ntfstest = 1;
  p.samplespan = 0;
  raidscan_calc c;
  ASSERT_TRUE(raidscan_calcprepare(c, p, 2, 512, part, 1 << 20));
  ASSERT_EQ(c.table.orders, 2);
  raidscan_evalbuffer(c, interleave(m, part), 0, 2, part);
  const raidscan_config& right = c.table.configs[size_t(c.table.index(0, 0, 0, 0, 0))];
  const raidscan_config& wrong = c.table.configs[size_t(c.table.index(0, 0, 0, 1, 0))];
  EXPECT_GT(right.pairs, 0);
  EXPECT_EQ(right.diffsum, 0) << "continuity gives distance 0";
  EXPECT_GT(wrong.diffsum, 0) << "records in the wrong order count as distances";
  EXPECT_EQ(right.votes, 1);
  EXPECT_EQ(wrong.votes, 0);
  const std::vector<raidscan_row> rows = raidscan_rank(c);
  const raidscan_row* t = top(rows);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->config, c.table.index(0, 0, 0, 0, 0));
  EXPECT_EQ(t->score, 1000) << "a sum of 0 scores 1000";
}

// At most max bytes from the start of a file.
std::vector<uint8_t> readfile(const std::string& path, size_t max) {
  std::vector<uint8_t> b(max);
  std::ifstream f(path, std::ios::binary);
  f.read(reinterpret_cast<char*>(b.data()), std::streamsize(max));
  b.resize(size_t(f.gcount()));
  return b;
}

// The members of a striped set side by side, every row (2 MiB parts, at most 16 of them): the
// boot sector, the metadata and the files. Fewer rows leave the largest stripes so few pairs that
// one of them can rank first by chance.
constexpr uint32_t kSetPart = 2 << 20;
std::vector<uint8_t> setrows(const std::string& out, const std::string& name, int n, int missing,
                             int& members) {
  std::vector<std::vector<uint8_t>> m;
  for (int k = 0; k < n; k++)
    if (k != missing)
      m.push_back(readfile(out + "/" + name + "-m" + std::to_string(k) + ".img", 16 * kSetPart));
  for (auto& v : m) v.resize(v.size() / kSetPart * kSetPart);
  members = int(m.size());
  return interleave(m, kSetPart);
}

// Scores the set with the levels of `mask`, stripes of 4 KiB to 1 MiB; the best row must be the
// true layout, in disk order 0, 1 ... (the missing disk at its own position), at shift 0. The
// ranked rows.
std::vector<raidscan_row> expecttruefirst(const std::vector<uint8_t>& buf, int members,
                                          const std::string& name, int kind, uint32_t chunk, int n,
                                          int missing, uint32_t mask, bool ntfs,
                                          raidscan_calc& c) {
  raidscan_params p = params(n, mask, 4096, 1 << 20);
  p.ntfstest = ntfs;
  EXPECT_TRUE(raidscan_calcprepare(c, p, members, 512, kSetPart, 1 << 22));
  raidscan_evalbuffer(c, buf, 0, members, kSetPart);
  const std::vector<raidscan_row> rows = raidscan_rank(c);
  const raidscan_row* t = top(rows);
  EXPECT_NE(t, nullptr);
  if (!t) return rows;
  const raidscan_config& cf = c.table.configs[size_t(t->config)];
  EXPECT_EQ(c.table.types[size_t(cf.level)], kind);
  EXPECT_EQ(t->stripebytes, chunk);
  EXPECT_EQ(t->shiftbytes, 0);
  EXPECT_EQ(t->state, 0);
  const devrotation& order = c.table.orderrows[size_t(cf.order)];
  for (int k = 0; k < n; k++)
    EXPECT_EQ(order[size_t(k)], k == missing ? -1 : k < missing || missing < 0 ? k : k - 1)
        << "position " << k;
  std::cerr << name << (ntfs ? " ntfs" : "") << ": " << rows.size() << " rows, type "
            << int(c.table.types[size_t(cf.level)]) << ", stripe " << t->stripebytes << ", shift "
            << t->shiftbytes << ", score " << t->score << ", mean " << t->mean << ", cache "
            << c.cachehits << "/" << c.cachemisses << "\n";
  return rows;
}

// Real NTFS volumes striped by hand into RAID 0 with 2 and 3 members and each RAID 5 rotation at
// 16, 64 and 512 KiB, and a RAID 5 with a member missing: with every single-parity rotation and
// RAID 0 ticked, with and without the NTFS test, the best row is the true layout.
TEST(RaidScanCalc, RealVolumesRankTheTrueLayoutFirst) {
  int status = 0;
  std::string log;
  const std::string out = raidfixture("raidcalc", status, log);
  if (status == 77) GTEST_SKIP() << log;
  ASSERT_EQ(status, 0) << log;
  std::istringstream tsv(test::capture("cat " + out + "/raidcalc.tsv"));
  std::string name;
  int kind = 0, n = 0, missing = -1;
  uint32_t chunk = 0;
  int sets = 0, missingsets = 0;
  while (tsv >> name >> kind >> chunk >> n >> missing) {
    sets++;
    missingsets += missing >= 0;
    int members = 0;
    const std::vector<uint8_t> buf = setrows(out, name, n, missing, members);
    for (const bool ntfs : {false, true}) {
      SCOPED_TRACE(name + (ntfs ? " with the NTFS test" : ""));
      raidscan_calc c;
      expecttruefirst(buf, members, name, kind, chunk, n, missing, kRsRaid0 | kRsAllRaid5, ntfs, c);
    }
  }
  EXPECT_GE(sets, 16);
  EXPECT_GE(missingsets, 1);
}

// A real ext4 volume of small files, half of it free space, striped as RAID 5 left-symmetric
// over 3 members of 64 KiB: the true layout ranks first with the defaults' levels and with RAID 0
// as well, and alone at 1000. Blocks of free space matched each other in every layout, so a large
// stripe with a handful of pairs, nearly all in free space, scored 1000 above it.
TEST(RaidScanCalc, RealExt4VolumeRanksTheTrueLayoutFirst) {
  int status = 0;
  std::string log;
  const std::string out = raidfixture("raidcalc-ext4", status, log);
  if (status == 77) GTEST_SKIP() << log;
  ASSERT_EQ(status, 0) << log;
  std::istringstream tsv(test::capture("cat " + out + "/raidcalc-ext4.tsv"));
  std::string name;
  int kind = 0, n = 0, missing = -1, sets = 0;
  uint32_t chunk = 0;
  while (tsv >> name >> kind >> chunk >> n >> missing) {
    sets++;
    int members = 0;
    const std::vector<uint8_t> buf = setrows(out, name, n, missing, members);
    for (const uint32_t mask : {uint32_t(kRsAllRaid5), uint32_t(kRsRaid0 | kRsAllRaid5)}) {
      SCOPED_TRACE(name + (mask & kRsRaid0 ? " with RAID 0" : ""));
      raidscan_calc c;
      const std::vector<raidscan_row> rows =
          expecttruefirst(buf, members, name, kind, chunk, n, missing, mask, false, c);
      const raidscan_row* t = top(rows);
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(t->score, 1000);
      for (const raidscan_row& r : rows)
        if (r.level != 0 && r.position != t->position) {
          EXPECT_LT(r.score, 1000) << "row " << r.position << ", stripe " << r.stripebytes;
        }
    }
  }
  EXPECT_EQ(sets, 1);
}

// Candidates scored from the sums per cycle position give the same votes, sums, pairs and rows
// as candidates walked stripe by stripe (no room for the sums), and so do the sums with the
// sample blocks' distributions counted ahead on threads (each the same as counted on demand),
// over real striped volumes with missing disks, delays, a fixed order, a data offset, an
// unusable member and the NTFS test.
TEST(RaidScanCalc, SumsPerCyclePositionEqualTheStripeWalk) {
  int status = 0;
  std::string log;
  const std::string out = raidfixture("raidcalc", status, log);
  if (status == 77) GTEST_SKIP() << log;
  ASSERT_EQ(status, 0) << log;
  constexpr uint32_t part = 256 * 1024;
  struct setup {
    const char* name;
    const char* set;
    int32_t members, disks;
    uint32_t mask, maxdelay;
    bool fixed, ntfs;
    int64_t offset;   // sectors
    int32_t unusable; // member, -1 none
    uint32_t span;    // sectors
  };
  const setup cases[] = {
      {"3 disks, every level and delay", "r5bd-3x64k", 3, 3, kRsRaid0 | kRsRaid4 | kRsAllRaid5, 2, false, true, 0, -1, 16},
      {"4 disks on 3 members", "r5f-3x64k", 3, 4, kRsAllRaid5 | kRsAllRaid6, 2, false, false, 0, -1, 16},
      {"fixed order", "r5b-3x64k", 3, 3, kRsAllRaid5 | kRsRaid4, 2, true, true, 0, -1, 16},
      {"data offset", "r0-3x64k", 3, 3, kRsRaid0 | kRsAllRaid5, 1, false, false, 136, -1, 16},
      {"unusable member, no shifts", "r5fd-3x64k", 3, 3, kRsAllRaid5, 1, false, false, 0, 1, 0},
      {"5 disks on 4 members", "r5bd-4x16k", 4, 5, kRsAllRaid5 | kRsAllRaid6, 1, false, false, 0, -1, 16},
  };
  for (const setup& k : cases) {
    SCOPED_TRACE(k.name);
    // A buffer of one row, then one of 3 rows (without shifts the first buffer's last pass
    // and the second's first have the same data start).
    std::vector<std::vector<uint8_t>> m, n;
    for (int i = 0; i < k.members; i++) {
      m.push_back(readfile(out + "/" + k.set + "-m" + std::to_string(i) + ".img", 4 * part));
      ASSERT_EQ(m.back().size(), 4 * part);
      n.emplace_back(m.back().begin() + part, m.back().end());
      m.back().resize(part);
    }
    const std::vector<uint8_t> one = interleave(m, part), two = interleave(n, part);
    raidscan_params p = params(k.disks, k.mask, 4096, 65536);
    p.maxdelay = k.maxdelay;
    p.ntfstest = k.ntfs;
    p.offset = k.offset;
    p.samplespan = k.span;
    if (k.fixed) {
      p.fixedorder = 1;
      for (int i = 0; i < k.disks; i++) p.order[size_t(i)] = int8_t(k.disks - 1 - i);
    }
    // sums and walks see both buffers, fresh only the second, in the same scan buffer: nothing
    // of the first buffer may stay in the second's sums and pairs (votes may: a tie for the best
    // stays listed into the next pass).
    raidscan_calc sums, walks, fresh, ahead;
    std::vector<raidscan_config> first;
    for (raidscan_calc* c : {&sums, &walks, &fresh, &ahead}) {
      ASSERT_TRUE(raidscan_calcprepare(*c, p, k.members, 512, part, 1 << 22));
      c->unusablemember.assign(size_t(k.members), 0);
      if (k.unusable >= 0) c->unusablemember[size_t(k.unusable)] = 1;
      if (c == &walks) c->classlimit = 0;
      c->threads = c == &ahead ? 3 : 1;
      if (c == &ahead) c->parallelbytes = 0;
      std::vector<uint8_t> buf = two;
      std::copy(one.begin(), one.end(), buf.begin());
      if (c != &fresh) raidscan_evalbuffer(*c, std::span(buf).first(one.size()), 0, k.members, part);
      if (c == &sums) first = c->table.configs;
      buf = two;
      raidscan_evalbuffer(*c, buf, int64_t(part / 512) * k.members, k.members, part);
    }
    for (size_t i = 0; i < first.size(); i++) {
      const raidscan_config &a = sums.table.configs[i], &b = fresh.table.configs[i];
      ASSERT_EQ(a.diffsum - first[i].diffsum, b.diffsum) << "configuration " << i;
      ASSERT_EQ(a.pairs - first[i].pairs, b.pairs) << "configuration " << i;
    }
    EXPECT_FALSE(sums.classes.empty()) << "the sums were used";
    EXPECT_TRUE(walks.classes.empty());
    // Every distribution of the last alignment that the demand computed was counted ahead alike.
    int64_t counted = 0;
    for (size_t b = 0; b < sums.distr.size(); b++) {
      if (sums.distrgen[b] != sums.distrgeneration) continue;
      ASSERT_EQ(ahead.distrgen[b], ahead.distrgeneration) << "block " << b;
      EXPECT_EQ(ahead.distr[b].running, sums.distr[b].running) << "block " << b;
      EXPECT_EQ(ahead.distr[b].firstrecord, sums.distr[b].firstrecord) << "block " << b;
      EXPECT_EQ(ahead.distr[b].unusable, sums.distr[b].unusable) << "block " << b;
      counted++;
    }
    EXPECT_GT(counted, 0);
    int64_t paired = 0;
    for (const raidscan_calc* other : {&walks, &ahead}) {
      SCOPED_TRACE(other == &walks ? "stripe walks" : "counted ahead");
      ASSERT_EQ(sums.table.configs.size(), other->table.configs.size());
      for (size_t i = 0; i < sums.table.configs.size(); i++) {
        const raidscan_config &a = sums.table.configs[i], &b = other->table.configs[i];
        ASSERT_EQ(a.votes, b.votes) << "configuration " << i;
        ASSERT_EQ(a.diffsum, b.diffsum) << "configuration " << i;
        ASSERT_EQ(a.pairs, b.pairs) << "configuration " << i;
        paired += a.pairs > 0;
      }
      EXPECT_EQ(sums.blocksvoted, other->blocksvoted);
    }
    EXPECT_GT(paired, 0);
    const std::vector<raidscan_row> x = raidscan_rank(sums);
    for (raidscan_calc* other : {&walks, &ahead}) {
      const std::vector<raidscan_row> y = raidscan_rank(*other);
      ASSERT_EQ(x.size(), y.size());
      for (size_t i = 0; i < x.size(); i++) {
        EXPECT_EQ(x[i].config, y[i].config);
        EXPECT_EQ(x[i].score, y[i].score);
        EXPECT_EQ(x[i].state, y[i].state);
      }
    }
  }
}

}  // namespace
}  // namespace vorn
