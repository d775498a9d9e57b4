// The reconstruction request dialog without a screen: a fake acts as the user on its fields;
// the request and the parameters are checked after OK, a choice that closes the box, and Cancel.
#include <gtest/gtest.h>

#include <functional>

#include "../uwforms/uwforms_fixture.h"
#include "ntfs/ntfsmkreq_ui.h"
#include "uwforms/inputs_box.h"
#include "uwforms/tviews_ctrls.h"

namespace vorn {
namespace {

// Each test stores its user actions in script and calls ask, which opens the real dialog code.
// Since inputboxrunner points to Fake, the box gets its data and start commands, then the script,
// and its result comes back through MFTRequestEx. The members t and r outlive a single ask, so a
// second ask in the same test starts from what the first one left.
class NtfsRequestDialog : public test::UIThreadTest {
 protected:
  // Static because Fake is a plain function without access to the fixture object.
  static inline std::function<int32_t(TInputBoxDlg*)> script;

  static int32_t Fake(TUIEventTarget*, TDialog* d, void* record) {
    auto* box = static_cast<TInputBoxDlg*>(d);
    box->record = record;
    box->SetModalStateFlag(true);
    if (record) box->SetData(record);
    // The box is filled before these commands and the script runs after both, so a script sees a
    // fully set up dialog.
    for (int32_t id : {int32_t(cmDialogInit), int32_t(cmDialogShown)}) {
      TQueueEvent ev;
      ev.kind = evCommand;
      ev.target = box;
      ev.id = id;
      box->HandleEvent(ev);
    }
    const int32_t r = script(box);
    // A command sent by the script may already have ended the box. Its result then stands and the
    // script's return value is dropped.
    if (box->GetModalStateFlag()) box->EndModal(r);
    return box->result;
  }
  static void command(TInputBoxDlg* box, int32_t id, intptr_t info = 0) {
    TQueueEvent ev;
    ev.kind = evCommand;
    ev.target = box;
    ev.id = id;
    ev.info = info;
    box->HandleEvent(ev);
  }
  // The user picks an item of an option group.
  static void pick(TInputBoxDlg* box, TCluster* c, uint32_t value) {
    // The value is set before the command goes out, so a handler reading the group finds the new
    // choice.
    c->setlvalue(value);
    command(box, cmItemChanged, reinterpret_cast<intptr_t>(c));
  }
  static TCluster* group(TInputBoxDlg* box, int field) {
    return dynamic_cast<TCluster*>(box->fields[field].view);
  }
  void SetUp() override {
    UIThreadTest::SetUp();
    inputboxrunner = Fake;
    t.params.fsblocksavail = 1;
    r.t = &t;
    r.choices |= kReqHasMft | kReqFoundBlocks;
    r.choice = kReqDefault;
    r.checkboxes = ntfs_mkreq_checkboxes(t.params);
  }
  void TearDown() override {
    inputboxrunner = ExecuteDialog;
    // The scripts capture test locals by reference and must not outlive the test.
    script = nullptr;
    UIThreadTest::TearDown();
  }
  int32_t ask(bool& accepted) {
    uint16_t texts[kReqChoices];
    std::copy(std::begin(kStrReqChoice), std::end(kStrReqChoice), texts);
    ntfsmkrequi ui;
    return ui.MFTRequestEx(nullptr, kCmReconstructRequest, kStrReqTitle, 0x40, texts, kReqChoices,
                           r, accepted);
  }
  ntfs_mktree t;
  ntfs_mkrequest r;
  // Fields of the box: choices, less, more, selection mode, MFT numbers, check boxes.
  static constexpr int kChoices = 1, kSelMode = 5, kBoxes = 8;
};

TEST_F(NtfsRequestDialog, MoreResultsThenOkWritesTheCustomValues) {
  script = [&](TInputBoxDlg* box) {
    TCluster* choices = group(box, kChoices);
    EXPECT_EQ(choices->getlvalue(), uint32_t(kReqDefault));
    // Bit n enables choice n: 0x1E leaves choices 1 to 4 enabled and only bit 0 off.
    EXPECT_EQ(choices->enablemask & 0x1F, 0x1Eu) << "no continue without a break";
    command(box, 1126);  // "More results per reconstruction"
    EXPECT_EQ(r.classes, 0x23Cu) << "the default classes 0x22C and then 0x10";
    EXPECT_EQ(choices->getlvalue(), uint32_t(kReqCustom));
    auto* modes = dynamic_cast<TComboBoxCtrl*>(box->fields[kSelMode].view);
    EXPECT_EQ(modes->GetCurSel(), 2) << "mode 2 (all records) shows \"include deleted\"";
    modes->SetCurSel(1);  // "deleted only"
    // This replaces the whole mask. kCbIndx is left out, yet doindx is expected as 1 below because
    // kCbAllIndx implies it.
    group(box, kBoxes)->setlvalue(kCbNoMerge | kCbAllIndx | kCbTechRecs);
    return cmOK;
  };
  bool accepted = false;
  EXPECT_EQ(ask(accepted), kReqCustom);
  EXPECT_TRUE(accepted);
  EXPECT_EQ(t.params.selmode, kSelNotInUse);
  EXPECT_EQ(t.params.allindx, 1);
  EXPECT_EQ(t.params.doindx, 1);
  EXPECT_EQ(t.params.techrecs, 1);
  EXPECT_EQ(t.params.shifted, 0);
}

TEST_F(NtfsRequestDialog, PickingTheFullScanClosesAndCancelKeepsTheParameters) {
  script = [&](TInputBoxDlg* box) {
    pick(box, group(box, kChoices), kReqFullScan);
    return cmCancel;  // not reached when the pick closed the box
  };
  // Starts as true so that the check below proves the dialog cleared it.
  bool accepted = true;
  EXPECT_EQ(ask(accepted), kReqFullScan);
  EXPECT_FALSE(accepted);

  const ntfs_volscanparams before = t.params;
  script = [&](TInputBoxDlg* box) {
    // Item 0 is kSelInUse, not the initial "include deleted", so a value written despite Cancel
    // would show.
    dynamic_cast<TComboBoxCtrl*>(box->fields[kSelMode].view)->SetCurSel(0);
    return cmCancel;
  };
  EXPECT_EQ(ask(accepted), -1);
  EXPECT_EQ(t.params.selmode, before.selmode);
}

}  // namespace
}  // namespace vorn
