// A damaged ext volume in the application on real widgets (offscreen): ext4-flex.img of
// tests/fixtures/ext.sh with its root directory's block zapped by debugfs, laid at an odd sector
// of a disk without partition table. "Full Scan" with the ext module alone lists it in "Main
// Results" with its block and inode sizes; it opens from the scan window and is rebuilt from its
// inode tables and the tables the scan found (the reconstruction dialog with its "Volume FS
// Fragments..." button): the root's folders go under the tree root, its files to "$NonameFiles"
// and the reserved inodes to "$MetaData", and a recovery of everything gives every file of the
// fixture's manifest with its SHA-256. The scan window, the dialog, the rebuilt tree and the
// found inode tables in "FS Fragments" are pictured and checked for clipped text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sha256.h"
#include "shell/vornmain_start.h"
#include "scan_ui_support.h"
#include "unixfs/extfsdrv.h"
#include "unixfs/extfsdrv_ui.h"
#include "unixfs/extfsscan.h"
#include "unixfs/textfsvolman.h"
#include "volumes/volhost.h"
#include "volumes_ui_support.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::DialogScript;

constexpr int64_t kSector = 2055;  // where the volume lies on the disk
constexpr uint16_t kStrReconstrTitle = 2143;

std::string narrow(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? char(c) : '?';
  return out;
}

// The reconstruction dialog is shown, pictured and accepted with its preset choice; every other
// box goes to the volume tests' answers.
struct ReconstrBox {
  static inline int shown = 0;
  static inline std::vector<std::string> clipped;
  static int32_t run(TUIEventTarget* owner, TDialog* d, void* record) {
    if (d->title != loadstrW(kStrReconstrTitle)) return test::Boxes::run(owner, d, record);
    ++shown;
    return test::ShowAndLook(owner, d, record, [](TDialog* dd) {
      test::SaveShot(dd, "extscan_reconstruction_dialog");
      for (const std::string& c : test::ClippedTexts(dd)) clipped.push_back(c);
    }, kDlgOk);
  }
};

class ExtScanUi : public test::VolumesUiBase {
 protected:
  std::string diskimage(std::string& why) override {
    images = test::outputDir() + "/extimages";
    const std::string cmd = std::string("bash '") + VORN_TEST_FIXTURES + "/ext.sh' '" + images +
                            "' >'" + images + ".log' 2>&1";
    if (std::system(cmd.c_str()) != 0) {
      why = "ext.sh failed or a tool is missing (see " + images + ".log)";
      return "";
    }
    // The root's first block zapped in a copy, then the copy laid at the odd sector.
    const std::string zapped = dir.file("extscan-zapped.img"), disk = dir.file("extscan-lost.img");
    fs::copy_file(images + "/ext4-flex.img", zapped, fs::copy_options::overwrite_existing);
    if (std::system(("debugfs -w -R 'zap_block -f / 0' '" + zapped + "' >/dev/null 2>&1").c_str()) != 0) {
      why = "debugfs could not zap the root's block";
      return "";
    }
    const std::vector<uint8_t> bytes = test::readfile(zapped);
    std::ofstream out(disk, std::ios::binary | std::ios::trunc);
    out.seekp(kSector * 512);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.seekp(std::streamoff(kSector * 512 + int64_t(bytes.size()) + (1 << 20) - 1));
    out.put(0);
    if (bytes.empty() || !out.good()) {
      why = "the disk could not be written";
      return "";
    }
    return disk;
  }
  void installdrivers() override {
    drivers.push_back(textfsdrv::Init());
    fsdrivers[kFsExt - 1] = drivers.back().get();
    extfs_ui_install();
  }
  void SetUp() override {
    test::VolumesUiBase::SetUp();
    if (img.empty()) return;
    scanservices_install(true);
    extfsscan_register();
    scandialogrunner = test::ScanScripts::run;
    test::ScanScripts::reset(1u << kExtScanModule);
    inputboxrunner = ReconstrBox::run;
    ReconstrBox::shown = 0;
    ReconstrBox::clipped.clear();
  }
  void TearDown() override {
    if (!img.empty()) {
      scandialogrunner = ExecuteDialog;
      test::ScanScripts::window = nullptr;
    }
    test::VolumesUiBase::TearDown();
    extfsscan_unregister();
    scanservices_install(false);
  }
  // The manifest's SHA-256s of the image's files (one for each file).
  std::multiset<std::string> manifest(const std::string& image) {
    std::multiset<std::string> want;
    std::ifstream in(images + "/ext-manifest.tsv");
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> f;
      std::stringstream s(line);
      for (std::string c; std::getline(s, c, '\t');) f.push_back(c);
      if (f.size() >= 4 && f[0] == image) want.insert(f[3]);
    }
    return want;
  }
  // The folder's files in the list panel, once it shows at least one row.
  std::vector<std::u16string> listed(tfilepanel* list, int32_t folder) {
    list->OpenListOnFile(FId{folder, kFIdDir});
    test::pumpUntil([&] { return !names(list).empty(); }, 30000);
    return names(list);
  }
  std::string images;
};

TEST_F(ExtScanUi, FullScanFindsTheDamagedVolumeRebuildsAndRecovers) {
  ASSERT_TRUE(openimage());
  test::pumpFor(50);
  const int64_t start = kSector * 512;
  DialogScript window;
  window
      .then([&](TDialog* d) {
        devscan_info* c = test::scanwindow(d)->ctx;
        EXPECT_TRUE(test::pumpUntil([&] {
          test::scanwindow(d)->dlg_updateall(true);
          return c->runstate.load() != kRunRunning &&
                 test::foundrow(c, kExtScanModule, start, kGroupMain) >= 0;
        }, 300000));
      })
      .then([&](TDialog* d) {
        TDetectVolumeDlg* w = test::scanwindow(d);
        w->dlg_updateall(true);
        EXPECT_TRUE(test::pumpUntil([&] { return w->list->Range() > 0; }, 30000));
        const int32_t row = test::foundrow(w->ctx, kExtScanModule, start, kGroupMain);
        ASSERT_GE(row, 0);
        // Column 8: its superblocks; column 9: 4 KiB blocks and 256-byte inodes.
        const foundvolume* r = test::foundat(w->ctx, row);
        ASSERT_NE(r, nullptr);
        char16_t text[128] = {};
        ASSERT_GT(r->owner->GetText(*r, 8, text, 127), 0);
        EXPECT_EQ(text[0], u'B') << narrow(text);
        ASSERT_GT(r->owner->GetText(*r, 9, text, 127), 0);
        EXPECT_EQ(narrow(text), "4K:256");
        w->list->FocusItem(row, true);
        w->onVFocused();
        test::pumpFor(50);
        EXPECT_TRUE(test::grab(d, "extscan_window.png"));
        for (const std::string& t : test::ClippedTexts(d)) ADD_FAILURE() << t;
        d->OnCommand(cmVolOpen, 0);
      });
  test::ScanScripts::window = &window;
  test::FakeFileDialogs files;
  files.choices = {{test::u16(dir.file("extscan.log"))}};
  command(cmFullScan);
  EXPECT_EQ(test::ScanScripts::arearuns, 1);
  EXPECT_EQ(test::ScanScripts::windowruns, 1);
  EXPECT_FALSE(window.timedout);

  // Opened at the found start; rebuilt through the reconstruction dialog.
  ASSERT_TRUE(test::pumpUntil([&] {
    auto* m = dynamic_cast<textfsvolumemanager*>(app->curvolman);
    return m && !m->processing() && panel(kPanelTree) && panel(kPanelList);
  }, 60000));
  auto* m = dynamic_cast<textfsvolumemanager*>(app->curvolman);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->vol()->params.volstart, start);
  // The damaged root makes the application rebuild the tree at once; then "Reconstruct" asks
  // with the dialog.
  auto rebuilt = [&] {
    treelock lock(m);
    return !m->processing() && m->validdir(kDirNoName) && m->dirs[kDirNoName].parent == kDirRoot;
  };
  ASSERT_TRUE(test::pumpUntil(rebuilt, 60000));
  command(kCmdReconstruct);
  ASSERT_TRUE(test::pumpUntil(rebuilt, 60000));
  EXPECT_GT(ReconstrBox::shown, 0) << "the reconstruction dialog";
  for (const std::string& c : ReconstrBox::clipped) ADD_FAILURE() << "dialog: " << c;
  EXPECT_FALSE(m->mkbroken);
  {
    treelock lock(m);
    ASSERT_TRUE(m->validdir(kDirMetadata));
    EXPECT_EQ(m->dirs[kDirMetadata].parent, kDirRoot);
  }

  // The rebuilt tree: the nameless files, the reserved inodes and the found inode tables.
  tfilepanel* tree = panel(kPanelTree);
  tfilepanel* list = panel(kPanelList);
  ASSERT_TRUE(tree && list);
  for (const std::u16string& n : listed(list, kDirNoName))
    EXPECT_TRUE(n.size() > 1 && n[0] == u'I' &&
                std::all_of(n.begin() + 1, n.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; }))
        << narrow(n);
  EXPECT_TRUE(test::SaveShot(app.get(), "extscan_tree_nonamefiles"));
  for (const std::string& c : test::ClippedTexts(list))
    if (c.find("QToolBarExtension") == std::string::npos) ADD_FAILURE() << c;
  EXPECT_FALSE(listed(list, kDirMetadata).empty());
  EXPECT_TRUE(test::SaveShot(app.get(), "extscan_tree_metadata"));
  if (m->validdir(kDirFSFragments)) {
    EXPECT_FALSE(listed(list, kDirFSFragments).empty());
    EXPECT_TRUE(test::SaveShot(app.get(), "extscan_fsfragments"));
    for (const std::string& c : test::ClippedTexts(list))
      if (c.find("QToolBarExtension") == std::string::npos) ADD_FAILURE() << c;
  } else {
    ADD_FAILURE() << "no FS Fragments folder";
  }

  // Everything recovered: every file of the manifest comes back with its bytes.
  m->MarkAllRoots(kMarkSet);
  reco.shot = "extscan_recovery_dialog";
  reco.summaryshot = "extscan_recovery_summary";
  const std::string dest = dir.file("restored") + "/";
  ASSERT_TRUE(recovermarked(list, dest));
  std::multiset<std::string> got;
  for (const auto& e : fs::recursive_directory_iterator(dest))
    if (e.is_regular_file()) {
      const std::vector<uint8_t> data = test::readfile(e.path().string());
      test::sha256 h;
      h.update(data.data(), data.size());
      got.insert(h.hex());
    }
  const std::multiset<std::string> want = manifest("ext4-flex.img");
  ASSERT_GT(want.size(), 10u);
  for (const std::string& sum : want)
    EXPECT_GE(got.count(sum), want.count(sum)) << sum;
}

}  // namespace
}  // namespace vorn
