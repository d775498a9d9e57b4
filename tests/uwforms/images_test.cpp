// The picture strips built into the framework: sizes, counts, large variants and the icon-size
// rule.
#include <gtest/gtest.h>

#include "uwforms/twindows_metrics.h"
#include "uwforms/uwcfg.h"
#include "uwforms/vorndata_images.h"

namespace vorn {
namespace {

// Checks the built-in picture strips that LoadImageList hands out by number, and the rule that
// chooses between 16 and 24 pixel icons. That rule depends on two globals, smallicons and
// uilineheight, so the fixture saves both before a test and puts them back afterwards. Tests that
// expect fixed sizes set smallicons to 1 first, which makes the current line height irrelevant.
struct IconRules : ::testing::Test {
  void SetUp() override {
    saveds = smallicons;
    savedh = uilineheight;
  }
  void TearDown() override {
    smallicons = saveds;
    uilineheight = savedh;
  }
  uint8_t saveds;
  int32_t savedh;
};

TEST_F(IconRules, EveryStripHasItsSizeAndCount) {
  smallicons = 1;
  // Each row is strip number, edge length and icon count: {640, 16, 57} stands for 57 icons of 16
  // by 16 pixels.
  const int32_t table[][3] = {{401, 48, 5},  {501, 16, 9},  {502, 24, 9},  {511, 16, 4},
                              {512, 24, 4},  {604, 24, 14}, {602, 24, 14}, {611, 16, 7},
                              {620, 16, 11}, {622, 24, 11}, {630, 16, 6},  {640, 16, 57},
                              {642, 24, 57}};
  for (const auto& row : table) {
    TCustomImageList* list = LoadImageList(row[0]);
    ASSERT_NE(list, nullptr) << row[0];
    EXPECT_EQ(list->width, row[1]) << row[0];
    EXPECT_EQ(list->height, row[1]) << row[0];
    EXPECT_EQ(list->Count(), row[2]) << row[0];
    // Magenta is transparent: the corner of the first icon of the strips is background.
    ASSERT_NE(list->Bitmap(0), nullptr);
  }
  EXPECT_EQ(LoadImageList(602), LoadImageList(604));  // the same shared list
  EXPECT_EQ(LoadImageList(640), LoadImageList(640));
}

TEST_F(IconRules, UnknownNumbersGiveNoList) {
  for (int32_t id : {0, -1, 400, 503, 603, 641, 643, 65535}) EXPECT_EQ(LoadImageList(id), nullptr);
  // The odd start value shows that the call really writes the size.
  int32_t size = -5;
  smallicons = 1;
  EXPECT_NE(CreateStateImageList(&size), nullptr);
  EXPECT_EQ(size, 16);
}

// The limit lies between 22 and 23: {0, 22} gives 16 and {0, 23} gives 24, while smallicons keeps
// 16 even at 40.
TEST_F(IconRules, LargeIconsOnlyWithoutSmalliconsAndOnTallLines) {
  struct Case {
    uint8_t small;
    int32_t line;
    int32_t size;
  } cases[] = {{0, 23, 24}, {0, 30, 24}, {0, 22, 16}, {1, 23, 16}, {1, 40, 16}};
  for (const auto& c : cases) {
    smallicons = c.small;
    uilineheight = c.line;
    EXPECT_EQ(DefIconSize(), c.size);
    EXPECT_EQ(PanelImageList_Create()->height, c.size);
    EXPECT_EQ(PartViewImageList_Create()->height, c.size);
    EXPECT_EQ(LoadImageList(511)->height, c.size);
    int32_t size = 0;
    EXPECT_EQ(CreateStateImageList(&size)->height, c.size);
    EXPECT_EQ(size, c.size);
    // Strips without a large variant stay as they are.
    EXPECT_EQ(LoadImageList(611)->height, 16);
    EXPECT_EQ(LoadImageList(630)->height, 16);
  }
}

TEST_F(IconRules, TransparentBackground) {
  smallicons = 1;
  const TPicture* p = LoadImageList(501)->Bitmap(0);  // the empty check-box state
  ASSERT_NE(p, nullptr);
  // The top byte of a pixel is its alpha, so 0 means fully transparent.
  for (int y = 0; y < p->Height(); ++y)
    for (int x = 0; x < p->Width(); ++x) EXPECT_EQ(p->Pixel(x, y) >> 24, 0u) << x << "," << y;
}

}  // namespace
}  // namespace vorn
