// The HFS+ dialogs and the "Partitions" dialog of an xorriso image on real widgets (offscreen):
// the open-volume box with its 43 fields, the Apple map with its HFS+ partition titled "HFS+"
// and labelled, each pictured and checked for clipped text.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "foundation/dlgstr.h"
#include "foundation/srcstr.h"
#include "hfs_support.h"
#include "partitions/partview_ui.h"
#include "ui_fixture.h"
#include "ui_textfit.h"
#include "unixfs/hfsdrv_ui.h"
#include "uwforms/inputs_box.h"
#include "uwforms/tdialogs.h"
#include "uwforms/twindows_calls.h"
#include "uwforms/twindows_queue.h"
#include "uwforms/vorndata_images.h"
#include "hfsheader.h"

namespace vorn {
namespace {

// Runs modal dialogs unattended by swapping the global runners, inputboxrunner and
// partdialogrunner, for functions that show the dialog, inspect it and close it. The box's runner
// leaves its findings in the two globals here, which the test checks after the dialog is gone; the
// partitions runner calls back into the test through Script::act. Each test loads the strings
// first, and puts ExecuteDialog back afterwards because the runners outlive it.
std::vector<std::string> g_clipped;
int g_fields = 0;

// The built-in string table, for the titles and buttons.
void strings() {
  srcstr_initialize();
  dlgsetloadstr(loadstrex);
}

int32_t LookingRunner(TUIEventTarget* owner, TDialog* dialog, void* record) {
  // A dialog of another type yields 0 fields, so the caller's count check fails.
  auto* box = dynamic_cast<TInputBoxDlg*>(dialog);
  g_fields = box ? box->fieldcount : 0;
  return test::ShowAndLook(
      owner, dialog, record,
      [](TDialog* d) {
        g_clipped = test::ClippedTexts(d);
        EXPECT_TRUE(test::SaveShot(d, "hfs_open_volume"));
      },
      cmCancel);
}

TEST(HfsUi, OpenVolumeBoxShowsItsFieldsWhole) {
  strings();
  inputboxrunner = LookingRunner;
  hfs_initparams p;
  // Large values make the fields' texts long: 0x123456789 shows ten digits in decimal
  // (4886718345), and the start 1 << 40 thirteen.
  std::vector<uint8_t> h = test::hfsheader(4096, 0xFFFFFFFF);
  bytes::putbe64(h, 272, 0x123456789);
  bytes::putbe32(h, 272 + 12, 0xFFFFFFFF);
  hfs_setinitparams(h, kLeOk, int64_t(1) << 40, 0, kTestGood, kTestNone, p);
  const hfs_initparams before = p;
  TUIObjectCtrl owner;
  EXPECT_FALSE(hfs_openparams_dlg(&owner, p)) << "closed with Cancel";
  inputboxrunner = ExecuteDialog;
  EXPECT_EQ(g_fields, 43);
  EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0) << "Cancel leaves the record";
  for (const std::string& c : g_clipped) ADD_FAILURE() << c;
}

// The dialog's run: shown without a loop of its own, the act, then closed.
struct Script {
  static inline std::function<void(TPartitionsDlg&)> act;
  static int32_t run(TUIEventTarget* owner, TDialog* d, void* record) {
    auto& dlg = static_cast<TPartitionsDlg&>(*d);
    dlg.result = 0;
    if (!dlg.CreateModal(owner, record, false)) return -1;
    test::pumpUntil([&] { return dlg.UIVisible(); }, 2000);
    test::pumpFor(20);
    // Cleared before the command runs, so that a new pending command set by its handler would not
    // be wiped.
    if (const int32_t c = dlg.pendingstart) {
      dlg.pendingstart = 0;
      dlg.OnCommand(c, 0);
    }
    if (act) act(dlg);
    test::pumpFor(20);
    const int32_t r = dlg.result;
    dlg.DestroyModal();
    return r;
  }
};

TEST(HfsUi, PartitionsDialogShowsTheApplePartition) {
  HFS_IMAGES_OR_SKIP(dir);
  strings();
  auto saved = fsdrivers;
  thfsdrv drv;
  fsdrivers[kFsHfs - 1] = &drv;
  AfxSetImListFunc(LoadImageList, 501, 640, 640);
  auto dev = test::imagefiledevice(dir + "/hfs-2k.img");
  ASSERT_TRUE(dev);
  partdialogrunner = Script::run;
  bool seen = false;
  // Captures the local seen by reference, so act is emptied before the test ends.
  Script::act = [&](TPartitionsDlg& d) {
    const auto& rows = d.holder->pinfo.viewrows;
    for (size_t i = 0; i < rows.size(); i++) {
      const part_item& p = d.holder->pinfo.items[size_t(rows[i].item)];
      // The viewer counts rows while the list counts items, so i addresses the viewer and
      // rows[i].item the partition.
      if (rows[i].kind != kRowItem || p.fsystem != kFsHfs || p.start != 65536) continue;
      std::u16string all;
      for (int col = 0; col < 12; col++) {
        // The columns are joined so the checks need not know which one holds a text; the bar stops
        // a match from spanning two columns.
        char16_t text[128] = {};
        d.viewer->GetSZText(int32_t(i), col, text, 127);
        all += std::u16string(text) + u"|";
      }
      EXPECT_NE(all.find(u"HFS+"), std::u16string::npos) << std::string(all.begin(), all.end());
      EXPECT_NE(all.find(u"VORNHFS"), std::u16string::npos) << std::string(all.begin(), all.end());
      d.viewer->FocusItem(int32_t(i), true);
      seen = true;
    }
    test::pumpFor(20);
    EXPECT_TRUE(test::SaveShot(&d, "hfs_partitions_dialog"));
    for (const std::string& c : test::ClippedTexts(&d)) ADD_FAILURE() << c;
  };
  TUIObjectCtrl owner;
  int32_t item = -1;
  int64_t start = -1, size = 0;
  uint8_t fsbyte = 0;
  _execpartitionsdlg(&owner, dev.get(), true, item, start, size, fsbyte);
  // Without a matching row the text checks above would be skipped silently; this makes that case
  // fail.
  EXPECT_TRUE(seen);
  partdialogrunner = ExecuteDialog;
  Script::act = nullptr;
  UNIT_PartView_Clear();
  // Drops the table's pointer to drv, a local, before drv is destroyed.
  fsdrivers = saved;
}

}  // namespace
}  // namespace vorn
