// The RAID calculation's candidate configurations: the table for three disks with the default
// parameters, orders with missing disks and spare members, shifts, and the listed texts.
#include <gtest/gtest.h>

#include <set>

#include "scan/raidscan_cfg.h"

namespace vorn {
namespace {

// Pins down the candidate table that raidscan_prepare builds from a parameter record: its
// dimensions, flat ordering, flags and display texts. Apart from the order test, which calls the
// order functions directly, the tests fill a record with raidscan_defparams, prepare a table and
// look entries up through index(). Its arguments are positions in the table's lists, not byte
// sizes or level types. The texts are compared through narrow, which casts each UTF-16 unit to
// char and so suits ASCII only.
std::string narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

TEST(RaidScanConfigs, ThreeDisksWithTheDefaults) {
  raidscan_params p;
  raidscan_defparams(p, 3, 512);
  raidscan_prepared r;
  ASSERT_TRUE(raidscan_prepare(r, p, 3, 512, 0, 1 << 24));
  EXPECT_EQ(r.types, (std::vector<uint8_t>{3, 4, 5, 6}));
  // Sizes double from 4096 to 1048576 bytes, which makes 9.
  EXPECT_EQ(r.stripes, 9);
  EXPECT_EQ(r.smalleststripe, 4096u);
  EXPECT_EQ(r.delays, 1);
  EXPECT_EQ(r.orders, 6);
  EXPECT_EQ(r.samplespan, 2048u);
  EXPECT_EQ(r.shiftunit, 1);
  EXPECT_EQ(r.shifts, 3);
  // 4 types x 9 stripes x 1 delay x 6 orders x 3 shifts = 648; the 9 null entries, one per stripe
  // size, come on top and give 657.
  EXPECT_EQ(r.total, 648);
  ASSERT_EQ(r.nullcount, 9);
  ASSERT_EQ(r.configs.size(), 657u);
  for (int64_t i = 0; i < r.total; i++) {
    const raidscan_config& c = r.configs[size_t(i)];
    // index() must stay the exact inverse of the order in which the table is filled, so a change
    // to either needs the other changed too.
    EXPECT_EQ(r.index(c.stripe, c.level, c.delay, c.order, c.shift), i);
    const uint8_t t = r.types[size_t(c.level)];
    const bool want = (t == 3 || t == 4) && r.stripebytes(c) < 1048576;
    // Types 3 and 4 carry the flag for every stripe size but the largest, 1048576 bytes; types 5
    // and 6 do not carry it.
    EXPECT_EQ((c.flags & kRcShiftRows) != 0, want) << i;
  }
  for (int32_t i = 0; i < 9; i++) {
    // Null entries sit behind the counted ones, and their level of -1 must not be used to index
    // types.
    const raidscan_config& n = r.configs[size_t(r.total + i)];
    EXPECT_EQ(n.flags, kRcNull);
    EXPECT_EQ(n.stripe, i);
    EXPECT_EQ(n.level, -1);
  }
  // Whole stripe rows for flag 8, sample spans otherwise.
  raidscan_config c = r.configs[size_t(r.index(0, 0, 0, 0, 2))];
  // A 4096-byte stripe is 8 sectors of 512, so shift position 2 moves by 16 sectors.
  EXPECT_EQ(raidscan_ishift2LBA(c, r), 2 * 1 * 8 * 1);
  c = r.configs[size_t(r.index(0, 2, 0, 0, 2))];
  // Level position 2 is type 5, which lacks the flag: two spans of 2048 give 4096.
  EXPECT_EQ(raidscan_ishift2LBA(c, r), 2 * 2048);
}

TEST(RaidScanConfigs, OrdersWithMissingDisksAndSpareMembers) {
  // The count is max! / (max - min)! of disks and members: 4 disks on 2 members give 4!/2! = 12
  // rows with two empty cells, while 2 disks on 3 members give 3!/1! = 6 with none.
  struct Case {
    int32_t disks, members;
    int64_t count;
    int32_t missing;  // -1 cells in each row
  } cases[] = {{3, 2, 6, 1}, {3, 3, 6, 0}, {2, 3, 6, 0}, {4, 3, 24, 1}, {4, 2, 12, 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(raidscan_ordercount(c.disks, c.members, 1 << 20), c.count)
        << c.disks << "/" << c.members;
    const std::vector<devrotation> rows = raidscan_orders(c.disks, c.members, c.count);
    ASSERT_EQ(int64_t(rows.size()), c.count) << c.disks << "/" << c.members;
    std::set<std::vector<int8_t>> distinct;
    for (size_t i = 0; i < rows.size(); i++) {
      std::vector<int8_t> v(rows[i].begin(), rows[i].begin() + c.disks);
      EXPECT_EQ(std::count(v.begin(), v.end(), int8_t(-1)), c.missing);
      if (i > 0) {
        std::vector<int8_t> prev(rows[i - 1].begin(), rows[i - 1].begin() + c.disks);
        // Strictly ascending rows also rule out duplicates; -1 sorts before member 0.
        EXPECT_LT(prev, v) << "ascending";
      }
      distinct.insert(v);
    }
    EXPECT_EQ(int64_t(distinct.size()), c.count);
  }
  EXPECT_EQ(raidscan_ordercount(30, 30, 1 << 20), 0) << "over the limit";
}

TEST(RaidScanConfigs, SpansStripesAndLevels) {
  raidscan_params p;
  raidscan_defparams(p, 3, 512);
  raidscan_prepared r;
  p.samplespan = 3;  // not a power of two: 1
  ASSERT_TRUE(raidscan_prepare(r, p, 3, 512, 0, 1 << 26));
  EXPECT_EQ(r.samplespan, 1u);
  p.samplespan = 0;  // no shifts
  ASSERT_TRUE(raidscan_prepare(r, p, 3, 512, 0, 1 << 24));
  EXPECT_EQ(r.shifts, 1);
  EXPECT_EQ(r.shiftunit, 0);
  for (const raidscan_config& c : r.configs) EXPECT_FALSE(c.flags & kRcShiftRows);
  raidscan_defparams(p, 3, 512);
  p.minstripe = p.maxstripe = 65536;
  ASSERT_TRUE(raidscan_prepare(r, p, 3, 512, 0, 1 << 24));
  EXPECT_EQ(r.stripes, 1);
  p.minstripe = 65536;
  p.maxstripe = 4096;
  ASSERT_TRUE(raidscan_prepare(r, p, 3, 512, 0, 1 << 24));
  EXPECT_EQ(r.stripes, 1);
  p.levelmask = 0;
  EXPECT_FALSE(raidscan_prepare(r, p, 3, 512, 0, 1 << 24));
  // The record still holds the table of the successful call before, so a refusal has to clear the
  // mark.
  EXPECT_FALSE(r.prepared);
  // One level bit among 4-7 narrows the single-parity rotations to it.
  bool parity = false;
  EXPECT_EQ(raidscan_leveltypes(kRsAllRaid5 | kRsRaid5BackwardDyn, false, parity),
            std::vector<uint8_t>{5});
  EXPECT_FALSE(parity);
  EXPECT_EQ(raidscan_leveltypes(kRsAllRaid5 | kRsRaid5BackwardDyn, true, parity),
            std::vector<uint8_t>{5});
  EXPECT_TRUE(parity);
  // A table over the limit is refused, not allocated.
  raidscan_defparams(p, 3, 512);
  // The defaults need 648 entries before the null ones, more than 600.
  EXPECT_FALSE(raidscan_prepare(r, p, 3, 512, 0, 600));
}

TEST(RaidScanConfigs, ListedTexts) {
  raidscan_params p;
  raidscan_defparams(p, 3, 512);
  p.levelmask = kRsRaid5Backward;
  p.maxdelay = 4;
  raidscan_prepared r;
  ASSERT_TRUE(raidscan_prepare(r, p, 3, 512, 0, 1 << 24));
  // Ascending rows run 012, 021, 102, 120, 201, 210, so this finds position 4.
  int32_t o201 = -1;
  for (int32_t i = 0; i < r.orders; i++)
    if (r.orderrows[size_t(i)][0] == 2 && r.orderrows[size_t(i)][1] == 0) o201 = i;
  ASSERT_GE(o201, 0);
  raidscan_config c = r.configs[size_t(r.index(0, 0, 0, o201, 0))];
  // The score is in thousandths, and the zero before the point is dropped.
  EXPECT_EQ(narrow(raidscan_configtext(r, c, true, true, 532, 80)), "R5b  201 (.532)");
  EXPECT_EQ(narrow(raidscan_configtext(r, c, true, false, 532, 80)), "R5b  201");
  EXPECT_EQ(narrow(raidscan_configtext(r, c, true, true, 1532, 80)), "R5b  201 (1.532)");
  // A small last argument replaces the member digits with the row's position, here o:4; the result
  // may still be longer than that argument.
  EXPECT_EQ(narrow(raidscan_configtext(r, c, true, true, 532, 6)),
            "R5b  o:" + std::to_string(o201) + " (.532)");
  // A missing disk at position 1 and delay 4.
  ASSERT_TRUE(raidscan_prepare(r, p, 2, 512, 0, 1 << 24));
  int32_t o2n1 = -1;
  for (int32_t i = 0; i < r.orders; i++)
    if (r.orderrows[size_t(i)][0] == 1 && r.orderrows[size_t(i)][1] == -1 &&
        r.orderrows[size_t(i)][2] == 0)
      o2n1 = i;
  ASSERT_GE(o2n1, 0);
  // Delays double from 1 to 4, so position 2 is delay 4; the empty cell prints as N.
  c = r.configs[size_t(r.index(0, 0, 2, o2n1, 0))];
  EXPECT_EQ(narrow(raidscan_configtext(r, c, false, true, 0, 80)), "R5b  1N0 d:4");
  // Null configurations have no text.
  EXPECT_EQ(raidscan_configtext(r, r.configs.back(), true, true, 0, 80), u"");
}

}  // namespace
}  // namespace vorn
