// The file types and signatures dialog on real widgets (offscreen): the list of groups and
// types, a deleted type moving to "Removed", OK copying the working table back, Cancel leaving
// the settings as they were. Pictures go to the test output folder, checked for clipped text.
#include <gtest/gtest.h>

#include <cstring>

#include "../scan/scantest_support.h"
#include "dlgtest_support.h"
#include "ui_fixture.h"
#include "rawsearch/rawsigndlg_ui.h"
#include "uwforms/inputs_box.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/uwcfg.h"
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
                  EXPECT_EQ(d.buttonhints.count, hints.on ? 2 : 0) << "\"Test...\", \"Add...\"";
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

// The type editor for a new type: the box's record filled as a user would type (title, group,
// extensions, a start signature with offsets, the options, an end signature), pictured once.
TEST_F(SignDlgUi, EditorMakesANewTypeWithItsEndMarker) {
  static int boxes = 0;
  boxes = 0;
  inputboxrunner = [](TUIEventTarget* owner, TDialog* d, void* record) -> int32_t {
    if (boxes++ == 0 && d->CreateModal(owner, record, false)) {
      test::pumpUntil([&] { return d->UIVisible(); }, 5000);
      test::SaveShot(d, "rawsign_type_editor");
      for (const std::string& c : test::ClippedTexts(d)) ADD_FAILURE() << c;
      // The second page: the options and the end signature rows.
      auto* box = static_cast<TInputBoxDlg*>(d);
      EXPECT_NE(box->tabctrl, nullptr);
      if (box->tabctrl) {
        box->tabctrl->SelectPage(1);
        EXPECT_TRUE(test::pumpUntil([&] { return box->tabctrl->GetCurSel() == 1; }, 5000));
        test::SaveShot(d, "rawsign_type_editor_additional");
        for (const std::string& c : test::ClippedTexts(d)) ADD_FAILURE() << c;
      }
      d->DestroyModal();
    }
    auto* b = static_cast<uint8_t*>(record);
    auto text = [&](size_t at, const char16_t* v) {
      char16_t* p;
      std::memcpy(&p, b + at, sizeof p);
      std::u16string s(v);
      std::copy(s.begin(), s.end(), p);
      p[s.size()] = 0;
    };
    auto num = [&](size_t at, uint32_t v) { std::memcpy(b + at, &v, 4); };
    // title, group, extensions, start text, min, max, options, end text, min, max
    text(0, u"sqlite.");
    text(8, u"Other");
    text(16, u"sqlite, db3");
    text(24, u"SQLite format 3\\x00");
    num(32, 0);
    num(36, 0);
    num(40, 8 | 1);
    text(44, u"ENDX");
    num(52, 0);
    num(56, 16);
    return cmOK;
  };
  run(
      [&](tfilesignsdlg& d) {
        d.EditSignature(-1, -1);
        const ftypsetts& s = d.table.settings();
        const int32_t t = ofstyp_getftypbytit_(s, u"sqlite");
        ASSERT_GE(t, kRawUserFirst);
        EXPECT_EQ(s.rec(t).extlist, u"sqlite,db3");
        EXPECT_FALSE(s.rec(t).nofscalc);
        EXPECT_FALSE(s.rec(t).unreliable);
        const int32_t e = s.rec(t).eoftyp;
        ASSERT_GE(e, kRawUserFirst);
        EXPECT_EQ(s.rec(e).title, u"sqlite.");
        EXPECT_GE(rowof(d, u"sqlite"), 0);
      },
      cmCancel, nullptr);
  inputboxrunner = ExecuteDialog;
  EXPECT_GE(boxes, 1);
}

// A built-in type opens with its title and signature read-only ("#built-in#"), without the
// buttons that make signatures; Cancel changes nothing.
TEST_F(SignDlgUi, EditorShowsABuiltInTypeReadOnly) {
  static bool seen = false;
  seen = false;
  inputboxrunner = [](TUIEventTarget*, TDialog* d, void* record) -> int32_t {
    auto* box = static_cast<TInputBoxDlg*>(d);
    seen = true;
    bool readonlytitle = false, detect = false, pages = false;
    for (int32_t i = 0; i < box->fieldcount; i++) {
      const TInputField& f = box->fields[i];
      if (f.type == ifPage) pages = true;
      if (f.type == ifButton && f.command == 1031) detect = true;
      if (i == 1 && (f.fieldflags & TInputInt::kReadOnly)) readonlytitle = true;
    }
    EXPECT_TRUE(pages);
    EXPECT_TRUE(readonlytitle);
    EXPECT_FALSE(detect);
    char16_t* p;
    std::memcpy(&p, static_cast<uint8_t*>(record) + 0, sizeof p);
    EXPECT_EQ(std::u16string(p), u"png");
    std::memcpy(&p, static_cast<uint8_t*>(record) + 24, sizeof p);
    EXPECT_EQ(std::u16string(p), kBuiltinSignText);
    return cmCancel;
  };
  run(
      [&](tfilesignsdlg& d) {
        const int32_t row = rowof(d, u"png");
        d.EditSignature(row, -1);
        EXPECT_EQ(rowof(d, u"png"), row);
      },
      cmCancel, nullptr);
  inputboxrunner = ExecuteDialog;
  EXPECT_TRUE(seen);
}

// A type without end signatures is taken at the first OK: the empty end row is no row dropped
// (the box used to come back for ever).
TEST_F(SignDlgUi, EditorTakesATypeWithoutEndSignatureAtOnce) {
  static int boxes = 0;
  boxes = 0;
  inputboxrunner = [](TUIEventTarget*, TDialog*, void* record) -> int32_t {
    if (++boxes > 3) return cmCancel;
    auto* b = static_cast<uint8_t*>(record);
    for (const auto& [at, v] : {std::pair<size_t, const char16_t*>{0, u"noend"},
                                {24, u"NOEND\\x01"}}) {
      char16_t* p;
      std::memcpy(&p, b + at, sizeof p);
      std::u16string s(v);
      std::copy(s.begin(), s.end(), p);
      p[s.size()] = 0;
    }
    return cmOK;
  };
  run(
      [&](tfilesignsdlg& d) {
        d.EditSignature(-1, -1);
        const int32_t t = ofstyp_getftypbytit_(d.table.settings(), u"noend");
        ASSERT_GE(t, kRawUserFirst);
        EXPECT_LT(d.table.settings().rec(t).eoftyp, kRawUserFirst);
      },
      cmCancel, nullptr);
  inputboxrunner = ExecuteDialog;
  EXPECT_EQ(boxes, 1);
}

}  // namespace
}  // namespace vorn
