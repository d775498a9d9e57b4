// The file types and signatures dialog on real widgets (offscreen): the list of groups and
// types, a deleted type moving to "Removed", OK copying the working table back, Cancel leaving
// the settings as they were. Pictures go to the test output folder, checked for clipped text.
#include <gtest/gtest.h>

#include "../scan/scantest_support.h"
#include "dlgtest_support.h"
#include "rawsearch/rawsigndlg_ui.h"
#include "ui_textfit.h"
#include "views_ui_fixture.h"

namespace vorn {
namespace {

class SignDlgUi : public test::StringsOwnerUi {
 protected:
  void SetUp() override {
    StringsOwnerUi::SetUp();
    devscan_addrawinfo(ctx);
  }
  ftypsetts& settings() { return devscan_raw(ctx)->setts; }
  int32_t run(const std::function<void(tfilesignsdlg&)>& act, int32_t close, uint32_t* flags) {
    tfilesignsdlg dlg(flags);
    test::DialogScript script;
    script.waitfor([](TDialog* d) { return d->UIVisible(); }).then([&](TDialog* d) {
      auto& s = static_cast<tfilesignsdlg&>(*d);
      act(s);
      AfxPostCommandToWnd(d, close, 0);
    });
    return script.run(&dlg, [&](TDialog* d) { return ExecuteDialog(&owner, d, &settings()); });
  }
  test::ctxptr ctx;
};

int32_t rowof(const tfilesignsdlg& d, const char16_t* title) {
  for (int32_t r = 0; r < d.table.rows(); r++)
    if (d.table.settings().rec(d.table.typeat(r)).title == title) return r;
  return -1;
}

TEST_F(SignDlgUi, ListDeleteAndOk) {
  const int32_t png = ofstyp_getftypbytit_(settings(), u"png");
  uint32_t flags = 0;
  EXPECT_EQ(run(
                [&](tfilesignsdlg& d) {
                  ASSERT_NE(d.viewer, nullptr);
                  EXPECT_EQ(d.viewer->Range(), d.table.rows());
                  char16_t text[100];
                  const int32_t row = rowof(d, u"png");
                  ASSERT_GE(row, 0);
                  d.viewer->GetSZText(row, 0, text, 99);
                  EXPECT_EQ(std::u16string(text).rfind(u"png", 0), 0u);
                  d.viewer->GetSZText(row, 1, text, 99);
                  EXPECT_EQ(std::u16string(text), u"F ");
                  EXPECT_TRUE(test::SaveShot(&d, "rawsign_dialog"));
                  for (const std::string& c : test::ClippedTexts(&d)) ADD_FAILURE() << c;
                  d.DeleteSignature(row);
                  EXPECT_EQ(d.table.typeat(d.table.parentof(rowof(d, u"png"))), kRawGroupRemoved);
                },
                cmOK, &flags),
            cmOK);
  EXPECT_TRUE(settings().rec(png).disabled) << "OK copies the working table back";
  EXPECT_EQ(flags, 0u) << "nothing new: no restart question";
}

TEST_F(SignDlgUi, CancelKeepsTheSettings) {
  const int32_t png = ofstyp_getftypbytit_(settings(), u"png");
  EXPECT_EQ(run([&](tfilesignsdlg& d) { d.DeleteSignature(rowof(d, u"png")); }, cmCancel, nullptr),
            cmCancel);
  EXPECT_FALSE(settings().rec(png).disabled);
}

}  // namespace
}  // namespace vorn
