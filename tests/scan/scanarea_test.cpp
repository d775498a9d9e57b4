// The scan-area dialog's rules: slider scale and positions, slider moves, the range check, and the
// module boxes with the "Calculate volumes during scan" group.
#include <gtest/gtest.h>

#include "scan/scanarea.h"

namespace vorn {
namespace {

TEST(ScanArea, ScaleOfTwoTerabytes) {
  const scanarea_scale s = scanarea_getscale(3906250000LL, 512, 1000);
  EXPECT_EQ(s.step, 19531250);
  EXPECT_EQ(s.positions, 200);
  const scanarea_scale small = scanarea_getscale(2048, 512, 1024);
  EXPECT_GE(small.step, 1);
  EXPECT_GE(small.positions, 1);
  EXPECT_EQ(scanarea_getscale(0, 512, 1000).positions, 1);
  const scanarea_scale huge = scanarea_getscale(INT64_MAX / 512, 512, 1000);
  EXPECT_GT(huge.positions, 50);
  EXPECT_LE(huge.positions, 500);
}

TEST(ScanArea, PositionsAndMoves) {
  const scanarea_scale s{100, 10};  // 1,000 sectors
  EXPECT_EQ(scanarea_position(0, s, 999), 0);
  EXPECT_EQ(scanarea_position(50, s, 999), 1);
  EXPECT_EQ(scanarea_position(250, s, 999), 2);
  EXPECT_EQ(scanarea_position(999, s, 999), 10);
  const struct {
    int32_t code, pos;
    int64_t value, want;
  } cases[] = {
      {1, 0, 250, 200}, {1, 0, 300, 200}, {1, 0, 100, 0},  {2, 0, 250, 300}, {2, 0, 950, 999},
      {3, 0, 500, 0},    {4, 0, 250, 999}, {4, 0, 0, 999},  {5, 3, 0, 300},   {6, 0, 500, 0},
      {5, 10, 0, 999},  {7, 0, 500, 0},   {8, 0, 0, 999},
  };
  for (const auto& c : cases)
    EXPECT_EQ(scanarea_slidervalue(c.code, c.pos, c.value, s, 1000), c.want) << c.code << " "
                                                                              << c.value;
  const scanarea_scale big{100, 100};  // 10,000 sectors
  EXPECT_EQ(scanarea_slidervalue(3, 0, 2500, big, 10000), 2000);
  EXPECT_EQ(scanarea_slidervalue(4, 0, 250, big, 10000), 1200);
  int64_t first = 500, last = 300;
  scanarea_keeporder(true, first, last, 100, 999);
  EXPECT_EQ(first, 200);
  first = 950;
  last = 300;
  scanarea_keeporder(false, first, last, 100, 999);
  EXPECT_EQ(last, 999);
}

TEST(ScanArea, RangeCheck) {
  EXPECT_EQ(scanarea_checkrange(true, 0, 999, 1000), 0);
  EXPECT_EQ(scanarea_checkrange(false, 0, 999, 1000), 1470);
  EXPECT_EQ(scanarea_checkrange(true, 10, 9, 1000), 1470);
  EXPECT_EQ(scanarea_checkrange(true, 0, 1000, 1000), 1471);
}

TEST(ScanArea, ModuleBoxes) {
  // Unticking every box disables "Scan" with the documentation note.
  scanarea_boxes b;
  b.mask = 0;
  scanarea_boxanswer a = scanarea_boxchanged(b, 1, nullptr);
  EXPECT_FALSE(a.scan);
  EXPECT_EQ(a.note, 1903);
  // NTFS without raw: the raw advice for NTFS, the icons, jumping back to its default.
  b = scanarea_boxes();
  b.mask = 1u << 1;
  b.jumping = 0;
  a = scanarea_boxchanged(b, 1, nullptr);
  EXPECT_TRUE(a.scan);
  EXPECT_EQ(a.note, 1968);
  EXPECT_TRUE(a.icons);
  EXPECT_EQ(b.jumping, 1);
  // FAT alone: the other note; raw alone switches jumping off and follows the signature bit.
  b = scanarea_boxes();
  b.mask = 1u << 2;
  EXPECT_EQ(scanarea_boxchanged(b, 2, nullptr).note, 1969);
  b = scanarea_boxes();
  b.mask = kKindRaw;
  b.jumping = 1;
  a = scanarea_boxchanged(b, 0, nullptr);
  EXPECT_TRUE(a.signatures);
  EXPECT_EQ(b.jumping, 0);
  EXPECT_EQ(b.calc & kAreaCalcSignatures, kAreaCalcSignatures);
  // The signature bit ticked in the group ticks raw, unless the raw pass is done.
  b = scanarea_boxes();
  b.mask = 1u << 1;
  b.calc = kAreaCalcDuring | kAreaCalcSignatures;
  scanarea_boxchanged(b, -1, nullptr);
  EXPECT_TRUE(b.mask & kKindRaw);
  b.mask = 1u << 1;
  b.rawdone = 1;
  scanarea_boxchanged(b, -1, nullptr);
  EXPECT_FALSE(b.mask & kKindRaw);
  // With results: a kind outside the summary asks; refused, the box is unticked again.
  int asked = 0;
  b = scanarea_boxes();
  b.summary = b.realsummary = true;
  b.summarymask = 1u << 1;
  b.mask = (1u << 1) | (1u << 2);
  scanarea_boxchanged(b, 2, [&] { asked++; return false; });
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(b.mask, 1u << 1);
  b.mask = 1u << 1;  // unticking FAT again asks nothing
  scanarea_boxchanged(b, 2, [&] { asked++; return false; });
  EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace vorn
