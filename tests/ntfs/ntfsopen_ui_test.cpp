// The NTFS volume parameters dialog without a screen: the box is run by a fake that acts as
// the user on its fields, and the block is checked after OK and after Cancel.
#include <gtest/gtest.h>

#include <functional>

#include "../uwforms/uwforms_fixture.h"
#include "foundation/dlgstr.h"
#include "ntfs/ntfsopen_ui.h"
#include "uwforms/inputs.h"
#include "uwforms/inputs_box.h"

namespace vorn {
namespace {

class NtfsParamsDialog : public test::UIThreadTest {
 protected:
  static inline std::function<int32_t(TInputBoxDlg*)> script;

  static int32_t Fake(TUIEventTarget*, TDialog* d, void* record) {
    auto* box = static_cast<TInputBoxDlg*>(d);
    box->record = record;
    box->SetModalStateFlag(true);
    if (record) box->SetData(record);
    TQueueEvent init;
    init.kind = evCommand;
    init.target = box;
    init.id = cmDialogInit;
    box->HandleEvent(init);
    const int32_t r = script(box);
    if (box->GetModalStateFlag()) box->EndModal(r);
    return box->result;
  }
  void SetUp() override {
    UIThreadTest::SetUp();
    inputboxrunner = Fake;
  }
  void TearDown() override {
    inputboxrunner = ExecuteDialog;
    script = nullptr;
    UIThreadTest::TearDown();
  }
  static std::u16string shown(TInputBoxDlg* box, int field) {
    return static_cast<TInputInt*>(box->fields[field].view)->ShownText();
  }
};

TEST_F(NtfsParamsDialog, StartOffsetInSectorsOrBytesAndTheMftFile) {
  initparams p;
  p.sectorsize = 512;
  p.clustersize = 4096;
  p.mftrecsize = 1024;
  p.indxrecsize = 4096;
  p.mftcluster = 4;
  p.mirrcluster = 6143;
  p.totalsectors = 98304;
  p.volstart = 4096;
  std::u16string start;
  int32_t unit = -1;
  script = [&](TInputBoxDlg* box) {
    start = shown(box, 8);
    unit = static_cast<TComboBoxCtrl*>(box->fields[9].view)->GetCurSel();
    EXPECT_EQ(shown(box, 0), u"512");
    EXPECT_EQ(shown(box, 5), u"6143");
    // The user gives a start of 4,100 bytes and an MFT file.
    static_cast<TInputInt*>(box->fields[8].view)->SetUIText(u"4100", false);
    static_cast<TComboBoxCtrl*>(box->fields[9].view)->SetCurSel(1);
    box->fields[6].view->SetUIText(u"/tmp/mft.bin", false);
    return cmOK;
  };
  ASSERT_TRUE(ntfs_initparams_dlg(nullptr, p, 512));
  EXPECT_EQ(start, u"8") << "4,096 bytes on a 512-byte device: 8 sectors";
  EXPECT_EQ(unit, 0);
  EXPECT_EQ(p.volstart, 4100);
  EXPECT_EQ(std::u16string(p.mftpath), u"/tmp/mft.bin");
  EXPECT_EQ(p.mftsource, kMftSourceNone);

  // Shown in bytes now; cancelled, the block stays.
  const initparams before = p;
  script = [&](TInputBoxDlg* box) {
    start = shown(box, 8);
    unit = static_cast<TComboBoxCtrl*>(box->fields[9].view)->GetCurSel();
    static_cast<TInputInt*>(box->fields[0].view)->SetUIText(u"4096", false);
    return cmCancel;
  };
  EXPECT_FALSE(ntfs_initparams_dlg(nullptr, p, 512));
  EXPECT_EQ(start, u"4100");
  EXPECT_EQ(unit, 1);
  EXPECT_EQ(p, before);
}

}  // namespace
}  // namespace vorn
