// RAID layout arithmetic: the layouts of every kind, rotation and delay, the rotation table and
// its recognition, the size of a set and the mapping of set sectors onto members.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "devices/devraidmap.h"
#include "raidstriper.h"

namespace vorn {
namespace {

// A set of members of the given sizes (in sectors), for arithmetic only: nothing is opened.
raidparams makeset(uint32_t kind, std::vector<uint64_t> sizes, uint32_t stripe = 128,
                   uint32_t delay = 1, uint32_t flags = 0) {
  raidparams r;
  r.raidtype = uint8_t(kind);
  r.stripe = stripe;
  r.delay = delay;
  r.raidflags = flags;
  r.members.resize(sizes.size());
  for (size_t i = 0; i < sizes.size(); i++) {
    r.members[i].size = sizes[i];
    r.members[i].params.bps = 512;
    r.members[i].params.lbasize = sizes[i];
  }
  raid_updatesize(r, true);
  return r;
}

// The layout of a kind as rows of cells ("P 0 1 2 / 3 P 4 5").
std::string layout(uint32_t kind, uint32_t n, uint32_t delay, uint32_t rows) {
  std::string s;
  for (uint32_t r = 0; r < rows; r++) {
    if (r) s += " / ";
    for (uint32_t m = 0; m < n; m++) {
      if (m) s += ' ';
      int32_t v = raid_dev2data(kind, n, delay, r, m);
      s += v == kRotP ? "P" : v == kRotQ ? "Q" : std::to_string(v);
    }
  }
  return s;
}

TEST(RaidLayout, RowsOfEveryKind) {
  struct Case {
    uint32_t kind, n, delay, rows;
    const char* want;
  } cases[] = {
      {2, 4, 1, 1, "0 1 2 P"},
      {3, 4, 1, 4, "P 0 1 2 / 3 P 4 5 / 6 7 P 8 / 9 10 11 P"},
      {4, 4, 1, 4, "0 1 2 P / 3 4 P 5 / 6 P 7 8 / P 9 10 11"},
      {5, 4, 1, 4, "0 1 2 P / 4 5 P 3 / 8 P 6 7 / P 9 10 11"},
      {6, 4, 1, 4, "P 0 1 2 / 5 P 3 4 / 7 8 P 6 / 9 10 11 P"},
      {7, 5, 1, 5, "P Q 0 1 2 / 3 P Q 4 5 / 6 7 P Q 8 / 9 10 11 P Q / Q 12 13 14 P"},
      {8, 5, 1, 5, "0 1 2 P Q / 3 4 P Q 5 / 6 P Q 7 8 / P Q 9 10 11 / Q 12 13 14 P"},
      {9, 5, 1, 5, "0 1 2 P Q / 4 5 P Q 3 / 8 P Q 6 7 / P Q 9 10 11 / Q 12 13 14 P"},
      {10, 5, 1, 5, "P Q 0 1 2 / 5 P Q 3 4 / 7 8 P Q 6 / 9 10 11 P Q / Q 12 13 14 P"},
      {3, 3, 2, 6, "P 0 1 / P 2 3 / 4 P 5 / 6 P 7 / 8 9 P / 10 11 P"},
      {5, 3, 2, 6, "0 1 P / 2 3 P / 5 P 4 / 7 P 6 / P 8 9 / P 10 11"},
      {0, 3, 1, 2, "0 1 2 / 0 1 2"},
      {1, 2, 1, 1, "P P"},  // -1: no arithmetic layout
      {12, 2, 1, 1, "P P"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(layout(c.kind, c.n, c.delay, c.rows), c.want) << "kind " << c.kind;
    // A delay of 0 counts as 1.
    if (c.delay == 1) {
      EXPECT_EQ(layout(c.kind, c.n, 0, c.rows), c.want) << "kind " << c.kind;
    }
  }
}

TEST(RaidLayout, StandardTablesAreRecognised) {
  for (uint32_t kind = 3; kind <= 10; kind++)
    for (uint32_t n = kind >= 7 ? 4 : 3; n <= 6; n++)  // with 3, kinds 8 and 9 are one layout
      for (uint32_t delay = 1; delay <= 3; delay++) {
        raidparams r = makeset(kind, std::vector<uint64_t>(n, 4096), 128, delay);
        r.raidtype = uint8_t(kind);
        raid_setrotation(kind, r);
        uint32_t d = 0;
        EXPECT_EQ(raid_gettype(kRaidCustom, n, true, *r.rot, d), kind) << kind << " " << n;
        EXPECT_EQ(d, delay);
        // Without double parity a double-parity table is a custom one.
        if (kind >= 7) {
          EXPECT_EQ(raid_gettype(kRaidCustom, n, false, *r.rot, d), kRaidCustom);
        }
      }
  // Kinds without a table are returned as they are; a table that is no whole cycle is custom.
  raidrottable empty;
  uint32_t d = 9;
  for (uint32_t k : {0u, 1u, 12u, 13u}) EXPECT_EQ(raid_gettype(k, 4, true, empty, d), k);
  EXPECT_EQ(raid_gettype(kRaid5Forward, 4, true, empty, d), kRaidCustom);
  EXPECT_EQ(d, 9u);
}

TEST(RaidLayout, DoubleParityBecomesCustomAndLongDelaysAreCut) {
  raidparams r = makeset(kRaid6Forward, std::vector<uint64_t>(5, 1u << 30), 8, 4000);
  EXPECT_EQ(r.raidtype, kRaidCustom);
  EXPECT_EQ(r.rot->rows, 3276u);  // 16,384 div 5
  EXPECT_EQ(r.rot->datablocks, 3276u * 3);
  // The cut cycle repeats after 3,276 rows.
  const uint64_t cycle = uint64_t(r.rot->datablocks) * 8;
  for (uint64_t s : {0ull, 8ull * 3 * 3275 + 5, 8ull * 3 * 1000 + 17}) {
    raidmapping a = raid_mapsector(r, s, 1, false), b = raid_mapsector(r, s + cycle, 1, false);
    ASSERT_EQ(a.kind, raidmapkind::member);
    EXPECT_EQ(a.member, b.member);
    EXPECT_EQ(b.sector, a.sector + 3276ull * 8);
  }
  // A table built for a stripe of one row with more members is custom but maps the same.
  raidparams k2 = makeset(kRaid4, std::vector<uint64_t>(4, 1024));
  raidparams k11 = makeset(kRaidCustom, std::vector<uint64_t>(4, 1024));
  *k11.rot = *k2.rot;
  uint32_t d = 0;
  EXPECT_EQ(raid_gettype(kRaidCustom, 4, false, *k11.rot, d), kRaidCustom);
  raid_updatesize(k11, false);
  ASSERT_EQ(k11.lbasize, k2.lbasize);
  for (uint64_t s = 0; s < k2.lbasize; s += 37) {
    raidmapping a = raid_mapsector(k2, s, 200, false), b = raid_mapsector(k11, s, 200, false);
    EXPECT_EQ(a.member, b.member);
    EXPECT_EQ(a.sector, b.sector);
    EXPECT_EQ(a.length, b.length);
  }
}

TEST(RaidLayout, CustomTableReverseIndex) {
  // Block 4 is never named; 20,000 and -7 are no cells of a table.
  raidparams r = makeset(kRaidCustom, std::vector<uint64_t>(4, 1280), 128);
  raidrottable& t = *r.rot;
  t.rows = 3;
  const int16_t cells[] = {0, 1, 2, -1, 3, 20000, 5, -1, -7, 9, 8, -1};
  std::copy(std::begin(cells), std::end(cells), t.forward.begin());
  raid_updatesize(r, false);
  EXPECT_EQ(t.datablocks, 10u);
  EXPECT_EQ(t.forward[5], kRotQ);
  EXPECT_EQ(t.forward[8], kRotQ);
  EXPECT_EQ(t.reverse[4], -1);
  EXPECT_EQ(t.reverse[9], 9);
  EXPECT_EQ(r.lbasize, 1280u * 10 / 3);
  for (uint64_t cycle = 0; cycle < 3; cycle++) {
    raidmapping m = raid_mapsector(r, (cycle * 10 + 4) * 128 + 3, 5, false);
    EXPECT_EQ(m.kind, raidmapkind::none);
    m = raid_mapsector(r, (cycle * 10 + 9) * 128 + 3, 500, false);
    ASSERT_EQ(m.kind, raidmapkind::member);
    EXPECT_EQ(m.member, 1);
    EXPECT_EQ(m.row, 2);
    EXPECT_EQ(m.sector, (cycle * 3 + 2) * 128 + 3);
    EXPECT_EQ(m.length, 125u);
  }
  // A table without rows or data gives a set of size 0.
  t.rows = 0;
  raid_updatesize(r, false);
  EXPECT_EQ(r.lbasize, 0u);
  raidparams allp = makeset(kRaidCustom, std::vector<uint64_t>(3, 1280), 128);
  allp.rot->rows = 1;
  allp.rot->forward[0] = allp.rot->forward[1] = allp.rot->forward[2] = kRotP;
  raid_updatesize(allp, false);
  EXPECT_EQ(allp.lbasize, 0u);
}

TEST(RaidLayout, SizeOfASet) {
  struct Case {
    const char* what;
    uint32_t kind;
    std::vector<uint64_t> sizes;
    uint32_t stripe, flags;
    uint64_t want;
  } cases[] = {
      {"stripe, rounded to stripes", 0, {1000, 1100}, 128, 0, 2 * 896},
      {"stripe of a calculation, not rounded", 0, {1000, 1100}, 128, kRaidAutoCalc, 2000},
      {"stripe of 0", 0, {1000, 1100}, 0, 0, 0},
      {"mirror", 1, {1000, 1100, 1200}, 128, 0, 896},
      {"spanned", 12, {100, 50}, 128, 0, 150},
      {"single parity", 5, {1000, 1000, 1000, 1000}, 128, 0, 3 * 896},
      {"dedicated parity", 2, {1024, 1024, 1024}, 128, 0, 2048},
      {"double parity", 9, {1024, 1024, 1024, 1024}, 128, 0, 2048},
      {"differencing chain", 13, {700, 500}, 128, 0, 500},
      {"spanned past the limit", 12, {1ull << 62, 1ull << 62}, 128, 0, 0},
      {"stripe past the limit", 0, {1ull << 54, 1ull << 54, 1ull << 54}, 128, 0, 0},
      {"no members", 5, {}, 128, kRaidReadAhead, 0},
  };
  for (const Case& c : cases) {
    raidparams r = makeset(c.kind, c.sizes, c.stripe, 1, c.flags);
    EXPECT_EQ(r.lbasize, c.want) << c.what;
  }
  raidparams none = makeset(kRaid5Forward, {}, 128, 1, kRaidReadAhead);
  EXPECT_EQ(none.raidflags, 0u);
  EXPECT_EQ(none.raidbps, 512u);

  // NULL members without a path take the common size; NULL members do not lower it.
  raidparams r;
  r.raidtype = kRaid5BackwardDyn;
  r.members.resize(3);
  r.members[0].size = 1000;
  r.members[1].params.isnull = 1;
  r.members[1].size = 10;
  r.members[2].size = 1100;
  raid_updatesize(r, true);
  EXPECT_EQ(r.members[1].size, 896u);
  EXPECT_EQ(r.members[1].params.lbasize, 896u);
  EXPECT_EQ(r.lbasize, 2 * 896u);
}

TEST(RaidLayout, OnDemandFlags) {
  raidparams j = makeset(kRaidJbod, {100, 100}, 128, 1, kRaidReadAhead);
  j.members[1].flags = kMemberOpenRead;
  raid_updatesize(j, true);
  EXPECT_EQ(j.raidflags, kRaidReadAhead | kRaidOpenRead | kRaidOpenWrite | kRaidOpenJbod);
  EXPECT_EQ(j.openlimit, 2);
  // A striped set with image members opened on demand: only the write bit (bit 0 of a
  // striped set names a calculation in progress); the other flags stay.
  raidparams s = makeset(kRaid5Forward, {1024, 1024, 1024}, 128, 1, kRaidReadAhead | kRaidOpenRead);
  for (raidmember& m : s.members) m.flags = kMemberOpenRead | kMemberOpenWrite | kMemberImage;
  raid_updatesize(s, true);
  EXPECT_EQ(s.raidflags, kRaidReadAhead | kRaidOpenWrite);
  EXPECT_EQ(s.openlimit, 0);
  // Without marked members the on-demand bits are cleared.
  raidparams p = makeset(kRaidStripe, {1024, 1024}, 128, 1, kRaidOpenRead | kRaidOpenJbod);
  EXPECT_EQ(p.raidflags, 0u);
}

TEST(RaidMap, ExamplesAndEdges) {
  // Kind 5, 4 members, stripe 128: set sector 500 is block 3, on member 3 at 244; P on 2.
  raidparams k5 = makeset(kRaid5BackwardDyn, std::vector<uint64_t>(4, 4096));
  raidmapping m = raid_mapsector(k5, 500, 1000, false);
  EXPECT_EQ(m.kind, raidmapkind::member);
  EXPECT_EQ(m.member, 3);
  EXPECT_EQ(m.sector, 244u);
  EXPECT_EQ(m.parity, 2);
  EXPECT_EQ(m.length, 12u);  // cut at the end of the stripe block
  // Kind 3, 3 members, delay 2: set sector 256 lands on member 1 at 128.
  raidparams k3 = makeset(kRaid5Forward, std::vector<uint64_t>(3, 4096), 128, 2);
  m = raid_mapsector(k3, 256, 1, false);
  EXPECT_EQ(m.member, 1);
  EXPECT_EQ(m.sector, 128u);
  // Spanned: 100 + 50.
  raidparams j = makeset(kRaidJbod, {100, 50});
  m = raid_mapsector(j, 120, 100, true);
  EXPECT_EQ(m.member, 1);
  EXPECT_EQ(m.sector, 20u);
  EXPECT_EQ(m.length, 30u);
  m = raid_mapsector(j, 90, 100, false);
  EXPECT_EQ(m.member, 0);
  EXPECT_EQ(m.length, 10u);
  EXPECT_EQ(raid_mapsector(j, 150, 1, false).kind, raidmapkind::none);
  // Mirrors: member 0; a second copy only with two members.
  EXPECT_EQ(raid_mapsector(makeset(1, {1024, 1024}), 7, 3, false).parity, 1);
  m = raid_mapsector(makeset(1, {1024, 1024, 1024}), 7, 3, false);
  EXPECT_EQ(m.member, 0);
  EXPECT_EQ(m.parity, -1);
  // Writes: only stripe and spanned sets map them.
  for (uint32_t kind = 0; kind <= 13; kind++) {
    raidparams r = makeset(kind, std::vector<uint64_t>(4, 1024));
    const bool mapped = raid_mapsector(r, 3, 1, true).kind == raidmapkind::member;
    EXPECT_EQ(mapped, kind == 0 || kind == 12) << "kind " << kind;
  }
  EXPECT_EQ(raid_mapsector(makeset(13, {1024, 1024}), 3, 1, false).kind, raidmapkind::none);
  // A short stripe member of a calculation set: beyond its end the layout reads zeros.
  raidparams c = makeset(kRaidStripe, {1000, 1000}, 128, 1, kRaidAutoCalc);
  c.members[1].size = 600;
  m = raid_mapsector(c, 4 * 128 + 5, 200, false);  // block 4: member 0 at 261
  EXPECT_EQ(m.kind, raidmapkind::member);
  EXPECT_EQ(m.sector, 2u * 128 + 5);
  m = raid_mapsector(c, 9 * 128 + 5, 200, false);  // block 9: member 1 at 517, 83 left there
  EXPECT_EQ(m.member, 1);
  EXPECT_EQ(m.length, 83u);
  EXPECT_EQ(raid_mapsector(c, 11 * 128, 1, false).kind, raidmapkind::beyond);
  // Past the set's end nothing maps.
  EXPECT_EQ(raid_mapsector(k5, k5.lbasize, 1, false).kind, raidmapkind::none);
}

// Every kind, member count and delay: reading a striped image back through the mapping gives
// the image, and P of each single-parity row is on the member the mapping names.
TEST(RaidMap, StripedImagesReadBack) {
  std::mt19937 g(11);
  for (uint32_t kind = 0; kind <= 10; kind++)
    for (uint32_t n = 3; n <= 5; n++)
      for (uint32_t delay = 1; delay <= 3; delay++) {
        if ((kind <= 2) && delay > 1) continue;
        test::StripeLayout l{kind, n, 4, delay, 16, {}};
        // Whole cycles of rows, and a few sectors of tail beyond the layout.
        const uint64_t datarows = kind >= 7 ? n - 2 : kind >= 2 ? n - 1 : kind == 1 ? 1 : n;
        std::vector<uint8_t> src(size_t(datarows) * n * delay * 2 * 4 * 16);
        for (auto& b : src) b = uint8_t(g());
        auto members = test::stripe(l, src, 3);
        std::vector<uint64_t> sizes;
        for (auto& mb : members) sizes.push_back(mb.size() / 16);
        raidparams r = makeset(kind, sizes, 4, delay);
        ASSERT_EQ(r.lbasize * 16, src.size()) << kind << " " << n << " " << delay;
        std::vector<uint8_t> got;
        for (uint64_t s = 0; s < r.lbasize;) {
          raidmapping m = raid_mapsector(r, s, r.lbasize - s, false);
          ASSERT_EQ(m.kind, raidmapkind::member) << kind << " at " << s;
          ASSERT_GT(m.length, 0u);
          const auto& mb = members[size_t(m.member)];
          ASSERT_LE((m.sector + m.length) * 16, mb.size());
          got.insert(got.end(), mb.begin() + long(m.sector * 16),
                     mb.begin() + long((m.sector + m.length) * 16));
          if (kind >= 2 && kind <= 6) {
            test::RowPlan plan = test::rowplan(l, m.sector / 4);
            EXPECT_EQ(m.parity, plan.p);
          }
          s += m.length;
        }
        EXPECT_TRUE(got == src) << "kind " << kind << " n " << n << " delay " << delay;
      }
}

}  // namespace
}  // namespace vorn
