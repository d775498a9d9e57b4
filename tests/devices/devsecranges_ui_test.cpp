// The "Sector Ranges" dialog on real widgets (offscreen): adding in shown units, loading a
// ranges file twice, removing, shifting, a file that cannot be opened, and OK against Cancel.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "devices/devsecranges_ui.h"
#include "devtest_support.h"
#include "dlgtest_support.h"
#include "views_ui_fixture.h"

namespace vorn {
namespace {

using test::DialogScript;

DialogScript* g_script = nullptr;
int32_t scriptedrun(TUIEventTarget* owner, TDialog* d, void* record) {
  return g_script->run(d, [&](TDialog* dd) { return ExecuteDialog(owner, dd, record); });
}

// Input boxes answered with prepared 64-bit values (none left: Cancel); message texts kept.
std::deque<std::vector<int64_t>> g_answers;
std::vector<std::u16string> g_messages;
int32_t answerbox(TUIEventTarget*, TDialog* d, void* record) {
  for (int32_t i = 0; i < d->ViewCount(); ++i)
    if (auto* t = dynamic_cast<TStaticCtrl*>(d->View(i))) g_messages.push_back(t->text);
  if (g_answers.empty()) return cmCancel;
  const std::vector<int64_t> a = g_answers.front();
  g_answers.pop_front();
  std::memcpy(record, a.data(), a.size() * 8);
  return cmOK;
}

class RangesUi : public test::StringsOwnerUi {
 protected:
  void SetUp() override {
    test::StringsOwnerUi::SetUp();
    g_script = &script;
    rangesdialogrunner = scriptedrun;
    inputboxrunner = answerbox;
    g_answers.clear();
    g_messages.clear();
  }
  void TearDown() override {
    rangesdialogrunner = ExecuteDialog;
    inputboxrunner = ExecuteDialog;
    test::StringsOwnerUi::TearDown();
  }
  DialogScript script;
  test::FakeFileDialogs files;
  test::ScratchDir dir;
};

using Pairs = std::vector<std::pair<int64_t, int64_t>>;
Pairs pairs(const sectranges& l) {
  Pairs out;
  for (const sectrange& r : l.items) out.emplace_back(r.start, r.end);
  return out;
}

TEST_F(RangesUi, EditLoadRemoveShiftAndOk) {
  const std::string path = dir.file("ranges.txt");
  std::ofstream(path) << "100 8\nlogsec=4\n10 2\n7\n";
  sectranges list;
  list.unit = 8;
  list.items = {{0, 8}};
  files.choices = {{test::u16(path)}, {test::u16(path)}, {test::u16(dir.file("gone.txt"))}};
  script
      .then([&](TDialog* d) {
        auto* r = static_cast<trangesdialog*>(d);
        EXPECT_EQ(r->viewer->Range(), 1);
        g_answers.push_back({3, 2});
        r->EditItem(true);  // start 3 and length 2 of 8 sectors each
        EXPECT_EQ(r->list->items.back().start, 24);
        EXPECT_EQ(r->list->items.back().end, 40);
        EXPECT_EQ(r->viewer->getlvalue(), 1);
        char16_t t[64];
        r->viewer->GetSZText(1, 1, t, 63);
        EXPECT_EQ(std::u16string(t), u"3");
        r->LoadRanges();
        r->LoadRanges();  // appended again
        EXPECT_EQ(r->list->count(), 8);
        r->LoadRanges();  // the file is gone: message, nothing changes
        EXPECT_EQ(r->list->count(), 8);
        ASSERT_FALSE(g_messages.empty());
        EXPECT_NE(g_messages.back().find(loadstrW(1654)), std::u16string::npos);
        EXPECT_TRUE(test::grab(d, "sector_ranges.png"));
      })
      .then([&](TDialog* d) {
        auto* r = static_cast<trangesdialog*>(d);
        r->viewer->FocusItem(-1, false);
        r->DelItem();  // no focus: the last goes
        EXPECT_EQ(r->list->count(), 7);
        g_answers.push_back({-5, -5});
        r->ShiftRanges();  // times the unit
        EXPECT_EQ(r->list->items[0].start, -40);
        AfxPostCommandToWnd(d, cmOK, 0);
      });
  ASSERT_TRUE(getsecranges(&owner, list));
  EXPECT_FALSE(script.timedout);
  EXPECT_EQ(list.unit, 8u);
  // The file's lines in units of 8, then of 4 after "logsec=4"; each moved down by 5 × 8.
  EXPECT_EQ(pairs(list), (Pairs{{-40, -32}, {-16, 0}, {760, 824}, {0, 8}, {-12, -8},
                                {760, 824}, {0, 8}}));
}

TEST_F(RangesUi, CancelKeepsTheList) {
  sectranges list;
  list.items = {{5, 6}};
  script.then([&](TDialog* d) {
    auto* r = static_cast<trangesdialog*>(d);
    r->DelItem();
    r->DelItem();  // empty: nothing happens
    EXPECT_EQ(r->list->count(), 0);
    AfxPostCommandToWnd(d, cmCancel, 0);
  });
  EXPECT_FALSE(getsecranges(&owner, list));
  EXPECT_EQ(pairs(list), (Pairs{{5, 6}}));
}

}  // namespace
}  // namespace vorn
