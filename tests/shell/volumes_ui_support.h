// What the application's volume tests share (offscreen, real widgets): a scripted "Partitions"
// dialog, message and input boxes pictured and answered, the recovery dialog accepted, and a
// fixture that opens a disk image in the application with the drivers a test installs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "devices/devcfg.h"
#include "devices/device.h"
#include "devices/devids.h"
#include "devices/diskdlg_ui.h"
#include "devices/devraidselect.h"
#include "devices/devtitle.h"
#include "devsysfs_fake.h"
#include "dlgtest_support.h"
#include "foundation/srcstr.h"
#include "partitions/diskinfo.h"
#include "partitions/partview_ui.h"
#include "shell/vornmain_app.h"
#include "shell/vornmain_appcmds.h"
#include "shell/vornmain_params.h"
#include "ui_fixture.h"
#include "ui_textfit.h"
#include "uwforms/frames.h"
#include "uwforms/inputs_box.h"
#include "uwforms/tviews_ctrls.h"
#include "uwforms/twindows_calls.h"
#include "uwforms/uwcfg.h"
#include "uwforms/vorndata_menu.h"
#include "volumes/rcvparamsdlg_ui.h"
#include "volumes/recoctx.h"
#include "volumes/recodlg_ui.h"
#include "volumes/recoui_ui.h"
#include "volumes/tfilepanel_ui.h"
#include "volumes/tfsdrv.h"
#include "volumes/tvoldrman.h"
#include "volumes/volserv_ui.h"
#include "volumes/voltree.h"

namespace vorn::test {

namespace fs = std::filesystem;

// The "Partitions" dialog runs without a loop of its own: the scripted act, then its result.
struct PartScript {
  static inline std::function<void(TPartitionsDlg&)> act;
  static inline int runs = 0;
  static inline int last = 0;
  static int32_t run(TUIEventTarget* owner, TDialog* d, void* record) {
    ++runs;
    auto& dlg = static_cast<TPartitionsDlg&>(*d);
    dlg.result = 0;
    if (!dlg.CreateModal(owner, record, false)) return -1;
    test::pumpUntil([&] { return dlg.UIVisible(); }, 2000);
    test::pumpFor(20);
    if (const int32_t c = dlg.pendingstart) {
      dlg.pendingstart = 0;
      dlg.OnCommand(c, 0);
    }
    if (act)
      act(dlg);
    else
      dlg.EndModal(cmCancel);
    test::pumpFor(20);
    const int32_t r = dlg.result;
    last = r;
    dlg.DestroyModal();
    return r;
  }
};

// The row of the file-system item that starts at a sector, -1 when none.
inline int32_t fsrow(TPartitionsDlg& d, int64_t sector) {
  const auto& rows = d.holder->pinfo.viewrows;
  for (size_t i = 0; i < rows.size(); i++) {
    const part_item& p = d.holder->pinfo.items[size_t(rows[i].item)];
    if (rows[i].kind == kRowItem && part_isFileSystem(p) && p.start == sector * 512)
      return int32_t(i);
  }
  return -1;
}

// Message and input boxes (the summary among them) are pictured once and answered Yes.
struct Boxes {
  static inline std::vector<std::u16string> titles;
  static inline std::string shot;  // the picture's name for the next box ("" none)
  static inline int32_t answer = cmYes;
  static int32_t run(TUIEventTarget* owner, TDialog* d, void* record) {
    std::u16string text = d->title;
    for (int32_t i = 0; i < d->ViewCount(); ++i)
      if (auto* t = dynamic_cast<TStaticCtrl*>(d->View(i))) text += u" | " + t->text;
    titles.push_back(text);
    if (!shot.empty() && d->CreateModal(owner, record, false)) {
      test::pumpUntil([&] { return d->UIVisible(); }, 2000);
      test::SaveShot(d, shot);
      shot.clear();
      d->DestroyModal();
    }
    return answer;
  }
};

// The recovery dialog: pictured, the check of the destination skipped, accepted.
class ScriptedRecovery : public trecoui {
 public:
  int32_t recoverydlg(TWindow* owner, recoctx& ctx, char16_t* destdir) override {
    shown++;
    rcvparams_copy(offered, *ctx.params);
    rcvdlgparams data;
    rcvparams_to_dlgparams(*ctx.params, destdir, data);
    if (adjust) adjust(data);
    TRecoveryParamsDlgEx dlg(&ctx);
    DialogScript script;
    script.waitfor([](TDialog* d) { return d->UIVisible(); })
        .then([this](TDialog* d) {
          test::SaveShot(d, shot);
          if (look) look(d);
          d->OnCommand(kCmdRcvSkipCheck, 0);  // the image and the folder share a file system
          AfxPostCommandToWnd(d, cmOK, 0);
        });
    const int32_t r = script.run(&dlg, [&](TDialog* d) { return ExecuteDialog(owner, d, &data); });
    if (r == cmOK) rcvdlgparams_to_params(data, *ctx.params, true);
    Boxes::shot = summaryshot;
    return r;
  }
  int shown = 0;
  rcvparams offered;                          // the record as the dialog was opened with it
  std::function<void(rcvdlgparams&)> adjust;  // changes the dialog's data before it shows
  std::function<void(TDialog*)> look;         // looks at the shown dialog before OK
  std::string shot = "volumes_recovery_dialog", summaryshot = "volumes_recovery_summary";
};

class VolumesUiBase : public ::testing::Test {
 protected:
  std::string cfgdir;
  // The disk image the tests open; "" with the reason when it cannot be made.
  virtual std::string diskimage(std::string& why) = 0;
  // Puts the file systems' drivers (kept in drivers) into the table and installs their dialogs.
  virtual void installdrivers() = 0;

  void SetUp() override {
    img = diskimage(why);
    if (img.empty()) GTEST_SKIP() << why;
    // A configuration folder of each process's own: ctest runs the tests as parallel processes.
    cfgdir = test::outputDir() + "/volumes_cfg_" + std::to_string(getpid());
    setenv("XDG_CONFIG_HOME", cfgdir.c_str(), 1);
    srcstr_initialize();
    dlgsetloadstr(loadstrex);
    vorn_data_init();
    mainparams->notadmin = 1;
    savedhints = hints;
    hints.on = 0;
    devcfg::devcfg_reset();
    devserv_cleardevimages();
    drivesdlg_lastservice = kServiceNone;
    drivesdlg_lastdevice = -1;
    drivesdialogrunner = devicerun;
    partdialogrunner = PartScript::run;
    PartScript::act = nullptr;
    PartScript::runs = 0;
    inputboxrunner = Boxes::run;
    Boxes::titles.clear();
    Boxes::shot.clear();
    Boxes::answer = cmYes;
    devselect_dialogs selection;
    selection.selectdevice = diskdlg_selectdevice;
    dev_setselectdialogs(selection);
    // The program's driver table and hosts, as its start-up installs them.
    savedfs = fsdrivers;
    installdrivers();
    volumes_ui_install();
    rcvhost_ui_install();
    previousreco = recoui_install(&reco);
    app = DORIDOda::New(u"VORN 3.6.0");
    ASSERT_NE(app, nullptr);
    app->UISetBoundRect(0, 0, 1100, 700);
    app->Show(true);
  }
  void TearDown() override {
    if (img.empty()) return;
    if (app) app->CloseDevice(nullptr, false, nullptr);
    app.reset();
    recoui_install(previousreco);
    rcvhost_ui_install(false);
    volumes_ui_install(false);
    fsdrivers = savedfs;
    UNIT_DiskDlg_Clear();
    dev_setselectdialogs(devselect_dialogs{});
    drivesdialogrunner = ExecuteDialog;
    partdialogrunner = ExecuteDialog;
    inputboxrunner = ExecuteDialog;
    UNIT_PartView_Clear();
    devserv_cleardevimages();
    devcfg::devcfg_reset();
    vorn_data_done();
    UNIT_vorndata_clear();
    hints = savedhints;
    std::error_code ec;
    std::filesystem::remove_all(cfgdir, ec);
  }
  // The device dialog is accepted as the image file dialog preset it.
  static int32_t devicerun(TUIEventTarget* owner, TDialog* d, void* record) {
    DialogScript script;
    script
        .waitfor([](TDialog* dd) {
          auto* t = static_cast<tdrivesdialog*>(dd);
          return t->tasklist && t->tasklist->Range() == t->taskcount && t->loaded;
        })
        .then([](TDialog* dd) { AfxPostCommandToWnd(dd, cmOK, 0); });
    return script.run(d, [&](TDialog* dd) { return ExecuteDialog(owner, dd, record); });
  }
  // Opens the image through "Open Image / Log..."; the Partitions dialog follows (posted).
  bool openimage() {
    test::FakeFileDialogs files;
    files.choices.push_back({test::u16(img)});
    command(cmOpenImage);
    return !app->layerlist.empty();
  }
  void command(int32_t id, intptr_t info = 0) {
    TQueueEvent ev;
    ev.kind = evCommand;
    ev.id = id;
    ev.info = info;
    app->HandleEvent(ev);
  }
  // Opens the image and a volume through the Partitions dialog's act.
  bool openvolume(std::function<void(TPartitionsDlg&)> act) {
    PartScript::act = std::move(act);
    if (!openimage()) return false;
    test::pumpUntil([&] { return app->curvolman != nullptr; }, 20000);
    PartScript::act = nullptr;
    return app->curvolman != nullptr;
  }
  tfilepanel* panel(int32_t id) {
    if (!app->curvolman) return nullptr;
    return dynamic_cast<tfilepanel*>(
        afxGetPanelbyId(dev_getid(app->curvolman->dev), app->curvolman, id));
  }
  // The names of a list panel's rows.
  static std::vector<std::u16string> names(tfilepanel* p) {
    std::vector<std::u16string> out;
    TListViewer* v = p ? p->viewerctrl() : nullptr;
    for (int32_t row = 0; v && row < v->Range(); row++) {
      char16_t buf[300];
      const int32_t n = v->GetSZText(row, 0, buf, 299);
      out.emplace_back(buf, size_t(std::max(n, 0)));
    }
    return out;
  }
  // Recovers the marked items from the root folder shown in the list panel into dest (made
  // here, ending in "/"); true when the recovery dialog ran and its summary came.
  bool recovermarked(tfilepanel* list, const std::string& dest) {
    return recovermarkedfrom(list, kDirFsRoot, dest);
  }
  // The same from another folder shown in the list panel.
  bool recovermarkedfrom(tfilepanel* list, int32_t folder, const std::string& dest) {
    fs::create_directories(dest);
    recoglobals& g = recoglobal();
    const std::u16string d16 = test::u16(dest);
    std::copy(d16.begin(), d16.end(), g.destdir);
    g.destdir[d16.size()] = 0;
    g.destchosen = 1;
    list->OpenListOnFile(FId{folder, kFIdDir});
    list->Activate();
    test::pumpFor(50);
    command(kCmdRecover);
    const bool done =
        test::pumpUntil([&] { return reco.shown > 0 && Boxes::titles.size() >= 2; }, 30000);
    test::pumpFor(100);
    return done;
  }
  // The subdirectory of a loaded directory by name, -1 when none.
  int32_t subdir(int32_t dir, std::u16string_view name) {
    TVolServManager& m = *app->curvolman;
    m.LoadDirSafe(dir);
    treelock lock(&m);
    if (const auto& s = m.lists[size_t(dir)].subdirs)
      for (int32_t e : *s) {
        const int32_t sd = int32_t(uint32_t(e) & kSubdirMask);
        char16_t n[kTreeNameMax + 1];
        if (std::u16string_view(n, size_t(m.GetDirName(sd, n, kTreeNameMax))) == name) return sd;
      }
    return -1;
  }

  std::string img, why;
  ScratchDir dir;
  FakeSys sys;
  std::unique_ptr<DORIDOda> app;
  THintDesc savedhints;
  std::array<tfsdrv*, kFsDrivers> savedfs{};
  std::vector<std::unique_ptr<tfsdrv>> drivers;  // what installdrivers put into the table
  ScriptedRecovery reco;
  recoui* previousreco = nullptr;
};

// Every regular file below root, by its path relative to root, with its content.
inline std::map<std::string, std::vector<uint8_t>> filetree(const fs::path& root) {
  std::map<std::string, std::vector<uint8_t>> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file())
      out[fs::relative(e.path(), root).string()] = test::readfile(e.path().string());
  return out;
}


}  // namespace vorn::test
