// The application object on real widgets for its tests: a panel that records the commands it
// receives, a volume manager that records the commands it is given, and the fixture that makes
// the application with a configuration folder of each test's own.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "appstate_support.h"
#include "devices/device.h"
#include "devices/devids.h"
#include "editor/diskobjwnd_ui.h"
#include "foundation/dlgstr.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc.h"
#include "partitions/diskinfo.h"
#include "foundation/procspawn.h"
#include "shell/vornmain_app.h"
#include "shell/vornmain_help.h"
#include "shell/vornmain_keys.h"
#include "shell/vornmain_lang.h"
#include "shell/vornmain_params.h"
#include "ui_fixture.h"
#include "ui_textfit.h"
#include "uwforms/frames.h"
#include "uwforms/inputs_box.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/twindows_popup.h"
#include "uwforms/twindows_calls.h"
#include "uwforms/uwcfg.h"
#include "uwforms/vorndata_menu.h"
#include "uwforms/vorndata_paths.h"
#include "volumes/tvolservman.h"
#include "volumes/volhost.h"

namespace vorn {
namespace {

// A panel that records the commands it receives and what the bracket held meanwhile.
class Panel : public TDiskObjectWindow {
 public:
  Panel(TMDIFrame* layer, uint32_t id, int32_t devid) : TDiskObjectWindow(layer, id, u"p", devid) {}
  bool HandleEscape(void*) override { return false; }
  void GetSZTitle(char16_t* b, int32_t max) override { CStrLCopy(b, u"p", max); }
  void OnInitMenu(TMenuControl*) override {}
  int32_t GetMDISZTitle(char16_t* b, bool, int32_t max) override { return CStrLCopy(b, u"p", max); }
  bool vValid(int32_t, intptr_t) override { return true; }
  bool Idle() override { return false; }
  int32_t GetHelpCtx() override { return helpctx; }
  void HandleEvent(TQueueEvent& event) override {
    if (event.kind == evCommand) {
      received.push_back(event.id);
      if (auto* app = dynamic_cast<DORIDOda*>(AfxAppFrame())) {
        heldcmd.push_back(app->curcmd);
        heldcurdev.push_back(app->getcurdev());
      }
      if (event.id == nestedtrigger) AfxSendCommandToWnd(AfxAppFrame(), nestedcommand, 0);
      if (event.id == consume) ClearEvent(event);
    }
    TDiskObjectWindow::HandleEvent(event);
  }
  int32_t helpctx = 0;
  int32_t consume = 0;
  int32_t nestedtrigger = 0, nestedcommand = 0;
  std::vector<int32_t> received;
  std::vector<int32_t> heldcmd;
  std::vector<device*> heldcurdev;
};

using test::findItem;

class AppObjTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A configuration folder of each test's own: ctest runs the tests as parallel processes.
    cfgdir = test::outputDir() + "/appobj_cfg_" + std::to_string(getpid());
    setenv("XDG_CONFIG_HOME", cfgdir.c_str(), 1);
    srcstr_initialize();
    dlgsetloadstr(loadstrex);
    vorn_data_init();
    mainparams->notadmin = 1;  // no administrator question
    savedhints = hints;
    savedsplit = mainwndsplit;
    hints.on = hints.popup = hints.step = 1;
  }
  void TearDown() override {
    app.reset();
    for (device* d : devices) EXPECT_TRUE(_close_device(d));
    vorn_data_done();
    UNIT_vorndata_clear();
    std::error_code ec;
    std::filesystem::remove_all(cfgdir, ec);
    hints = savedhints;
    mainwndsplit = savedsplit;
  }
  void makeApp() {
    app = DORIDOda::New(u"VORN 3.6.0");
    ASSERT_NE(app, nullptr);
  }
  device* openDevice() {
    devinitparams init;
    init.lbasize = 2048;
    init.bps = 512;
    device* d = open_device(&init, nullptr);
    if (d) devices.push_back(d);
    return d;
  }
  // A layer of dev (none: no device) with one panel of the window id, active.
  Panel* showPanel(device* dev, uint32_t windowid) {
    TMDIFrame* layer = AfxGetMainFrame(dev_getid(dev), u"Disk", -1);
    Panel* p = AfxNewPanel<Panel>(layer, windowid, dev_getid(dev));
    layer->NewPanelEx(p, 0, true);
    app->SetActiveLayerEx(layer, p);
    return p;
  }
  // The text of the user's configuration file.
  std::string userIni() const {
    std::string text;
    const std::string path = cfgdir + "/vorn/vorn.ini";
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
      std::fclose(f);
    }
    return text;
  }
  // Whether the toolbar button of the command is enabled.
  bool buttonEnabled(int32_t cmd) { return test::buttonEnabled(app.get(), cmd); }
  const TMenuNode& item(int32_t tag) {
    static const TMenuNode none;
    const TMenuNode* n = app->menu ? findItem(app->menu->menu.items, tag) : nullptr;
    EXPECT_NE(n, nullptr) << tag;
    return n ? *n : none;
  }
  TQueueEvent command(int32_t id, intptr_t info = 0) {
    TQueueEvent ev;
    ev.kind = evCommand;
    ev.id = id;
    ev.info = info;
    return ev;
  }

  std::unique_ptr<DORIDOda> app;
  std::vector<device*> devices;
  THintDesc savedhints;
  uint8_t savedsplit = 3;
  std::string cfgdir;
};

// A volume manager that records the commands it is given; it rebuilds the tree on request.
class RecordingManager : public TVolServManager {
 public:
  using TVolServManager::TVolServManager;
  bool HandleCommand(TWindow*, tfilepanel*, int32_t command, intptr_t param) override {
    seen.push_back({command, param});
    return (command == kCmdReconstruct && rebuild) || command == kCmdBuildMap;
  }
  bool rebuild = true;
  std::vector<std::pair<int32_t, intptr_t>> seen;
};

}  // namespace
}  // namespace vorn
