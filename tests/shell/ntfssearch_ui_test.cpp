// The menu's NTFS Search on real widgets (offscreen): the disk of tests/fixtures/ntfs-lost.sh
// (NTFS volumes without partition table, one of them without its boot sector) is opened, NTFS
// Search runs over the whole disk, the window lists the volume without boot sector at its
// fsstat start, its MFT fragments are shown, the log is saved and loaded back, and the volume
// opens; its files are recovered and compared with tsk_recover of the intact volume (SHA-256).
// Also the window's questions: "&Open volume" on an empty list, closing with unsaved results,
// and a second search on the same device.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/srcstr.h"
#include "ntfs/ntfsdrv.h"
#include "ntfs/ntfsopen_ui.h"
#include "ntfssearch/ntfsfrags_ui.h"
#include "ntfssearch/ntfsscan_services.h"
#include "ntfssearch/ntfssearch_ui.h"
#include "sha256.h"
#include "uwforms/twindows_calls.h"
#include "volumes_ui_support.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::Boxes;
using test::PartScript;

// The window runs without a loop of its own: shown, the script's act (which drives the idle
// processing as the loop would), then its result.
struct NtfsScript {
  static inline std::function<void(TNTFSDetectVolumeDlg&)> act;
  static inline int runs = 0;
  static int32_t run(TUIEventTarget* owner, TDialog* d, void* record) {
    ++runs;
    auto& dlg = static_cast<TNTFSDetectVolumeDlg&>(*d);
    dlg.result = 0;
    if (!dlg.CreateModal(owner, record, false)) return -1;
    test::pumpUntil([&] { return dlg.UIVisible(); }, 30000);
    test::pumpFor(20);
    if (act) act(dlg);
    if (dlg.GetModalStateFlag()) dlg.EndModal(cmCancel);
    test::pumpFor(20);
    const int32_t r = dlg.result;
    dlg.DestroyModal();
    return r;
  }
  // Idle passes until pred holds (the search of the test disk takes a while under sanitizers).
  static bool idleuntil(TNTFSDetectVolumeDlg& d, const std::function<bool()>& pred,
                        int ms = 300000) {
    return test::pumpUntil([&] {
      d.OnIdle();
      return pred();
    }, ms);
  }
  static bool finished(TNTFSDetectVolumeDlg& d) {
    return !d.startpending && d.state && ntfs_runstate(*d.state) == kNtfsRunIdle &&
           !d.thread.start;
  }
};

// The "MFT Fragments" dialog, run the same way.
struct FragScript {
  static inline std::function<void(TMftsecrunsDialog&)> act;
  static inline int runs = 0;
  static int32_t run(TUIEventTarget* owner, TDialog* d, void* record) {
    ++runs;
    auto& dlg = static_cast<TMftsecrunsDialog&>(*d);
    dlg.result = 0;
    if (!dlg.CreateModal(owner, record, false)) return -1;
    test::pumpUntil([&] { return dlg.UIVisible(); }, 30000);
    test::pumpFor(20);
    if (act) act(dlg);
    if (dlg.GetModalStateFlag()) dlg.EndModal(cmOK);
    test::pumpFor(20);
    const int32_t r = dlg.result;
    dlg.DestroyModal();
    return r;
  }
};

// The filter dialog: pictured, checked for clipped text and accepted as it was filled.
int32_t filterrun(TUIEventTarget* owner, TDialog* d, void* record) {
  if (!d->CreateModal(owner, record, false)) return -1;
  test::pumpUntil([&] { return d->UIVisible(); }, 30000);
  test::pumpFor(20);
  EXPECT_TRUE(test::SaveShot(d, "ntfs_mft_fragments_filter"));
  for (const std::string& c : test::ClippedTexts(d)) ADD_FAILURE() << c;
  d->EndModal(cmOK);
  test::pumpFor(20);
  const int32_t r = d->result;
  d->DestroyModal();
  return r;
}

// The range dialog: counted, the preset range accepted.
int areaasked = 0;
bool countarea(TUIObjectCtrl*, const scanarea_loadcallback&, device* dev, int64_t& first,
               int64_t& last, uint8_t& loaded, bool) {
  ++areaasked;
  loaded = 0;
  if (first < 0) first = 0;
  if (last < first) last = int64_t(dev->geometry.lbasize) - 1;
  return true;
}
// The same, cancelled.
bool cancelarea(TUIObjectCtrl*, const scanarea_loadcallback&, device*, int64_t&, int64_t&,
                uint8_t&, bool) {
  ++areaasked;
  return false;
}

std::string utf8(const std::u16string& w) { return std::string(w.begin(), w.end()); }

std::string digest(const std::vector<uint8_t>& data) {
  test::sha256 h;
  h.update(data.data(), data.size());
  return h.hex();
}

bool shown(const std::u16string& text) {
  for (const std::u16string& t : Boxes::titles)
    if (t.find(text) != std::u16string::npos) return true;
  return false;
}

class NtfsSearchUiBase : public test::VolumesUiBase {
 protected:
  void installdrivers() override {
    drivers.push_back(tntfsdrv::Init());
    fsdrivers[kFsNtfs - 1] = drivers.back().get();
    ntfs_ui_install();
    ntfsscan_services_install(true);
    ntfssearch_ui_install(true);
    ntfssearchrunner = NtfsScript::run;
    mftrunsdlgrunner = FragScript::run;
    ntfsscanareadialog = countarea;
    NtfsScript::act = nullptr;
    NtfsScript::runs = 0;
    areaasked = 0;
  }
  void TearDown() override {
    if (!img.empty()) {
      ntfssearchrunner = ExecuteDialog;
      mftrunsdlgrunner = ExecuteDialog;
      FragScript::act = nullptr;
      ntfsscanareadialog = selectscanareadlg_old;
      NtfsScript::act = nullptr;
      ntfssearch_ui_install(false);
      ntfsscan_services_install(false);
    }
    VolumesUiBase::TearDown();
    UNIT_nttools_Clear();
  }
  // Opens the image (its Partitions dialog cancelled) and runs NTFS Search from the menu.
  void searchntfs(std::function<void(TNTFSDetectVolumeDlg&)> act) {
    if (app->layerlist.empty()) {
      PartScript::act = nullptr;
      ASSERT_TRUE(openimage());
      ASSERT_TRUE(test::pumpUntil([&] { return PartScript::runs > 0; }, 30000));
      test::pumpFor(50);
    }
    NtfsScript::act = std::move(act);
    Boxes::answer = cmYes;  // "outdated" asked first
    command(cmSearchNtfs);
    NtfsScript::act = nullptr;
  }
};

struct truthline {
  std::string name;
  int64_t start = 0, size = 0, clus = 0, recsize = 0, indxsize = 0, mftclus = 0;
};

class NtfsSearchUi : public NtfsSearchUiBase {
 protected:
  std::string diskimage(std::string& why) override {
    images = std::string(VORN_NTFS_IMAGES);
    const std::string log = test::outputDir() + "/ntfssearch-fixture.log";
    const std::string cmd = std::string("bash '") + VORN_TEST_FIXTURES + "/ntfs.sh' '" +
                            images + "' >'" + log + "' 2>&1 && bash '" + VORN_TEST_FIXTURES +
                            "/ntfs-lost.sh' '" + images + "' >>'" + log + "' 2>&1";
    if (std::system(cmd.c_str()) != 0) {
      why = "ntfs.sh or ntfs-lost.sh failed or a tool is missing (see " + log + ")";
      return "";
    }
    std::ifstream in(images + "/lost/truth.tsv");
    truthline t;
    while (in >> t.name >> t.start >> t.size >> t.clus >> t.recsize >> t.indxsize >> t.mftclus)
      truth.push_back(t);
    // A copy of its own: the application may write the device's settings beside it.
    const std::string copy = dir.file("lost.img");
    const std::string cp = "cp --sparse=always '" + images + "/lost/lost.img' '" + copy + "'";
    if (truth.size() != 5 || std::system(cp.c_str()) != 0) {
      why = "the lost-volume disk could not be copied";
      return "";
    }
    return copy;
  }
  const truthline* volume(const std::string& name) const {
    for (const truthline& t : truth)
      if (t.name == name) return &t;
    return nullptr;
  }
  std::string images;
  std::vector<truthline> truth;
};

// The row of the candidate at that start with that cluster size, -1 when none.
int32_t rowof(const ntfs_scan_info& s, int64_t start, uint32_t clus) {
  for (size_t i = 0; i < s.order.size(); i++) {
    const int32_t k = s.order[i];
    if (k < 0 || k >= s.volumes.count()) continue;
    const volparams& v = s.volumes.vols[size_t(k)];
    if (v.start == start && v.CLUS == clus) return int32_t(i);
  }
  return -1;
}

TEST_F(NtfsSearchUi, FindSaveLoadOpenAndRecover) {
  const truthline* lost = volume("ntfs-4k");  // its boot sector zeroed
  ASSERT_NE(lost, nullptr);
  const std::string log = dir.file("ntfsscan.log");
  searchntfs([&](TNTFSDetectVolumeDlg& d) {
    ASSERT_TRUE(NtfsScript::idleuntil(d, [&] { return NtfsScript::finished(d); }));
    ntfs_scan_info* s = d.state;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->totalread, s->lastsec - s->firstsec + 1);
    ASSERT_NE(d.list, nullptr);
    EXPECT_EQ(d.list->Range(), s->volumes.count());
    // Every volume is a candidate at fsstat's start with its cluster and record sizes.
    for (const truthline& t : truth) {
      bool found = false;
      for (const volparams& v : s->volumes.vols)
        found = found || (v.start == t.start && int64_t(v.CLUS) == t.clus &&
                          int64_t(v.FILE) == t.recsize);
      EXPECT_TRUE(found) << t.name;
    }
    // A click on "Mod" leaves the order; sorted by start position: ascending, unknown last.
    d.list->OnColumnClick(7);
    EXPECT_EQ(s->sortmode, 1);
    d.command(cmNtfsSortFirst + 2);
    EXPECT_EQ(s->sortmode, 2);
    for (size_t i = 1; i < s->order.size(); i++) {
      const uint64_t a = uint64_t(s->volumes.vols[size_t(s->order[i - 1])].start);
      const uint64_t b = uint64_t(s->volumes.vols[size_t(s->order[i])].start);
      EXPECT_LE(a, b);
    }
    int32_t row = rowof(*s, lost->start, uint32_t(lost->clus));
    ASSERT_GE(row, 0);
    char16_t cell[64];
    std::u16string line;
    for (int32_t c = 0; c < 8; c++) {
      d.list->GetSZText(row, c, cell, 64);
      line += std::u16string(cell) + u"|";
    }
    // The start in sectors, its digits grouped by threes with no-break spaces ("%~I").
    std::u16string startsec = test::u16(std::to_string(lost->start / 512));
    for (size_t k = startsec.size(); k > 3; k -= 3) startsec.insert(k - 3, 1, u'\u00a0');
    EXPECT_NE(line.find(u"|" + startsec + u"|"), std::u16string::npos) << utf8(line);
    EXPECT_NE(line.find(u"|4096|1024|4096|0|"), std::u16string::npos) << utf8(line);
    d.list->FocusItem(row, true);
    ASSERT_TRUE(test::pumpUntil([&] { return s->focuspos == row; }, 30000));
    EXPECT_EQ(s->focus, s->order[size_t(row)]);
    test::pumpFor(50);
    EXPECT_TRUE(test::SaveShot(&d, "ntfs_search_window"));
    for (const std::string& c : test::ClippedTexts(&d)) ADD_FAILURE() << c;

    // The volume's MFT fragments: the fragment of its $MFT is listed and marked.
    const int64_t mftpos = lost->start + lost->mftclus * lost->clus;
    FragScript::act = [&](TMftsecrunsDialog& f) {
      TMftsecrunsViewer& v = *f.viewer;
      ASSERT_EQ(v.list, &s->mftruns);
      ASSERT_TRUE(v.hasvol);
      EXPECT_EQ(v.volume.start, lost->start);
      EXPECT_EQ(v.Range(), int32_t(v.sortidx.size()));
      int32_t mftrow = -1;
      for (int32_t r = 0; r < v.Range(); r++) {
        const int32_t e = v.sortidx[size_t(r)];
        if (e >= 0 && s->mftruns.runs[size_t(e)].ofs == mftpos) mftrow = r;
      }
      ASSERT_GE(mftrow, 0);
      EXPECT_EQ(v.GetItemStateIndex(mftrow), 2);
      char16_t text[64];
      v.GetSZText(mftrow, 0, text, 64);
      EXPECT_EQ(std::u16string(text).substr(0, 2), u"0-");
      EXPECT_TRUE(test::SaveShot(&f, "ntfs_mft_fragments"));
      for (const std::string& c : test::ClippedTexts(&f)) ADD_FAILURE() << c;
      // Unmark all, mark all: every listed fragment but the disabled ones.
      f.command(cmFragUnmarkAll);
      for (int32_t e : v.sortidx)
        if (e >= 0) {
          EXPECT_EQ(s->mftruns.runs[size_t(e)].selected, 0);
        }
      f.command(cmFragMarkAll);
      for (int32_t e : v.sortidx) {
        if (e < 0) continue;
        int32_t count = 0;
        const bool disabled = mftrun_corrflag(&v.volume, s->mftruns.runs[size_t(e)], count) == 1;
        EXPECT_EQ(s->mftruns.runs[size_t(e)].selected, disabled ? 0 : 1);
      }
      // The filter's sector limits are kept in bytes: 100 sectors of 4 KiB are 409,600.
      v.sectorsize = 4096;
      s->mftruns.view.ofsfrom = 409600;
      inputboxrunner = filterrun;
      EXPECT_TRUE(f.MFTFilterDialog());
      inputboxrunner = Boxes::run;
      EXPECT_EQ(s->mftruns.view.ofsfrom, 409600);
      v.sectorsize = 512;
      f.command(cmFragDefault);
      EXPECT_EQ(v.GetItemStateIndex(mftrow), 2);
      // Saved as a fragment list with the volume's parameters.
      test::FakeFileDialogs files;
      files.choices.push_back({test::u16(dir.file("mftruns.ini"))});
      f.command(cmFragSave);
      ASSERT_EQ(files.requests.size(), 1u);
      EXPECT_EQ(files.requests[0].filename, u"mftruns.ini");
      // Dumped by record numbers: the set's description and the records of $MFT's first
      // fragment, equal to icat's $MFT of the intact volume.
      const std::string folder = dir.file("dump");
      fs::create_directories(folder);
      files.choices.push_back({test::u16(folder)});
      f.command(cmFragDumpByNum);
      EXPECT_EQ(s->mftruns.view.sortcol, 0);
      EXPECT_TRUE(fs::exists(folder + "/raidnull.ini"));
      const std::string icat = dir.file("mft.icat");
      if (std::system(("icat '" + images + "/ntfs-4k.img' 0 >'" + icat + "' 2>/dev/null").c_str()) ==
          0) {
        auto bytes = [](const std::string& path, size_t n) {
          std::ifstream in(path, std::ios::binary);
          std::vector<char> b(n);
          in.read(b.data(), std::streamsize(n));
          b.resize(size_t(in.gcount()));
          return b;
        };
        const size_t n = 16 * size_t(lost->recsize);
        const std::vector<char> ours = bytes(folder + "/dump.bin", n);
        EXPECT_EQ(ours.size(), n);
        EXPECT_TRUE(ours == bytes(icat, n));
      }
      // A dump that fails part-way (files limited to 8 KiB) leaves no description that would
      // open as a whole set, and says so.
      const std::string cut = dir.file("dumpcut");
      fs::create_directories(cut);
      files.choices.push_back({test::u16(cut)});
      Boxes::titles.clear();
      {
        struct rlimit saved;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto oldsig = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        small.rlim_cur = 8192;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        f.command(cmFragDumpByNum);
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldsig);
      }
      EXPECT_TRUE(shown(u"Could not dump data."));
      EXPECT_FALSE(fs::exists(cut + "/raidnull.ini"));
      EXPECT_FALSE(fs::exists(cut + "/raiddev.ini"));
    };
    d.command(cmNtfsVolFrags);
    FragScript::act = nullptr;
    EXPECT_EQ(FragScript::runs, 1);
    {
      std::ifstream in(dir.file("mftruns.ini"));
      std::stringstream all;
      all << in.rdbuf();
      EXPECT_EQ(all.str().rfind("[mftruns]", 0), 0u) << all.str().substr(0, 200);
      EXPECT_NE(all.str().find("volume="), std::string::npos);
      EXPECT_NE(all.str().find("MFTRuns="), std::string::npos);
    }

    // Saved and loaded back: the same candidates in a new state, shown stopped.
    std::vector<std::pair<int64_t, uint32_t>> before;
    for (const volparams& v : s->volumes.vols) before.push_back({v.start, v.CLUS});
    {
      test::FakeFileDialogs files;
      files.choices.push_back({test::u16(log)});
      d.command(cmNtfsSave);
      ASSERT_EQ(files.requests.size(), 1u);
      EXPECT_EQ(files.requests[0].filename, u"ntfsscan.log");
    }
    ASSERT_TRUE(fs::exists(log));
    EXPECT_FALSE(fs::exists(log + ".tmp"));
    EXPECT_EQ(s->modified, 0);
    {
      test::FakeFileDialogs files;
      files.choices.push_back({test::u16(log)});
      d.command(cmNtfsLoad);
      ASSERT_EQ(files.requests.size(), 1u);
    }
    ASSERT_NE(d.state, nullptr);
    s = d.state;
    EXPECT_EQ(d.list->state, s);
    EXPECT_EQ(ntfs_runstate(*s), kNtfsRunIdle);
    EXPECT_FALSE(s->otherdevice);
    std::vector<std::pair<int64_t, uint32_t>> after;
    for (const volparams& v : s->volumes.vols) after.push_back({v.start, v.CLUS});
    EXPECT_EQ(after, before);
    EXPECT_EQ(d.list->Range(), s->volumes.count());

    // The volume chosen and opened.
    row = rowof(*s, lost->start, uint32_t(lost->clus));
    ASSERT_GE(row, 0);
    d.list->FocusItem(row, true);
    ASSERT_TRUE(test::pumpUntil([&] { return s->focuspos == row; }, 30000));
    d.command(cmNtfsOpen);
    EXPECT_FALSE(d.GetModalStateFlag());
    EXPECT_EQ(int32_t(d.result), 1);
  });
  EXPECT_EQ(NtfsScript::runs, 1);
  EXPECT_EQ(areaasked, 1);
  ASSERT_TRUE(test::pumpUntil([&] { return app->curvolman != nullptr; }, 30000));
  EXPECT_EQ(app->curvolman->dev->ntfsscan.get() != nullptr, true);
  ASSERT_TRUE(test::pumpUntil([&] { return panel(kPanelTree) && panel(kPanelList); }, 30000));
  tfilepanel* list = panel(kPanelList);
  list->OpenListOnFile(FId{kDirFsRoot, kFIdDir});
  test::pumpFor(100);
  EXPECT_TRUE(test::SaveShot(app.get(), "ntfs_search_volume_root"));

  // Recovered: every allocated file tsk_recover takes from the intact volume, byte for byte.
  app->curvolman->MarkAllRoots(kMarkSet);
  reco.shot = "ntfs_search_recovery_dialog";
  reco.summaryshot = "ntfs_search_recovery_summary";
  Boxes::titles.clear();
  const std::string dest = dir.file("restored") + "/";
  ASSERT_TRUE(recovermarked(list, dest));
  const auto got = test::filetree(fs::exists(dest + "$Root") ? dest + "$Root" : dest);
  const std::string tsk = dir.file("tsk");
  const std::string cmd = "tsk_recover -a '" + images + "/ntfs-4k.img' '" + tsk +
                          "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "tsk_recover is missing";
  const auto theirs = test::filetree(tsk);
  ASSERT_GE(theirs.size(), 4u);
  std::string ours;
  for (const auto& e : got) ours += e.first + " ";
  for (const auto& [path, data] : theirs) {
    auto it = got.find(path);
    ASSERT_NE(it, got.end()) << path << " among " << ours;
    EXPECT_EQ(digest(it->second), digest(data)) << path;
  }
}

// A disk without any NTFS volume: the list stays empty.
class NtfsSearchEmptyUi : public NtfsSearchUiBase {
 protected:
  std::string diskimage(std::string&) override {
    const std::string path = dir.file("empty.img");
    std::ofstream(path).close();
    fs::resize_file(path, 8 << 20);
    return path;
  }
};

TEST_F(NtfsSearchEmptyUi, QuestionsAndEarlierResults) {
  // The range dialog cancelled: no window.
  ntfsscanareadialog = cancelarea;
  searchntfs([](TNTFSDetectVolumeDlg&) { ADD_FAILURE() << "the window was shown"; });
  EXPECT_EQ(areaasked, 1);
  EXPECT_EQ(NtfsScript::runs, 0);
  ntfsscanareadialog = countarea;
  ntfs_scan_info* first = nullptr;
  searchntfs([&](TNTFSDetectVolumeDlg& d) {
    ASSERT_TRUE(NtfsScript::idleuntil(d, [&] { return d.thread.start != nullptr; }));
    first = d.state;
    // "&Open volume" on the empty list: told, and the search goes on.
    Boxes::titles.clear();
    d.command(cmNtfsOpen);
    EXPECT_TRUE(shown(loadstrW(1905)));
    EXPECT_TRUE(d.GetModalStateFlag());
    const uint8_t rs = ntfs_runstate(*d.state);
    EXPECT_TRUE(rs == kNtfsRunRunning || rs == kNtfsRunEnded) << int(rs);
    // Closing with unsaved results asks; Cancel keeps the window and the search.
    d.state->modified = 1;
    Boxes::titles.clear();
    Boxes::answer = cmCancel;
    d.EndModal(cmCancel);
    EXPECT_TRUE(shown(loadstrW(1908)));
    EXPECT_TRUE(d.GetModalStateFlag());
    ASSERT_TRUE(NtfsScript::idleuntil(d, [&] { return NtfsScript::finished(d); }));
    EXPECT_EQ(d.state->volumes.count(), 0);
    EXPECT_EQ(d.state->totalread, d.state->lastsec - d.state->firstsec + 1);
    // A file without an NTFS section loads nothing and leaves the search as it was.
    const std::string other = dir.file("other.log");
    std::ofstream(other) << "[fatscan]\nscan_range=0x0-0x1000\n";
    {
      test::FakeFileDialogs files;
      files.choices.push_back({test::u16(other)});
      ntfs_scan_info* before = d.state;
      Boxes::titles.clear();
      d.command(cmNtfsLoad);
      EXPECT_EQ(d.state, before);
      EXPECT_EQ(d.list->state, before);
      EXPECT_TRUE(Boxes::titles.empty());
    }
    // A save that cannot write leaves the earlier log whole ("Could not create", the name).
    const std::string kept = dir.file("kept.log");
    std::ofstream(kept) << "[ntfsscan3.1]\nscan_vorg=3.4\n";
    fs::create_directory(kept + ".tmp");
    {
      test::FakeFileDialogs files;
      files.choices.push_back({test::u16(kept)});
      Boxes::titles.clear();
      d.command(cmNtfsSave);
      EXPECT_TRUE(shown(loadstrW(1651)));
    }
    std::ifstream back(kept);
    std::stringstream text;
    text << back.rdbuf();
    EXPECT_EQ(text.str(), "[ntfsscan3.1]\nscan_vorg=3.4\n");
    // No: closed without saving.
    d.state->modified = 1;
    Boxes::answer = cmNo;
    d.EndModal(cmCancel);
    EXPECT_FALSE(d.GetModalStateFlag());
    EXPECT_EQ(d.state->modified, 0);
  });
  EXPECT_EQ(areaasked, 2);
  EXPECT_EQ(app->curvolman, nullptr);
  // A range whose first sector lies past the device's end becomes its last sector.
  ntfsscanareadialog = [](TUIObjectCtrl*, const scanarea_loadcallback&, device*, int64_t& first,
                          int64_t& last, uint8_t& loaded, bool) {
    loaded = 0;
    first = int64_t(1) << 40;
    last = first + 10;
    return true;
  };
  searchntfs([&](TNTFSDetectVolumeDlg& d) {
    d.command(cmNtfsRange);
    const int64_t end = int64_t(d.state->dev->geometry.lbasize) - 1;
    EXPECT_EQ(d.state->firstsec, end);
    EXPECT_EQ(d.state->lastsec, end);
    ASSERT_TRUE(NtfsScript::idleuntil(d, [&] { return NtfsScript::finished(d); }));
    Boxes::answer = cmNo;
    d.EndModal(cmCancel);
  });
  ntfsscanareadialog = countarea;
  // Again: the earlier results are shown at once, without asking for an area.
  searchntfs([&](TNTFSDetectVolumeDlg& d) {
    EXPECT_EQ(d.state, first);
    EXPECT_FALSE(d.running());
    EXPECT_TRUE(test::SaveShot(&d, "ntfs_search_window_empty"));
    for (const std::string& c : test::ClippedTexts(&d)) ADD_FAILURE() << c;
    Boxes::answer = cmYes;
    d.EndModal(cmCancel);
  });
  EXPECT_EQ(areaasked, 2);
  EXPECT_EQ(NtfsScript::runs, 3);
}

// The fragment list's texts, on a list made here: sectors with remainders, ends, record 0 of
// the MFT, bad records, the cluster against the volume start and the further starts.
TEST(MftFragmentsText, CellsOfFragmentsAndShortRuns) {
  mftsecruns l;
  allocmftsecruns(l);
  auto frag = [&](int64_t ofs, int32_t file, int32_t len) {
    mftsecfrag f;
    f.ofs = ofs;
    f.file = file;
    f.len = len;
    f.FILE = 1024;
    f.CLUS = 4096;
    f.INDX = 4096;
    f.coffs = 0;
    l.runs.push_back(std::move(f));
    return int32_t(l.runs.size()) - 1;
  };
  const int32_t a = frag(1536, 100, 16);
  const int32_t b = frag(1600, -1, 16);
  const int32_t c = frag(0, 0, 16);
  l.runs[size_t(c)].badcount = 3;
  l.runs[size_t(b)].coffs = -1;
  // Starts: 2 MiB confirmed 5 times, 1 MiB 3 times, 3 MiB 2 times, 4 MiB once.
  altvaluesarr t = allocaltvaluesarr(8);
  t.entries = {{2 << 20, 0, 0, 5}, {1 << 20, 0, 0, 3}, {3 << 20, 0, 0, 2}, {4 << 20, 0, 0, 1}};
  l.runs[size_t(a)].starts = t;
  l.rest.push_back(mftshortrun{8192, 4, 1024});
  volparams vol;
  vol.FILE = 1024;
  vol.CLUS = 4096;
  vol.start = 1024;
  ntfs_scan_info state;
  mftrunstext x;
  x.list = &l;
  x.vol = &vol;
  x.state = &state;
  x.sectorsize = 512;
  const struct {
    int32_t entry, column;
    bool master;
    std::u16string want;
  } cases[] = {
      {a, 3, false, u"3"},           // "MFT~Start" at byte 1,536
      {b, 3, false, u"3::64"},       // at byte 1,600
      {c, 4, false, u"31"},          // "Run End": the last sector of 16 KiB at 0
      {c, 5, false, u"0"},           // "MFT#0"
      {a, 1, false, u"100-115"},     // "FILE#"
      {b, 1, false, u"?"},
      {c, 2, false, u"16 (-3)"},     // "Length" with bad records
      {c, 6, false, u"-"},           // "MFT Clus" before the volume start
      {a, 6, false, u"0::512"},      // 512 bytes after the volume start
      {b, 10, false, u"?"},          // "Mod" unknown
      {a, 11, false, u"4\u00a0096"},      // the most frequent start, in sectors
      {a, 12, false, u"(5)"},
      {a, 13, false, u"2\u00a0048 (3)"},  // one further start without "master="
      {a, 13, true, u"2\u00a0048 (3); 6\u00a0144 (2); "},
      {c, 11, false, u"? (0)"},      // no starts: "?" and the directory records
      {-1, 1, false, u"?"},          // the short run
      {-1, 3, false, u"16"},
      {-1, 8, false, u"1024"},
  };
  for (const auto& k : cases) {
    x.master = k.master;
    EXPECT_EQ(utf8(mftrun_celltext(x, k.entry, k.column)), utf8(k.want))
        << "entry " << k.entry << " column " << k.column;
  }
  // With the search's flag 0x4, or without a search, no "?" for a fragment without starts.
  state.mode4 = 1;
  EXPECT_EQ(mftrun_celltext(x, c, 11), u"");
  x.state = nullptr;
  EXPECT_EQ(mftrun_celltext(x, c, 11), u"");
}

}  // namespace
}  // namespace vorn
