// The rows of the application's command table on real widgets: the device commands without and
// with a device, "Update Toolbar", the font sizes, the RAID check, the volume's panels and the
// recovery job.
#include "appobj_fixture.h"

#include "dlgtest_support.h"
#include "devices/devmod.h"
#include "devices/devmod_ui.h"
#include "scan/devscan_ui.h"
#include "shell/vornmain_appcmds.h"
#include "ui_drive.h"
#include "volumes/rcvparams.h"
#include "volumes/tvoldrman.h"

namespace vorn {
namespace {

// The scans asked for, each with its modules and the command whose bracket was open; none runs.
struct ScanDialogs : devscan_services {
  static inline std::vector<int32_t> brackets;
  static inline std::vector<uint32_t> masks;
  devscan_info* devscan_dlg(TUIObjectCtrl*, device*, uint32_t mask, int64_t, int64_t, uint32_t,
                            bool, const char16_t*) override {
    auto* app = dynamic_cast<DORIDOda*>(AfxAppFrame());
    brackets.push_back(app ? app->curcmd : -1);
    masks.push_back(mask);
    return nullptr;
  }
};

class AppCmdTest : public AppObjTest {
 protected:
  void SetUp() override {
    AppObjTest::SetUp();
    ScanDialogs::brackets.clear();
    ScanDialogs::masks.clear();
    savedscans = devscanservices_install(&scans);
    dev_installmodui();  // the device layer's dialogs, as at start-up
  }
  void TearDown() override {
    devmod_setui(devmod_ui{});
    devscanservices_install(savedscans);
    AppObjTest::TearDown();
  }
  // Sends the command; true when a handler took it.
  bool send(int32_t id, intptr_t info = 0) {
    TQueueEvent ev = command(id, info);
    app->HandleEvent(ev);
    return ev.kind == evNothing;
  }
  ScanDialogs scans;
  devscan_services* savedscans = nullptr;
};

// Without a device the device rows do nothing: no dialog, no file dialog, no scan, no bracket
// left open. With a device each row that asks the user asks.
TEST_F(AppCmdTest, DeviceRowsActOnlyWithADevice) {
  makeApp();
  test::DialogCanceller dialogs;
  test::FakeFileDialogs files;
  struct Row {
    int32_t id;
    bool askswithdevice;  // a dialog or a file dialog comes up (the journal is empty here)
  } rows[] = {
      {4166, true},  {4194, true},  {4195, false}, {4196, false}, {4197, false},
      {4198, false}, {4199, false}, {4200, false}, {4201, true},  {4748, false},
      {13056, false}, {5137, false}, {5138, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    EXPECT_TRUE(send(r.id));
    EXPECT_EQ(dialogs.shown(), 0);
    EXPECT_TRUE(files.requests.empty());
    EXPECT_TRUE(ScanDialogs::brackets.empty());
    EXPECT_EQ(app->curcmd, 0);
  }
  device* dev = openDevice();
  ASSERT_NE(dev, nullptr);
  showPanel(dev, 1);
  for (const Row& r : rows) {
    if (!r.askswithdevice) continue;
    SCOPED_TRACE(r.id);
    dialogs.clear();
    files.requests.clear();
    EXPECT_TRUE(send(r.id));
    EXPECT_GT(dialogs.shown() + int(files.requests.size()), 0);
    EXPECT_EQ(app->curcmd, 0);
  }
  // The I/O recording proposes "dump.dat".
  files.requests.clear();
  send(4201);
  ASSERT_FALSE(files.requests.empty());
  EXPECT_NE(files.requests.back().filename.find(u"dump.dat"), std::u16string::npos);
}

// 4748 and 13056 start the calculation scan (modules 0x40, in the bracket of 4748) only for a RAID
// set still to be calculated.
TEST_F(AppCmdTest, RaidCheckScansOnlyASetToBeCalculated) {
  makeApp();
  device* dev = openDevice();
  showPanel(dev, 1);
  struct Case {
    size_t members;
    uint32_t state;
    bool scans;
  } cases[] = {{0, kRaidToCalculate, false}, {2, 0, false}, {2, kRaidToCalculate, true}};
  for (const Case& c : cases) {
    for (int32_t id : {4748, 13056}) {
      SCOPED_TRACE(::testing::Message() << id << " members " << c.members << " state " << c.state);
      dev->params.raid.members.resize(c.members);
      dev->raidstate = c.state;
      ScanDialogs::brackets.clear();
      ScanDialogs::masks.clear();
      EXPECT_TRUE(send(id));
      EXPECT_EQ(ScanDialogs::brackets, c.scans ? std::vector<int32_t>{4748} : std::vector<int32_t>{});
      EXPECT_EQ(ScanDialogs::masks, c.scans ? std::vector<uint32_t>{0x40} : std::vector<uint32_t>{});
      EXPECT_EQ(app->curcmd, 0);
    }
  }
  dev->params.raid.members.clear();
  dev->raidstate = 0;
}

// "Update Toolbar" builds the toolbar again with the states of the moment.
TEST_F(AppCmdTest, UpdateToolbarBuildsItAgain) {
  makeApp();
  TToolBarCtrl* tb = app->maintoolbar();
  ASSERT_NE(tb, nullptr);
  const int32_t count = tb->count;
  ASSERT_NE(tb->_UIControl(), nullptr);
  EXPECT_FALSE(buttonEnabled(4164));
  device* dev = openDevice();
  showPanel(dev, 1);
  EXPECT_TRUE(send(4208));
  ASSERT_EQ(app->maintoolbar(), tb);
  EXPECT_EQ(tb->count, count);
  EXPECT_NE(tb->_UIControl(), nullptr);
  EXPECT_TRUE(tb->Visible());
  EXPECT_TRUE(buttonEnabled(4164));
  EXPECT_FALSE(buttonEnabled(4752));
}

// "Font Size --" and "++": the dialog font always; the editor's font only when it has a size of
// its own.
TEST_F(AppCmdTest, FontSizeStepsTheEditorFontOnlyWhenItHasASize) {
  makeApp();
  const int32_t savededitor = editorfontsize, saveddialog = dialogfontsize;
  struct Case {
    int32_t editor;
    int32_t command;
    int32_t editorafter;
  } cases[] = {{0, 4900, 0}, {0, 4901, 0}, {10, 4900, 9}, {10, 4901, 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.command << " editor " << c.editor);
    editorfontsize = c.editor;
    const double before = dialogfontsize != 0 ? double(dialogfontsize) : GetDefaultFontSize();
    EXPECT_TRUE(send(c.command));
    const double after = dialogfontsize != 0 ? double(dialogfontsize) : GetDefaultFontSize();
    EXPECT_EQ(after - before, c.command == 4900 ? -1 : 1);
    EXPECT_EQ(editorfontsize, c.editorafter);
    EXPECT_NE(app->menu, nullptr);  // the menus were built again
    send(c.command == 4900 ? 4901 : 4900);  // back to the size before
  }
  editorfontsize = savededitor;
  dialogfontsize = saveddialog;
}

// Directory Tree, File Panel and Search Panel: the command of the active panel closes it; again it
// goes to the volume's manager, which opens the panel (no volume: nothing).
TEST_F(AppCmdTest, PanelCommandClosesTheActivePanelThenOpensIt) {
  makeApp();
  test::DialogCanceller dialogs;
  device* dev = openDevice();
  TMDIFrame* layer = showPanel(dev, 1)->layer;  // the device's panel stays
  for (int32_t id : {4896, 4897, 14354}) {
    SCOPED_TRACE(id);
    RecordingManager vol(dev);
    app->curvolman = &vol;
    Panel* p = AfxNewPanel<Panel>(layer, uint32_t(id), dev_getid(dev));
    layer->NewPanelEx(p, 1, true);
    app->SetActiveLayerEx(layer, p);
    ASSERT_EQ(app->GetActivePanel(), p);
    // What the manager was asked, without the menu state's NTFS query.
    auto asked = [&] {
      std::vector<std::pair<int32_t, intptr_t>> out;
      for (const auto& s : vol.seen)
        if (s.first != cmNtfsQuery) out.push_back(s);
      return out;
    };
    EXPECT_TRUE(send(id));
    EXPECT_FALSE(afxPanelExists(p));
    EXPECT_TRUE(asked().empty());
    EXPECT_TRUE(send(id));
    EXPECT_EQ(asked(), (std::vector<std::pair<int32_t, intptr_t>>{{id, 0}}));
    EXPECT_EQ(app->curcmd, 0);
    app->curvolman = nullptr;
    vol.seen.clear();
    EXPECT_TRUE(send(id));
    EXPECT_TRUE(asked().empty());
  }
  EXPECT_EQ(dialogs.shown(), 0);
}

// 4758 posts 4755 with its parameter when the manager rebuilt the tree; 4759 never does.
TEST_F(AppCmdTest, VirtualFileSystemPostsTheMapOnlyAfterLinking) {
  makeApp();
  device* dev = openDevice();
  RecordingManager vol(dev);
  app->curvolman = &vol;
  EXPECT_TRUE(send(kCmdReconstruct, 77));
  test::pumpUntil([&] { return afxGetPanelbyId(0, &vol, kPanelTree) != nullptr; }, 30000);
  test::pumpUntil([&] { return vol.seen.size() > 64; }, 200);
  for (const auto& s : vol.seen) EXPECT_NE(s.first, kCmdBuildMap);
  vol.seen.clear();
  EXPECT_TRUE(send(kCmdReconstructFirst, 77));
  EXPECT_TRUE(test::pumpUntil(
      [&] {
        return std::find(vol.seen.begin(), vol.seen.end(),
                         std::pair<int32_t, intptr_t>{kCmdBuildMap, 77}) != vol.seen.end();
      },
      30000));
  app->ClearVolumes(false, true);
}

// A recovery job is run only on the volume that posted it and inside the bracket; refused, it is
// freed here (the sanitizer's leak check sees every path).
TEST_F(AppCmdTest, RefusedRecoveryJobsAreFreed) {
  makeApp();
  device* dev = openDevice();
  RecordingManager vol(dev), other(dev);
  auto job = [](TVolServManager* m) {
    auto p = std::make_unique<rcvparams>();
    p->manager = m;
    return reinterpret_cast<intptr_t>(p.release());
  };
  EXPECT_TRUE(send(kCmdRecoverData, job(&vol)));  // no volume
  app->curvolman = &vol;
  EXPECT_TRUE(send(kCmdRecoverData, job(&other)));  // another volume's job
  EXPECT_TRUE(send(kCmdRecoverData, job(nullptr)));
  ASSERT_TRUE(app->_OnBeforeCommand(dev, 4164));
  EXPECT_TRUE(send(kCmdRecoverData, job(&vol)));  // the bracket is busy
  EXPECT_TRUE(app->_OnAfterCommand(dev, 4164));
  EXPECT_TRUE(vol.seen.empty());
  EXPECT_EQ(app->curcmd, 0);
  app->curvolman = nullptr;
}

}  // namespace
}  // namespace vorn
