// Sector-range lists and ranges files; the sector selection arithmetic.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "devices/devsecranges.h"
#include "devices/devsectsel.h"
#include "devtest_support.h"

namespace vorn {
namespace {

using test::ScratchDir;
using test::u16;

// Copies the ranges in list order into plain pairs, so one comparison checks both the values and
// the order. The second number is the end, one past the last sector: start 100 with length 8 gives
// {100, 108}.
std::vector<std::pair<int64_t, int64_t>> pairs(const sectranges& l) {
  std::vector<std::pair<int64_t, int64_t>> out;
  for (const sectrange& r : l.items) out.emplace_back(r.start, r.end);
  return out;
}

using Pairs = std::vector<std::pair<int64_t, int64_t>>;

TEST(SecRanges, FileLinesMultiplierAndAppending) {
  ScratchDir dir;
  const std::string path = dir.file("r.txt");
  // CR LF, a bare CR, junk, a refused multiplier, an overflowing product, byte 26 at the end.
  std::ofstream(path, std::ios::binary)
      << "100 8\r\nlogsec=4\rjunk line\nlogsec=0\n10 2\n7\n"
         "4611686018427387904 1\n\x1a" "5 5\n";
  sectranges list;
  int32_t n = 0;
  ASSERT_TRUE(sectranges_loadfile(list, u16(path).c_str(), &n));
  // Three lines count. "100 8" is read at multiplier 1; "10 2" and "7" follow "logsec=4", as the
  // refused "logsec=0" leaves 4 in force. So 10 × 4 = 40 to 12 × 4 = 48, and "7" without a length
  // means one unit, 28 to 32. 2^62 × 4 does not fit 64 bits, so that line adds nothing, and "5 5"
  // lies behind byte 26.
  EXPECT_EQ(n, 3);
  EXPECT_EQ(pairs(list), (Pairs{{100, 108}, {40, 48}, {28, 32}}));
  // Loading again appends: the list doubles, the multiplier starts from the unit again.
  ASSERT_TRUE(sectranges_loadfile(list, u16(path).c_str()));
  EXPECT_EQ(list.count(), 6);
  EXPECT_EQ(list.items[3].start, 100);
  EXPECT_EQ(list.items[5].end, 32);
  // Room is added in whole steps of kSecRangesGrow, also across a second load.
  EXPECT_EQ(list.items.capacity() % kSecRangesGrow, 0u);

  // A list of unit 8 starts with that multiplier.
  sectranges eight;
  eight.unit = 8;
  ASSERT_TRUE(sectranges_loadfile(eight, u16(path).c_str()));
  // 100 × 8 = 800, and the end is (100 + 8) × 8 = 864.
  EXPECT_EQ(eight.items[0].start, 800);
  EXPECT_EQ(eight.items[0].end, 864);

  sectranges none;
  EXPECT_FALSE(sectranges_loadfile(none, u16(dir.file("missing.txt")).c_str()));
  EXPECT_EQ(none.count(), 0);
}

TEST(SecRanges, EditRemoveAndShift) {
  sectranges list;
  list.unit = 8;
  // Index -1 appends and the new item's index comes back; 3 and 2 are in units of 8, so 24 to 40
  // is stored.
  EXPECT_EQ(sectranges_set(list, -1, 3, 2), 0);
  EXPECT_EQ(pairs(list), (Pairs{{24, 40}}));
  int64_t s = 0, len = 0;
  sectranges_shown(list, 0, s, len);
  EXPECT_EQ(s, 3);
  EXPECT_EQ(len, 2);
  // Shown values round towards minus infinity; zero and negative lengths are kept.
  list.items.push_back({-9, -9});
  // -9 / 8 is -1.125, shown as -2; cutting towards zero would give -1.
  sectranges_shown(list, 1, s, len);
  EXPECT_EQ(s, -2);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(sectranges_set(list, 1, 1, -1), 1);
  EXPECT_EQ(pairs(list), (Pairs{{24, 40}, {8, 0}}));
  EXPECT_EQ(sectranges_set(list, -1, INT64_MAX / 4, 1), -1);  // overflow: nothing added
  EXPECT_EQ(list.count(), 2);

  // -5 × 8 moves both ends by -40, so the negative length of the second item stays as it was.
  EXPECT_TRUE(sectranges_shift(list, -5));  // times the unit
  EXPECT_EQ(pairs(list), (Pairs{{-16, 0}, {-32, -40}}));
  EXPECT_FALSE(sectranges_shift(list, 0));
  list.unit = 1;
  EXPECT_TRUE(sectranges_shift(list, -5));
  EXPECT_EQ(pairs(list), (Pairs{{-21, -5}, {-37, -45}}));
  EXPECT_FALSE(sectranges_shift(list, INT64_MIN));  // would overflow: unchanged
  EXPECT_EQ(list.items[0].start, -21);

  list.items.push_back({1, 2});
  EXPECT_EQ(sectranges_del(list, 1), 1);  // the next item moves up and takes the focus
  EXPECT_EQ(pairs(list), (Pairs{{-21, -5}, {1, 2}}));
  EXPECT_EQ(sectranges_del(list, -1), 0);  // no focus: the last goes
  EXPECT_EQ(pairs(list), (Pairs{{-21, -5}}));
  // Removing the only item leaves nothing to focus, hence -1.
  EXPECT_EQ(sectranges_del(list, 0), -1);
  EXPECT_EQ(sectranges_del(list, 0), -1);  // empty: nothing happens
}

TEST(SectSel, OfsSizeToSectors) {
  struct Case {
    uint32_t bps;
    int64_t ofs, size, first, count, last;
    uint32_t inner;
  } cases[] = {
      {512, 1000, 100, 1, 1, 2, 488},
      {512, 0, 0, 0, 0, -1, 0},
      {512, 1048576, 2097152, 2048, 4096, 6143, 0},
      {0, 512, 1, 1, 1, 1, 0},
      {4096, -1, 2, -1, 1, 0, 4095},
      {512, INT64_MAX, INT64_MAX, INT64_MAX / 512, INT64_MAX / 512 + 1, INT64_MAX / 256, 511},
  };
  for (const Case& c : cases) {
    int64_t first = 0, count = 0, last = 0;
    uint32_t inner = 0;
    // The count comes from the size alone, rounded up, while the last sector comes from the final
    // byte. Offset 1000 is sector 1 plus 488 bytes; 100 bytes make a count of 1, yet byte 1099
    // lies in sector 2. Offset -1 rounds down to sector -1, inner 4095. A sector size of 0 counts
    // as 512, and in the final case offset plus size exceeds 64 bits, but the last sector must
    // still be exact.
    ofssize2sectors(c.bps, first, count, c.ofs, c.size, last, inner);
    EXPECT_EQ(first, c.first) << c.ofs;
    EXPECT_EQ(count, c.count) << c.ofs;
    EXPECT_EQ(last, c.last) << c.ofs;
    EXPECT_EQ(inner, c.inner) << c.ofs;
  }
}

TEST(SectSel, AddressesRangesAndFocus) {
  devgeometry chs = sectsel_geometry(nullptr, 1);
  // 255 heads × 63 sectors = 16065 per cylinder. Sectors count from 1 and heads from 0, so sector
  // 0, head 255 or a field flagged as not given yields 0.
  EXPECT_EQ(sectsel_addrtolba(chs, true, 1, true, 0, true, 1), 16065);
  EXPECT_EQ(sectsel_addrtolba(chs, true, 1, true, 0, true, 0), 0);
  EXPECT_EQ(sectsel_addrtolba(chs, true, 1, true, 255, true, 1), 0);
  EXPECT_EQ(sectsel_addrtolba(chs, true, 1, false, 0, true, 1), 0);
  devgeometry mib = sectsel_geometry(nullptr, 0);
  // 3 × 2048 + 5 = 6149; the second field must stay below 2048.
  EXPECT_EQ(sectsel_addrtolba(mib, true, 3, true, 5, false, 0), 6149);
  EXPECT_EQ(sectsel_addrtolba(mib, true, 3, true, 2048, false, 0), 0);
  EXPECT_EQ(sectsel_addrtolba(mib, true, INT64_MAX, true, 0, false, 0), 0);  // overflow

  EXPECT_EQ(sectsel_count(true, 100, true, 99), 0);
  EXPECT_EQ(sectsel_count(true, 100, false, 0), 0);
  EXPECT_EQ(sectsel_count(true, 100, true, 109), 10);

  EXPECT_EQ(sectsel_validate(10, 5, 9, -1), sectsel_check::invalid);
  EXPECT_EQ(sectsel_validate(10, -1, 10, -1), sectsel_check::invalid);
  EXPECT_EQ(sectsel_validate(0, 1000, 999, -1), sectsel_check::ok);  // no bounds
  // The arguments are first, count, last and total: 100 sectors from 0 end at 99, the highest in a
  // total of 100.
  EXPECT_EQ(sectsel_validate(0, 100, 99, 100), sectsel_check::ok);
  EXPECT_EQ(sectsel_validate(0, 101, 100, 100), sectsel_check::outside);
  EXPECT_EQ(sectsel_validate(5, 0, 5, 100), sectsel_check::outside);
  EXPECT_EQ(sectsel_validate(-1, 2, 0, 100), sectsel_check::outside);

  EXPECT_EQ(sectsel_focus(50, 100, 10), 100);
  // A position from 100 to 109 is kept; others go to the first sector.
  EXPECT_EQ(sectsel_focus(109, 100, 10), 109);
  EXPECT_EQ(sectsel_focus(110, 100, 10), 100);
}

TEST(SectSel, OffsetUnits) {
  struct Case {
    uint32_t bps;
    int32_t mode;
    int64_t v;
    int32_t unit;
    int64_t shown;
  } cases[] = {
      {512, -1, 3221225472, tou_gib, 3},       {512, -1, 5000000, tou_mb, 5},
      {512, -1, 5000001, tou_bytes, 5000001},  {512, -1, 5000000000, tou_gb, 5},
      {512, -1, int64_t(3) << 40, tou_gib, 3072}, {4096, 1, 8192, tou_lba, 2},
      {0, 1, 1024, tou_lba, 2},                {512, 1, 1000, tou_bytes, 1000},
      {512, 0, 1024, tou_bytes, 1024},
  };
  for (const Case& c : cases) {
    int32_t unit = -1;
    int64_t shown = 0;
    // Mode -1 picks a large unit that divides the value evenly, else bytes. Mode 1 gives sectors
    // if the value is a multiple of the sector size (1000 is not one of 512), and mode 0 gives
    // bytes.
    toffset_initial(c.bps, c.mode, c.v, unit, shown);
    EXPECT_EQ(unit, c.unit) << c.v;
    EXPECT_EQ(shown, c.shown) << c.v;
    int64_t back = 0;
    // The shown value must convert back to the same offset, or merely displaying it would change
    // it.
    ASSERT_TRUE(toffset_value(unit, c.bps, shown, back));
    EXPECT_EQ(back, c.v);
  }
  int64_t v = 0;
  EXPECT_FALSE(toffset_value(tou_gb, 512, INT64_MAX / 100, v));
}

}  // namespace
}  // namespace vorn
