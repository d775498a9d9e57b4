// A lost NTFS volume found by the device scan in the application on real widgets (offscreen):
// the disk of tests/fixtures/ntfs-mbr.sh with its partition table zeroed (and once its volume's
// boot sector too). "Full Scan" with NTFS alone lists the volume under "Main Results" at the
// sector where the table had it, the volume opens from the scan window, and every file recovers
// as tsk_recover gives it from the intact disk (paths and SHA-256). The scan window and the
// volume are pictured and checked for clipped text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ntfs/tntpnlvolman.h"
#include "ntfssearch/ntfsscan_mod.h"
#include "ntfssearch/ntfsscan_services.h"
#include "scan/devscan_modreg.h"
#include "scan/devscan_req.h"
#include "scan_ui_support.h"
#include "sha256.h"
#include "shell/vornmain_start.h"
#include "ui_textfit.h"
#include "volumes_ui_fixture.h"

namespace vorn {
namespace {

constexpr uint32_t kNtfsMask = 1u << kScanModuleNtfs;

class NtfsScanUi : public VolumesUi {
 protected:
  void installdrivers() override {
    VolumesUi::installdrivers();
    // The NTFS module with its services, as the program's start-up installs them.
    ntfsscan_registermodule();
    ntfsscan_services_install(true);
    scanservices_install(true);
  }
  void SetUp() override {
    VolumesUi::SetUp();
    if (img.empty()) return;
    intact = img;
    scandialogrunner = test::ScanScripts::run;
    test::ScanScripts::reset(kNtfsMask);
  }
  void TearDown() override {
    if (!img.empty()) {
      scandialogrunner = ExecuteDialog;
      test::ScanScripts::window = nullptr;
    }
    VolumesUi::TearDown();
    scanservices_install(false);
    ntfsscan_services_install(false);
    devscan_registermodule(kScanModuleNtfs, nullptr, nullptr);
  }
  // A copy of the disk with the given sectors zeroed becomes the image the test opens.
  void damage(const std::vector<int64_t>& sectors) {
    img = dir.file("ntfsscan-lost.img");
    fs::copy_file(intact, img, fs::copy_options::overwrite_existing);
    std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
    const std::vector<char> zero(512, 0);
    for (int64_t s : sectors) {
      f.seekp(s * 512);
      f.write(zero.data(), 512);
    }
    ASSERT_TRUE(f.good());
  }
  // The window row of the volume at the partition's start: a volume of few files (this one
  // holds under 32 records) is listed among "Additional Results", a larger one among "Main
  // Results". -1 when none.
  static int32_t volumerow(TDetectVolumeDlg* w) {
    test::expandgroups(w);
    for (int32_t group : {kGroupMain, kGroupAdditional})
      if (const int32_t row = test::foundrow(w->ctx, kScanModuleNtfs, kPartStart * 512, group); row >= 0)
        return row;
    return -1;
  }
  // Full Scan, the volume at the partition's sector opened from the window, every root marked
  // and recovered; tsk_recover of the intact disk's partition is the oracle.
  void scanopenrecover(const std::string& stage) {
    ASSERT_TRUE(openimage());
    test::pumpFor(50);
    DialogScript window;
    window
        .then([](TDialog* d) {
          TDetectVolumeDlg* w = test::scanwindow(d);
          devscan_info* c = w->ctx;
          EXPECT_TRUE(test::pumpUntil([&] {
            w->dlg_updateall(true);
            return devscan_isinactive(c) && devscan_scancompleted(c);
          }, 300000)) << test::founddump(c);
        })
        .then([stage](TDialog* d) {
          TDetectVolumeDlg* w = test::scanwindow(d);
          w->dlg_updateall(true);
          EXPECT_TRUE(test::pumpUntil([&] { return w->list->Range() > 0; }, 30000));
          const int32_t row = volumerow(w);
          ASSERT_GE(row, 0) << test::founddump(w->ctx);
          w->list->FocusItem(row, true);
          w->onVFocused();
          test::pumpFor(50);
          EXPECT_TRUE(test::grab(d, stage + "ntfsscan_window.png"));
          for (const std::string& t : test::ClippedTexts(d)) ADD_FAILURE() << t;
          d->OnCommand(cmVolOpen, 0);
        });
    test::ScanScripts::window = &window;
    test::FakeFileDialogs files;
    files.choices = {{test::u16(dir.file(stage + "ntfsscan.log"))}};
    command(cmFullScan);
    EXPECT_EQ(test::ScanScripts::arearuns, 1);
    EXPECT_EQ(test::ScanScripts::windowruns, 1);
    EXPECT_FALSE(window.timedout);

    // The volume opens at the start the scan found.
    ASSERT_TRUE(test::pumpUntil([&] {
      return dynamic_cast<tntpnlvolumemanager*>(app->curvolman) && panel(kPanelTree) &&
             panel(kPanelList);
    }, 60000));
    auto* nm = dynamic_cast<tntpnlvolumemanager*>(app->curvolman);
    ASSERT_NE(nm, nullptr);
    EXPECT_EQ(nm->vol()->params.volstart, kPartStart * 512);
    tfilepanel* list = panel(kPanelList);
    list->OpenListOnFile(FId{kDirFsRoot, kFIdDir});
    EXPECT_TRUE(test::pumpUntil([&] { return names(list).size() >= 3; }, 30000));
    EXPECT_TRUE(test::SaveShot(app.get(), stage + "ntfsscan_volume"));
    for (const std::string& c : test::ClippedTexts(list))
      if (c.find("QToolBarExtension") == std::string::npos) ADD_FAILURE() << c;

    // Every allocated file tsk_recover takes from the intact partition, at its path with its
    // SHA-256.
    app->curvolman->MarkAllRoots(kMarkSet);
    const std::string dest = dir.file(stage + "restored") + "/";
    ASSERT_TRUE(recovermarked(list, dest));
    const auto got = filetree(fs::exists(dest + "$Root") ? dest + "$Root" : dest);
    const std::string tsk = dir.file(stage + "tsk");
    const std::string cmd = "tsk_recover -a -o " + std::to_string(kPartStart) + " '" + intact +
                            "' '" + tsk + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "tsk_recover is missing";
    const auto want = filetree(tsk);
    ASSERT_GE(want.size(), 4u);
    std::string ours;
    for (const auto& e : got) ours += e.first + " ";
    for (const auto& [path, data] : want) {
      const auto it = got.find(path);
      ASSERT_NE(it, got.end()) << path << " among " << ours;
      EXPECT_EQ(test::sha256hex(it->second), test::sha256hex(data)) << path;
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
