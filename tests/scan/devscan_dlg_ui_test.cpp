// The scan window on real widgets (offscreen): a scan started, stopped and continued at the same
// sector, saved, loaded into a fresh device's window and a found volume chosen; the raw advice,
// group headers, the close question, a start that must first close the device's volumes,
// the memory limit, the menu's hold on the scan, the status lines, and what a load or a failed
// log file tells. Pictures checked for clipped text.
#include <unistd.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../devices/devtest_support.h"
#include "dlgtest_support.h"
#include "scan/devscan_dlg_ui.h"
#include "scan/devscan_log.h"
#include "scan/devscan_log_ui.h"
#include "scan/devscan_sort.h"
#include "scan/devscan_vollist_ui.h"
#include "scan/devscan_req.h"
#include "scanlog_support.h"
#include "ui_textfit.h"
#include "uwforms/tdialogs_hints.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/twindows_popup.h"
#include "uwforms/twindows_calls.h"
#include "views_ui_fixture.h"

namespace vorn {
namespace {

using test::BoxRecorder;
using test::DialogScript;
using test::logmodule;

constexpr int32_t kYes = 6, kNo = 7;
constexpr int64_t kImageBytes = int64_t(256) << 20;  // sparse

std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }
std::string narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

test::devptr makeimage(const std::string& path) {
  { std::ofstream f(path, std::ios::binary); }
  if (::truncate(path.c_str(), kImageBytes) != 0) return nullptr;
  return test::openimagefile(path);
}

class ScanWindowUi : public test::StringsOwnerUi {
 protected:
  void SetUp() override {
    test::StringsOwnerUi::SetUp();
    devscan_sort_install();
    devscan_log_install();
    devscanlog_forgetpaths();
    devscan_services_install(true);
    dev = makeimage(dir.file("disk.img"));
    ASSERT_TRUE(dev);
  }
  void TearDown() override {
    devscan_services_install(false);
    devscan_hooks() = devscan_prephooks{};
    devscan_loop_hooks() = devscan_loophooks{};
    dev.reset();
    test::StringsOwnerUi::TearDown();
  }
  // A linear scan of the whole image by raw and NTFS modules.
  devscan_info* prepare(device* d, int64_t last = -1) {
    if (!devscan_prepare_device(d, 3)) return nullptr;
    newscanparams rec;
    rec.first = 0;
    rec.last = last >= 0 ? last : int64_t(d->geometry.lbasize) - 1;
    rec.mask = 3;
    rec.linear = 1;
    rec.restart = 1;
    devscan_info* c = d->devscan.get();
    devscan_setparams(c, rec);
    return c;
  }
  logmodule* mod(devscan_info* c, int32_t kind) {
    return static_cast<logmodule*>(devscan_getmodule(c, kind));
  }
  // Runs the window on the context under the script: its closing command.
  int32_t run(devscan_info* c, DialogScript& script, bool mayapply = true) {
    TDetectVolumeDlg* w = devscan_window_of(false);
    w->setdevscaninfo(c);
    c->mayapply = w->mayapply = mayapply ? 1 : 0;
    return script.run(w, [&](TDialog* d) { return ExecuteDialog(&owner, d, nullptr); });
  }
  static TDetectVolumeDlg* win(TDialog* d) { return static_cast<TDetectVolumeDlg*>(d); }
  // The script's first steps: "&Start", then a wait until the NTFS module has seen 3 blocks.
  DialogScript& started(DialogScript& script, devscan_info* c) {
    return script
        .then([c](TDialog* d) {
          d->OnCommand(cmScanStartStop, 0);
          EXPECT_EQ(c->runstate.load(), kRunRunning);
        })
        .waitfor([this, c](TDialog*) { return mod(c, kScanModuleNtfs)->seen > 2; });
  }
  // The display position of the first row of a module kind (header: its group-0 header).
  static int32_t rowof(devscan_info* c, int32_t kind, bool header) {
    for (int32_t i = 0; i < c->displaycount; i++) {
      const devscan_displayentry& e = c->display[size_t(i)];
      tdevscan_module* m = e.module >= 0 ? c->modules[e.module] : nullptr;
      if (m && m->kind == kind && (header ? e.row == -1 : e.row >= 0)) return i;
    }
    return -1;
  }

  test::blockbytes bb{65536};
  test::ScratchDir dir;
  test::logmodules mods;
  test::devptr dev;
  BoxRecorder boxes;
};

TEST_F(ScanWindowUi, StopContinuesAtTheSameSectorThenSaveAndLoad) {
  devscan_info* c = prepare(dev.get());
  ASSERT_NE(c, nullptr);
  mod(c, kScanModuleNtfs)->volumes = 2;
  const std::string log = dir.file("scan.log");
  test::FakeFileDialogs files;
  files.choices = {{wide(log)}};
  int64_t stopped = -1;
  size_t firstrun = 0;
  DialogScript script;
  started(script, c)
      .then([&](TDialog* d) {
        d->OnCommand(cmScanStartStop, 0);  // "&Stop"
        EXPECT_EQ(c->runstate.load(), kRunIdle);
        stopped = c->sec;
        firstrun = mod(c, kScanModuleNtfs)->datacallsonly().size();
        EXPECT_EQ(int64_t(firstrun), mod(c, kScanModuleNtfs)->seen.load());
        EXPECT_LT(stopped, c->rangeend);
        d->OnCommand(cmScanStartStop, 0);  // "&Start" again
      })
      .waitfor([&](TDialog*) { return mod(c, kScanModuleNtfs)->seen > int64_t(firstrun); })
      .then([&](TDialog* d) {
        d->OnCommand(cmScanStop, 0);
        const auto calls = mod(c, kScanModuleNtfs)->datacallsonly();
        ASSERT_GT(calls.size(), firstrun);
        EXPECT_EQ(calls[firstrun].sector, stopped);
        mod(c, kScanModuleNtfs)->update_volumes_sync(true, nullptr);
        win(d)->dlg_updateall(true);
        EXPECT_GT(win(d)->list->Range(), 0);
        EXPECT_TRUE(test::grab(d, "scan_window.png"));
        d->OnCommand(cmScanSave, 0);
        EXPECT_TRUE(std::filesystem::exists(log));
        EXPECT_FALSE(c->unsaved);
        d->EndModal(cmCancel);
      });
  EXPECT_EQ(run(c, script), cmCancel);
  EXPECT_FALSE(script.timedout);
  const int64_t sec = c->sec;

  // A fresh device opens the log: the window shows its results, the chosen volume comes back.
  test::devptr other = makeimage(dir.file("disk.img"));
  ASSERT_TRUE(other);
  DialogScript script2;
  devscan_info* chosen = nullptr;
  // The loaded log's command (1026) runs the modules' tasks without reading; the window's timer
  // stops the scan when the thread is done.
  script2.then([&](TDialog* d) {
    EXPECT_TRUE(test::pumpUntil([&] {
      return win(d)->list->Range() > 0 && win(d)->ctx->runstate.load() == kRunIdle;
    }, 20000));
  })
      .then([&](TDialog* d) {
        devscan_info* n = win(d)->ctx;
        EXPECT_EQ(n->sec, sec);
        EXPECT_TRUE(test::grab(d, "scan_window_loaded.png"));
        const int32_t row = rowof(n, kScanModuleNtfs, false);
        ASSERT_GE(row, 0);
        win(d)->list->FocusItem(row, true);
        win(d)->onVFocused();
        d->OnCommand(cmVolOpen, 0);
      });
  TDetectVolumeDlg* w = devscan_window_of(false);
  script2.run(w, [&](TDialog*) {
    chosen = devscan_dlgrun(&owner, other.get(), 0, -1, 0, 0, true, wide(log).c_str());
    return chosen ? 1 : 0;
  });
  EXPECT_FALSE(script2.timedout);
  ASSERT_EQ(chosen, other->devscan.get());
  devscan_choice choice;
  ASSERT_TRUE(devscanservices().choice(chosen, choice));
  EXPECT_EQ(choice.kind, kScanModuleNtfs);
  EXPECT_GE(choice.volindex, 0);
  EXPECT_LT(choice.volindex, choice.volcount);
  EXPECT_EQ(choice.volstart % 1048576, 0);
  UNIT_devscan_clear();
}

// What a load found is told in one warning (another device, incorrect, older or newer, each
// once) and the log's sector size in a box of its own; a log that cannot be created, opened or
// read names its path beside the message.
TEST_F(ScanWindowUi, LoadReportsAndFileErrorsNameWhatAndWhere) {
  struct Case {
    const char* name;
    devscan_loadreport report;
    std::vector<uint16_t> shown, hidden;
    size_t boxes;
  };
  devscan_loadreport older, incorrect, sector, all;
  older.older = 1;
  incorrect.incorrect = 1;
  sector.logsectorsize = 512;
  all.anotherdevice = all.incorrect = all.older = 1;
  const Case cases[] = {
      {"no track lines", older, {2591}, {2590, 1907}, 1},
      {"range outside the initial one", incorrect, {2590}, {2591, 1907}, 1},
      {"log of 512-byte sectors", sector, {}, {2590, 2591}, 1},
      {"another device, incorrect and older", all, {1907, 2590, 2591}, {2592}, 1},
      {"nothing", devscan_loadreport{}, {}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoxRecorder::shown().clear();
    devscanlog_showreport(&owner, c.report);
    EXPECT_EQ(BoxRecorder::shown().size(), c.boxes);
    for (uint16_t id : c.shown) EXPECT_TRUE(BoxRecorder::saw(id)) << id;
    for (uint16_t id : c.hidden) EXPECT_FALSE(BoxRecorder::saw(id)) << id;
  }
  BoxRecorder::shown().clear();
  devscanlog_showreport(&owner, sector);
  ASSERT_EQ(BoxRecorder::shown().size(), 1u);
  EXPECT_NE(BoxRecorder::shown()[0].text.find(u"[512]"), std::u16string::npos);

  // The file errors: each box shows its message and the path.
  const std::string missing = dir.file("missing.log"), junk = dir.file("junk.log");
  std::ofstream(junk) << "not a scan log\n";
  auto named = [](uint16_t id, const std::string& path) {
    for (const test::ShownBox& b : BoxRecorder::shown())
      if (b.text.find(loadstrW(id)) != std::u16string::npos && b.value == wide(path))
        return true;
    return false;
  };
  BoxRecorder::shown().clear();
  EXPECT_FALSE(devscanlog_loadfromfile(&owner, dev.get(), wide(missing).c_str()));
  EXPECT_TRUE(named(1654, missing));
  EXPECT_FALSE(devscanlog_loadfromfile(&owner, dev.get(), wide(junk).c_str()));
  EXPECT_TRUE(named(1653, junk));
  devscan_info* c = prepare(dev.get());
  ASSERT_NE(c, nullptr);
  const std::string folder = dir.path() + "/";
  test::FakeFileDialogs files;
  files.choices = {{wide(folder)}};
  EXPECT_FALSE(devscanlog_savedlg(&owner, c, false));
  EXPECT_TRUE(named(1651, folder));
}

// The list's menu button holds a running scan while its menu is open and the window's idle pass
// lets it run on; the three status lines tell the modules and range, the modules' figures, and
// how much of the range is read.
TEST_F(ScanWindowUi, MenuSuspendsTheScanAndStatusLinesTell) {
  devscan_info* c = prepare(dev.get());
  ASSERT_NE(c, nullptr);
  DialogScript script;
  started(script, c)
      .then([&](TDialog* d) {
        EXPECT_EQ(d->OnCommand(cmVolSuspend, 0), 1);
        EXPECT_EQ(c->runstate.load(), kRunSuspended) << "held while the menu is open";
      })
      .then([&](TDialog* d) {
        // The window's idle pass once the menu is closed (the script's steps keep the dialog's
        // loop busy, so it is run here) lets it run on.
        win(d)->OnIdle();
        EXPECT_TRUE(c->runstate.load() == kRunRunning || devscan_scancompleted(c));
      })
      .then([&](TDialog* d) {
        if (c->runstate.load() == kRunRunning) d->OnCommand(cmScanStartStop, 0);  // "&Stop"
        ASSERT_NE(c->runstate.load(), kRunRunning);
        TDetectVolumeDlg* w = win(d);
        w->dlg_updateall(true);
        w->dlg_updatestatus();
        ASSERT_TRUE(w->rangeline && w->statsline && w->readline);
        // "Raw+NTFS from 0 to ...": the modules of the scan and its range in sectors.
        const std::u16string range = w->rangeline->text;
        EXPECT_NE(range.find(u"+"), std::u16string::npos) << narrow(range);
        EXPECT_NE(range.find(u" 0 "), std::u16string::npos) << narrow(range);
        // "Scanned: ~N (P%)" with the read count of the stopped scan.
        const int64_t length = c->rangeend - c->rangestart;
        const std::u16string read = w->readline->text;
        EXPECT_EQ(read.rfind(loadstrW(1951), 0), 0u) << narrow(read);
        const std::string percent =
            "(" + std::to_string(int64_t(__int128(c->readsectors) * 100 / length)) + "%)";
        EXPECT_NE(read.find(std::u16string(percent.begin(), percent.end())), std::u16string::npos)
            << narrow(read);
        EXPECT_TRUE(test::grab(d, "scan_window_status.png"));
        d->EndModal(cmCancel);
      });
  // The results are not saved (offered when the scan ends by itself, and on closing).
  BoxRecorder::answers() = {kNo, kNo};
  run(c, script);
  EXPECT_FALSE(script.timedout);
}

TEST_F(ScanWindowUi, RawAdviceHeadersAndTheCloseQuestion) {
  devscan_info* c = prepare(dev.get());
  ASSERT_NE(c, nullptr);
  mod(c, kScanModuleNtfs)->volumes = 2;
  mod(c, kScanModuleRaw)->volumes = 1;
  for (tdevscan_module* m : c->modules)
    if (m) m->update_volumes_sync(true, nullptr);
  devscan_importvolumeparams(c);
  dlg_devscan_sort_volumes(c, true);
  c->unsaved = true;
  DialogScript script;
  script
      .then([&](TDialog* d) {
        // A raw row while a file-system group holds volumes: the advice, and the focus moves.
        const int32_t raw = rowof(c, kScanModuleRaw, false);
        ASSERT_GE(raw, 0);
        win(d)->list->FocusItem(raw, true);
        win(d)->onVFocused();
        d->OnCommand(cmVolOpen, 0);
        EXPECT_TRUE(BoxRecorder::saw(3335));
        const int32_t pos = win(d)->list->getlvalue();
        ASSERT_GE(pos, 0);
        EXPECT_EQ(c->modules[c->display[size_t(pos)].module]->kind, kScanModuleNtfs);
        EXPECT_GE(c->display[size_t(pos)].row, 0);
        // Open on a group header toggles it.
        const int32_t header = rowof(c, kScanModuleNtfs, true);
        ASSERT_GE(header, 0);
        const int32_t before = c->displaycount;
        win(d)->list->FocusItem(header, true);
        win(d)->onVFocused();
        d->OnCommand(cmVolOpen, 0);
        EXPECT_NE(c->displaycount, before);
        // Closing with unsaved results asks; Cancel keeps the window.
        BoxRecorder::shown().clear();
        BoxRecorder::answers() = {cmCancel};
        d->EndModal(cmCancel);
        EXPECT_TRUE(BoxRecorder::saw(1908));
        EXPECT_TRUE(win(d)->shown);
        BoxRecorder::answers() = {kNo};
        d->EndModal(cmCancel);
      });
  EXPECT_EQ(run(c, script), cmCancel);
  EXPECT_FALSE(script.timedout);
  EXPECT_FALSE(c->unsaved);
}

// Start while a volume of the device is open: the window closes so the application can close
// the volumes, and the start waits in the context.
TEST_F(ScanWindowUi, StartWithAVolumeOpenClosesTheWindowFirst) {
  devscan_info* c = prepare(dev.get());
  ASSERT_NE(c, nullptr);
  DialogScript script;
  script.then([&](TDialog* d) { d->OnCommand(cmScanStartStop, 0); });
  EXPECT_EQ(run(c, script, false), 1);
  EXPECT_EQ(c->windowcmd, uint32_t(cmScanStart));
  EXPECT_EQ(c->runstate.load(), kRunIdle);
  EXPECT_TRUE(devscanservices().reopenrequested(c));
  // The second call, with the volumes closed, starts the scan when the window opens.
  DialogScript again;
  again.waitfor([&](TDialog*) { return mod(c, kScanModuleNtfs)->seen > 0; })
      .then([&](TDialog* d) {
        d->OnCommand(cmScanStop, 0);
        c->unsaved = false;
        d->EndModal(cmCancel);
      });
  devscan_info* r = nullptr;
  again.run(devscan_window_of(false), [&](TDialog*) {
    r = devscan_dlgrun(&owner, dev.get(), 0, -1, 0, 0, true, nullptr);
    return 0;
  });
  EXPECT_FALSE(again.timedout);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(c->windowcmd, 0u);
}

TEST_F(ScanWindowUi, MemoryLimitAsksBeforeContinuing) {
  devscan_info* c = prepare(dev.get());
  ASSERT_NE(c, nullptr);
  mod(c, kScanModuleNtfs)->memory = 64 << 20;
  mod(c, kScanModuleNtfs)->quickmemory = 64 << 20;
  const uint32_t saved = scanmemlimit.load();
  scanmemlimit = 32 << 20;
  BoxRecorder::answers() = {kNo, kNo};  // the save offer after the stop, then "continue anyway?"
  DialogScript script;
  script.then([&](TDialog* d) { d->OnCommand(cmScanStartStop, 0); })
      .then([&](TDialog*) {
        // The loop stops at the limit; the window's timer stops the scan and posts the start,
        // which asks.
        EXPECT_TRUE(test::pumpUntil([&] { return !c->memlimithit && c->runstate.load() == kRunIdle; },
                                    20000));
      })
      .waitfor([&](TDialog*) { return BoxRecorder::saw(2593); })
      .then([&](TDialog* d) {
        EXPECT_EQ(c->runstate.load(), kRunIdle);
        EXPECT_NE(scanmemlimit.load(), 0u);
        c->unsaved = false;
        d->EndModal(cmCancel);
      });
  run(c, script);
  EXPECT_FALSE(script.timedout);
  scanmemlimit = saved;
}

// The window's hints: Start/Stop while the scan is not complete, the choice on the list and the
// open button; once the scan is complete without file-system volumes the list advises the raw
// results. The RAID calculation's window hints its open button only.
TEST_F(ScanWindowUi, HintsFollowTheScan) {
  devscan_info* c = prepare(dev.get(), 4095);
  ASSERT_NE(c, nullptr);
  auto hinted = [](TDialog* d) {
    std::vector<uint16_t> ids;
    const THintSet& set = win(d)->scanhints;
    for (int32_t i = 0; i < set.count; i++) ids.push_back(set.items[i].text.strId());
    return ids;
  };
  DialogScript script;
  script
      .then([&](TDialog* d) {
        EXPECT_EQ(hinted(d), (std::vector<uint16_t>{3754, 3756, 3757}));
        EXPECT_EQ(d->hintset, &win(d)->scanhints);
        d->OnCommand(cmScanStartStop, 0);
      })
      // The thread ends at the range's end; the window stops the scan and the hints follow.
      .then([&](TDialog* d) {
        EXPECT_TRUE(test::pumpUntil([&] {
          return c->runstate.load() == kRunIdle && devscan_scancompleted(c) &&
                 hinted(d) == std::vector<uint16_t>{3755, 3757};
        }, 30000));
        c->unsaved = false;
        d->EndModal(cmCancel);
      });
  BoxRecorder::answers() = {kNo};  // the save offer after the scan
  run(c, script);
  EXPECT_FALSE(script.timedout);

  TDetectVolumeDlg* raidwin = devscan_window_of(true);
  raidwin->setdevscaninfo(c);
  DialogScript raidscript;
  raidscript.then([&](TDialog* d) {
    EXPECT_EQ(hinted(d), (std::vector<uint16_t>{3099}));
    d->EndModal(cmCancel);
  });
  raidscript.run(raidwin, [&](TDialog* d) { return ExecuteDialog(&owner, d, nullptr); });
  EXPECT_FALSE(raidscript.timedout);
  UNIT_devscan_clear();
}

// Resizing the window: the list takes the new room, the buttons keep to the right edge and the
// text lines to the bottom. The hint that points at the list stays off its rows, also when rows
// come after it was shown; the window's texts fit.
TEST_F(ScanWindowUi, TheListGrowsWithTheWindowAndTheHintLeavesItsRows) {
  devscan_info* c = prepare(dev.get(), 4095);
  ASSERT_NE(c, nullptr);
  mod(c, kScanModuleNtfs)->volumes = 2;
  // The rows the balloon covers, in the list.
  auto covered = [&](TDetectVolumeDlg* w) {
    THintSet& set = w->scanhints;
    if (!set.popup || !set.popup->Visible()) return -1;
    return test::RowsCoveredBy(w->list, set.popup->container);
  };
  DialogScript script;
  script
      .then([&](TDialog* d) {
        TDetectVolumeDlg* w = win(d);
        using test::BoxOf;
        const test::ControlBox l0 = BoxOf(w->list->uiobj), b0 = BoxOf(w->startbutton->uiobj),
                               s0 = BoxOf(w->statsline->uiobj);
        test::ResizeBy(d->uiobj, 160, 120);
        EXPECT_TRUE(test::pumpUntil([&] { return BoxOf(w->list->uiobj).width == l0.width + 160; }, 3000));
        const test::ControlBox l1 = BoxOf(w->list->uiobj), b1 = BoxOf(w->startbutton->uiobj),
                               s1 = BoxOf(w->statsline->uiobj);
        EXPECT_EQ(l1.left, l0.left);
        EXPECT_EQ(l1.top, l0.top);
        EXPECT_EQ(l1.height, l0.height + 120);
        EXPECT_EQ(b1.left, b0.left + 160);
        EXPECT_EQ(b1.top, b0.top);
        EXPECT_EQ(s1.top, s0.top + 120);
        EXPECT_EQ(s1.width, s0.width + 160);
        d->OnCommand(cmScanStartStop, 0);
      })
      .then([&](TDialog* d) {
        TDetectVolumeDlg* w = win(d);
        // At the range's end the first hint points at the list ("choose a volume"); it is
        // shown as an active window shows it.
        EXPECT_TRUE(test::pumpUntil([&] {
          return c->runstate.load() == kRunIdle && devscan_scancompleted(c) &&
                 w->scanhints.count > 0 && w->scanhints.items[0].view == w->list;
        }, 30000));
        hints_activateex(&w->scanhints, 0, 0, true, false);
        EXPECT_TRUE(test::pumpUntil([&] { return covered(w) >= 0; }, 3000));
        EXPECT_EQ(covered(w), 0);
        // More rows come: the balloon moves off them.
        mod(c, kScanModuleNtfs)->volumes = 9;
        mod(c, kScanModuleNtfs)->update_volumes_sync(true, nullptr);
        w->dlg_updateall(true);
        EXPECT_TRUE(test::pumpUntil([&] { return covered(w) == 0; }, 3000)) << covered(w);
        EXPECT_TRUE(test::grab(d, "scan_window_resized.png"));
        for (const std::string& t : test::ClippedTexts(d)) ADD_FAILURE() << t;
        for (const std::string& t : test::ClippedCells(w->list)) ADD_FAILURE() << t;
        c->unsaved = false;
        d->EndModal(cmCancel);
      });
  BoxRecorder::answers() = {kNo};  // the save offer after the scan
  run(c, script);
  EXPECT_FALSE(script.timedout);
  UNIT_devscan_clear();
}

// Inside a worker's synchronous call the window never waits for the scan thread: the suspension
// is refused and the scan goes on.
TDetectVolumeDlg* g_syncwin = nullptr;
int32_t suspendfromcall(intptr_t) { return g_syncwin->SuspendIfScan(cmScanParams) ? 1 : 2; }

TEST_F(ScanWindowUi, NoSuspensionInsideAWorkersSynchronousCall) {
  devscan_info* c = prepare(dev.get());
  ASSERT_NE(c, nullptr);
  std::atomic<int32_t> answer{0};
  std::thread worker;
  DialogScript script;
  script
      .then([&](TDialog* d) {
        d->OnCommand(cmScanStartStop, 0);
        ASSERT_EQ(c->runstate.load(), kRunRunning);
        g_syncwin = win(d);
        worker = std::thread([&] { answer = callsyncproc(suspendfromcall, 0, true); });
      })
      .then([&](TDialog* d) {
        EXPECT_TRUE(test::pumpUntil([&] { return answer.load() != 0; }, 30000));
        EXPECT_EQ(answer.load(), 2);
        EXPECT_EQ(c->runstate.load(), kRunRunning);
        // Outside the call the suspension is had.
        EXPECT_TRUE(win(d)->SuspendIfScan(cmScanParams));
        EXPECT_EQ(c->runstate.load(), kRunSuspended);
        d->OnCommand(cmScanStop, 0);
        c->unsaved = false;
        d->EndModal(cmCancel);
      });
  run(c, script);
  if (worker.joinable()) worker.join();
  EXPECT_FALSE(script.timedout);
  g_syncwin = nullptr;
}

}  // namespace
}  // namespace vorn
