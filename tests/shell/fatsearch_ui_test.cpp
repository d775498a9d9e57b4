// The menu's FAT Search on real widgets (offscreen): the disk of tests/fixtures/fat-search.sh with
// its partition table and the FAT16 boot sector zeroed is opened, FAT Search scans it, the list
// shows every volume at fsstat's data start, sorts, saves and loads its log, and the FAT16
// volume chosen opens without its boot sector; its files are recovered and compared with
// tsk_recover of the intact disk. Also the dialog's questions: "Open volume" on an empty list,
// closing with unsaved results, and a device that already has results.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fat/fatdrv.h"
#include "fat/fatopen_ui.h"
#include "fat/fatsearch_ui.h"
#include "fat/tfatvolman.h"
#include "foundation/srcstr.h"
#include "uwforms/twindows_calls.h"
#include "volumes_ui_support.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::Boxes;
using test::PartScript;

// The dialog runs without a loop of its own: shown, the script's act (which drives the idle
// processing as the loop would), then its result.
struct FatScript {
  static inline std::function<void(tSearchFATDlg&)> act;
  static inline int runs = 0;
  static int32_t run(TUIEventTarget* owner, TDialog* d, void* record) {
    ++runs;
    auto& dlg = static_cast<tSearchFATDlg&>(*d);
    dlg.result = 0;
    if (!dlg.CreateModal(owner, record, false)) return -1;
    test::pumpUntil([&] { return dlg.UIVisible(); }, 2000);
    test::pumpFor(20);
    if (act) act(dlg);
    if (dlg.GetModalStateFlag()) dlg.EndModal(cmCancel);
    test::pumpFor(20);
    const int32_t r = dlg.result;
    dlg.DestroyModal();
    return r;
  }
  // Idle passes until pred holds (a scan of the test disk takes seconds under the sanitizers).
  static bool idleuntil(tSearchFATDlg& d, const std::function<bool()>& pred, int ms = 240000) {
    return test::pumpUntil([&] {
      d.OnIdle();
      return pred();
    }, ms);
  }
  static bool finished(tSearchFATDlg& d) { return !d.startpending && !d.ctl.running; }
};

// The scan-area dialog: counted, the preset range accepted.
int areaasked = 0;
bool countarea(TUIObjectCtrl*, device* dev, int64_t& first, int64_t& last, bool,
               const fat_scanarea_loader&, bool& loaded) {
  ++areaasked;
  loaded = false;
  if (first < 0) first = 0;
  if (last < first) last = int64_t(dev->geometry.lbasize) - 1;
  return true;
}

std::string utf8(const std::u16string& w) { return std::string(w.begin(), w.end()); }

bool shown(const std::u16string& text) {
  for (const std::u16string& t : Boxes::titles)
    if (t.find(text) != std::u16string::npos) return true;
  return false;
}

class FatSearchUiBase : public test::VolumesUiBase {
 protected:
  void installdrivers() override {
    drivers.push_back(tfatdrv::Init());
    fsdrivers[0] = fsdrivers[1] = drivers.back().get();
    fat_ui_install();
    fatsearchrunner = FatScript::run;
    FatScript::act = nullptr;
    FatScript::runs = 0;
    areaasked = 0;
    fat_scanarea_install(countarea);
  }
  void TearDown() override {
    if (!img.empty()) {
      fat_scanarea_install(nullptr);
      fatsearchrunner = ExecuteDialog;
      FatScript::act = nullptr;
      fat_ui_install(false);
    }
    VolumesUiBase::TearDown();
    UNIT_fattools_Clear();
  }
  // Opens the image (its Partitions dialog cancelled) and runs FAT Search from the menu.
  void searchfat(std::function<void(tSearchFATDlg&)> act) {
    if (app->layerlist.empty()) {
      PartScript::act = nullptr;
      ASSERT_TRUE(openimage());
      ASSERT_TRUE(test::pumpUntil([&] { return PartScript::runs > 0; }, 20000));
      test::pumpFor(50);
    }
    FatScript::act = std::move(act);
    Boxes::answer = cmYes;  // "outdated" asked first
    command(cmSearchFat);
    FatScript::act = nullptr;
  }
};

// The layout of one volume of the fixture (disk sectors).
struct layout {
  int64_t start = 0, data = 0, root = -1;
  int type = 0;
  uint32_t spc = 0;
};

class FatSearchUi : public FatSearchUiBase {
 protected:
  std::string diskimage(std::string& why) override {
    out = test::outputDir() + "/fatsearch";
    const std::string cmd = std::string("bash '") + VORN_TEST_FIXTURES + "/fat-search.sh' '" +
                            out + "' >'" + out + ".log' 2>&1";
    if (std::system(cmd.c_str()) != 0) {
      why = "fat-search.sh failed or a tool is missing (see " + out + ".log)";
      return "";
    }
    std::ifstream in(out + "/fat-search.tsv");
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> f;
      std::stringstream s(line);
      for (std::string c; std::getline(s, c, '\t');) f.push_back(c);
      if (f.size() < 10 || f[0] != "fat-search.img") continue;
      layout l;
      l.start = std::stoll(f[1]);
      l.type = std::stoi(f[2]);
      l.spc = uint32_t(std::stoul(f[3]));
      l.data = std::stoll(f[4]);
      l.root = std::stoll(f[7]);
      volumes.push_back(l);
    }
    // The partition table and the first FAT16's boot sector lost.
    const std::string lost = out + "/fat-search-lost.img";
    const std::string damage = "cp --sparse=always '" + out + "/fat-search.img' '" + lost +
                               "' && dd if=/dev/zero of='" + lost +
                               "' bs=512 count=1 conv=notrunc status=none && dd if=/dev/zero of='" +
                               lost + "' bs=512 seek=10240 count=1 conv=notrunc status=none";
    if (volumes.size() != 4 || std::system(damage.c_str()) != 0) {
      why = "the damaged copy of fat-search.img could not be made";
      return "";
    }
    return lost;
  }
  std::string out;
  std::vector<layout> volumes;
};

TEST_F(FatSearchUi, FindSortSaveLoadOpenAndRecover) {
  const layout* f16 = nullptr;
  for (const layout& l : volumes)
    if (l.start == 10240) f16 = &l;
  ASSERT_NE(f16, nullptr);
  const std::string log = dir.file("fatscan.log");
  searchfat([&](tSearchFATDlg& d) {
    ASSERT_TRUE(FatScript::idleuntil(d, [&] { return FatScript::finished(d); }));
    fat_scan_info* s = d.state;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->totalread, s->range_end - s->range_start + 1);
    ASSERT_NE(d.list, nullptr);
    EXPECT_EQ(d.list->Range(), s->count);
    // Every volume at fsstat's data start and cluster size.
    for (const layout& l : volumes) {
      bool found = false;
      for (int32_t i = 0; i < s->count; i++)
        found = found || (s->volumes[size_t(i)].datastart == l.data &&
                          s->volumes[size_t(i)].spc == l.spc);
      EXPECT_TRUE(found) << "volume at " << l.start;
    }
    // Sorted by data start: ascending, unknown starts last.
    d.command(cmFatSortFirst + 2);
    EXPECT_EQ(s->volumesortcol, 2);
    for (size_t i = 1; i < s->order.size(); i++) {
      const uint64_t a = uint64_t(s->volumes[size_t(s->order[i - 1])].datastart);
      const uint64_t b = uint64_t(s->volumes[size_t(s->order[i])].datastart);
      EXPECT_LE(a, b);
    }
    int32_t row = -1;
    for (size_t i = 0; i < s->order.size(); i++)
      if (s->volumes[size_t(s->order[i])].datastart == f16->data &&
          s->volumes[size_t(s->order[i])].spc == f16->spc)
        row = int32_t(i);
    ASSERT_GE(row, 0);
    // The FAT16 without its boot sector: both FATs and its root, no boot.
    char16_t cell[64];
    std::u16string line;
    for (int32_t c = 0; c < 9; c++) {
      d.list->GetSZText(row, c, cell, 64);
      line += std::u16string(cell) + u"|";
    }
    const std::u16string rootsecs = std::u16string(u"|") +
                                    std::u16string(test::u16(std::to_string(f16->data - f16->root))) +
                                    u"|";
    EXPECT_NE(line.find(u"|FAT16|-|"), std::u16string::npos) << utf8(line);
    EXPECT_NE(line.find(u"|+" + rootsecs), std::u16string::npos) << utf8(line);
    d.list->FocusItem(row, true);
    test::pumpFor(50);
    EXPECT_TRUE(test::SaveShot(&d, "fat_search_dialog"));
    for (const std::string& c : test::ClippedTexts(&d)) ADD_FAILURE() << c;

    // Saved and loaded back: the same candidates in a new state.
    std::vector<std::pair<int64_t, uint32_t>> before;
    for (int32_t i = 0; i < s->count; i++)
      before.push_back({s->volumes[size_t(i)].datastart, s->volumes[size_t(i)].spc});
    {
      test::FakeFileDialogs files;
      files.choices.push_back({test::u16(log)});
      d.command(cmFatSave);
      ASSERT_EQ(files.requests.size(), 1u);
      EXPECT_EQ(files.requests[0].filename, u"fatscan.log");
    }
    ASSERT_TRUE(fs::exists(log));
    EXPECT_EQ(s->log_changed, 0);
    {
      test::FakeFileDialogs files;
      files.choices.push_back({test::u16(log)});
      d.command(cmFatLoad);
    }
    ASSERT_NE(d.state, nullptr);
    s = d.state;
    EXPECT_EQ(d.list->state, s);
    std::vector<std::pair<int64_t, uint32_t>> after;
    for (int32_t i = 0; i < s->count; i++)
      after.push_back({s->volumes[size_t(i)].datastart, s->volumes[size_t(i)].spc});
    EXPECT_EQ(after, before);
    EXPECT_EQ(s->volumesortcol, 2);
    EXPECT_EQ(d.list->Range(), s->count);
    EXPECT_FALSE(s->foreign_log);

    // The FAT16 chosen (its data start is shared by a candidate of every other cluster size).
    row = -1;
    for (size_t i = 0; i < s->order.size(); i++)
      if (s->volumes[size_t(s->order[i])].datastart == f16->data &&
          s->volumes[size_t(s->order[i])].spc == f16->spc)
        row = int32_t(i);
    ASSERT_GE(row, 0);
    d.list->FocusItem(row, true);
    test::pumpFor(50);
    d.command(cmFatOpen);
    EXPECT_FALSE(d.GetModalStateFlag());
    EXPECT_EQ(int32_t(d.result), 1);
  });
  EXPECT_EQ(FatScript::runs, 1);
  EXPECT_EQ(areaasked, 1);
  ASSERT_TRUE(test::pumpUntil([&] { return app->curvolman != nullptr; }, 20000));
  auto* fm = dynamic_cast<tfatvolumemanager*>(app->curvolman);
  ASSERT_NE(fm, nullptr);
  ASSERT_TRUE(test::pumpUntil([&] { return panel(kPanelTree) && panel(kPanelList); }, 20000));
  tfilepanel* list = panel(kPanelList);
  list->OpenListOnFile(FId{kDirFsRoot, kFIdDir});
  test::pumpFor(100);
  EXPECT_TRUE(test::SaveShot(app.get(), "fat_search_volume_root"));

  // Recovered: every allocated file tsk_recover finds in the intact volume, byte for byte.
  app->curvolman->MarkAllRoots(kMarkSet);
  reco.shot = "fat_search_recovery_dialog";
  reco.summaryshot = "fat_search_recovery_summary";
  Boxes::titles.clear();
  const std::string dest = dir.file("restored") + "/";
  ASSERT_TRUE(recovermarked(list, dest));
  const auto got = test::filetree(fs::exists(dest + "$Root") ? dest + "$Root" : dest);
  const std::string tsk = dir.file("tsk");
  const std::string cmd = "tsk_recover -a -o " + std::to_string(f16->start) + " '" + out +
                          "/fat-search.img' '" + tsk + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "tsk_recover is missing";
  const auto theirs = test::filetree(tsk);
  ASSERT_GE(theirs.size(), 4u);
  std::string ours;
  for (const auto& e : got) ours += e.first + " ";
  for (const auto& [path, data] : theirs) {
    auto it = got.find(path);
    ASSERT_NE(it, got.end()) << path << " among " << ours;
    EXPECT_TRUE(it->second == data) << path;
  }
}

// A disk without any FAT volume: the list stays empty.
class FatSearchEmptyUi : public FatSearchUiBase {
 protected:
  std::string diskimage(std::string&) override {
    const std::string path = dir.file("empty.img");
    std::ofstream(path).close();
    fs::resize_file(path, 8 << 20);
    return path;
  }
};

TEST_F(FatSearchEmptyUi, QuestionsAndEarlierResults) {
  fat_scan_info* first = nullptr;
  searchfat([&](tSearchFATDlg& d) {
    ASSERT_TRUE(FatScript::idleuntil(d, [&] { return d.ctl.running && !d.suspended; }));
    first = d.state;
    // "Open volume" on the empty list: told, and the scan goes on.
    Boxes::titles.clear();
    d.command(cmFatOpen);
    EXPECT_TRUE(shown(loadstrW(1905)));
    EXPECT_TRUE(d.GetModalStateFlag());
    EXPECT_TRUE(d.ctl.running);
    if (d.state->scanning()) {
      EXPECT_FALSE(d.suspended);
    }
    // Closing with unsaved results asks; Cancel keeps the dialog and the scan.
    d.state->log_changed = 1;
    Boxes::titles.clear();
    Boxes::answer = cmCancel;
    d.EndModal(cmCancel);
    EXPECT_TRUE(shown(loadstrW(1908)));
    EXPECT_TRUE(d.GetModalStateFlag());
    EXPECT_TRUE(d.ctl.running);
    ASSERT_TRUE(FatScript::idleuntil(d, [&] { return FatScript::finished(d); }));
    EXPECT_EQ(d.state->count, 0);
    // "Load..." offers to save the results first; Cancel keeps them and asks for no file.
    {
      test::FakeFileDialogs files;
      Boxes::titles.clear();
      Boxes::answer = cmCancel;
      fat_scan_info* before = d.state;
      d.command(cmFatLoad);
      EXPECT_TRUE(shown(loadstrW(1908)));
      EXPECT_TRUE(files.requests.empty());
      EXPECT_EQ(d.state, before);
      EXPECT_EQ(d.state->log_changed, 1);
    }
    // No: closed without saving.
    Boxes::answer = cmNo;
    d.EndModal(cmCancel);
    EXPECT_FALSE(d.GetModalStateFlag());
    EXPECT_EQ(d.state->log_changed, 0);
  });
  EXPECT_EQ(areaasked, 1);
  EXPECT_EQ(app->curvolman, nullptr);
  // Again: the earlier results are shown at once, without asking for an area.
  searchfat([&](tSearchFATDlg& d) {
    EXPECT_EQ(d.state, first);
    EXPECT_FALSE(d.ctl.running);
    EXPECT_EQ(d.state->totalread, d.state->range_end - d.state->range_start + 1);
    EXPECT_TRUE(test::SaveShot(&d, "fat_search_dialog_empty"));
    Boxes::answer = cmYes;
    d.EndModal(cmCancel);
  });
  EXPECT_EQ(areaasked, 1);
  EXPECT_EQ(FatScript::runs, 2);
}

}  // namespace
}  // namespace vorn
