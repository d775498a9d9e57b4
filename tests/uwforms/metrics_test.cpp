// Dialog units, font limits and the configuration setters.
#include <gtest/gtest.h>

#include "uwforms/twindows_metrics.h"

namespace vorn {
namespace {

TEST(DialogUnits, FromMeasuredText) {
  struct Case {
    int w, h, wp, hp, cw, lh;
  } cases[] = {
      {30, 17, 100, 100, 8, 17},   // 7 is raised to 8
      {30, 17, 150, 100, 12, 17},  // then scaled
      {44, 9, 100, 100, 11, 10},   // line height at least 10
      {44, 20, 90, 150, 9, 30},    // 11 * 90 / 100 = 9 (integer division)
      {35, 18, 100, 100, 8, 18},
  };
  for (const auto& c : cases) {
    int32_t cw = 0, lh = 0;
    ComputeDialogUnits(c.w, c.h, c.wp, c.hp, cw, lh);
    EXPECT_EQ(cw, c.cw) << c.w << " " << c.wp;
    EXPECT_EQ(lh, c.lh) << c.h << " " << c.hp;
  }
}

TEST(FontResize, Limits) {
  double s = 0;
  EXPECT_FALSE(FontResizeAllowed(36, 1, 1080, s));  // 37 * 36 > 1080
  EXPECT_TRUE(FontResizeAllowed(29, 1, 1080, s));   // 30 * 36 = 1080
  EXPECT_EQ(s, 30);
  EXPECT_FALSE(FontResizeAllowed(8, -1, 1080, s));  // below 8
  EXPECT_TRUE(FontResizeAllowed(9, -1, 1080, s));
  EXPECT_EQ(s, 8);
  // A negative size counts the other way: -12 made larger is -13.
  EXPECT_TRUE(FontResizeAllowed(-12, 1, 1080, s));
  EXPECT_EQ(s, -13);
}

TEST(FontConfig, Setters) {
  SetDialogFontSize(200);
  EXPECT_EQ(dialogfontsize, 128);
  SetDialogFontSize(-3);
  EXPECT_EQ(dialogfontsize, -6);
  SetDialogFontSize(0);
  EXPECT_EQ(dialogfontsize, 0);
  SetDialogPercent(50, 300);
  EXPECT_EQ(dialogwidth, 90);
  EXPECT_EQ(dialogheight, 150);
  SetDialogPercent(100, 100);
  SetDialogFont("DejaVu \xC3\xA9");
  EXPECT_EQ(dialogfont, u"DejaVu \u00e9");
  std::string longname(254, 'a');
  longname += "\xC3\xA9";  // the two-byte character would end at byte 256
  SetDialogFont(longname.c_str());
  EXPECT_EQ(dialogfont.size(), 254u);
  SetDialogFont(nullptr);
  EXPECT_TRUE(dialogfont.empty());
}

}  // namespace
}  // namespace vorn
