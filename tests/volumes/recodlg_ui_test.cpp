// The recovery dialog on real widgets (offscreen): the source label, the "Size" button's
// calculation and caption, the skip of the destination check and its revocation, closing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../uwforms/ui_fixture.h"
#include "clustermap_support.h"
#include "foundation/dlgstr.h"
#include "foundation/sysfunc_format.h"
#include "uwforms/inputs.h"
#include "uwforms/inputs_box.h"
#include "uwforms/tviews_ctrls.h"
#include "uwforms/twindows_queue.h"
#include "uwforms/vorndata_images.h"
#include "voltest_support.h"
#include "volumes/recodlg_ui.h"
#include "volumes/recoui.h"
#include "volumes/tvoldrman.h"

namespace vorn {
namespace {

// Message boxes are answered Yes and counted.
struct YesBoxes {
  static inline int asked = 0;
  static int32_t run(TUIEventTarget*, TDialog*, void*) {
    asked++;
    return 6;
  }
};

class NoSummary : public recoui {
 public:
  NoSummary() { previous = recoui_install(this); }
  ~NoSummary() override { recoui_install(previous); }
  void summarybox(TWindow*, int32_t, const std::vector<recosummaryline>&) override { shown++; }
  recoui* previous = nullptr;
  int shown = 0;
};

class RecoveryDlgUi : public ::testing::Test {
 protected:
  void SetUp() override {
    AfxSetImListFunc(LoadImageList, 501, 640, 640);
    inputboxrunner = YesBoxes::run;
    YesBoxes::asked = 0;
    dev = test::memdevice(std::vector<uint8_t>(1 << 20), 512);
    ASSERT_TRUE(dev);
    m = std::make_unique<test::FakeItems<TVolDRManager>>(dev.get());
    m->InsRoots(false);
    m->dir(100, kDirRoot, u"Docs");
    p.manager = m.get();
    p.sourceavail = 1;
    p.alldirs = p.withsubdirs = 1;
    ctx.params = &p;
    ctx.manager = m.get();
    ctx.findfirst = _FindFileFindFirstFile;
    ctx.events = &recoglobal().events;
    recoctx_resetpaths(ctx);
  }
  void TearDown() override { inputboxrunner = ExecuteDialog; }
  static std::u16string caption(TView* v) {
    auto* b = dynamic_cast<TButtonCtrl*>(v);
    return b ? b->caption : u"(no button)";
  }

  test::DevicePtr dev;
  std::unique_ptr<test::FakeItems<TVolDRManager>> m;
  rcvparams p;
  recoctx ctx;
  NoSummary ui;
  TUIObjectCtrl owner;
};

TEST_F(RecoveryDlgUi, SizeSkipCheckAndClosing) {
  char16_t dest[kMaskBufMax + 1] = u"/srv/restore";
  rcvdlgparams d;
  rcvparams_to_dlgparams(p, dest, d);
  TRecoveryParamsDlgEx dlg(&ctx);
  ASSERT_TRUE(dlg.CreateModal(&owner, &d, false));
  ASSERT_TRUE(test::pumpUntil([&] { return dlg.UIVisible(); }, 2000));
  EXPECT_EQ(p.startready, 1);
  EXPECT_EQ(caption(dlg.sizebutton), DlgTextW(TextArg::id(1716)));  // "Size"
  auto* label = dynamic_cast<TStaticCtrl*>(dlg.sourcelabel);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text, DlgTextW(TextArg::id(1728)));  // "All from"

  // "Size": the totals are known and become the caption.
  dlg.OnCommand(kCmdRcvSize, 0);
  EXPECT_EQ(ui.shown, 1);
  EXPECT_EQ(ctx.totals.known, 1);
  EXPECT_EQ(ctx.totals.dirs, 1);
  EXPECT_EQ(ctx.params, &p);
  char16_t want[32];
  const FmtArgs a = FmtArgs().I(int64_t(0));
  FormatStrW(want, u"%IV", &a, 31);
  want[8] = 0;
  EXPECT_EQ(caption(dlg.sizebutton), want);
  // A change of the source or a filter makes it "Size" again.
  dlg.OnSourceChanged();
  EXPECT_EQ(ctx.totals.known, 0);
  EXPECT_EQ(caption(dlg.sizebutton), DlgTextW(TextArg::id(1716)));

  // The accelerator asks once and skips the next check; typing in the destination revokes it.
  dlg.OnCommand(kCmdRcvSkipCheck, 0);
  EXPECT_EQ(YesBoxes::asked, 1);
  EXPECT_EQ(p.skipdestcheck, 1);
  dlg.OnCommand(kCmdRcvSkipCheck, 0);
  EXPECT_EQ(YesBoxes::asked, 1);  // already skipped: not asked again
  dlg.OnCommand(cmTextChanged, reinterpret_cast<intptr_t>(dlg.destination));
  EXPECT_EQ(p.skipdestcheck, 0);

  // Cancel closes even when the start is not ready.
  p.startready = 0;
  dlg.EndModal(cmOK);
  EXPECT_TRUE(dlg.GetModalStateFlag());
  dlg.EndModal(cmCancel);
  EXPECT_FALSE(dlg.GetModalStateFlag());
  dlg.DestroyModal();
}

}  // namespace
}  // namespace vorn
