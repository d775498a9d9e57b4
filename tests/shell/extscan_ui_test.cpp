// A damaged ext volume in the application on real widgets (offscreen): ext4-flex.img of
// tests/fixtures/ext.sh with its root directory's block zapped by debugfs, laid at an odd sector
// of a disk without partition table. "Full Scan" with the ext module alone lists it in "Main
// Results" with its block and inode sizes; it opens from the scan window and is rebuilt from its
// inode tables at once, and again through "Reconstruct" with the tables the scan found (the
// reconstruction dialog with its "Volume FS Fragments..." button): the root's folders go under
// the tree root, its files to "$NonameFiles" and the reserved inodes to "$MetaData". Recovered,
// the folders' files are those tsk_recover -a gives the intact volume and the nameless files
// those icat gives for their inodes (SHA-256). The scan window, the dialog's pages, the rebuilt
// tree and the found inode tables in "FS Fragments" are pictured and checked for clipped text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "../support/treefiles.h"
#include "shell/vornmain_start.h"
#include "scan_ui_support.h"
#include "unixfs/extfsdrv.h"
#include "unixfs/extfsdrv_ui.h"
#include "unixfs/extfsscan.h"
#include "unixfs/textfsvolman.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/tviews_ctrls.h"
#include "volumes/volhost.h"
#include "volumes_ui_support.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::DialogScript;

constexpr int64_t kSector = 2055;  // where the volume lies on the disk
constexpr uint16_t kStrReconstrTitle = 2143, kStrBlocksButton = 2489;

std::string narrow(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? char(c) : '?';
  return out;
}

// The reconstruction dialog is shown, both its pages pictured, and accepted with its preset
// choice; every other box goes to the volume tests' answers.
struct ReconstrBox {
  static inline int shown = 0;
  static inline std::vector<std::string> clipped;
  static inline std::vector<std::u16string> buttons;  // the captions on its pages
  static int32_t run(TUIEventTarget* owner, TDialog* d, void* record) {
    if (std::u16string_view(d->title) != loadstrW(kStrReconstrTitle))
      return test::Boxes::run(owner, d, record);
    ++shown;
    return test::ShowAndLook(owner, d, record, [](TDialog* dd) {
      test::SaveShot(dd, "extscan_reconstruction_dialog");
      for (const std::string& c : test::ClippedTexts(dd)) clipped.push_back(c);
      auto collect = [](TDialog* page) {
        for (int32_t v = 0; v < page->ViewCount(); ++v)
          if (auto* b = dynamic_cast<TButtonCtrl*>(page->View(v))) buttons.push_back(b->caption);
      };
      collect(dd);
      for (int32_t i = 0; i < dd->ViewCount(); ++i) {
        auto* tabs = dynamic_cast<TTabCtrl*>(dd->View(i));
        for (int32_t p = 0; tabs && p < tabs->PageCount(); ++p) collect(tabs->Page(p));
        if (tabs && tabs->PageCount() > 1) {
          tabs->SelectPage(1);
          test::pumpUntil([&] { return tabs->Page(1)->UIVisible(); }, 30000);
          test::SaveShot(dd, "extscan_reconstruction_additional");
          for (const std::string& c : test::ClippedTexts(dd)) clipped.push_back(c);
          tabs->SelectPage(0);
        }
      }
    }, kDlgOk);
  }
};

// Regular files of a recovery or of tsk_recover by path without its first folder (the root's
// folders lose their names with the root), with their SHA-256.
std::map<std::string, std::string> belowtop(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& [path, f] : test::files(root)) {
    const size_t slash = path.find('/');
    if (slash != std::string::npos) out[path.substr(slash + 1)] = f.sha256;
  }
  return out;
}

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
    ReconstrBox::buttons.clear();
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
  // The folder's items in the list panel (without the row up), once it shows at least one.
  std::vector<std::u16string> listed(tfilepanel* list, int32_t folder) {
    list->OpenListOnFile(FId{folder, kFIdDir});
    test::pumpUntil([&] { return names(list).size() > 1; }, 30000);
    std::vector<std::u16string> out = names(list);
    std::erase_if(out, [](const std::u16string& n) { return n.starts_with(u"[..]"); });
    return out;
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
  EXPECT_EQ(ReconstrBox::shown, 1) << "the reconstruction dialog";
  EXPECT_TRUE(std::any_of(ReconstrBox::buttons.begin(), ReconstrBox::buttons.end(),
                          [](const std::u16string& c) { return c == loadstrW(kStrBlocksButton); }))
      << ReconstrBox::buttons.size() << " buttons";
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
  const std::vector<std::u16string> nameless = listed(list, kDirNoName);
  EXPECT_FALSE(nameless.empty());
  for (const std::u16string& n : nameless)
    EXPECT_TRUE(n.size() > 1 && n[0] == u'I' &&
                std::all_of(n.begin() + 1, n.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; }))
        << narrow(n);
  EXPECT_TRUE(test::SaveShot(app.get(), "extscan_tree_nonamefiles"));
  for (const std::string& c : test::ClippedTexts(list))
    if (c.find("QToolBarExtension") == std::string::npos) ADD_FAILURE() << c;
  EXPECT_FALSE(listed(list, kDirMetadata).empty());
  EXPECT_TRUE(test::SaveShot(app.get(), "extscan_tree_metadata"));
  if (m->validdir(kDirFSFragments)) {
    m->OnDirOpen(kDirFSFragments);  // as opening it from its parent's list: the tables load
    EXPECT_FALSE(listed(list, kDirFSFragments).empty());
    EXPECT_TRUE(test::SaveShot(app.get(), "extscan_fsfragments"));
    for (const std::string& c : test::ClippedTexts(list))
      if (c.find("QToolBarExtension") == std::string::npos) ADD_FAILURE() << c;
  } else {
    ADD_FAILURE() << "no FS Fragments folder";
  }

  // Everything recovered: the folders' files as tsk_recover -a gives them from the intact
  // volume (deleted names it leaves out may come too), the nameless ones as icat gives their
  // inodes.
  const std::string image = images + "/ext4-flex.img";
  m->MarkAllRoots(kMarkSet);
  reco.shot = "extscan_recovery_dialog";
  reco.summaryshot = "extscan_recovery_summary";
  const std::string dest = dir.file("restored") + "/", noname = dir.file("nameless") + "/";
  ASSERT_TRUE(recovermarked(list, dest));
  test::Boxes::titles.clear();
  reco.shown = 0;
  reco.shot = "extscan_recovery_dialog_nameless";
  reco.summaryshot = "extscan_recovery_summary_nameless";
  ASSERT_TRUE(recovermarkedfrom(list, kDirNoName, noname));

  const std::string tsk = dir.file("tsk") + "/";
  fs::create_directories(tsk);
  int status = 0;
  test::capture("tsk_recover -a " + test::quote(image) + " " + test::quote(tsk) + " 2>&1", &status);
  ASSERT_EQ(status, 0);
  const std::map<std::string, std::string> want = belowtop(tsk), got = belowtop(dest);
  ASSERT_GE(want.size(), 8u);
  std::set<std::string> deleted;  // names fls gives as deleted, below the root's folders
  std::map<std::string, int> where;  // allocated inode -> 1 named in the root only, 2 elsewhere
  std::map<std::string, std::string> rootname;  // inode -> its name in the root
  const std::regex line(R"(^r/r (\* )?(\d+)[^:]*:\t(.*)$)");
  for (const std::string& l : test::lines(test::capture("fls -r -p " + test::quote(image)))) {
    std::smatch x;
    if (!std::regex_match(l, x, line)) continue;
    const std::string path = x[3].str();
    const size_t slash = path.find('/');
    if (x[1].matched) {
      if (slash != std::string::npos) deleted.insert(path.substr(slash + 1));
      continue;
    }
    int& w = where[x[2].str()];
    w = std::max(w, slash == std::string::npos ? 1 : 2);
    if (slash == std::string::npos) rootname[x[2].str()] = path;
  }
  for (const auto& [path, sum] : want) {
    const auto g = got.find(path);
    EXPECT_TRUE(g != got.end() && g->second == sum) << path;
  }
  for (const auto& [path, sum] : got)
    EXPECT_TRUE(want.count(path) || deleted.count(path)) << "not on the volume: " << path;
  // icat stops short on a file whose hole reaches past the volume's last block
  // (sparse.bin): the fixture's manifest, written from the files put on the volume, stands in.
  std::map<std::string, std::string> manifest;
  for (const std::string& l : test::lines(test::capture(
           "awk -F'\\t' '$1 == \"ext4-flex.img\" { print $2 \"\\t\" $4 }' " +
           test::quote(images + "/ext-manifest.tsv"))))
    if (const size_t tab = l.find('\t'); tab != std::string::npos)
      manifest[l.substr(0, tab)] = l.substr(tab + 1);
  std::map<std::string, std::string> wantnameless;
  const std::string icat = dir.file("icat.bin");
  for (const auto& [inode, w] : where) {
    if (w != 1) continue;
    const std::string err = test::capture("icat " + test::quote(image) + " " + inode + " 2>&1 >" +
                                          test::quote(icat));
    std::string& sum = wantnameless["I" + inode];
    if (err.empty()) sum = test::capture("sha256sum " + test::quote(icat)).substr(0, 64);
    else if (rootname.count(inode)) sum = manifest[rootname[inode]];
  }
  std::map<std::string, std::string> gotnameless;
  for (const auto& [path, f] : test::files(noname))
    gotnameless[path.substr(path.rfind('/') + 1)] = f.sha256;
  ASSERT_GE(wantnameless.size(), 3u);
  EXPECT_EQ(gotnameless, wantnameless);
}

}  // namespace
}  // namespace vorn

