// The "FS Fragments" dialog: the category box rules and the three-click sort on their own, and
// the dialog on real widgets (offscreen) over hand-made statistics: title and buttons, boxes,
// marking by values against the view filter, the list's menu, a picture checked for clipped
// texts, and the rows, count and filter handed back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dlgtest_support.h"
#include "fsblk_support.h"
#include "scan/fsfragsdlg_ui.h"
#include "scantest_support.h"
#include "uwforms/cmenus.h"
#include "uwforms/inputs_box.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/tviews_ctrls.h"
#include "views_ui_fixture.h"

namespace vorn {
namespace {

using test::DialogScript;

int32_t clusterstate(TCluster* c) { return TClusterRules{c->flags}.ItemState(c->getlvalue(), 0); }

TEST(FsFragsRules, CategoryBoxes) {
  struct c {
    uint32_t marked, shown, bit;
    int32_t state;
    uint8_t markedonly;
    uint32_t wantmarked, wantshown, wantclear;
    bool wantreset;
    uint8_t wantonly;
  } const cases[] = {
      // Checking "Correct" checks "The best".
      {0, 0, kFcCorrect, 1, 0, kFcCorrect | kFcBest, kFcCorrect | kFcBest, 0, true, 0},
      // Unchecking "The best" unchecks "Correct" and clears both categories' marks.
      {0x22C, 0x22C, kFcBest, 0, 1, 0x24, 0x24, kFcBest | kFcCorrect, false, 1},
      // Unchecking with hidden unmarked rows: stays only when every shown category is marked.
      {0x4, 0x6, kFcUnknown, 0, 1, 0, 0x2, kFcUnknown, false, 0},
      {0x6, 0x6, kFcUnknown, 0, 1, 0x2, 0x2, kFcUnknown, false, 1},
      // Partial: a marked category stops being marked, a hidden one becomes shown.
      {0x22C, 0x22C, kFcBest, 2, 0, 0x24, 0x22C, kFcBest | kFcCorrect, false, 0},
      {0x4, 0x4, kFcCorrect, 2, 1, 0x4, 0x20C, 0, false, 0},
  };
  for (const c& k : cases) {
    fsblkfilter f;
    f.marked = k.marked;
    f.shown = k.shown;
    bool reset = false;
    uint32_t clear = 0;
    uint8_t only = k.markedonly;
    fsfrags_boxchanged(f, k.bit, k.state, reset, clear, only);
    EXPECT_EQ(f.marked, k.wantmarked) << k.bit << " " << k.state;
    EXPECT_EQ(f.shown, k.wantshown) << k.bit << " " << k.state;
    EXPECT_EQ(clear, k.wantclear) << k.bit << " " << k.state;
    EXPECT_EQ(reset, k.wantreset) << k.bit << " " << k.state;
    EXPECT_EQ(only, k.wantonly) << k.bit << " " << k.state;
  }
  fsblkfilter f;
  f.marked = kFcBest;
  f.shown = kFcBest | kFcUnknown;
  EXPECT_EQ(fsfrags_flagtostate(f, kFcBest), 1);
  EXPECT_EQ(fsfrags_flagtostate(f, kFcUnknown), 2);
  EXPECT_EQ(fsfrags_flagtostate(f, kFcSmall), 0);
}

TEST(FsFragsRules, ThirdClickRemovesTheSort) {
  fsblkfilter f;
  fsfrags_sortby(f, 4);
  EXPECT_EQ(f.sortcol, 4);
  EXPECT_EQ(f.descending, 0);
  fsfrags_sortby(f, 4);
  EXPECT_EQ(f.descending, 1);
  fsfrags_sortby(f, 4);
  EXPECT_EQ(f.sortcol, -1);
  fsfrags_sortby(f, 1);
  fsfrags_sortby(f, 5);
  EXPECT_EQ(f.sortcol, 5);
  EXPECT_EQ(f.descending, 0);
}

// The filter dialog answered with prepared values (none: Cancel).
#pragma pack(push, 1)
struct filterrec {
  int32_t minlen, maxlen;
  int64_t minsec, maxsec;
  int32_t lownum, highnum, cluster;
  uint32_t check;
};
#pragma pack(pop)
std::vector<filterrec> g_filters;
int32_t filterbox(TUIEventTarget*, TDialog*, void* record) {
  if (g_filters.empty()) return cmCancel;
  std::memcpy(record, &g_filters.front(), sizeof(filterrec));
  g_filters.erase(g_filters.begin());
  return cmOK;
}

class FsFragsUi : public test::StringsOwnerUi {
 protected:
  void SetUp() override {
    test::StringsOwnerUi::SetUp();
    inputboxrunner = filterbox;
    g_filters.clear();
    module = devscan_newmodule<test::stubmodule>(ctx, 1);
    // Fragments of lengths 8..12 with first numbers 96..104, two of them grouped, one short run.
    for (int32_t i = 0; i < 5; i++) f.block(int64_t(i + 1) << 20, 8 + i, 96 + 2 * i);
    f.shortrun(int64_t(9) << 20, 2);
    f.group({0, 1});
  }
  void TearDown() override {
    inputboxrunner = ExecuteDialog;
    test::StringsOwnerUi::TearDown();
  }
  int32_t run(fsblkarr& a, DialogScript& script) {
    if (!module->fsdialog) module->fsdialog.attach(std::make_unique<fsfragsdialog>(module));
    return script.run(module->fsdialog.get(),
                      [&](TDialog* d) { return ExecuteDialog(&owner, d, &a); });
  }
  test::ctxptr ctx;
  test::stubmodule* module = nullptr;
  test::fsstats f;
};

TEST_F(FsFragsUi, BoxesMarksMenuAndPicture) {
  fsblkarr a;
  fsblkrequest rq = test::request(f.s, -1, module);
  clustyps_getfsblks(a, rq, 0, nullptr, true, 0);
  ASSERT_EQ(a.rowcount(), 5);
  DialogScript script;
  script
      .then([&](TDialog* d) {
        auto* dlg = static_cast<fsfragsdialog*>(d);
        EXPECT_EQ(std::u16string(dlg->title), u"Test - FS Fragments");
        EXPECT_EQ(dlg->okbutton->caption, u"&Close");  // no title: Close
        EXPECT_EQ(dlg->status->text, u"5 (5)");
        EXPECT_EQ(clusterstate(dlg->boxes[3]), 1);  // "Unknown" marked
        EXPECT_EQ(clusterstate(dlg->boxes[0]), 0);
        for (const std::string& c : test::ClippedTexts(d)) ADD_FAILURE() << "clipped: " << c;
        test::SaveShot(d, "scan_fsfragments");
        // The menu: no "Load..." without a title, "Save..." only with a volume start.
        TMenuControl* m = dlg->viewer->BuildContextMenu();
        ASSERT_NE(m, nullptr);
        EXPECT_FALSE(EnableMenuItem(m, cmFsLoad, false));
        EXPECT_FALSE(EnableMenuItem(m, cmFsSave, false));
        EXPECT_TRUE(EnableMenuItem(m, cmFsMarkAll, true));
      })
      .then([&](TDialog* d) {
        auto* dlg = static_cast<fsfragsdialog*>(d);
        // A short run cannot be toggled; checking "Small" shows it with the default mark.
        dlg->boxes[6]->UIOnChangeIndex(0, 1);
      })
      .waitfor([&](TDialog* d) {
        auto* dlg = static_cast<fsfragsdialog*>(d);
        return dlg->viewer->arr.filter.marked & kFcSmall;
      })
      .then([&](TDialog* d) {
        auto* dlg = static_cast<fsfragsdialog*>(d);
        TClusTypsViewer* v = dlg->viewer;
        int32_t shortrow = -1;
        for (int32_t r = 0; r < v->arr.rowcount(); r++)
          if (fsblk_isshortrow(v->arr, r)) shortrow = r;
        ASSERT_GE(shortrow, 0);
        EXPECT_EQ(v->GetItemStateIndex(shortrow), 5);
        v->OnCheckItem(shortrow, 2);
        EXPECT_EQ(v->GetItemStateIndex(shortrow), 5);
        // Three clicks on a header: ascending, descending, none.
        v->OnColumnClick(5);
        EXPECT_EQ(v->arr.filter.sortcol, 5);
        v->OnColumnClick(5);
        EXPECT_EQ(v->arr.filter.descending, 1);
        v->OnColumnClick(5);
        EXPECT_EQ(v->arr.filter.sortcol, -1);
      })
      .then([&](TDialog* d) {
        auto* dlg = static_cast<fsfragsdialog*>(d);
        // Unmark all, then mark by values: maximum length 10 marks lengths 8 to 10.
        dlg->OnCommand(cmFsUnmarkAll, 0);
        EXPECT_EQ(dlg->status->text, u"1 (6)");  // the short run keeps its default mark
        g_filters.push_back({0, 10, 0, 0, 0, 0, 0, 0});
        dlg->OnCommand(cmFsMarkSpecified, 0);
        EXPECT_EQ(f.s.markedcount, 3);
        // Highest number 100 marks first numbers below 100 only (96, 98).
        dlg->OnCommand(cmFsUnmarkAll, 0);
        g_filters.push_back({0, 0, 0, 0, 0, 100, 0, 0});
        dlg->OnCommand(cmFsMarkSpecified, 0);
        EXPECT_EQ(f.s.markedcount, 2);
        // The view filter with the same highest number keeps the fragment starting at 100.
        g_filters.push_back({0, 0, 0, 0, 0, 100, 0, 1});
        dlg->OnCommand(cmFsFilter, 0);
        EXPECT_EQ(dlg->viewer->arr.rowcount(), 3);
        EXPECT_EQ(clusterstate(dlg->filterbox), 1);
      })
      .then([&](TDialog* d) { d->EndModal(cmOK); });
  EXPECT_EQ(run(a, script), cmOK);
  EXPECT_FALSE(script.timedout);
  EXPECT_TRUE(a.filter.marked & kFcSmall);
  EXPECT_EQ(a.filter.enabled, 1);
  EXPECT_EQ(a.rowcount(), 3);  // fragments through the filter (the short run has no number)
}

TEST_F(FsFragsUi, TitledArrayRunsAgain) {
  fsblkrequest rq = test::request(f.s, -1, module);
  rq.title = u"Volume 1";
  for (int round = 0; round < 2; round++) {
    fsblkarr a;
    clustyps_getfsblks(a, rq, 0, nullptr, true, 0);
    DialogScript script;
    script.then([&](TDialog* d) {
      auto* dlg = static_cast<fsfragsdialog*>(d);
      EXPECT_EQ(std::u16string(dlg->title), u"Test - Volume 1 - FS Fragments");
      EXPECT_EQ(dlg->okbutton->caption, u"&OK");
      TMenuControl* m = dlg->viewer->BuildContextMenu();
      EXPECT_TRUE(EnableMenuItem(m, cmFsLoad, false));
      // Checking "Correct" also checks "The best".
      dlg->boxes[1]->UIOnChangeIndex(0, 1);
    });
    script.waitfor([&](TDialog* d) {
      auto* dlg = static_cast<fsfragsdialog*>(d);
      return clusterstate(dlg->boxes[0]) == 1;
    });
    script.then([&](TDialog* d) { d->EndModal(cmCancel); });
    EXPECT_EQ(run(a, script), cmCancel) << round;
    EXPECT_FALSE(script.timedout);
    EXPECT_EQ(a.filter.marked & (kFcBest | kFcCorrect), kFcBest | kFcCorrect);
  }
}

// A module whose menu enables "Save..." and "Load..." and whose "Load..." asks the caller for
// its own fragments instead; its other commands change the marks.
class cmdmodule : public test::stubmodule {
 public:
  using stubmodule::stubmodule;
  intptr_t clustypdlg_oncommand(int32_t command, intptr_t, intptr_t) override {
    calls.push_back(command);
    if (command == cmFsModuleFirst) return kFsCmdEnableSave | kFsCmdEnableLoad;
    return command == cmFsLoad ? kFsCmdClose : kFsCmdChanged;
  }
  std::vector<int32_t> calls;
};

TEST_F(FsFragsUi, ModuleCommandsEnableTheFileItemsAndCloseForTheModulesFragments) {
  test::ctxptr ctx2;
  auto* m = devscan_newmodule<cmdmodule>(ctx2, 1);
  ASSERT_NE(m, nullptr);
  fsblkrequest rq = test::request(f.s, -1, m);
  rq.title = u"Volume 1";
  fsblkarr a;
  clustyps_getfsblks(a, rq, 0, nullptr, true, 0);
  m->fsdialog.attach(std::make_unique<fsfragsdialog>(m));
  DialogScript script;
  script.then([&](TDialog* d) {
    auto* dlg = static_cast<fsfragsdialog*>(d);
    TMenuControl* menu = dlg->viewer->BuildContextMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(EnableMenuItem(menu, cmFsLoad, true)) << "enabled by the module";
    dlg->OnCommand(1135, 0);
    dlg->OnCommand(cmFsLoad, 0);
  });
  EXPECT_EQ(script.run(m->fsdialog.get(), [&](TDialog* d) { return ExecuteDialog(&owner, d, &a); }),
            cmFsLoad);
  EXPECT_FALSE(script.timedout);
  EXPECT_EQ(m->calls, (std::vector<int32_t>{cmFsModuleFirst, 1135, cmFsLoad}));
}

}  // namespace
}  // namespace vorn
