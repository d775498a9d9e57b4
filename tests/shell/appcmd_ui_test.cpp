// The rows of the application's command table on real widgets: the device commands without and
// with a device, "Update Toolbar", the font sizes, the RAID check, the volume's panels and the
// recovery job.
#include "appobj_fixture.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <set>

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
  // The step hints point at the new buttons (they were left on the freed ones): the next
  // command's bracket hides and shows them.
  EXPECT_TRUE(send(4904));
  EXPECT_TRUE(send(4208));
  EXPECT_TRUE(send(4904));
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

// ---- Every menu item, toolbar button and accelerator ----

// A panel of no editor: the application's own menu (variant 0) stays while it is active.
class PlainPanel : public Panel {
 public:
  using Panel::Panel;
  TMenuControl* GetMenu() override { return nullptr; }
};

// The four states: no device; a device; a volume; a volume with the device's editor active.
enum class State { NoDevice, Device, Volume, VolumeEditor };

class MenuWalk : public AppCmdTest {
 protected:
  void SetUp() override {
    AppCmdTest::SetUp();
    saved = {master, fsscan2_10, toolbarmenuitem};
    savedview = defviewtype;
    master = fsscan2_10 = toolbarmenuitem = 1;  // every optional item is built
    UNIT_vorndata_clear();
  }
  void TearDown() override {
    if (app) app->curvolman = nullptr;
    vol.reset();
    AppCmdTest::TearDown();
    master = saved[0];
    fsscan2_10 = saved[1];
    toolbarmenuitem = saved[2];
    // The walk sends the editor's view commands too, which change the default view of the
    // tests that follow.
    defviewtype = savedview;
    UNIT_vorndata_clear();
  }
  // Makes the state from scratch.
  void enter(State s) {
    if (app) {
      app->curvolman = nullptr;
      app->CloseDevice(nullptr, false, nullptr);
    }
    vol.reset();
    app.reset();
    devices.clear();  // closed with their tabs
    makeApp();
    state = s;
    if (s == State::NoDevice) return settle();
    dev = openDevice();
    ASSERT_NE(dev, nullptr);
    TMDIFrame* layer = AfxGetMainFrame(dev_getid(dev), u"Disk", -1);
    auto* p = AfxNewPanel<PlainPanel>(layer, s == State::Device ? 1u : 4896u, dev_getid(dev));
    layer->NewPanelEx(p, 0, true);
    app->SetActiveLayerEx(layer, p);
    if (s != State::Device) {
      vol = std::make_unique<RecordingManager>(dev);
      app->curvolman = vol.get();
    }
    if (s == State::VolumeEditor) {
      TQueueEvent ev = command(4898);
      app->HandleEvent(ev);
      ASSERT_TRUE(test::pumpUntil(
          [&] { return app->GetActivePanel() && app->GetActivePanel()->windowid == 4898u; }, 30000));
    }
    settle();
  }
  void settle() {
    app->UpdateStatuses();
    active = app->GetActivePanel();
  }
  // Whether a command changed what the state is made of.
  bool changed() const {
    if (app->GetActivePanel() != active || app->curvolman != vol.get()) return true;
    const std::vector<int32_t> ids = app->getdevids();
    return state == State::NoDevice ? !ids.empty() : ids.size() != 1 || dev_fromid(ids[0]) != dev;
  }
  static void leaves(const std::vector<TMenuNode>& items, std::vector<const TMenuNode*>& out) {
    for (const TMenuNode& n : items) {
      if (!n.items.empty()) leaves(n.items, out);
      else if (n.tag != 0) out.push_back(&n);
    }
  }
  std::array<uint8_t, 3> saved{};
  viewt savedview = kViewHex;
  std::unique_ptr<RecordingManager> vol;
  device* dev = nullptr;
  State state = State::NoDevice;
  TFrame* active = nullptr;
};

// In each state every item of the menu shown (variant 1 while the editor is active), every
// toolbar button and every accelerator that the state enables reaches a handler that takes it;
// what the state disables is what the menu-state rules and the managers' OnInitMenu say.
TEST_F(MenuWalk, EveryEnabledCommandReachesAHandler) {
  test::DialogCanceller dialogs;
  test::FakeFileDialogs files;
  // Exit ends the program's loop: its own tests cover it.
  const std::set<int32_t> skipped = {10};
  // Close and Next Tab reach the frame, which has no tab to close or to switch to yet.
  const std::set<int32_t> nothingtodo = {8, 17};
  const State states[] = {State::NoDevice, State::Device, State::Volume, State::VolumeEditor};
  const char* names[] = {"no device", "device", "volume", "volume and editor"};
  std::map<int, std::vector<int32_t>> disabled;
  for (State s : states) {
    const char* name = names[int(s)];
    enter(s);
    ASSERT_NE(app->menu, nullptr);
    EXPECT_EQ(app->menu == GetMainMenu(1), s == State::VolumeEditor) << name;
    // The commands of the state: menu leaves, toolbar buttons, accelerators.
    std::vector<std::pair<int32_t, bool>> commands;
    std::vector<const TMenuNode*> items;
    leaves(app->menu->menu.items, items);
    for (const TMenuNode* n : items) commands.push_back({n->tag, n->enabled});
    TToolBarCtrl* tb = app->maintoolbar();
    ASSERT_NE(tb, nullptr);
    for (int32_t i = 0; i < tb->count; ++i)
      if (const int32_t id = tb->descs[size_t(i)].command)
        commands.push_back({id, bool(tb->enablemask >> i & 1u)});
    int32_t count = 0;
    const TAccelerator* accel = VORNCreateAccelerators(count);
    for (int32_t i = 0; i < count; ++i) {
      const int32_t id = int32_t(accel[i].command);
      const TMenuNode* n = test::findItem(app->menu->menu.items, id);
      commands.push_back({id, !n || n->enabled});
    }
    std::set<int32_t> sent;
    for (const auto& [id, enabled] : commands) {
      if (!enabled) {
        disabled[int(s)].push_back(id);
        continue;
      }
      if (skipped.count(id) || !sent.insert(id).second) continue;
      SCOPED_TRACE(::testing::Message() << name << ": " << id);
      TQueueEvent ev = command(id);
      app->HandleEvent(ev);
      if (!(s == State::NoDevice && nothingtodo.count(id))) {
        EXPECT_EQ(ev.kind, evNothing) << "no handler took " << id << " (" << name << ")";
      }
      EXPECT_EQ(app->curcmd, 0);
      if (changed()) enter(s);
    }
  }
  // What the rules disable: without a device every device, journal and volume item; with a
  // device the journal's items without changes, the volume's items, and what the managers enable
  // (5139-5148, 4756, 4757, 4759, 4763, 5194, NTFS Tools 4801-4805); 2305 while the active
  // panel cannot move to a tab of its own; in the editor its own OnInitMenu (Copy and Paste
  // without a block, no history, NTFS raw sectors, edit commands without edit mode).
  auto range = [](int32_t a, int32_t b) {
    std::vector<int32_t> v;
    for (int32_t i = a; i <= b; ++i) v.push_back(i);
    return v;
  };
  auto join = [](std::initializer_list<std::vector<int32_t>> parts) {
    std::vector<int32_t> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    std::sort(v.begin(), v.end());
    return v;
  };
  const std::vector<int32_t> managers = join({range(5139, 5142), range(5144, 5148), {4756, 4757, 4759},
                                              range(4801, 4805)});
  const std::vector<int32_t> expected[] = {
      join({managers, {2305, 4164, 4166}, range(4194, 4200), {4738, 4739, 4742, 4752, 4763},
            range(4768, 4770), {4786, 4896, 4897, 4898}, range(5136, 5138), {14354}}),
      join({managers, {2305}, range(4195, 4199), {4752, 4763, 4896, 4897, 14354}}),
      join({managers, {2305}, range(4195, 4199)}),
      join({managers, {21, 22}, range(4195, 4199), {5191, 5192, 5194, 5752, 6146, 6147},
            range(6153, 6155)}),
  };
  for (State s : states) {
    std::vector<int32_t>& ids = disabled[int(s)];
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    EXPECT_EQ(ids, expected[int(s)]) << names[int(s)];
  }
}

// Every drop-down of the main menu in the volume-and-editor state (the editor's variant, with the
// optional items): a picture each, no clipped text.
TEST_F(MenuWalk, DropDownPicturesOfTheEditorMenu) {
  enter(State::VolumeEditor);
  app->UISetBoundRect(0, 0, 1100, 700);
  app->Show(true);
  ASSERT_TRUE(test::ActivateForm(app->_UIForm(), 30000));
  ASSERT_EQ(app->menu, GetMainMenu(1));
  for (const std::string& problem : test::GrabMenuBarMenus(app->_UIForm(), "mainmenu_editor"))
    ADD_FAILURE() << problem;
}

}  // namespace
}  // namespace vorn
