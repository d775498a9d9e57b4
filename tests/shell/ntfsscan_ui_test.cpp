// A lost NTFS volume found by the device scan in the application on real widgets (offscreen):
// the disk of tests/fixtures/ntfs-mbr.sh with its partition table zeroed (and once its volume's
// boot sector too). "Full Scan" with NTFS alone lists the volume under "Main Results" at the
// sector where the table had it, the volume opens from the scan window, and every file recovers
// as tsk_recover gives it from the intact disk (paths and SHA-256). The scan window and the
// volume are pictured and checked for clipped text.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "devices/devcfg.h"
#include "devices/devmod.h"
#include "devices/devtitle.h"
#include "ntfs/tntpnlvolman.h"
#include "ntfssearch/ntfsfrags_ui.h"
#include "ntfssearch/ntfsscan_mod.h"
#include "ntfssearch/ntfsscan_services.h"
#include "ntfssearch/ntfssearch_ui.h"
#include "scan/clustyps_calc.h"
#include "scan/devscan_modreg.h"
#include "scan/devscan_req.h"
#include "scan/fsfragsdlg_ui.h"
#include "uwforms/cmenus.h"
#include "uwforms/twindows_menu.h"
#include "uwforms/uwcfg.h"
#include "scan_ui_support.h"
#include "sha256.h"
#include "shell/vornmain_start.h"
#include "ui_textfit.h"
#include "volumes_ui_fixture.h"

namespace vorn {
namespace {

constexpr uint32_t kNtfsMask = 1u << kScanModuleNtfs;

// A title for a failure message: its ASCII characters, "?" for the others.
std::string u8s(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 128 ? char(c) : '?';
  return out;
}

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
      if (const int32_t row = test::foundrow(w->ctx, kScanModuleNtfs, kPartStart * 512, group);
          row >= 0)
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
        .then(completed)
        .then([stage](TDialog* d) { openfound(d, stage); });
    fullscan(window, stage);
    recovered(stage);
  }
  // Full Scan of the opened image with the window's script; the log's name is the file
  // dialog's choice.
  void fullscan(DialogScript& window, const std::string& stage) {
    test::ScanScripts::window = &window;
    test::FakeFileDialogs files;
    files.choices = {{test::u16(dir.file(stage + "ntfsscan.log"))}};
    command(cmFullScan);
    EXPECT_EQ(test::ScanScripts::arearuns, 1);
    EXPECT_EQ(test::ScanScripts::windowruns, 1);
    EXPECT_FALSE(window.timedout);
  }
  // Waits in the scan window until the scan has read its whole range.
  static void completed(TDialog* d) {
    TDetectVolumeDlg* w = test::scanwindow(d);
    devscan_info* c = w->ctx;
    EXPECT_TRUE(test::pumpUntil([&] {
      w->dlg_updateall(true);
      return devscan_isinactive(c) && devscan_scancompleted(c);
    }, 300000)) << test::founddump(c);
  }
  // The window's row of the volume focused (pictured, checked for clipped text) and opened.
  static void openfound(TDialog* d, const std::string& stage) {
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
  }
  // The application built again from nothing, as a fresh start of the program.
  void restartapp() {
    app->CloseDevice(nullptr, false, nullptr);
    app.reset();
    test::pumpFor(50);
    app = DORIDOda::New(u"VORN 3.6.0");
    ASSERT_NE(app, nullptr);
    app->UISetBoundRect(0, 0, 1100, 700);
    app->Show(true);
    test::ScanScripts::reset(kNtfsMask);
  }
  // What a scan found, without its run state (a loaded scan is idle, a finished one done).
  static std::string rows(devscan_info* c) {
    const std::string d = test::founddump(c);
    return d.substr(std::min(d.find(", rows"), d.size()));
  }
  // A scan run to its end without a break, its log saved and the window closed: what it found.
  std::string savedscan(const std::string& log) {
    std::string found;
    EXPECT_TRUE(openimage());
    test::pumpFor(50);
    DialogScript window;
    window.then(completed).then([&](TDialog* d) {
      devscan_info* c = test::scanwindow(d)->ctx;
      found = rows(c);
      test::FakeFileDialogs files;
      files.choices = {{test::u16(log)}};
      d->OnCommand(cmScanSave, 0);
      EXPECT_TRUE(fs::exists(log));
      d->EndModal(cmCancel);
    });
    fullscan(window, "saved_");
    return found;
  }
  // The volume opened from the window is at the partition's start, and every file recovers.
  void recovered(const std::string& stage) {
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

// A volume found on a second image, opened after the first image's volume: the tab shows the
// volume and the second image's name, as for a volume opened through "Partitions", also while
// changes are pending.
TEST_F(NtfsScanUi, AVolumeFoundOnASecondImageKeepsTheImagesNameInItsTab) {
  ASSERT_TRUE(openvolume());
  const std::u16string first = app->getTabTitle(app->getTabNumber(app->GetActiveLayer()));
  EXPECT_NE(first.find(u"ntfs-mbr.img"), std::u16string::npos) << u8s(first);
  damage({0});
  DialogScript window;
  window.then(completed).then([](TDialog* d) { openfound(d, "second_"); });
  test::pumpFor(50);
  ASSERT_TRUE(openimage());
  test::pumpFor(50);
  fullscan(window, "second_");
  ASSERT_TRUE(test::pumpUntil([&] {
    return app->curvolman && std::u16string(app->curvolman->dev->params.init.path) == test::u16(img) &&
           panel(kPanelList);
  }, 60000));
  test::pumpFor(100);
  auto tabtitle = [&] {
    return std::u16string(app->getTabTitle(app->getTabNumber(panel(kPanelList)->layer)));
  };
  const std::u16string t = tabtitle();
  EXPECT_NE(t.find(u"ntfsscan-lost.img"), std::u16string::npos) << u8s(t);
  EXPECT_EQ(t.find(u"ntfs-mbr.img"), std::u16string::npos) << u8s(t);
  char16_t root[kTreeNameMax + 1] = {};
  app->curvolman->GetDirName(kDirRoot, root, kTreeNameMax);
  EXPECT_EQ(t.rfind(root, 0), 0u) << u8s(t);
  // A pending change: the same title with one "*".
  device* dev = app->curvolman->dev;
  const std::vector<uint8_t> bytes(16, 0xAB);
  ASSERT_EQ(dev_modblock(dev, 0, bytes.data(), 1, bytes.size(), 70000, 1), 0);
  ASSERT_TRUE(devmod_modified(dev));
  panel(kPanelList)->UpdateCaption();
  test::pumpFor(50);
  const std::u16string changed = tabtitle();
  EXPECT_NE(changed.find(u"ntfsscan-lost.img"), std::u16string::npos) << u8s(changed);
  EXPECT_EQ(std::count(changed.begin(), changed.end(), u'*'), 1) << u8s(changed);
  dev_rollmodaction(dev, 70000, true);
}

// The scan's log saved, loaded through "Open Image / Log..." in an application started afresh:
// the same rows without a rescan, and the volume opens and recovers as before.
TEST_F(NtfsScanUi, SavedLogLoadedInAFreshApplicationOpensTheVolume) {
  damage({0});
  const std::string log = dir.file("fresh_ntfsscan.log");
  const std::string found = savedscan(log);
  ASSERT_TRUE(fs::exists(log));
  restartapp();

  Boxes::answer = cmNo;
  DialogScript loaded;
  loaded
      .then([&](TDialog* d) {
        devscan_info* c = test::scanwindow(d)->ctx;
        EXPECT_TRUE(test::pumpUntil([&] {
          return test::scanwindow(d)->list->Range() > 0 && c->runstate.load() == kRunIdle;
        }, 30000));
        EXPECT_TRUE(devscan_scancompleted(c)) << "the loaded scan needs no rescan";
        EXPECT_EQ(rows(c), found);
      })
      .then([](TDialog* d) { openfound(d, "loaded_"); });
  test::ScanScripts::window = &loaded;
  test::FakeFileDialogs files;
  files.choices = {{test::u16(log)}};
  command(cmOpenImage);
  EXPECT_TRUE(test::pumpUntil([&] { return test::ScanScripts::windowruns == 1; }, 30000));
  EXPECT_FALSE(loaded.timedout);
  // The recovery's questions are answered Yes: a No sends it back to its dialog.
  Boxes::answer = cmYes;
  recovered("loaded_");
}

// A scan stopped partway and started again goes on where it stopped, covers the range once,
// and ends with the rows of a scan without a break; the volume opens and recovers.
TEST_F(NtfsScanUi, StoppedAndContinuedScanEqualsAnUnbrokenOne) {
  damage({0});
  const std::string found = savedscan(dir.file("unbroken_ntfsscan.log"));
  restartapp();
  // Reads of 64 KiB: the 24 MiB disk takes hundreds of them, so the stop comes well before
  // the end.
  struct keep {
    uint32_t was = devcfg::dblbuffer;
    ~keep() { devcfg::dblbuffer = was; }
  } buffer;
  devcfg::dblbuffer = 65536;
  ASSERT_TRUE(openimage());
  test::pumpFor(50);

  int64_t stopped = -1;
  DialogScript window;
  window
      .then([](TDialog* d) {
        devscan_info* c = test::scanwindow(d)->ctx;
        EXPECT_TRUE(test::pumpUntil([&] { return c->readsectors > 0 || devscan_scancompleted(c); },
                                    60000));
      })
      .then([&](TDialog* d) {
        devscan_info* c = test::scanwindow(d)->ctx;
        d->OnCommand(cmScanStartStop, 0);  // "&Stop"
        EXPECT_EQ(c->runstate.load(), kRunIdle);
        ASSERT_FALSE(devscan_scancompleted(c)) << "the scan ended before it could be stopped";
        stopped = c->sec;
        const int64_t read = c->readsectors;
        EXPECT_LT(read, c->rangeend - c->rangestart);
        d->OnCommand(cmScanStartStop, 0);  // "&Start"
        // The thread runs at once and may already have read on: it goes on from where it
        // stopped (a restart would begin at sector 0 with nothing read).
        EXPECT_GE(c->sec, stopped) << "the scan goes on where it stopped";
        EXPECT_GE(c->readsectors, read);
      })
      .then(completed)
      .then([&](TDialog* d) {
        devscan_info* c = test::scanwindow(d)->ctx;
        EXPECT_EQ(c->readsectors, c->rangeend - c->rangestart) << "the whole range read";
        EXPECT_EQ(rows(c), found);
      })
      .then([](TDialog* d) { openfound(d, "continued_"); });
  fullscan(window, "continued_");
  EXPECT_GT(stopped, 0);
  recovered("continued_");
}


// The dialogs the scan window's view commands open, recorded and closed as soon as they show.
struct shown {
  static inline std::vector<std::string> views;
  static void close(TDialog* d, TQueueEvent& ev) {
    if (ev.kind != evCommand || ev.id != cmDialogShown) return;
    auto* f = static_cast<fsfragsdialog*>(d);
    views.push_back("fs " + std::to_string(f->callerarr ? f->callerarr->rowcount() : -1));
    AfxPostCommandToWnd(d, cmCancel, 0);
  }
};

// The view commands of the scan window's context menu on the found volume's row, through the
// window as a user gives them (expert mode, which adds the MFT fragment views): each is in the
// menu and enabled; "Volume FS Fragments..." and "All FS Fragments..." open the fragments
// dialog over the module's blocks, "Volume MFT fragments..." and "All MFT fragments..." the MFT
// fragments dialog for the volume or for all, and "Recalculate the Volume..." and "Recalculate
// FS Volumes..." ask the recalculation question and run the module's calculation, after which
// the volume is still listed at its start.
TEST_F(NtfsScanUi, ContextMenuViewCommandsOfAFoundVolume) {
  damage({0});
  struct restore {
    uint8_t was = master;
    ~restore() {
      master = was;
      mftrunsdlgrunner = ExecuteDialog;
      ntfsscan_setrecalcquestion(nullptr);
      ntfssearch_ui_install(false);
    }
  } keep;
  master = 1;
  ntfssearch_ui_install(true);
  shown::views.clear();
  mftrunsdlgrunner = [](TUIEventTarget*, TDialog* d, void* record) -> int32_t {
    auto* c = static_cast<mftrunsdlgctx*>(record);
    EXPECT_NE(dynamic_cast<TMftsecrunsDialog*>(d), nullptr);
    shown::views.push_back(std::string("mft ") + (c && c->vol ? "volume" : "all") +
                           (c && c->state ? "" : " without state"));
    return cmCancel;
  };
  std::vector<int32_t> asked;  // the module kinds the recalculation question was put for
  ntfsscan_setrecalcquestion([&](const tdevscan_module* m, uint32_t& flags) {
    asked.push_back(m ? m->kind : -1);
    flags = kCalcAsked | kCalcStructures;
    return true;
  });
  ASSERT_TRUE(openimage());
  test::pumpFor(50);

  constexpr uint32_t kRecalcAll = 1028, kRecalcVolume = 1029, kVolFrags = 1031,
                     kAllFrags = 1032, kAllMft = 1037, kVolMft = 1038;
  // The row focused and its menu built, as a right click on it does.
  auto menuof = [](TDetectVolumeDlg* w) {
    w->dlg_updateall(true);
    const int32_t row = volumerow(w);
    EXPECT_GE(row, 0) << test::founddump(w->ctx);
    w->list->FocusItem(row, true);
    w->onVFocused();
    return w->list->BuildContextMenu(row);
  };
  auto item = [](TMenuControl* m, uint32_t command) -> const TMenuNode* {
    if (!m) return nullptr;
    for (const TMenuNode& n : m->menu.items)
      if (uint32_t(n.tag) == command) return &n;
    return nullptr;
  };
  // A recalculation command, then the scan idle again with no calculation pending.
  auto recalc = [&](TDialog* d, uint32_t command) {
    TDetectVolumeDlg* w = test::scanwindow(d);
    const size_t before = asked.size();
    d->OnCommand(int32_t(command), 0);
    EXPECT_TRUE(test::pumpUntil([&] {
      w->dlg_updateall(true);
      tdevscan_module* m = devscan_getmodule(w->ctx, kScanModuleNtfs);
      return asked.size() > before && devscan_isinactive(w->ctx) && m && !m->taskpending.load();
    }, 120000)) << command;
    ASSERT_EQ(asked.size(), before + 1) << command;
    EXPECT_EQ(asked.back(), kScanModuleNtfs);
    EXPECT_GE(volumerow(w), 0) << "still listed after " << command << ": " << test::founddump(w->ctx);
  };
  DialogScript window;
  window.then(completed)
      .then([&](TDialog* d) {
        TDetectVolumeDlg* w = test::scanwindow(d);
        TMenuControl* m = menuof(w);
        ASSERT_NE(m, nullptr);
        for (uint32_t command : {kRecalcAll, kRecalcVolume, kVolFrags, kAllFrags, kAllMft, kVolMft}) {
          const TMenuNode* n = item(m, command);
          ASSERT_NE(n, nullptr) << command << " is not in the menu";
          EXPECT_TRUE(n->enabled) << command;
        }
        tdevscan_module* ntfs = devscan_getmodule(w->ctx, kScanModuleNtfs);
        ASSERT_NE(ntfs, nullptr);
        if (!ntfs->fsdialog) ntfs->fsdialog.attach(std::make_unique<fsfragsdialog>(ntfs));
        ntfs->fsdialog->SetEventHandler(shown::close);
        for (uint32_t command : {kVolFrags, kAllFrags, kVolMft, kAllMft}) {
          menuof(w);
          d->OnCommand(int32_t(command), 0);
        }
        ntfs->fsdialog->SetEventHandler(nullptr);
      })
      .then([&](TDialog* d) {
        menuof(test::scanwindow(d));
        recalc(d, kRecalcVolume);
      })
      .then([&](TDialog* d) {
        menuof(test::scanwindow(d));
        recalc(d, kRecalcAll);
      })
      .then([](TDialog* d) { d->EndModal(cmCancel); });
  fullscan(window, "commands_");
  ASSERT_EQ(shown::views.size(), 4u);
  // The fragments dialog over the volume's blocks and over all of the module's: rows in both,
  // no fewer for all.
  ASSERT_EQ(shown::views[0].rfind("fs ", 0), 0u);
  ASSERT_EQ(shown::views[1].rfind("fs ", 0), 0u);
  const int volrows = std::stoi(shown::views[0].substr(3)), allrows = std::stoi(shown::views[1].substr(3));
  EXPECT_GT(volrows, 0);
  EXPECT_GE(allrows, volrows);
  EXPECT_EQ(shown::views[2], "mft volume");
  EXPECT_EQ(shown::views[3], "mft all");
}

}  // namespace
}  // namespace vorn
