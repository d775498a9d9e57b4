// The recovery and file-search parameters dialog on real widgets (offscreen): what it proposes,
// the checks that keep it open, the search actions and marked only, and pictures of its pages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../uwforms/ui_fixture.h"
#include "../uwforms/ui_textfit.h"
#include "foundation/windos32.h"
#include "uwforms/inputs.h"
#include "uwforms/inputs_box.h"
#include "uwforms/tcomview.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/tviews_ctrls.h"
#include "uwforms/tviews_draw.h"
#include "uwforms/twindows_queue.h"
#include "uwforms/vorndata_images.h"
#include "voltest_support.h"
#include "volserv_support.h"
#include "volumes/rcvparamsdlg_ui.h"
#include "volumes/tfilepanelmodel.h"

namespace vorn {
namespace {

// The message boxes: their text and the page the dialog showed when the box came up.
struct Boxes {
  static inline std::vector<std::u16string> texts;
  static inline std::vector<int32_t> pages;
  static inline TRecoveryParamsDlg* dialog = nullptr;
  static int32_t run(TUIEventTarget*, TDialog* d, void*) {
    for (int32_t i = 0; i < d->ViewCount(); ++i)
      if (auto* t = dynamic_cast<TStaticCtrl*>(d->View(i))) {
        texts.push_back(t->text);
        break;
      }
    pages.push_back(dialog && dialog->tabs ? dialog->tabs->GetCurSel() : -1);
    return cmOK;
  }
};

class RcvDlgUi : public ::testing::Test {
 protected:
  void SetUp() override {
    AfxSetImListFunc(LoadImageList, 501, 640, 640);
    inputboxrunner = Boxes::run;
    Boxes::texts.clear();
    Boxes::pages.clear();
    dev = test::memdevice(std::vector<uint8_t>(1 << 20), 512);
    ASSERT_TRUE(dev);
    m = std::make_unique<test::FakeServ>(dev.get());
    m->InsRoots(false);
    docs = m->dir(100, kDirRoot, u"Documents");
    m->sized(docs, u"report.pdf", 1000);
    m->sized(docs, u"old.txt", 10, 0, kEntRemoved);
    p.manager = m.get();
    p.sourceavail = 1;
    p.alldirs = p.unmarkexcluded = 1;
  }
  void TearDown() override {
    inputboxrunner = ExecuteDialog;
    Boxes::dialog = nullptr;
  }
  // A picture of the dialog; every text shown fits its place.
  void grab(TRecoveryParamsDlg& d, const char* name) {
    test::pumpFor(50);
    const std::string path = test::outputDir() + "/" + name;
    EXPECT_TRUE(UIGrabToPng(&d, std::u16string(path.begin(), path.end())));
    for (const std::string& c : test::ClippedTexts(&d)) ADD_FAILURE() << name << ": " << c;
  }
  static uint32_t value(TCluster* c) { return c->getlvalue(); }
  static void click(TRecoveryParamsDlg& d, TCluster* c, uint32_t v) {
    c->setlvalue(v);
    d.OnCommand(cmItemChanged, reinterpret_cast<intptr_t>(c));
  }

  test::DevicePtr dev;
  test::RecordingHost host;
  test::FakeScan scan;
  std::unique_ptr<test::FakeServ> m;
  int32_t docs = -1;
  rcvparams p;
  TUIObjectCtrl owner;
};

TEST_F(RcvDlgUi, RecoveryProposesThisYearAndChecksTheBlockSize) {
  uint16_t year, month, day;
  GetDate(year, month, day);
  char16_t dest[kMaskBufMax + 1] = u"/srv/restore";
  rcvdlgparams d;
  rcvparams_to_dlgparams(p, dest, d);
  TRecoveryParamsDlg dlg(TextArg(u"Recover"), true);
  Boxes::dialog = &dlg;
  ASSERT_TRUE(dlg.CreateModal(&owner, &d, false));
  ASSERT_TRUE(test::pumpUntil([&] { return dlg.UIVisible(); }, 2000));
  EXPECT_EQ(dlg.params, &p);
  EXPECT_EQ(dlg.hintset.count, 5);  // popup hints are on by default
  EXPECT_EQ(p.startready, 1);  // the root resolved as the start
  EXPECT_EQ(dlg.sourcename->ShownText(), u"$Volume");  // the root's name
  EXPECT_EQ(dlg.destination->ShownText(), u"/srv/restore");
  std::u16string want = u"0000-01-01";
  for (int i = 3; i >= 0; i--, year /= 10) want[size_t(i)] = char16_t(u'0' + year % 10);
  EXPECT_EQ(dlg.ranges[1].from->ShownText(), want);
  EXPECT_EQ(dlg.ranges[1].to->ShownText().size(), 10u);
  // The filters are off: their inputs are disabled (and hidden).
  EXPECT_FALSE(dlg.ranges[0].from->ViewEnabled());
  grab(dlg, "rcvparams_source.png");
  for (int32_t page : {1, 2}) {
    dlg.tabs->SelectPage(page);
    dlg.OnCommand(cmPageSelected, 0);
    EXPECT_FALSE(dlg.okbutton->ViewEnabled());  // OK only on the first page
    grab(dlg, page == 1 ? "rcvparams_filters.png" : "rcvparams_options.png");
  }
  dlg.tabs->SelectPage(0);
  dlg.OnCommand(cmPageSelected, 0);
  EXPECT_TRUE(dlg.okbutton->ViewEnabled());

  // Splitting without a valid block size: the Options page first, then "Invalid input.".
  click(dlg, dlg.splitbox, 1);
  EXPECT_TRUE(dlg.blocksize->ViewEnabled());
  dlg.EndModal(cmOK);
  EXPECT_TRUE(dlg.GetModalStateFlag());  // still open
  ASSERT_EQ(Boxes::texts.size(), 1u);
  EXPECT_EQ(Boxes::texts[0], u"Invalid input.");
  EXPECT_EQ(Boxes::pages[0], kRcvPageOptions);

  // Reversed sizes: the Filters page.
  dlg.tabs->SelectPage(0);
  dlg.blocksize->SetUIText(u"65536", false);
  click(dlg, dlg.ranges[0].box, 1);
  dlg.ranges[0].from->SetUIText(u"100", false);
  dlg.ranges[0].to->SetUIText(u"5", false);
  dlg.EndModal(cmOK);
  EXPECT_TRUE(dlg.GetModalStateFlag());
  ASSERT_EQ(Boxes::pages.size(), 2u);
  EXPECT_EQ(Boxes::pages[1], kRcvPageFilters);

  // An empty upper bound accepts the lower one; OK closes and writes the record.
  dlg.ranges[0].to->SetUIText(u"0", false);
  dlg.EndModal(cmOK);
  EXPECT_FALSE(dlg.GetModalStateFlag());
  EXPECT_EQ(d.blocksize, 65536);
  EXPECT_EQ(d.filters.sizefrom, 100);
  rcvdlgparams_to_params(d, p, false);
  EXPECT_EQ(p.splitsize, 65536);
  EXPECT_EQ(p.sizeon, 1);
  dlg.DestroyModal();
}

TEST_F(RcvDlgUi, SearchActionsAndMarkedOnly) {
  m->MarkFileByFId({docs, 0}, kMarkSet);
  rcvparams& s = m->panelparams;
  s.manager = m.get();
  fsrcdlgparams d;
  fsrcparams_to_dlgparams(s, d.first, &d.action, d.filters);
  d.record = &s;
  d.action = kActionMark;
  TRecoveryParamsDlg dlg(TextArg(u"Search for Files"), false);
  Boxes::dialog = &dlg;
  ASSERT_TRUE(dlg.CreateModal(&owner, &d, false));
  ASSERT_TRUE(test::pumpUntil([&] { return dlg.UIVisible(); }, 2000));
  EXPECT_TRUE(dlg.markedbox->ViewEnabled());  // the volume holds marks
  grab(dlg, "fsearch_choose.png");
  dlg.tabs->SelectPage(1);
  grab(dlg, "fsearch_additional.png");
  dlg.tabs->SelectPage(0);

  // Marked only switched on while "Mark" is chosen turns the action into "Unmark".
  click(dlg, dlg.markedbox, 1);
  EXPECT_EQ(value(dlg.actiongroup), kActionUnmark);
  EXPECT_TRUE(s.rmask & kRmMarkedOnly);
  // Choosing "Mark" clears marked only.
  click(dlg, dlg.actiongroup, kActionMark);
  EXPECT_EQ(value(dlg.markedbox), 0u);
  EXPECT_FALSE(dlg.dirbox->ViewEnabled());  // directory names only when listing
  click(dlg, dlg.actiongroup, kActionList);
  EXPECT_TRUE(dlg.dirbox->ViewEnabled());
  dlg.EndModal(cmCancel);
  dlg.DestroyModal();
}

TEST_F(RcvDlgUi, AFileStartDisablesTheFilters) {
  tfilepanelmodel panel(m.get(), kPanelList);
  panel.curdir = docs;
  panel.updatelist(FId{0, -1});
  panel.OpenListOnFile(FId{docs, 0});
  p.srcpanel = p.listpanel = &panel;
  p.source = kSrcFocused;
  p.sourceavail = 0x7;
  char16_t dest[kMaskBufMax + 1] = u"";
  rcvdlgparams d;
  rcvparams_to_dlgparams(p, dest, d);
  TRecoveryParamsDlg dlg(TextArg(u"Recover"), true);
  ASSERT_TRUE(dlg.CreateModal(&owner, &d, false));
  EXPECT_EQ(p.startfid, (FId{docs, 0}));
  EXPECT_FALSE(dlg.namebox->ViewEnabled());
  for (auto& r : dlg.ranges) EXPECT_FALSE(r.box->ViewEnabled());
  EXPECT_FALSE(dlg.markedbox->ViewEnabled());  // no marks in the volume
  EXPECT_EQ(dlg.sourcename->ShownText(), u"report.pdf");
  dlg.EndModal(cmCancel);
  dlg.DestroyModal();
}

}  // namespace
}  // namespace vorn
