// Layer arithmetic: panel and splitter rectangles per mode and slot, positions from ratios,
// read-back and clamps after a drag, keyboard order and panel cycling.
#include <gtest/gtest.h>

#include "uwforms/frames_layout.h"

namespace vorn {
namespace {

TEST(FrameLayout, AlignmentTable) {
  using A = TPanelAlign;
  const A expect[2][5] = {{A::MostLeft, A::Top, A::MostLeft, A::Left, A::Top},
                          {A::MostRight, A::Bottom, A::Bottom, A::Bottom, A::MostRight}};
  for (int mode = 1; mode <= 5; ++mode) {
    EXPECT_EQ(PanelAlignFor(mode, 0, 3), expect[0][mode - 1]);
    EXPECT_EQ(PanelAlignFor(mode, 1, 2), expect[1][mode - 1]);
    EXPECT_EQ(PanelAlignFor(mode, 2, 3), A::Client);
    EXPECT_EQ(PanelAlignFor(mode, 0, 1), A::Client);  // a lone panel fills the layer
  }
  EXPECT_EQ(PanelAlignFor(0, 0, 3), A::None);
}

TEST(FrameLayout, PositionsFromRatios) {
  TSplitRatios q;
  q.r[0] = 300;
  q.r[1] = 200;
  q.r[2] = 400;
  q.r[3] = 100;
  int32_t p[4];
  FrameSplitPositions(1, q, 1000, 500, p);
  EXPECT_EQ(p[0], ceil1024(300 * 1000));  // 293
  EXPECT_EQ(p[0], 293);
  EXPECT_EQ(p[1], ceil1024(200 * 500));
  EXPECT_EQ(p[2], ceil1024(400 * 1000));
  EXPECT_EQ(p[3], ceil1024(100 * 500));
  FrameSplitPositions(5, q, 1000, 500, p);
  EXPECT_EQ(p[0], ceil1024(700 * 1000));  // R0 + R2 in mode 5
  EXPECT_EQ(p[1], ceil1024(300 * 500));   // R1 + R3 in modes 3 to 5
  FrameSplitPositions(2, q, 1000, 500, p);
  EXPECT_EQ(p[1], ceil1024(200 * 500));
}

struct RectCase {
  int32_t mode;
  bool occ[3];
  TRect panel[3];
  bool shown[2];
  TRect splitter[2];
};

// A 1000 x 600 layer with P0 = 300, P1 = 200, P2 = 250, P3 = 150.
TEST(FrameLayout, RectanglesPerModeAndSlots) {
  const int32_t pos[4] = {300, 200, 250, 150};
  const TRect none{};
  const RectCase cases[] = {
      // Three columns: 0 | 2 | 1.
      {1, {true, true, true}, {{0, 0, 300, 600}, {560, 0, 1000, 600}, {305, 0, 555, 600}},
       {true, true}, {{300, 0, 305, 600}, {555, 0, 560, 600}}},
      {1, {true, true, false}, {{0, 0, 300, 600}, {305, 0, 1000, 600}, none}, {true, false},
       {{300, 0, 305, 600}, none}},
      {1, {false, true, true}, {none, {255, 0, 1000, 600}, {0, 0, 250, 600}}, {false, true},
       {none, {250, 0, 255, 600}}},
      // Three rows: 0 / 2 / 1.
      {2, {true, true, true}, {{0, 0, 1000, 200}, {0, 360, 1000, 600}, {0, 205, 1000, 355}},
       {true, true}, {{0, 200, 1000, 205}, {0, 355, 1000, 360}}},
      // Left column, 2 above 1 on the right.
      {3, {true, true, true}, {{0, 0, 300, 600}, {305, 205, 1000, 600}, {305, 0, 1000, 200}},
       {true, true}, {{300, 0, 305, 600}, {305, 200, 1000, 205}}},
      // Slots 0 and 1 only: slot 1 fills the right side, no horizontal splitter.
      {3, {true, true, false}, {{0, 0, 300, 600}, {305, 0, 1000, 600}, none}, {true, false},
       {{300, 0, 305, 600}, none}},
      // Bottom row, 0 left of 2 above it.
      {4, {true, true, true}, {{0, 0, 300, 200}, {0, 205, 1000, 600}, {305, 0, 1000, 200}},
       {true, true}, {{0, 200, 1000, 205}, {300, 0, 305, 200}}},
      {4, {true, false, true}, {{0, 0, 300, 600}, none, {305, 0, 1000, 600}}, {false, true},
       {none, {300, 0, 305, 600}}},
      // Right column, 0 above 2 on the left.
      {5, {true, true, true}, {{0, 0, 300, 200}, {305, 0, 1000, 600}, {0, 205, 300, 600}},
       {true, true}, {{300, 0, 305, 600}, {0, 200, 300, 205}}},
      {5, {false, true, true}, {none, {305, 0, 1000, 600}, {0, 0, 300, 600}}, {true, false},
       {{300, 0, 305, 600}, none}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " slots " << c.occ[0] << c.occ[1]
                                      << c.occ[2]);
    TFrameLayout l = FrameLayoutRects(c.mode, c.occ, pos, 1000, 600);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(l.panel[k], c.panel[k]) << "slot " << k;
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(l.shown[k], c.shown[k]) << "splitter " << k;
      if (c.shown[k]) {
        EXPECT_EQ(l.splitter[k], c.splitter[k]) << "splitter " << k;
      }
    }
  }
}

TEST(FrameLayout, LonePanelFillsAndModeZeroPlacesNothing) {
  const int32_t pos[4] = {300, 200, 250, 150};
  for (int mode = 1; mode <= 5; ++mode)
    for (int slot = 0; slot < 3; ++slot) {
      bool occ[3] = {slot == 0, slot == 1, slot == 2};
      TFrameLayout l = FrameLayoutRects(mode, occ, pos, 800, 400);
      EXPECT_EQ(l.panel[slot], (TRect{0, 0, 800, 400}));
      EXPECT_FALSE(l.shown[0] || l.shown[1]);
    }
  bool all[3] = {true, true, true};
  TFrameLayout l = FrameLayoutRects(0, all, pos, 800, 400);
  for (const auto& r : l.panel) EXPECT_EQ(r, TRect{});
  EXPECT_FALSE(l.shown[0] || l.shown[1]);
}

// Every arrangement tiles the layer: the panels and the shown splitters cover it exactly once.
TEST(FrameLayout, ArrangementsTileTheLayer) {
  const int32_t w = 97, h = 61;
  for (int mode = 1; mode <= 5; ++mode)
    for (int mask = 1; mask < 8; ++mask) {
      bool occ[3] = {bool(mask & 1), bool(mask & 2), bool(mask & 4)};
      int32_t pos[4];
      FrameSplitPositions(mode, TSplitRatios{}, w, h, pos);
      TFrameLayout l = FrameLayoutRects(mode, occ, pos, w, h);
      std::vector<int> cover(w * h, 0);
      auto add = [&](const TRect& r) {
        for (int y = r.Top; y < r.Bottom; ++y)
          for (int x = r.Left; x < r.Right; ++x) ++cover[y * w + x];
      };
      for (int k = 0; k < 3; ++k)
        if (occ[k]) add(l.panel[k]);
      for (int k = 0; k < 2; ++k)
        if (l.shown[k]) add(l.splitter[k]);
      for (int i = 0; i < w * h; ++i)
        ASSERT_EQ(cover[i], 1) << "mode " << mode << " mask " << mask << " at " << i % w << ","
                               << i / w;
    }
}

TEST(FrameLayout, ReadBackAndRatioClamps) {
  // Mode 5: a drag always recomputes R0 as half of P0 * 1024 div w and copies it into R2.
  TSplitRatios q;
  int32_t pos[4] = {500, 200, 0, 0};
  FrameRatiosFromPositions(5, 2, pos, 1000, 600, q);
  EXPECT_EQ(q.r[0], (500 * 1024 / 1000) / 2);
  EXPECT_EQ(q.r[2], q.r[0]);
  // An undisturbed position keeps its ratio.
  TSplitRatios k;
  FrameSplitPositions(1, k, 1000, 600, pos);
  FrameRatiosFromPositions(1, 3, pos, 1000, 600, k);
  EXPECT_EQ(k.r[0], 340);
  EXPECT_EQ(k.r[2], 340);
  // Clamps: R0 850 becomes 819; R0 500 with R2 500 gives R2 262.
  TSplitRatios c;
  int32_t p1[4] = {830, 0, 0, 0};  // (830 * 1024) div 1000 = 849
  p1[2] = ceil1024(int64_t(340) * 1000);
  FrameRatiosFromPositions(1, 2, p1, 1000, 4, c);
  EXPECT_EQ(c.r[0], 819);
  TSplitRatios d;
  int32_t p2[4] = {ceil1024(500 * 1000), 0, ceil1024(500 * 1000), 0};
  d.r[0] = d.r[2] = 500;
  FrameRatiosFromPositions(1, 2, p2, 1000, 4, d);
  EXPECT_EQ(d.r[0], 500);
  EXPECT_EQ(d.r[2], 262);
  // Fewer than two panels or mode 0: nothing.
  TSplitRatios e;
  FrameRatiosFromPositions(1, 1, p1, 1000, 600, e);
  FrameRatiosFromPositions(0, 3, p1, 1000, 600, e);
  EXPECT_EQ(e.r[0], 340);
  // Read-back: mode 4 with slots 1 and 2 takes P1 from slot 2's height.
  bool occ[3] = {false, true, true};
  int32_t wd[3] = {0, 1000, 1000}, ht[3] = {0, 300, 250}, p3[4] = {1, 2, 3, 4};
  FramePanelReadBack(4, occ, wd, ht, p3);
  EXPECT_EQ(p3[1], 250);
  EXPECT_EQ(p3[0], 1);
  bool all[3] = {true, true, true};
  int32_t wd2[3] = {310, 400, 260}, ht2[3] = {210, 390, 160}, p4[4] = {0, 0, 0, 0};
  FramePanelReadBack(1, all, wd2, ht2, p4);
  EXPECT_EQ(p4[0], 310);
  EXPECT_EQ(p4[2], 260);
  EXPECT_EQ(p4[1], 0);
  FramePanelReadBack(2, all, wd2, ht2, p4);
  EXPECT_EQ(p4[1], 210);
  EXPECT_EQ(p4[3], 160);
}

TEST(FrameLayout, SplitterDragSetsItsPosition) {
  bool all[3] = {true, true, true};
  int32_t pos[4] = {300, 200, 250, 150};
  FrameSplitterDrag(1, all, 1, 700, 1000, 600, pos);  // middle column: P2 from P0 + W
  EXPECT_EQ(pos[2], 700 - 305);
  FrameSplitterDrag(4, all, 1, 420, 1000, 600, pos);  // vertical splitter of mode 4 is P0
  EXPECT_EQ(pos[0], 420);
  FrameSplitterDrag(3, all, 1, 5000, 1000, 600, pos);  // clamped into the layer
  EXPECT_EQ(pos[1], 600 - kSplitterH);
  FrameSplitterDrag(5, all, 0, -20, 1000, 600, pos);
  EXPECT_EQ(pos[0], 0);
}

TEST(FrameLayout, TabOrderAndCycling) {
  bool all[3] = {true, true, true};
  EXPECT_EQ(FrameTabOrder(all, 0), 0);
  EXPECT_EQ(FrameTabOrder(all, 2), 1);
  EXPECT_EQ(FrameTabOrder(all, 1), 2);
  bool two[3] = {false, true, true};
  EXPECT_EQ(FrameTabOrder(two, 2), 0);
  EXPECT_EQ(FrameTabOrder(two, 1), 1);
  EXPECT_EQ(FrameTabOrder(two, 0), -1);
  // Forward visits 0, 1, 2; backward 0, 2, 1.
  EXPECT_EQ(FrameNextSlot(all, 0, false), 1);
  EXPECT_EQ(FrameNextSlot(all, 1, false), 2);
  EXPECT_EQ(FrameNextSlot(all, 2, false), 0);
  EXPECT_EQ(FrameNextSlot(all, 0, true), 2);
  EXPECT_EQ(FrameNextSlot(all, 2, true), 1);
  bool one[3] = {false, false, true};
  EXPECT_EQ(FrameNextSlot(one, 2, false), 2);
  EXPECT_EQ(FrameNextSlot(one, -1, false), -1);
}

}  // namespace
}  // namespace vorn
