// The device scan in the application on real widgets (offscreen): "Full Scan" from the menu, the
// scan area dialog (both tabs), the scan window scanning, stopped and continued at the same
// sector, the log saved; then "Open Image / Log..." on the log reopens the device with the
// results without a rescan, and the found raw results open as the raw volume with its panels.
// Each window is pictured and checked for clipped text. The modules are test modules with a log
// section of their own (the file-system modules register theirs at start-up).
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "../scan/scanlog_support.h"
#include "devices/device.h"
#include "devices/devids.h"
#include "dlgtest_support.h"
#include "scan/devscan_dlg_ui.h"
#include "scan/devscan_vollist_ui.h"
#include "scan/scanarea_ui.h"
#include "shell/vornmain_app.h"
#include "shell/vornmain_appcmds.h"
#include "shell/vornmain_start.h"
#include "ui_fixture.h"
#include "ui_textfit.h"
#include "uwforms/tdialogs_tabs.h"
#include "volumes/tfilepanel_ui.h"
#include "volumes/trawvolume.h"
#include "volumes_ui_fixture.h"

namespace vorn {
namespace {

using test::logmodule;

constexpr int32_t kNo = 7;

// What each scan dialog does when it runs.
struct ScanScripts {
  static inline std::function<void(TDialog*)> area;  // the scan area dialog's act
  static inline DialogScript* window = nullptr;       // the scan window's script
  static inline int arearuns = 0, windowruns = 0;
  static int32_t run(TUIEventTarget* owner, TDialog* d, void* record) {
    if (auto* a = dynamic_cast<tscanarea_dlg*>(d)) {
      ++arearuns;
      DialogScript s;
      s.waitfor([](TDialog* dd) { return dd->UIVisible(); }).then([](TDialog* dd) {
        if (area) area(dd);
      });
      (void)a;
      return s.run(d, [&](TDialog* dd) { return ExecuteDialog(owner, dd, record); });
    }
    ++windowruns;
    if (!window) return cmCancel;
    return window->run(d, [&](TDialog* dd) { return ExecuteDialog(owner, dd, record); });
  }
};

class ScanAppUi : public VolumesUi {
 protected:
  void SetUp() override {
    VolumesUi::SetUp();
    if (img.empty()) return;
    scanservices_install(true);
    // The test modules replace the ones the services registered (the raw search's among them).
    mods.emplace();
    scandialogrunner = ScanScripts::run;
    ScanScripts::arearuns = ScanScripts::windowruns = 0;
  }
  void TearDown() override {
    if (!img.empty()) {
      scandialogrunner = ExecuteDialog;
      ScanScripts::area = nullptr;
      ScanScripts::window = nullptr;
    }
    VolumesUi::TearDown();
    mods.reset();
    scanservices_install(false);
  }
  static TDetectVolumeDlg* win(TDialog* d) { return static_cast<TDetectVolumeDlg*>(d); }
  static logmodule* mod(devscan_info* c, int32_t kind) {
    return static_cast<logmodule*>(devscan_getmodule(c, kind));
  }
  static int32_t rawrow(devscan_info* c) {
    for (int32_t i = 0; i < c->displaycount; i++) {
      const devscan_displayentry& e = c->display[size_t(i)];
      if (e.module >= 0 && c->modules[e.module]->kind == kScanModuleRaw && e.row >= 0) return i;
    }
    return -1;
  }

  test::blockbytes bb{65536};
  std::optional<test::logmodules> mods;
};

TEST_F(ScanAppUi, FullScanSaveOpenTheLogAndOpenTheResults) {
  ASSERT_TRUE(openimage());
  test::pumpFor(50);
  device* dev = dev_fromid(app->layerlist[0].layer->devid);
  ASSERT_NE(dev, nullptr);
  const std::string log = dir.file("fullscan.log");

  // The scan area dialog: both tabs pictured, Scan.
  ScanScripts::area = [](TDialog* d) {
    auto* a = static_cast<tscanarea_dlg*>(d);
    EXPECT_TRUE(test::grab(d, "scan_app_area.png"));
    if (a->tabs) {
      a->tabs->SelectPage(1);
      test::pumpFor(50);
      EXPECT_TRUE(test::grab(d, "scan_app_area_tab2.png"));
      a->tabs->SelectPage(0);
    }
    AfxPostCommandToWnd(d, cmOK, 0);
  };
  // The window: the scan starts by itself; Stop, Start continues at the same sector; the raw
  // module's finds shown; saved; closed.
  int64_t stopped = -1;
  size_t firstrun = 0;
  test::FakeFileDialogs files;
  files.choices = {{test::u16(log)}};
  DialogScript window;
  window.waitfor([](TDialog* d) { return mod(win(d)->ctx, kScanModuleRaw)->seen > 1; })
      .then([&](TDialog* d) {
        devscan_info* c = win(d)->ctx;
        d->OnCommand(cmScanStartStop, 0);  // "&Stop"
        EXPECT_EQ(c->runstate.load(), kRunIdle);
        stopped = c->sec;
        firstrun = mod(c, kScanModuleRaw)->datacallsonly().size();
        d->OnCommand(cmScanStartStop, 0);  // "&Start"
      })
      .waitfor([&](TDialog* d) { return mod(win(d)->ctx, kScanModuleRaw)->seen > int64_t(firstrun); })
      .then([&](TDialog* d) {
        devscan_info* c = win(d)->ctx;
        d->OnCommand(cmScanStop, 0);
        const auto calls = mod(c, kScanModuleRaw)->datacallsonly();
        ASSERT_GT(calls.size(), firstrun);
        EXPECT_EQ(calls[firstrun].sector, stopped) << "the scan goes on where it stopped";
        mod(c, kScanModuleRaw)->volumes = 1;
        mod(c, kScanModuleRaw)->update_volumes_sync(true, nullptr);
        win(d)->dlg_updateall(true);
        test::pumpFor(50);
        EXPECT_TRUE(test::grab(d, "scan_app_window.png"));
        d->OnCommand(cmScanSave, 0);
        EXPECT_TRUE(std::filesystem::exists(log));
        d->EndModal(cmCancel);
      });
  ScanScripts::window = &window;
  command(cmFullScan);
  EXPECT_EQ(ScanScripts::arearuns, 1);
  EXPECT_EQ(ScanScripts::windowruns, 1);
  EXPECT_FALSE(window.timedout);
  ASSERT_TRUE(std::filesystem::exists(log));

  // "Open Image / Log..." on the log: the device opens with the log's results and the window
  // shows them; the raw results open as the raw volume.
  Boxes::answer = kNo;
  DialogScript loaded;
  loaded
      .then([](TDialog* d) {
        EXPECT_TRUE(test::pumpUntil([&] {
          return win(d)->list->Range() > 0 && win(d)->ctx->runstate.load() == kRunIdle;
        }, 20000));
      })
      .then([](TDialog* d) {
        devscan_info* c = win(d)->ctx;
        EXPECT_TRUE(test::grab(d, "scan_app_window_loaded.png"));
        const int32_t row = rawrow(c);
        ASSERT_GE(row, 0);
        win(d)->list->FocusItem(row, true);
        win(d)->onVFocused();
        d->OnCommand(cmScanOpenRaw, 0);
      });
  ScanScripts::window = &loaded;
  const size_t layers = app->layerlist.size();
  test::FakeFileDialogs logfile;
  logfile.choices = {{test::u16(log)}};
  command(cmOpenImage);
  EXPECT_TRUE(test::pumpUntil([&] { return ScanScripts::windowruns == 2; }, 20000));
  EXPECT_FALSE(loaded.timedout);
  EXPECT_TRUE(test::pumpUntil([&] { return panel(kPanelTree) != nullptr; }, 20000));
  EXPECT_GE(app->layerlist.size(), layers);
  EXPECT_NE(dynamic_cast<trawvolume*>(app->curvolman), nullptr);
}

}  // namespace
}  // namespace vorn
