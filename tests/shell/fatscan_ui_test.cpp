// Lost FAT32 and exFAT volumes in the application on real widgets (offscreen): the disk of
// tests/fixtures/fat-recover.sh with its partition table and both main boot sectors zeroed.
// "Full Scan" with the FAT and exFAT modules alone lists each volume at its start (found by its
// backup boot sector); each opens from the scan window, its files are recovered and every live
// file of the fixture's manifest comes back at its path with its SHA-256. The scan window and
// the tree are pictured and checked for clipped text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fat/exfatscan_module.h"
#include "fat_ui_support.h"
#include "fat/fatscan_module.h"
#include "fat/tfatvolman.h"
#include "foundation/bytes.h"
#include "scan/devscan_modreg.h"
#include "scan/devscan_vollist_ui.h"
#include "sha256.h"
#include "testcmd.h"
#include "uwforms/twindows_menu.h"
#include "shell/vornmain_start.h"
#include "scan_ui_support.h"
#include "volumes_ui_support.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::DialogScript;
using test::filetree;

struct volume {
  int64_t sector;    // the partition's first sector
  int64_t backup;    // its backup boot sector's
  int32_t kind;      // the scan module that finds it
  const char* name;  // the pictures' prefix
  bool exfat;
};
constexpr volume kVolumes[] = {{2048, 2048 + 6, kScanModuleFat, "fat32", false},
                               {100352, 100352 + 12, kScanModuleExfat, "exfat", true}};

class FatScanUi : public test::VolumesUiBase {
 protected:
  std::string diskimage(std::string& why) override {
    out = test::outputDir() + "/fatimages";
    const std::string cmd = std::string("bash '") + VORN_TEST_FIXTURES + "/fat-recover.sh' '" +
                            out + "' >'" + out + ".log' 2>&1";
    if (std::system(cmd.c_str()) != 0) {
      why = "fat-recover.sh failed or a tool is missing (see " + out + ".log)";
      return "";
    }
    // The lost copy: no partition table, both main boot sectors zeroed (the backups stay).
    const std::string lost = dir.file("fatscan-lost.img");
    fs::copy_file(out + "/fat-recover.img", lost, fs::copy_options::overwrite_existing);
    std::fstream f(lost, std::ios::in | std::ios::out | std::ios::binary);
    const std::vector<char> zero(512, 0);
    for (int64_t sector : {int64_t(0), kVolumes[0].sector, kVolumes[1].sector}) {
      f.seekp(sector * 512);
      f.write(zero.data(), 512);
    }
    if (!f.good()) {
      why = "the lost copy could not be written";
      return "";
    }
    return lost;
  }
  void installdrivers() override {
    test::installfatdrivers(drivers);
  }
  void SetUp() override {
    test::VolumesUiBase::SetUp();
    if (img.empty()) return;
    scanservices_install(true);
    fatscan_registermodule();
    exfatscan_registermodule();
    scandialogrunner = test::ScanScripts::run;
    test::ScanScripts::reset((1u << kScanModuleFat) | (1u << kScanModuleExfat));
  }
  void TearDown() override {
    if (!img.empty()) {
      scandialogrunner = ExecuteDialog;
      test::ScanScripts::window = nullptr;
      fat_ui_install(false);
    }
    test::VolumesUiBase::TearDown();
    devscan_registermodule(kScanModuleFat, nullptr, nullptr);
    devscan_registermodule(kScanModuleExfat, nullptr, nullptr);
    scanservices_install(false);
  }
  // The manifest's live files of the partition at a sector: path to SHA-256.
  std::map<std::string, std::string> livefiles(int64_t sector) {
    std::map<std::string, std::string> want;
    std::ifstream in(out + "/fat-recover.tsv");
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::vector<std::string> f;
      std::stringstream s(line);
      for (std::string c; std::getline(s, c, '\t');) f.push_back(c);
      if (f.size() >= 6 && std::stoll(f[0]) == sector && f[4] != "deleted") want[f[1]] = f[3];
    }
    return want;
  }
  // The row of the volume in any result group, -1 when none: a row at the volume's start, or
  // at its backup boot sector where the FAT module lists a volume found by its backup.
  static int32_t volumerow(devscan_info* c, const volume& v) {
    for (int64_t sector : {v.sector, v.backup})
      for (int32_t group : {kGroupMain, kGroupAdditional, kGroupRest})
        if (const int32_t row = test::foundrow(c, v.kind, sector * 512, group); row >= 0)
          return row;
    return -1;
  }
  // Scans the whole disk and opens the volume from the scan window.
  void scanopen(const volume& v) {
    ASSERT_TRUE(openimage());
    test::pumpFor(50);
    DialogScript window;
    window
        .then([&v](TDialog* d) {
          devscan_info* c = test::scanwindow(d)->ctx;
          EXPECT_TRUE(test::pumpUntil([&] {
            test::scanwindow(d)->dlg_updateall(true);
            if (c->runstate.load() == kRunRunning) return false;
            test::expandgroups(test::scanwindow(d));  // a volume found by its backup may be
            return volumerow(c, v) >= 0;               // among "Additional Results"
          }, 300000)) << test::founddump(c);
        })
        .then([&v](TDialog* d) {
          TDetectVolumeDlg* w = test::scanwindow(d);
          devscan_info* c = w->ctx;
          w->dlg_updateall(true);
          EXPECT_TRUE(test::pumpUntil([&] { return w->list->Range() > 0; }, 30000));
          const int32_t row = volumerow(c, v);
          ASSERT_GE(row, 0);
          // Columns 8 and 9 of the row say what the module found.
          const foundvolume* r = test::foundat(c, row);
          ASSERT_NE(r, nullptr);
          for (int32_t column : {8, 9}) {
            char16_t text[128] = {};
            EXPECT_GT(r->owner->GetText(*r, column, text, 127), 0) << column;
          }
          w->list->FocusItem(row, true);
          w->onVFocused();
          test::pumpFor(50);
          EXPECT_TRUE(test::grab(d, std::string("fatscan_window_") + v.name + ".png"));
          for (const std::string& t : test::ClippedTexts(d)) ADD_FAILURE() << t;
          d->OnCommand(cmVolOpen, 0);
        });
    test::ScanScripts::fullscan(window, dir.file(std::string("fatscan-") + v.name + ".log"),
                                [&](int32_t id) { command(id); });
  }
  // Scans the whole disk, opens the volume from the scan window and recovers everything.
  void scanopenrecover(const volume& v) {
    scanopen(v);
    if (HasFatalFailure()) return;

    // The volume opens at the start the scan found, with its own tree.
    ASSERT_TRUE(test::pumpUntil([&] {
      auto* fm = dynamic_cast<tfatvolumemanager*>(app->curvolman);
      return fm && !fm->processing() && panel(kPanelTree) && panel(kPanelList);
    }, 60000));
    auto* fm = dynamic_cast<tfatvolumemanager*>(app->curvolman);
    ASSERT_NE(fm, nullptr);
    EXPECT_EQ(fm->volume->isexfat(), v.exfat);
    EXPECT_EQ(fm->volume->params.volstart, v.sector * 512);
    tfilepanel* list = panel(kPanelList);
    list->OpenListOnFile(FId{kDirFsRoot, kFIdDir});
    EXPECT_TRUE(test::pumpUntil([&] { return names(list).size() >= 4; }, 30000));
    EXPECT_TRUE(test::SaveShot(app.get(), std::string("fatscan_tree_") + v.name));
    for (const std::string& c : test::ClippedTexts(list))
      if (c.find("QToolBarExtension") == std::string::npos) ADD_FAILURE() << c;

    // Everything marked and recovered: every live file at its path with its bytes.
    fm->MarkAllRoots(kMarkSet);
    reco.shot = std::string("fatscan_recovery_dialog_") + v.name;
    reco.summaryshot = std::string("fatscan_recovery_summary_") + v.name;
    const std::string dest = dir.file(std::string("restored-") + v.name) + "/";
    ASSERT_TRUE(recovermarked(list, dest));
    const auto got = filetree(fs::exists(dest + "$Root") ? dest + "$Root" : dest);
    const std::map<std::string, std::string> want = livefiles(v.sector);
    ASSERT_GT(want.size(), 10u);
    for (const auto& [path, hash] : want) {
      const auto it = got.find(path);
      ASSERT_NE(it, got.end()) << path;
      EXPECT_EQ(test::sha256hex(it->second), hash) << path;
    }
  }
  std::string out;
};

TEST_F(FatScanUi, LostFat32OpensFromTheScanWindowAndRecovers) { scanopenrecover(kVolumes[0]); }

TEST_F(FatScanUi, LostExfatOpensFromTheScanWindowAndRecovers) { scanopenrecover(kVolumes[1]); }

// "Recalculate the Volume..." in the scan window's menu on the exFAT row: a row whose module
// links a calculated start to it offers the command; a row found by its boot sector alone has
// nothing to recalculate, so the item is disabled and says why (the command did nothing there).
TEST_F(FatScanUi, ExfatRecalculateTheVolumeIsOfferedOnlyWithACalculatedStart) {
  const volume& v = kVolumes[1];
  ASSERT_TRUE(openimage());
  test::pumpFor(50);
  int checked = 0, unlinked = 0;
  DialogScript window;
  window.then([&](TDialog* d) {
    devscan_info* c = test::scanwindow(d)->ctx;
    EXPECT_TRUE(test::pumpUntil([&] {
      test::scanwindow(d)->dlg_updateall(true);
      if (c->runstate.load() == kRunRunning) return false;
      test::expandgroups(test::scanwindow(d));
      return volumerow(c, v) >= 0;
    }, 300000)) << test::founddump(c);
  })
  .then([&](TDialog* d) {
    TDetectVolumeDlg* w = test::scanwindow(d);
    devscan_info* c = w->ctx;
    w->dlg_updateall(true);
    test::expandgroups(w);
    const std::u16string reason = loadstrW(3760);
    ASSERT_FALSE(reason.empty());
    // Every exFAT row of the window.
    for (int32_t row = 0; row < w->list->Range(); row++) {
      const foundvolume* r = test::foundat(c, row);
      if (!r || r->owner->kind != kScanModuleExfat || c->display[size_t(row)].row < 0) continue;
      const auto* ex = static_cast<const texfatscan_module*>(r->owner);
      ASSERT_LT(size_t(r->index), ex->vinfo.size());
      const bool linked = ex->vinfo[size_t(r->index)].link != 0;
      w->list->FocusItem(row, true);
      w->onVFocused();
      TMenuControl* menu = w->list->BuildContextMenu(row);
      ASSERT_NE(menu, nullptr);
      const TMenuNode* item = nullptr;
      for (const TMenuNode& n : menu->menu.items)
        if (n.tag == 1029) item = &n;
      ASSERT_NE(item, nullptr) << row;
      EXPECT_EQ(item->enabled, linked) << row;
      EXPECT_EQ(item->text.find(reason) != std::u16string::npos, !linked) << row;
      checked++;
      unlinked += !linked;
    }
    d->EndModal(cmCancel);
  });
  test::ScanScripts::fullscan(window, dir.file("fatscan-recalc.log"), [&](int32_t id) { command(id); });
  EXPECT_GT(checked, unlinked);
  EXPECT_GT(unlinked, 0) << "no row found by its boot sector alone";
}

// The exFAT volume without any boot sector (its backup zeroed too): the exFAT module finds it
// by its directories at its cluster heap; opened from the scan window without editing, it goes
// straight into the default reconstruction (no dialog) and shows the original's folders and
// files by name below made-up roots. Every live file of the manifest whose clusters follow
// each other (all but the fragmented one, whose chain only the lost FAT knew) comes back with
// its SHA-256 at its path below one of those roots: the found volume reaches every file its
// folders list, those of "fill" too (none is past its extent).
class FatScanUiNoBoot : public FatScanUi {
 protected:
  std::string diskimage(std::string& why) override {
    const std::string lost = FatScanUi::diskimage(why);
    if (lost.empty()) return lost;
    std::fstream f(lost, std::ios::in | std::ios::out | std::ios::binary);
    std::vector<uint8_t> backup(512);
    const int64_t exfat = kVolumes[1].sector;
    f.seekg((exfat + 12) * 512);
    f.read(reinterpret_cast<char*>(backup.data()), 512);
    heap = exfat + int64_t(bytes::le32(backup, 88));
    const std::vector<char> zero(512, 0);
    f.seekp((exfat + 12) * 512);
    f.write(zero.data(), 512);
    if (!f.good() || heap <= exfat) {
      why = "the backup boot sector could not be read or zeroed";
      return "";
    }
    return lost;
  }
  int64_t heap = 0;
};

TEST_F(FatScanUiNoBoot, ExfatWithoutBootSectorOpensIntoTheDefaultReconstruction) {
  const volume v{heap, heap, kScanModuleExfat, "exfat_noboot", true};
  // The reconstruction's dialog must not be asked.
  static int32_t asked = 0;
  asked = 0;
  inputboxrunner = [](TUIEventTarget* owner, TDialog* d, void* record) -> int32_t {
    if (std::u16string_view(d->title).find(u"Virtual File System") != std::u16string_view::npos) {
      asked++;
      return cmCancel;
    }
    return test::Boxes::run(owner, d, record);
  };
  scanopen(v);
  if (HasFatalFailure()) return;
  tfatvolumemanager* fm = nullptr;
  ASSERT_TRUE(test::pumpUntil([&] {
    fm = dynamic_cast<tfatvolumemanager*>(app->curvolman);
    return fm && fm->rs.treebuilt && !fm->processing() && panel(kPanelList);
  }, 120000));
  inputboxrunner = test::Boxes::run;
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(fm->volume->isexfat());
  EXPECT_TRUE(fm->volume->params.autoreconstruct);
  EXPECT_EQ(fm->volume->devdatastart, heap * 512);
  EXPECT_GT(fm->rs.folderslist.count(), 3);
  tfilepanel* list = panel(kPanelList);
  list->OpenListOnFile(FId{kDirRoot, kFIdDir});
  ASSERT_TRUE(test::pumpUntil([&] { return !names(list).empty(); }, 30000));
  EXPECT_TRUE(test::SaveShot(app.get(), "fatscan_tree_exfat_noboot"));
  for (const std::string& c : test::ClippedTexts(list))
    if (c.find("QToolBarExtension") == std::string::npos) ADD_FAILURE() << c;

  fm->MarkAllRoots(kMarkSet);
  reco.shot = "fatscan_recovery_dialog_exfat_noboot";
  reco.summaryshot = "fatscan_recovery_summary_exfat_noboot";
  const std::string dest = dir.file("restored-exfat-noboot") + "/";
  ASSERT_TRUE(recovermarkedfrom(list, kDirRoot, dest));
  const auto got = filetree(dest);
  // The first cluster of each file of the intact volume, from fls and istat.
  const std::string intact = out + "/fat-recover.img";
  const std::string part = " -o " + std::to_string(kVolumes[1].sector) + " ";
  std::map<std::string, int64_t> firstcluster;
  const std::regex entry(R"(^r/r (\d+):\t(.*)$)");
  const std::string listing = test::capture("fls -r -p" + part + test::quote(intact));
  for (const std::string& l : test::lines(listing)) {
    std::smatch m;
    if (!std::regex_match(l, m, entry)) continue;
    const auto sectors = test::lines(test::capture("istat" + part + test::quote(intact) + " " +
                                                   m[1].str() + " | sed -n '/^Sectors:/{n;p}'"));
    if (!sectors.empty() && !sectors[0].empty())
      firstcluster[m[2].str()] = (std::stoll(sectors[0]) - (heap - kVolumes[1].sector)) /
                                     int64_t(fm->volume->clustersize / 512) + 2;
  }
  size_t compared = 0, beyond = 0;
  for (const auto& [path, hash] : livefiles(kVolumes[1].sector)) {
    if (path == "fill/fragmented.bin") continue;
    const auto fc = firstcluster.find(path);
    if (fc != firstcluster.end() && fc->second > fm->volume->highest) {
      // Past the clusters the found volume spans (see the note on its extent).
      beyond++;
      continue;
    }
    // Below a made-up root: the recovered path ends with the original one.
    bool found = false, named = false;
    for (const auto& [p, data] : got) {
      if (p.size() <= path.size() || p.compare(p.size() - path.size(), path.size(), path) != 0 ||
          p[p.size() - path.size() - 1] != '/')
        continue;
      named = true;
      found = found || test::sha256hex(data) == hash;
    }
    EXPECT_TRUE(found) << path << (named ? " (other bytes)" : " (not found by its path)");
    compared++;
  }
  RecordProperty("beyond_extent", std::to_string(beyond));
  EXPECT_EQ(beyond, 0u) << "live files past the found volume";
  std::printf("exFAT without boot sector: %zu live files back, %zu past the found extent (%lld)\n",
              compared, beyond, static_cast<long long>(fm->volume->highest));
  EXPECT_GE(compared, 5u);
}

}  // namespace
}  // namespace vorn
