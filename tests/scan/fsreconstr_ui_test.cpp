// The reconstruction dialog's custom mode on real widgets (offscreen): the check-up bar with its
// three stops, "++" up to all checks, and the full-scan option closing the dialog at once.
#include <gtest/gtest.h>

#include <functional>

#include "dlgtest_support.h"
#include "ui_fixture.h"
#include "scan/fsreconstr.h"
#include "scan/fsreconstr_ui.h"
#include "uwforms/inputs_box.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/tviews_ctrls.h"
#include "uwforms/tviews_draw.h"
#include "views_ui_fixture.h"
#include "volumes/volserv_ui.h"

namespace vorn {
namespace {

// The box is shown without a modal loop (its own event handler stays), looked at, and ended.
std::function<void(TDialog*)> g_look;
int32_t looked(TUIEventTarget* owner, TDialog* d, void* record) {
  return test::ShowAndLook(owner, d, record, g_look, cmOK);
}

class ReconstrBarUi : public test::StringsOwnerUi {
 protected:
  void SetUp() override {
    test::StringsOwnerUi::SetUp();
    inputboxrunner = looked;
    volman_setreconstrbar(fs_reconstr_request_handler);
  }
  void TearDown() override {
    volman_setreconstrbar(nullptr);
    inputboxrunner = ExecuteDialog;
    test::StringsOwnerUi::TearDown();
  }
  // Custom mode over all five choices with the default checks.
  reconstrdlgrec custom() {
    reconstrdlgrec r;
    r.choices = 5;
    r.scantext = 2180;
    r.enablemask = 0x1E;
    r.choice = kReconCustom;
    r.bar = r.checksenabled = 1;
    r.checks = kChecksDefault;
    return r;
  }
  tvolservui ui;
};

// A press of "--" or "++" as the dialog's queue hands it over (the box runs without its loop).
void press(TDialog* d, const reconstrdlgrec& rec, int k) {
  TQueueEvent ev;
  ev.kind = evCommand;
  ev.target = d;
  ev.id = k == 1 ? kCmdChecksDown : kCmdChecksUp;
  ev.info = reinterpret_cast<intptr_t>(rec.barviews[k]);
  d->HandleEvent(ev);
}

// The stops of the bar: heights of its three bands up to each percentage.
std::vector<int32_t> bands(const reconstrdlgrec& r) {
  auto* bar = static_cast<TGradientFill*>(r.barviews[0]);
  std::vector<int32_t> v;
  for (int32_t i = 0; bar && i < bar->bandcount; i++) v.push_back(bar->bands[i].percent);
  return v;
}

TEST_F(ReconstrBarUi, BarStepsAndFullScan) {
  reconstrdlgrec rec = custom();
  g_look = [&](TDialog* d) {
    ASSERT_NE(rec.barviews[0], nullptr);
    // 0x22C of 92 with the half scale (the pure option is offered): 88, 61, 78.
    EXPECT_EQ(bands(rec), (std::vector<int32_t>{61, 17, 10}));
    for (const std::string& c : test::ClippedTexts(d)) ADD_FAILURE() << "clipped: " << c;
    test::SaveShot(d, "scan_reconstr_custom");
    press(d, rec, 2);
    EXPECT_EQ(rec.checks, kChecksAll);
    EXPECT_FALSE(static_cast<TView*>(rec.barviews[2])->enabled);  // "++" off
    EXPECT_TRUE(static_cast<TView*>(rec.barviews[1])->enabled);
    EXPECT_EQ(bands(rec), (std::vector<int32_t>{61, 17, 22}));  // first 100
    // The full-scan option closes the dialog at once with OK.
    auto* box = static_cast<TInputBoxDlg*>(d);
    auto* group = dynamic_cast<TCluster*>(box->fields[rec.groupfield].view);
    ASSERT_NE(group, nullptr);
    group->UIOnChangeIndex(kReconFullScan, 1);
    EXPECT_TRUE(test::pumpUntil([&] { return d->result == cmOK; }, 5000));
  };
  EXPECT_EQ(ui.reconstrdlg(&owner, rec), kDlgOk);
  EXPECT_EQ(rec.choice, kReconFullScan);
  EXPECT_EQ(rec.checks, kChecksAll);
  EXPECT_TRUE(rec.checkschanged);
}

TEST_F(ReconstrBarUi, StepDownToThePureOption) {
  reconstrdlgrec rec = custom();
  rec.checks = 0x200;
  g_look = [&](TDialog* d) {
    press(d, rec, 1);
    EXPECT_EQ(rec.checks, 0u);
    auto* box = static_cast<TInputBoxDlg*>(d);
    auto* group = dynamic_cast<TCluster*>(box->fields[rec.groupfield].view);
    EXPECT_EQ(int32_t(group->getlvalue()), kReconPure);
    EXPECT_FALSE(static_cast<TView*>(rec.barviews[1])->enabled);  // "--" off
  };
  EXPECT_EQ(ui.reconstrdlg(&owner, rec), kDlgOk);
  EXPECT_EQ(rec.choice, kReconPure);
  EXPECT_EQ(rec.enablemask & (1u << kReconCustom), 0u);
}

}  // namespace
}  // namespace vorn
