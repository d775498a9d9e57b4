// The drawing rules that need no toolkit: the readable attribute, the clip rectangle in cells,
// colours and the image-count rule of image lists.
#include <gtest/gtest.h>

#include "uwforms/tviews_draw.h"

namespace vorn {
namespace {

TEST(Draw, ReadableAttribute) {
  struct Case {
    uint16_t in, out;
  } cases[] = {
      {0x77, 0x78},  // grey on grey: partner foreground
      {0xF0, 0xF0},  // black on white stays
      {0x06, 0x0E},  // brown on black: yellow
      {0xEE, 0xE6},  // same colours: partner, light background keeps it
      {0x66, 0x6E},
      {0x33, 0x3B},  // 3 on 3 gives 11; background 3 is dark, not black: stays
      {0x88, 0x87},
      {0x7E, 0x76},  // light background: 14 becomes 6
      {0x7B, 0x73},
      {0xFA, 0xF2},
      {0xF7, 0xF8},
      {0x87, 0x87},  // background 8 is neither light nor black
      {0x03, 0x0B},
      {0x04, 0x0C},
      {0x08, 0x07},
      {0x1E, 0x1E},  // dark blue background: no rule
      {0x0F, 0x0F},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadableTextAttr(c.in), c.out) << std::hex << c.in;
  // Wide indices switch the rules off.
  EXPECT_EQ(ReadableTextAttr(0x1106), 0x1106);
  EXPECT_EQ(ReadableTextAttr(0x0177), 0x0177);
  EXPECT_EQ(ReadableTextAttr(0x1007), 0x1007);
}

TEST(Draw, ClipRectangleInCells) {
  CDC dc(nullptr, 9, 24, -1, -1);
  dc.cliprect = TRectF{0, 0, 90, 48};
  EXPECT_EQ(dc.GetClipRect(), (TRect{0, 0, 10, 2}));
  dc.cliprect = TRectF{10, 30, 91, 49};
  EXPECT_EQ(dc.GetClipRect(), (TRect{1, 1, 11, 3}));
  EXPECT_EQ(dc.caretcol, -1);
  EXPECT_EQ(dc.blank, u' ');
  EXPECT_EQ(dc.filler, u'.');
  EXPECT_EQ(dc.attribute, 0xFFFF);
}

TEST(Draw, Colours) {
  EXPECT_EQ(RGB(0x12, 0x34, 0x56), 0x563412u);
  EXPECT_EQ(color2canvas(0x563412), 0xFF123456u);
  EXPECT_EQ(GetSysColor(0xABCDEF), 0xABCDEFu);
  EXPECT_EQ(_IndexToStateImageMask(3), 0x3000u);
  EXPECT_EQ(StateImageToIndexMask(0x2000), 2u);
  EXPECT_EQ(kDefaultColorMap[6], 0x0080A0u);
  EXPECT_EQ(kDefaultColorMap[31], 0xDEE4E4u);
}

TEST(Draw, ImageListFit) {
  EXPECT_EQ(ImageListFit(128, 16, 0), 8);
  EXPECT_EQ(ImageListFit(128, 16, 126), 2);
  EXPECT_EQ(ImageListFit(128, 16, 128), 0);
  EXPECT_EQ(ImageListFit(15, 16, 0), 0);
  EXPECT_EQ(ImageListFit(128, 0, 0), 0);  // a list without width takes nothing
}

TEST(Draw, SharedListsFollowTheLoader) {
  static TCustomImageList lists[3] = {{16, 16}, {16, 16}, {16, 16}};
  AfxSetImListFunc(
      [](int32_t id) -> TCustomImageList* {
        return id == 501 ? &lists[0] : id == 401 ? &lists[1] : id == 640 ? &lists[2] : nullptr;
      },
      501, 401, 640);
  EXPECT_EQ(AfxStateImages(), &lists[0]);
  EXPECT_EQ(AfxListImages(), &lists[1]);
  EXPECT_EQ(AfxIconImages(), &lists[2]);
  AfxSetImListFunc(nullptr, 501, 401, 640);
  EXPECT_EQ(AfxStateImages(), nullptr);
  EXPECT_EQ(AfxImListFunc(), nullptr);
}

}  // namespace
}  // namespace vorn
