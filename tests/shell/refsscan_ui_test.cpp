// A lost ReFS volume in the application on real widgets (offscreen): a disk without partition
// table whose ReFS volume lost its boot records (tests/fixtures/refs.sh, refs-lost.img).
// "Full Scan" with ReFS alone ticked lists the volume in "Main Results"; the version-3 volume
// is opened from the scan window, the tree is rebuilt from its object table and the found pages,
// its files are recovered and hash as the generator's manifest says. The scan window and the tree
// are pictured and checked for clipped text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "../scan/scandriver.h"
#include "dlgtest_support.h"
#include "scan/devscan_dlg_ui.h"
#include "scan/devscanmod.h"
#include "scan/devscan_vollist_ui.h"
#include "scan/scanarea_ui.h"
#include "shell/vornmain_app.h"
#include "shell/vornmain_appcmds.h"
#include "shell/vornmain_start.h"
#include "ui_textfit.h"
#include "unixfs/refsdrv.h"
#include "unixfs/refsdrv_ui.h"
#include "unixfs/refsscan.h"
#include "unixfs/refsvolman.h"
#include "refs_ui_support.h"
#include "scan_ui_support.h"

namespace vorn {
namespace {

using test::Boxes;
using test::DialogScript;

constexpr int32_t kRefsKind = 7;
constexpr int64_t kV3Start = 1 << 20;  // the version-3 volume's byte offset on the disk

class RefsScanUi : public test::RefsUiBase {
 protected:
  std::string imagename() const override { return "refs-lost.img"; }
  void SetUp() override {
    test::RefsUiBase::SetUp();
    if (img.empty()) return;
    scanservices_install(true);
    refsscan_register();
    scandialogrunner = test::ScanScripts::run;
    test::ScanScripts::reset(1u << kRefsKind);
  }
  void TearDown() override {
    if (!img.empty()) {
      scandialogrunner = ExecuteDialog;
      test::ScanScripts::window = nullptr;
    }
    test::RefsUiBase::TearDown();
    refsscan_unregister();
    scanservices_install(false);
  }
  test::blockbytes bb{65536};
  static TDetectVolumeDlg* win(TDialog* d) { return test::scanwindow(d); }
  static int32_t volumerow(devscan_info* c, int64_t start) {
    return test::foundrow(c, kRefsKind, start, kGroupMain);
  }
};

TEST_F(RefsScanUi, FullScanOpensTheLostVolumeRebuildsAndRecovers) {
  ASSERT_TRUE(openimage());
  test::pumpFor(50);
  DialogScript window;
  window.then([](TDialog* d) {
    // The whole disk scanned: the volume in "Main Results".
    devscan_info* c = win(d)->ctx;
    EXPECT_TRUE(test::pumpUntil([&] {
      win(d)->dlg_updateall(true);
      return c->runstate.load() != kRunRunning && volumerow(c, kV3Start) >= 0;
    }, 300000));
  })
      .then([](TDialog* d) {
        devscan_info* c = win(d)->ctx;
        win(d)->dlg_updateall(true);
        EXPECT_TRUE(test::pumpUntil([&] { return win(d)->list->Range() > 0; }, 20000));
        EXPECT_TRUE(test::grab(d, "refs_scan_window.png"));
        for (const std::string& t : test::ClippedTexts(d)) ADD_FAILURE() << t;
        const int32_t row = volumerow(c, kV3Start);
        ASSERT_GE(row, 0);
        win(d)->list->FocusItem(row, true);
        win(d)->onVFocused();
        d->OnCommand(cmVolOpen, 0);
      });
  test::ScanScripts::fullscan(window, dir.file("refsscan.log"), [&](int32_t id) { command(id); });

  // The volume opens from the found start and its tree is rebuilt without a question.
  ASSERT_TRUE(test::pumpUntil([&] {
    auto* rm = dynamic_cast<trefs_volumemanager*>(app->curvolman);
    return rm && !rm->processing() && rm->dircount() > kDirFsRoot + 3 && panel(kPanelTree);
  }, 60000));
  auto* rm = dynamic_cast<trefs_volumemanager*>(app->curvolman);
  ASSERT_NE(rm, nullptr);
  EXPECT_EQ(rm->vol()->st.params.volstart, kV3Start);
  EXPECT_TRUE(rm->foundmode);
  tfilepanel* list = panel(kPanelList);
  ASSERT_NE(list, nullptr);
  list->OpenListOnFile(FId{kDirFsRoot, kFIdDir});
  EXPECT_TRUE(test::pumpUntil([&] { return names(list).size() >= 5; }, 20000));
  EXPECT_TRUE(test::SaveShot(app.get(), "refs_scan_tree"));
  for (const std::string& c : test::ClippedTexts(list))
    if (c.find("QToolBarExtension") == std::string::npos) ADD_FAILURE() << c;

  // Everything below the volume's root, recovered.
  const int32_t deep = subdir(kDirFsRoot, u"deep");
  const int32_t many = subdir(kDirFsRoot, u"many");
  ASSERT_GE(deep, 0);
  ASSERT_GE(many, 0);
  rm->MarkFileByFId(FId{deep, kFIdDir}, kMarkSet);
  rm->MarkFileByFId(FId{many, kFIdDir}, kMarkSet);
  const std::string dest = dir.file("restored") + "/";
  ASSERT_TRUE(recovermarked(list, dest));
  const std::map<std::string, std::string> want =
      manifesthashes("refs-v3-4k.img", {"/deep/", "/many/"});
  ASSERT_FALSE(want.empty());
  const std::map<std::string, std::string> got = treehashes(dest);
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace vorn
