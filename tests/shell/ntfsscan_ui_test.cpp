// A lost NTFS volume found by the device scan in the application on real widgets (offscreen):
// the disk of tests/fixtures/ntfs-mbr.sh with its partition table zeroed (and once its volume's
// boot sector too) is opened, "Full Scan" with NTFS alone lists the volume under "Main Results"
// at the sector where the table had it, the volume opens from the scan window, and its files
// recover as tsk_recover gives them from the intact disk (paths and contents). The scan window
// is pictured and checked for clipped text.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "dlgtest_support.h"
#include "ntfs/tntpnlvolman.h"
#include "ntfssearch/ntfsscan_mod.h"
#include "scan/devscan_dlg_ui.h"
#include "scan/devscan_modreg.h"
#include "scan/devscan_req.h"
#include "scan/devscan_vollist_ui.h"
#include "scan/scanarea_ui.h"
#include "shell/vornmain_app.h"
#include "shell/vornmain_appcmds.h"
#include "shell/vornmain_start.h"
#include "ui_textfit.h"
#include "volumes/tfilepanelmodel.h"
#include "volumes_ui_fixture.h"

namespace vorn {
namespace {

TDetectVolumeDlg* scanwin(TDialog* d) { return static_cast<TDetectVolumeDlg*>(d); }

struct NtfsScanScripts {
  static inline DialogScript* window = nullptr;
  static inline int arearuns = 0, windowruns = 0;
  static int32_t run(TUIEventTarget* owner, TDialog* d, void* record) {
    if (dynamic_cast<tscanarea_dlg*>(d)) {
      ++arearuns;
      DialogScript s;
      s.waitfor([](TDialog* dd) { return dd->UIVisible(); }).then([](TDialog* dd) {
        auto* a = static_cast<tscanarea_dlg*>(dd);
        for (int32_t k = 0; k < kScanModulesMax; k++)
          if (a->modules[k]) a->modules[k]->setlvalue(k == kScanModuleNtfs ? 1 : 0);
        AfxPostCommandToWnd(dd, cmOK, 0);
      });
      return s.run(d, [&](TDialog* dd) { return ExecuteDialog(owner, dd, record); });
    }
    ++windowruns;
    if (!window) return cmCancel;
    return window->run(d, [&](TDialog* dd) { return ExecuteDialog(owner, dd, record); });
  }
};

class NtfsScanUi : public VolumesUi {
 protected:
  void SetUp() override {
    VolumesUi::SetUp();
    if (img.empty()) return;
    scanservices_install(true);
    ntfsscan_registermodule();
    scandialogrunner = NtfsScanScripts::run;
    NtfsScanScripts::arearuns = NtfsScanScripts::windowruns = 0;
    intact = img;
  }
  void TearDown() override {
    if (!img.empty()) {
      scandialogrunner = ExecuteDialog;
      NtfsScanScripts::window = nullptr;
    }
    VolumesUi::TearDown();
    if (!img.empty()) {
      devscan_registermodule(kScanModuleNtfs, nullptr, nullptr);
      scanservices_install(false);
    }
  }
  // A copy of the disk with the given sectors zeroed becomes the image the tests open.
  void damage(const std::vector<int64_t>& sectors) {
    img = dir.file("lost.img");
    fs::copy_file(intact, img, fs::copy_options::overwrite_existing);
    std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
    const std::vector<char> zero(512, 0);
    for (int64_t s : sectors) {
      f.seekp(s * 512);
      f.write(zero.data(), 512);
    }
  }
  // The window row of the NTFS module's volume at a byte start in "Main Results", -1 when none.
  static int32_t volumerow(devscan_info* c, int64_t start) {
    CriticalSectionLock guard(c->lock);
    for (int32_t i = 0; i < c->displaycount; i++) {
      const devscan_displayentry& e = c->display[size_t(i)];
      tdevscan_module* m = e.module >= 0 && e.module < kScanModulesMax ? c->modules[e.module] : nullptr;
      if (!m || m->kind != kScanModuleNtfs || e.row < 0 || !m->vols.hasarea() || e.row >= m->vols.wincount)
        continue;
      const foundvolume* r = m->vols.row(e.row);
      if (r->start() == start && r->state == kGroupMain) return i;
    }
    return -1;
  }
  // Full Scan, the volume at the partition's sector opened from the window, every item of its
  // root marked and recovered; tsk_recover of the intact disk's partition is the oracle.
  void scanopenrecover(const std::string& stage) {
    ASSERT_TRUE(openimage());
    test::pumpFor(50);
    DialogScript window;
    window
        .then([](TDialog* d) {
          EXPECT_TRUE(test::pumpUntil([&] {
            scanwin(d)->dlg_updateall(true);
            devscan_info* c = scanwin(d)->ctx;
            return c && devscan_isinactive(c) && devscan_scancompleted(c) &&
                   volumerow(c, kPartStart * 512) >= 0;
          }, 300000));
        })
        .then([stage](TDialog* d) {
          TDetectVolumeDlg* w = scanwin(d);
          w->dlg_updateall(true);
          EXPECT_TRUE(test::pumpUntil([&] { return w->list->Range() > 0; }, 30000));
          EXPECT_TRUE(test::grab(d, stage + "ntfsscan_window.png"));
          const int32_t row = volumerow(w->ctx, kPartStart * 512);
          ASSERT_GE(row, 0);
          w->list->FocusItem(row, true);
          w->onVFocused();
          d->OnCommand(cmVolOpen, 0);
        });
    NtfsScanScripts::window = &window;
    test::FakeFileDialogs files;
    files.choices = {{test::u16(dir.file(stage + "ntfsscan.log"))}};
    command(cmFullScan);
    EXPECT_EQ(NtfsScanScripts::arearuns, 1);
    EXPECT_EQ(NtfsScanScripts::windowruns, 1);
    EXPECT_FALSE(window.timedout);

    ASSERT_TRUE(test::pumpUntil([&] {
      return dynamic_cast<tntpnlvolumemanager*>(app->curvolman) && panel(kPanelTree) && panel(kPanelList);
    }, 60000));
    TVolServManager* m = app->curvolman;
    tfilepanel* list = panel(kPanelList);
    const int32_t docs = subdir(kDirFsRoot, u"Docs"), photos = subdir(kDirFsRoot, u"Photos");
    ASSERT_GE(docs, 0);
    ASSERT_GE(photos, 0);
    list->OpenListOnFile(FId{kDirFsRoot, kFIdDir});
    EXPECT_TRUE(test::pumpUntil([&] { return names(list).size() >= 3; }, 30000));
    EXPECT_TRUE(test::SaveShot(app.get(), stage + "ntfsscan_volume"));
    m->MarkFileByFId(FId{docs, kFIdDir}, kMarkSet);
    m->MarkFileByFId(FId{photos, kFIdDir}, kMarkSet);
    list->Activate();
    list->OnCommand(kCmdPanelMarkFilesOnly, 0);  // and the root's files
    const std::string dest = dir.file(stage + "restored") + "/";
    ASSERT_TRUE(recovermarked(list, dest));

    const std::string tsk = dir.file(stage + "tsk");
    const std::string cmd = "tsk_recover -a -o " + std::to_string(kPartStart) + " '" + intact +
                            "' '" + tsk + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "tsk_recover is missing";
    const auto want = test::filetree(tsk);
    const auto got = test::filetree(dest);
    ASSERT_GE(want.size(), 4u);
    for (const auto& [path, data] : want) {
      auto it = got.find(path);
      ASSERT_NE(it, got.end()) << path << " was not recovered";
      EXPECT_TRUE(it->second == data) << path << " differs";
    }
  }
  std::string intact;
};

TEST_F(NtfsScanUi, VolumeWithoutPartitionTableIsFoundOpenedAndRecovered) {
  damage({0});
  scanopenrecover("notable_");
}

TEST_F(NtfsScanUi, VolumeWithoutTableAndBootSectorIsFoundOpenedAndRecovered) {
  damage({0, kPartStart});
  scanopenrecover("noboot_");
}

}  // namespace
}  // namespace vorn
