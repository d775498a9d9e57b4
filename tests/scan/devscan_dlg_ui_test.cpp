// The scan window on real widgets (offscreen): a scan started, stopped and continued at the same
// sector, saved, loaded into a fresh device's window and a found volume chosen; the raw advice,
// group headers, the close question, a start that must first close the device's volumes, and
// the memory limit. Pictures checked for clipped text.
#include <unistd.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../devices/devtest_support.h"
#include "dlgtest_support.h"
#include "scan/devscan_dlg_ui.h"
#include "scan/devscan_log.h"
#include "scan/devscan_log_ui.h"
#include "scan/devscan_sort.h"
#include "scan/devscan_vollist_ui.h"
#include "scanlog_support.h"
#include "views_ui_fixture.h"

namespace vorn {
namespace {

using test::BoxRecorder;
using test::DialogScript;
using test::logmodule;

constexpr int32_t kYes = 6, kNo = 7;
constexpr int64_t kImageBytes = int64_t(256) << 20;  // sparse

std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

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
  devscan_info* prepare(device* d) {
    if (!devscan_prepare_device(d, 3)) return nullptr;
    newscanparams rec;
    rec.first = 0;
    rec.last = int64_t(d->geometry.lbasize) - 1;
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
  script
      .then([&](TDialog* d) {
        d->OnCommand(cmScanStartStop, 0);
        EXPECT_EQ(c->runstate.load(), kRunRunning);
      })
      .waitfor([&](TDialog*) { return mod(c, kScanModuleNtfs)->seen > 2; })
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

}  // namespace
}  // namespace vorn
