// Opening and closing devices in the application on real widgets (offscreen): an image chosen
// in the file dialog opens through "Select Disk / Task" into a tab of its own with its
// partitions read; a cancelled dialog opens nothing; the copy task shows the dialog again; the
// open that replaces the open devices keeps its new device; the close questions; and closing
// panels and tabs down to the device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "devices/devcfg.h"
#include "devices/device.h"
#include "devices/devids.h"
#include "devices/devinitopen.h"
#include "devices/devmod.h"
#include "devices/devtitle.h"
#include "devices/devraidselect.h"
#include "devices/diskdlg_ui.h"
#include "devjournal_support.h"
#include "devsysfs_fake.h"
#include "dlgtest_support.h"
#include "editor/diskeditor_ui.h"
#include "foundation/srcstr.h"
#include "partitions/diskinfo.h"
#include "partitions/partview_ui.h"
#include "shell/vornmain_app.h"
#include "shell/vornmain_appcmds.h"
#include "shell/vornmain_params.h"
#include "ui_fixture.h"
#include "ui_textfit.h"
#include "uwforms/frames.h"
#include "sectortools/devprocs_dlg_ui.h"
#include "uwforms/twindows_calls.h"
#include "uwforms/uwcfg.h"
#include "uwforms/vorndata_menu.h"

namespace vorn {
namespace {

using test::BoxRecorder;
using test::DialogScript;

constexpr int32_t kYes = 6, kNo = 7;
constexpr uint16_t kStrQuit = 3130, kStrQuitDevice = 1065;
constexpr uint32_t kSectors = 8192;  // a 4 MiB image

tdrivesdialog* drives(TDialog* d) { return static_cast<tdrivesdialog*>(d); }

// The device dialog runs under a script; every run is counted.
DialogScript* g_script = nullptr;
int g_runs = 0;
// Runs of the "Partitions" dialog, which the shell opens after a device; each is cancelled.
int g_partruns = 0;
int32_t cancelpartitions(TUIEventTarget*, TDialog*, void*) {
  ++g_partruns;
  return 2;
}
int32_t scriptedrun(TUIEventTarget* owner, TDialog* d, void* record) {
  ++g_runs;
  if (!g_script) return cmCancel;
  return g_script->run(d, [&](TDialog* dd) { return ExecuteDialog(owner, dd, record); });
}

// Runs the scripts of g_sequence one after another (the last one for every further run).
DialogScript* g_sequence[2] = {nullptr, nullptr};
int32_t sequencedrun(TUIEventTarget* owner, TDialog* d, void* record) {
  g_script = g_sequence[g_runs < 2 ? g_runs : 1];
  return scriptedrun(owner, d, record);
}

bool ready(TDialog* d) { return drives(d)->tasklist && drives(d)->tasklist->Range() == drives(d)->taskcount; }

// The item of the device list that shows the list index, -1 when none.
int32_t itemof(TDialog* d, int32_t index) {
  const std::vector<int32_t>& items = drives(d)->items;
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i] == index) return int32_t(i);
  return -1;
}

class DevOpenUi : public ::testing::Test {
 protected:
  std::string cfgdir;
  void SetUp() override {
    // A configuration folder of each process's own: ctest runs the tests as parallel processes.
    cfgdir = test::outputDir() + "/devopen_cfg_" + std::to_string(getpid());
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
    drivesdialogrunner = scriptedrun;
    g_script = nullptr;
    g_runs = 0;
    g_partruns = 0;
    partdialogrunner = cancelpartitions;
    devselect_dialogs selection;  // as the program installs it at start
    selection.selectdevice = diskdlg_selectdevice;
    dev_setselectdialogs(selection);
    app = DORIDOda::New(u"VORN 3.6.0");
    ASSERT_NE(app, nullptr);
    app->Show(true);
  }
  void TearDown() override {
    if (app) app->CloseDevice(nullptr, false, nullptr);
    app.reset();
    UNIT_DiskDlg_Clear();
    dev_setselectdialogs(devselect_dialogs{});
    drivesdialogrunner = ExecuteDialog;
    partdialogrunner = ExecuteDialog;
    UNIT_PartView_Clear();
    g_script = nullptr;
    devserv_cleardevimages();
    devcfg::devcfg_reset();
    vorn_data_done();
    UNIT_vorndata_clear();
    hints = savedhints;
    std::error_code ec;
    std::filesystem::remove_all(cfgdir, ec);
  }
  // A raw image of two primary partitions written by sfdisk; "" when sfdisk is missing.
  std::string mbrimage(const std::string& name) {
    const std::string path = dir.file(name);
    if (!test::writefile(path, std::vector<uint8_t>(size_t(kSectors) * 512, 0))) return "";
    const std::string cmd = "printf 'label: dos\\nstart=2048, size=2048, type=7\\n"
                            "start=4096, size=4096, type=c\\n' | sfdisk -q " + path +
                            " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0 ? path : "";
  }
  // Opens path through "Open Image / Log...": the file dialog answers with it, the device
  // dialog shows it preselected and is accepted as it is.
  bool openimage(const std::string& path) {
    test::FakeFileDialogs files;
    files.choices.push_back({test::u16(path)});
    DialogScript script;
    script.waitfor([](TDialog* d) { return ready(d) && drives(d)->loaded; })
        .then([&](TDialog* d) {
          tdrivesdialog* dd = drives(d);
          preselected = dd->devlist->service == kServiceImages &&
                        dd->focused() == itemof(d, 0) &&
                        std::u16string(dd->params.path) == test::u16(path);
          AfxPostCommandToWnd(d, cmOK, 0);
        });
    g_script = &script;
    const size_t tabs = app->layerlist.size();
    TQueueEvent ev;
    ev.kind = evCommand;
    ev.id = cmOpenImage;
    app->HandleEvent(ev);
    g_script = nullptr;
    EXPECT_FALSE(script.timedout);
    return app->layerlist.size() == tabs + 1;
  }
  device* tabdevice(size_t i) { return dev_fromid(app->layerlist[i].layer->devid); }
  void command(int32_t id, intptr_t info = 0) {
    TQueueEvent ev;
    ev.kind = evCommand;
    ev.id = id;
    ev.info = info;
    app->HandleEvent(ev);
  }

  test::ScratchDir dir;
  test::FakeSys sys;  // no disks: nothing of the machine is listed or opened
  BoxRecorder boxes;
  std::unique_ptr<DORIDOda> app;
  THintDesc savedhints;
  bool preselected = false;
};

TEST_F(DevOpenUi, ImageOpensIntoItsOwnTabWithItsPartitions) {
  const std::string img = mbrimage("disk.img");
  if (img.empty()) GTEST_SKIP() << "sfdisk is missing";
  ASSERT_TRUE(openimage(img));
  EXPECT_TRUE(preselected);
  EXPECT_EQ(g_runs, 1);
  EXPECT_EQ(mainparams->deviceopenmode, -1);  // a one-shot request
  ASSERT_EQ(app->layerlist.size(), 1u);
  device* dev = tabdevice(0);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev->geometry.lbasize, kSectors);
  EXPECT_EQ(std::u16string(dev->params.init.path), test::u16(img));
  EXPECT_NE(std::u16string(app->getTabTitle(0)).find(u"disk.img"), std::u16string::npos);
  // The editor window shows the device in the new, active tab.
  TMDIFrame* layer = app->layerlist[0].layer;
  EXPECT_EQ(app->GetActiveLayer(), layer);
  auto* editor = dynamic_cast<TDiskEditor*>(layer->getPanelbyId(kWndDiskEditor));
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->dev, dev);
  EXPECT_EQ(app->getcurdev(), dev);
  // "Show partitions" is on by default: the tables were read as sfdisk wrote them.
  disk_info* info = dev_diskinfo(dev);
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(info->tablesloaded);
  std::vector<std::pair<int64_t, int64_t>> parts;
  for (const part_item& p : info->pinfo.items)
    if (p.kind == kPartPrimary) parts.emplace_back(p.start / 512, p.size / 512);
  EXPECT_EQ(parts, (std::vector<std::pair<int64_t, int64_t>>{{2048, 2048}, {4096, 4096}}));
  test::pumpUntil([] { return false; }, 200);
  EXPECT_EQ(g_partruns, 1) << "the Partitions dialog followed the opening";
  EXPECT_TRUE(test::SaveShot(app.get(), "devopen_tab"));
}

TEST_F(DevOpenUi, CancelledDialogOpensNothing) {
  DialogScript script;
  script.waitfor(ready).then([](TDialog* d) { AfxPostCommandToWnd(d, cmCancel, 0); });
  g_script = &script;
  EXPECT_FALSE(app->OpenDevice(true));
  command(cmSelectDevice);
  EXPECT_EQ(g_runs, 2);
  EXPECT_TRUE(app->layerlist.empty());
  EXPECT_EQ(app->curcmd, 0);  // the bracket around the dialog was closed
  // An image whose file dialog is cancelled shows no device dialog.
  test::FakeFileDialogs files;
  command(cmOpenImage);
  EXPECT_EQ(g_runs, 2);
  EXPECT_EQ(files.requests.size(), 1u);
}

TEST_F(DevOpenUi, CopyTaskShowsTheDialogAgain) {
  DialogScript copy;
  copy.waitfor(ready).then([](TDialog* d) {
    // The tasks offered are the disks, the images, RAID and the copy.
    ASSERT_EQ(drives(d)->taskcount, 4);
    drives(d)->tasklist->FocusItem(3, true);
    drives(d)->tasklist->SendCommandToParent(cmItemClicked, 3);
  });
  DialogScript cancel;
  cancel.waitfor(ready).then([](TDialog* d) { AfxPostCommandToWnd(d, cmCancel, 0); });
  // The first run chooses the copy (its dialog, without a device, is cancelled), the second is
  // cancelled.
  g_sequence[0] = &copy;
  g_sequence[1] = &cancel;
  drivesdialogrunner = sequencedrun;
  static int copies;
  copies = 0;
  copydialogrunner = [](TUIEventTarget*, TDialog*, void* record) -> int32_t {
    ++copies;
    EXPECT_EQ(static_cast<devcopyparams*>(record)->srcdev, nullptr);
    return cmCancel;
  };
  command(cmSelectDevice);
  copydialogrunner = ExecuteDialog;
  EXPECT_EQ(copies, 1);
  EXPECT_FALSE(copy.timedout);
  EXPECT_FALSE(cancel.timedout);
  EXPECT_EQ(g_runs, 2);
  EXPECT_TRUE(app->layerlist.empty());
}

// The open that replaces the open devices: the device dialog opens on the disks, the user picks
// an image, and the new device becomes the only open one (a literal reading releases it again
// right after closing the others).
TEST_F(DevOpenUi, ReplacingOpenKeepsItsNewDevice) {
  const std::string a = mbrimage("a.img"), b = mbrimage("b.img");
  if (a.empty() || b.empty()) GTEST_SKIP() << "sfdisk is missing";
  ASSERT_TRUE(openimage(a));
  device* first = tabdevice(0);
  const int32_t firstid = dev_getid(first);
  const int32_t bindex = devserv_adddevimage(test::u16(b).c_str());
  int32_t listed = -2;
  DialogScript script;
  script.waitfor(ready)
      .then([&](TDialog* d) {
        listed = drives(d)->devlist->service;
        drives(d)->tasklist->FocusItem(1, true);  // the images
        drives(d)->tasklist->SendCommandToParent(cmItemClicked, 1);
      })
      .waitfor([&](TDialog* d) { return itemof(d, bindex) >= 0; })
      .then([&](TDialog* d) { drives(d)->devlist->FocusItem(itemof(d, bindex), true); })
      .waitfor([](TDialog* d) { return drives(d)->loaded; })
      .then([](TDialog* d) { AfxPostCommandToWnd(d, cmOK, 0); });
  g_script = &script;
  mainparams->deviceopenmode = 2;  // kept across the open
  command(cmOpenReplacing);
  EXPECT_FALSE(script.timedout);
  EXPECT_EQ(listed, kServiceDisks);
  EXPECT_EQ(mainparams->deviceopenmode, 2);
  EXPECT_EQ(dev_fromid(firstid), nullptr);  // the old device is closed
  ASSERT_EQ(app->layerlist.size(), 1u);
  device* now = tabdevice(0);
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(std::u16string(now->params.init.path), test::u16(b));
  EXPECT_EQ(now->keptopen, 0);
  EXPECT_EQ(app->getcurdev(), now);
}

TEST_F(DevOpenUi, CloseQuestions) {
  const std::string img = mbrimage("q.img");
  if (img.empty()) GTEST_SKIP() << "sfdisk is missing";
  ASSERT_TRUE(openimage(img));
  device* dev = tabdevice(0);
  const int32_t id = dev_getid(dev);
  // Without changes: the quit question when asked for, none when switched off.
  struct Case {
    device* which;
    uint8_t query;
    int32_t answer;
    uint16_t asked;  // 0: no question
    bool proceed;
  } cases[] = {
      {nullptr, 1, kNo, kStrQuit, false},
      {nullptr, 1, kYes, kStrQuit, true},
      {dev, 1, kNo, kStrQuitDevice, false},
      {dev, 0, kNo, 0, true},
  };
  for (const Case& c : cases) {
    BoxRecorder::shown().clear();
    BoxRecorder::answers() = {c.answer};
    mainparams->queryclosedevice = c.query;
    EXPECT_EQ(app->vValid(app.get(), c.which, cmCloseDeviceReason), c.proceed);
    EXPECT_EQ(BoxRecorder::shown().size(), c.asked ? 1u : 0u);
    if (c.asked) {
      EXPECT_TRUE(BoxRecorder::saw(c.asked));
    }
  }
  mainparams->queryclosedevice = 1;
  // Opening another device asks nothing without changes.
  BoxRecorder::shown().clear();
  EXPECT_TRUE(app->vValid(app.get(), nullptr, cmOpenStartupDevice));
  EXPECT_TRUE(BoxRecorder::shown().empty());

  // Pending changes: Exit asks write, hold or discard instead of the quit question; Cancel
  // keeps the device open.
  test::FakeUi journal;
  const uint8_t byte = 0x5A;
  ASSERT_EQ(dev_modblock(dev, 0, &byte, 100, 1, 70000, 0x55), 0);
  BoxRecorder::shown().clear();
  journal.answers = {kIdCancel};
  command(cmExit);
  EXPECT_FALSE(journal.asked.empty());
  // Quitting offers no "Hold" (the journal ends with the program): Write, Discard, Cancel.
  EXPECT_EQ(journal.buttons, (std::vector<uint16_t>{1555, 1556}));
  EXPECT_TRUE(BoxRecorder::shown().empty());
  EXPECT_EQ(dev_fromid(id), dev);
  int32_t code = -1;
  EXPECT_FALSE(AfxDrainQueue(512, 200, code));
  // Discard, the second answer: the device closes and the program quits.
  journal.asked.clear();
  journal.answers = {kAnswerSecond};
  command(cmExit);
  EXPECT_FALSE(journal.asked.empty());
  EXPECT_EQ(dev_fromid(id), nullptr);
  EXPECT_TRUE(app->layerlist.empty());
  EXPECT_TRUE(AfxDrainQueue(512, 200, code));  // the quit event
  EXPECT_EQ(code, 0);
}

TEST_F(DevOpenUi, ClosingPanelsAndTabs) {
  const std::string a = mbrimage("c.img");
  if (a.empty()) GTEST_SKIP() << "sfdisk is missing";
  mainparams->queryclosedevice = 0;
  ASSERT_TRUE(openimage(a));
  ASSERT_TRUE(openimage(a));  // a second device on the same image, in a second tab
  ASSERT_EQ(app->layerlist.size(), 2u);
  device* one = tabdevice(0);
  device* two = tabdevice(1);
  const int32_t oneid = dev_getid(one), twoid = dev_getid(two);

  // A second panel in the second tab: closing it leaves the tab and the device.
  TMDIFrame* layer = app->layerlist[1].layer;
  app->SetActiveLayer(layer);
  drvdata sectors;
  _alldevicesectors(sectors, two);
  sectors.viewkind = kViewHex;
  auto* extra = AfxNewPanel<TDiskEditor>(layer, _NewViewer(sectors, nullptr), nullptr, true);
  layer->NewPanelEx(extra, 0, true);  // the editor window holds the middle slot
  ASSERT_EQ(layer->panelsNumber(7), 2);
  app->OnCloseFrame(extra);  // posted, then handled by the dispatcher
  ASSERT_TRUE(test::pumpUntil([&] { return layer->panelsNumber(7) == 1; }, 3000));
  EXPECT_EQ(app->layerlist.size(), 2u);
  EXPECT_EQ(dev_fromid(twoid), two);

  // The only panel of the tab: the tab goes, and with its last tab the device.
  app->CloseFrame(layer->getPanelbyId(kWndDiskEditor));
  EXPECT_EQ(app->layerlist.size(), 1u);
  EXPECT_EQ(dev_fromid(twoid), nullptr);

  // A tab that is not the active one is not closed by the posted command.
  TMDIFrame* first = app->layerlist[0].layer;
  app->SetActiveLayer(first);
  command(cmCloseLayer, reinterpret_cast<intptr_t>(first) + 1);
  EXPECT_EQ(app->layerlist.size(), 1u);
  // Closing the last tab of a device closes the device.
  app->OnCloseLayer(first);
  ASSERT_TRUE(test::pumpUntil([&] { return app->layerlist.empty(); }, 3000));
  EXPECT_EQ(dev_fromid(oneid), nullptr);
}

// The configuration's start-up image opens at the first start-up command, without a dialog.
TEST_F(DevOpenUi, StartupImageOpensWithoutTheDialog) {
  const std::string img = mbrimage("s.img");
  if (img.empty()) GTEST_SKIP() << "sfdisk is missing";
  app.reset();
  const std::u16string w = test::u16(img);
  std::copy(w.begin(), w.end(), mainparams->startupimage);
  mainparams->startupmode = 1;
  mainparams->startupkind = 2;
  app = DORIDOda::New(u"VORN 3.6.0");  // posts the start-up command
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(test::pumpUntil([&] { return app->layerlist.size() == 1; }, 5000));
  EXPECT_EQ(g_runs, 0);
  EXPECT_EQ(mainparams->startupmode, 0);  // acted on once
  device* dev = tabdevice(0);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(std::u16string(dev->params.init.path), w);
  // Later start-up commands only update the hints.
  command(cmStartUp);
  EXPECT_EQ(app->layerlist.size(), 1u);
}

// A RAID set of one member opens as that member, a plain device.
std::string g_member;
TEST_F(DevOpenUi, OneMemberRaidOpensAsItsMember) {
  g_member = mbrimage("m.img");
  if (g_member.empty()) GTEST_SKIP() << "sfdisk is missing";
  devselect_dialogs selection;
  selection.selectdevice = diskdlg_selectdevice;
  selection.constructraid = [](TUIObjectCtrl*, raidparams& r, uint8_t, int32_t& show) {
    raidmember m;
    const std::u16string w = test::u16(g_member);
    if (!get_imagedevice_params(nullptr, m.params, w.c_str(), -1, -1)) return false;
    r.lbasize = m.params.lbasize;
    r.members.push_back(m);
    show = 0;
    return true;
  };
  dev_setselectdialogs(selection);
  command(cmConstructRaid);
  ASSERT_EQ(app->layerlist.size(), 1u);
  device* dev = tabdevice(0);
  ASSERT_NE(dev, nullptr);
  EXPECT_FALSE(dev_israid(dev));
  EXPECT_EQ(std::u16string(dev->params.init.path), test::u16(g_member));
  EXPECT_EQ(dev->geometry.lbasize, kSectors);
  EXPECT_EQ(dev_diskinfo(dev), nullptr);  // "Show partitions" was off
  EXPECT_EQ(g_runs, 0);
}

}  // namespace
}  // namespace vorn
