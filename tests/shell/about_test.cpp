// The About box: title, help context, product text, translator information and links.
#include <gtest/gtest.h>

#include "foundation/srcstr.h"
#include "services_fixture.h"
#include "shell/vornmain_about.h"
#include "uwforms/tviews_ctrls.h"

namespace vorn::testing {
namespace {

// Builds the About dialog with DlgAboutBuild and inspects its views by casting each one to the
// control class of interest. One test uses the strings in force after set-up; the other writes a
// small language file, then loads and selects it before building the box. TearDown resets and
// initializes the strings again, so a language selected by one test does not reach the next.
class AboutTest : public ServicesFixture {
 protected:
  void TearDown() override {
    srcstr_reset();
    srcstr_initialize();
    ServicesFixture::TearDown();
  }
  static std::vector<std::u16string> texts(TDialog& d) {
    std::vector<std::u16string> out;
    // Texts keep the order of the views, which the tests compare by index; the left icon is
    // skipped even if it is a static control.
    for (int32_t i = 0; i < d.ViewCount(); ++i)
      if (auto* t = dynamic_cast<TStaticCtrl*>(d.View(i)); t && d.View(i) != d.lefticon)
        out.push_back(t->text);
    return out;
  }
};

TEST_F(AboutTest, BoxShowsProductLinksAndClose) {
  std::unique_ptr<TDialog> d = DlgAboutBuild();
  EXPECT_EQ(std::u16string(d->title), std::u16string(loadstrW(2206)));
  EXPECT_EQ(d->helpcontext, 7377);
  EXPECT_NE(d->lefticon, nullptr);
  EXPECT_EQ(texts(*d), (std::vector<std::u16string>{u"VORN 3.6.0.770", loadstrW(2225),
                                                    loadstrW(2227)}));
  std::vector<std::u16string> urls;
  for (int32_t i = 0; i < d->ViewCount(); ++i)
    if (auto* l = dynamic_cast<TLink*>(d->View(i))) {
      EXPECT_TRUE(LinkUrlAllowed(l->url.c_str()));
      urls.push_back(l->url);
    }
  ASSERT_EQ(urls.size(), 2u);
  EXPECT_NE(urls[0].find(u"/en/"), std::u16string::npos);  // the site follows the language
  // Searching backward from position 0 can match only there, so this is a prefix test.
  EXPECT_EQ(urls[1].rfind(u"mailto:", 0), 0u);
  int closes = 0;
  // Counts a button only when it has both the caption and the default flag.
  for (int32_t i = 0; i < d->ViewCount(); ++i)
    if (auto* b = dynamic_cast<TButtonCtrl*>(d->View(i)))
      closes += b->caption == std::u16string(loadstrW(1298)) && (b->flags & TButtonCtrl::kDefault);
  EXPECT_EQ(closes, 1);
}

TEST_F(AboutTest, UnverifiedTranslationIsSaid) {
  const std::string path = dir + "/x.lng";
  spit(path, "98=0\n100=03060000\n101=x y\n103=X\n256=Translated by someone\n");
  // The number passed is the index of the file name in the path, just past the slash.
  const int x = LoadStrings(u16(path).c_str(), int(dir.size() + 1), false);
  ASSERT_GT(x, 0);
  SetLangId(x);
  std::unique_ptr<TDialog> d = DlgAboutBuild();
  const auto t = texts(*d);
  ASSERT_GE(t.size(), 2u);
  // No signature of the translator's information either: that is what is said.
  EXPECT_EQ(t[1], u"Translator info is not verified");
  for (int32_t i = 0; i < d->ViewCount(); ++i) {
    if (auto* l = dynamic_cast<TLink*>(d->View(i)); l && l->url.rfind(u"https:", 0) == 0) {
      EXPECT_NE(l->url.find(u"/en/"), std::u16string::npos);  // "x y" is no folder name
    }
  }
}

}  // namespace
}  // namespace vorn::testing
