// Placement of the hint balloon: above near the bottom, wrapping, pushing off the left edge.
#include <gtest/gtest.h>

#include <cmath>

#include "uwforms/twindows_popup.h"

namespace vorn {
namespace {

TBalloonInput hint(float y, float textw) {
  TBalloonInput in;  // a pointer-less popup window on an 800 x 600 screen, units 8 x 18
  in.rect = TRectF{100, y, 100, y};
  in.point = TPointF{110, y + 5};
  in.areaw = 800;
  in.areah = 600;
  in.textw = textw;
  in.texth = 18;
  in.ml = in.mt = in.mr = in.mb = 2;
  return in;
}

// A balloon with a pointer in a window of w x h, a text of 80 x 18, units 8 x 18.
TBalloonInput inWindow(float w, float h) {
  TBalloonInput in;
  in.pointer = true;
  in.popupwindow = false;
  in.c = 9;
  in.areaw = w;
  in.areah = h;
  in.textw = 80;
  in.texth = 18;
  return in;
}

TEST(BalloonPlacement, AboveNearTheBottomAndWrapping) {
  // H = 600 - 4 * 18 = 528: a reference line at 400 stays below, at 500 goes above.
  TBalloonPlacement below = PlaceBalloon(hint(400, 100));
  EXPECT_FALSE(below.above);
  EXPECT_EQ(below.anchor.Top, 405);
  EXPECT_EQ(below.y, 405 + 32);
  EXPECT_EQ(below.height, 18 + 9 + 4);  // th + ch/2 + vertical margins
  EXPECT_EQ(below.width, 116);          // text + 2 cw; no horizontal margins without a pointer
  EXPECT_FALSE(below.multiline);
  TBalloonPlacement above = PlaceBalloon(hint(500, 100));
  EXPECT_TRUE(above.above);
  EXPECT_EQ(above.y, 505 - above.height);

  // A text wider than the screen wraps into lines of ch and is left-aligned with spacing.
  TBalloonPlacement wide = PlaceBalloon(hint(100, 2000));
  float maxw = 800 - 8;
  EXPECT_EQ(wide.tw, maxw);
  EXPECT_EQ(wide.th, std::round(18 * (2016 / maxw) / 18 + 0.5f) * 18);
  EXPECT_TRUE(wide.multiline);
  EXPECT_EQ(wide.width, maxw + 8);
}

// A tall list is pointed into; a tall button (a toolbar button with its icon) from below, so
// that the balloon hides none of it.
TEST(BalloonPlacement, TallButtonsArePointedAtFromBelow) {
  TBalloonInput in = inWindow(800, 600);
  in.rect = TRectF{10, 30, 42, 70};  // 40 pixels: more than two lines of 18
  TBalloonPlacement into = PlaceBalloon(in);
  EXPECT_LT(into.y, 70);
  in.pointinto = false;
  TBalloonPlacement below = PlaceBalloon(in);
  EXPECT_FALSE(below.above);
  EXPECT_GE(below.y, 70);
}

TEST(BalloonPlacement, PointerBalloonKeptInsideTheWindow) {
  TBalloonInput in = inWindow(400, 300);
  // Near the left edge: pushed right by the pointer offset, which is used up.
  in.rect = TRectF{0, 50, 4, 60};
  TBalloonPlacement left = PlaceBalloon(in);
  EXPECT_EQ(left.x, 2 - 17 + 8);
  EXPECT_EQ(left.pointeroffset, 0);
  // Slightly left of 2: moved to 2, the offset shrinks by the difference.
  in.rect = TRectF{14, 50, 16, 60};
  TBalloonPlacement near = PlaceBalloon(in);
  EXPECT_EQ(near.x, 2);
  EXPECT_EQ(near.pointeroffset, 8 - 4);
  EXPECT_EQ(left.y, 60);  // below the rectangle
  // Near the right edge: moved left, the pointer offset grows within its limit.
  in.rect = TRectF{390, 50, 396, 60};
  TBalloonPlacement right = PlaceBalloon(in);
  EXPECT_LE(right.x + right.width, 400 - 4);
  EXPECT_LE(right.pointeroffset, right.width - (2 * 9 + 8));
  EXPECT_GT(right.pointeroffset, 8);
  // A tall rectangle: the reference is a third of the way down.
  in.rect = TRectF{100, 30, 120, 90};
  TBalloonPlacement tall = PlaceBalloon(in);
  EXPECT_EQ(tall.anchor.Top, 50);
  EXPECT_EQ(tall.y, 51);
}

// With the window's texts, inputs and rows to keep readable, the balloon takes the place that
// hides least of them: the free part of a list below its rows, below a control when only the
// list is there, above it when an input lies below; never over the control it points at.
TEST(BalloonPlacement, KeepsTheWindowsTextsReadable) {
  auto overlaps = [](const TBalloonPlacement& p, const TRectF& r) {
    return p.x < r.Right && p.x + p.width > r.Left && p.y < r.Bottom && p.y + p.height > r.Top;
  };
  const TRectF list{20, 20, 220, 220}, rows{20, 20, 220, 92}, input{20, 240, 380, 258};
  // A list whose rows end at 92: into its free part, below the rows.
  TBalloonInput in = inWindow(400, 300);
  in.rect = in.target = list;
  in.keepclear = {rows, input};
  in.freefrom = 92;
  TBalloonPlacement p = PlaceBalloon(in);
  EXPECT_FALSE(overlaps(p, rows));
  EXPECT_FALSE(overlaps(p, input));
  EXPECT_GE(p.y, 92);
  // A button with an input right below it and room above: pointed at from above.
  const TRectF button{150, 150, 230, 172}, field{100, 180, 380, 198};
  in = inWindow(400, 300);
  in.rect = in.target = button;
  in.pointinto = false;
  in.keepclear = {button, field};
  p = PlaceBalloon(in);
  EXPECT_TRUE(p.above);
  EXPECT_FALSE(overlaps(p, field));
  EXPECT_FALSE(overlaps(p, button));
  // Nothing to keep clear: the placement is the plain one.
  in.keepclear.clear();
  EXPECT_FALSE(PlaceBalloon(in).above);
}

}  // namespace
}  // namespace vorn
