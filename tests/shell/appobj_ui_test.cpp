// The application object on real widgets: the command bracket and the dispatcher, the status
// line, the menu and toolbar states and the deferred updates of the idle handler.
#include "appobj_fixture.h"

namespace vorn {
namespace {

// ---- The bracket ----

TEST_F(AppObjTest, BracketStateTable) {
  makeApp();
  device* dev = openDevice();
  ASSERT_NE(dev, nullptr);
  struct Step {
    bool begin;
    int32_t id;
    bool accepted;
    int32_t curcmd;  // after the step
  };
  const Step steps[] = {
      {true, 4164, true, 4164},    // idle -> busy
      {true, 4742, false, 4164},   // a second command is refused
      {true, 16433, true, 4164},   // notifications pass and change nothing
      {false, 2048, true, 4164},
      {true, 62, true, 4164},
      {true, 29, true, 4164},      // the five always accepted
      {true, 30, true, 4164},
      {true, 7408, true, 4164},
      {true, 8227, true, 4164},
      {false, 8228, true, 4164},
      {false, 4742, false, 4164},  // an end with another id is refused
      {false, 4164, true, 0},      // busy -> idle
      {false, 4164, false, 0},     // nothing to end
      {true, 4742, true, 4742},    // free again
      {false, 4742, true, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(::testing::Message() << (s.begin ? "begin " : "end ") << s.id);
    EXPECT_EQ(app->_OnHandleCommand(dev, s.id, 0, s.begin, false), s.accepted);
    EXPECT_EQ(app->curcmd, s.curcmd);
    EXPECT_EQ(app->_IsHandlingCommand(), s.curcmd != 0);
  }
}

TEST_F(AppObjTest, BusyBracketAnswersItsOwnDeviceAndPressesItsButton) {
  makeApp();
  device* a = openDevice();
  device* b = openDevice();
  showPanel(a, 1);
  EXPECT_EQ(app->getcurdev(), a);
  ASSERT_TRUE(app->_OnBeforeCommand(b, 4742));
  showPanel(b, 1);
  showPanel(a, 1);  // the user switches tabs while the command runs
  EXPECT_EQ(app->getcurdev(), b);
  TToolBarCtrl* tb = app->maintoolbar();
  ASSERT_NE(tb, nullptr);
  auto pressed = [&](int32_t cmd) {
    for (int32_t i = 0; i < tb->count; ++i)
      if (tb->descs[size_t(i)].command == cmd) return bool(tb->pressed[size_t(i)]);
    return false;
  };
  EXPECT_TRUE(pressed(4742));
  EXPECT_TRUE(app->_OnAfterCommand(b, 4742));
  EXPECT_FALSE(pressed(4742));
  EXPECT_EQ(app->getcurdev(), a);
}

TEST_F(AppObjTest, RunCycleClearsALeftoverBracket) {
  makeApp();
  device* dev = openDevice();
  ASSERT_TRUE(app->_OnBeforeCommand(dev, 4742));
  dev->oplockcount = 3;
  app->LockUpdates(true);
  app->LockUpdates(true);
  app->OnAfxRunCycle();
  EXPECT_EQ(app->curcmd, 0);
  EXPECT_EQ(app->curcmddev, nullptr);
  EXPECT_EQ(dev->oplockcount, 0);
  EXPECT_FALSE(app->IsLocked());
  EXPECT_TRUE(app->_OnBeforeCommand(dev, 4164));

  // A bracket whose device was closed meanwhile is cleared without touching the device.
  device* gone = openDevice();
  app->OnAfxRunCycle();
  ASSERT_TRUE(app->_OnBeforeCommand(gone, 4742));
  devices.pop_back();
  ASSERT_TRUE(_close_device(gone));
  app->OnAfxRunCycle();
  EXPECT_EQ(app->curcmd, 0);
}

// ---- The dispatcher ----

TEST_F(AppObjTest, CommandsGoToTheActivePanelInsideTheBracket) {
  makeApp();
  device* dev = openDevice();
  Panel* p = showPanel(dev, 1);
  p->consume = 4742;
  TQueueEvent ev = command(4742);
  app->HandleEvent(ev);
  EXPECT_EQ(ev.kind, evNothing);
  ASSERT_EQ(p->received, std::vector<int32_t>{4742});
  EXPECT_EQ(p->heldcmd, std::vector<int32_t>{4742});
  EXPECT_EQ(p->heldcurdev, std::vector<device*>{dev});
  EXPECT_EQ(app->curcmd, 0);

  // Never offered to a panel: Esc, panel activation, update requests.
  for (int32_t id : {17409, 27, 2048, 2049}) {
    TQueueEvent e = command(id);
    app->HandleEvent(e);
  }
  EXPECT_EQ(p->received.size(), 1u);
  // An id without a branch stays unhandled.
  TQueueEvent other = command(4743);
  app->HandleEvent(other);
  EXPECT_EQ(other.kind, evCommand);
}

TEST_F(AppObjTest, MenuCommandWhileABracketedCommandRunsIsIgnored) {
  makeApp();
  device* dev = openDevice();
  Panel* p = showPanel(dev, 1);
  // While the panel runs 4164 (inside the bracket), another menu command arrives.
  p->nestedtrigger = 4164;
  p->nestedcommand = 4742;
  p->consume = 4164;
  TQueueEvent ev = command(4164);
  app->HandleEvent(ev);
  EXPECT_EQ(p->received, std::vector<int32_t>{4164});
  // Afterwards the same command reaches the panel.
  TQueueEvent again = command(4742);
  app->HandleEvent(again);
  EXPECT_EQ(p->received, (std::vector<int32_t>{4164, 4742}));
  // A notification passes even while a command runs.
  p->received.clear();
  p->nestedcommand = 16433;
  TQueueEvent third = command(4164);
  app->HandleEvent(third);
  EXPECT_EQ(p->received, (std::vector<int32_t>{4164, 16433}));
}

TEST_F(AppObjTest, DeviceReleasedOfAClosedDeviceIsNotBroadcast) {
  makeApp();
  device* dev = openDevice();
  Panel* p = showPanel(dev, 1);
  device* gone = openDevice();
  devices.pop_back();
  ASSERT_TRUE(_close_device(gone));
  TQueueEvent ev = command(16438, reinterpret_cast<intptr_t>(gone));
  app->HandleEvent(ev);  // must not read the closed record
  EXPECT_EQ(ev.kind, evNothing);
  TQueueEvent live = command(16438, reinterpret_cast<intptr_t>(dev));
  app->HandleEvent(live);
  EXPECT_EQ(live.kind, evNothing);
  EXPECT_EQ(p->received, (std::vector<int32_t>{16438, 16438}));
}

TEST_F(AppObjTest, EscapeGoesBackToThePreviousPanel) {
  hints.on = 0;  // no step hint to move past
  makeApp();
  device* dev = openDevice();
  Panel* first = showPanel(dev, 1);
  Panel* second = AfxNewPanel<Panel>(first->layer, 2, dev_getid(dev));
  first->layer->NewPanelEx(second, 1, false);
  test::pumpUntil([&] { return app->actpanel == first; }, 2000);
  second->Activate();
  ASSERT_TRUE(test::pumpUntil([&] { return app->actpanel == second; }, 2000))
      << (app->actpanel == first) << " " << (app->GetActivePanel() == second);
  EXPECT_EQ(app->prevpanel, first);
  TQueueEvent esc = command(17409);
  app->HandleEvent(esc);
  EXPECT_EQ(esc.kind, evNothing);
  ASSERT_TRUE(test::pumpUntil([&] { return app->GetActivePanel() == first; }, 2000));
}

TEST_F(AppObjTest, StorePositionWritesTheWindowKeys) {
  makeApp();
  TQueueEvent ev = command(4904);
  app->HandleEvent(ev);
  EXPECT_EQ(ev.kind, evNothing);
  const std::string text = userIni();
  EXPECT_NE(text.find("mainwndpos="), std::string::npos) << text;
  EXPECT_NE(text.find("mainwndsplit=" + std::to_string(mainwndsplit)), std::string::npos) << text;
}

// The stored position and size come back unchanged at the next start, however often saved.
TEST_F(AppObjTest, StoredWindowPositionComesBackUnchanged) {
  const TMainWndPos saved = mainwndpos;
  mainwndpos = TMainWndPos{60, 40, 700, 500};  // within the offscreen screen
  for (int start = 0; start < 3; ++start) {
    makeApp();
    TMainWndPos at;
    ASSERT_TRUE(app->UIGetFormPos(at));
    EXPECT_EQ(at.x, 60) << start;
    EXPECT_EQ(at.y, 40) << start;
    EXPECT_EQ(at.width, 700) << start;
    EXPECT_EQ(at.height, 500) << start;
    TQueueEvent ev = command(4904);
    app->HandleEvent(ev);
    app.reset();
    const std::string text = userIni();
    const size_t k = text.find("mainwndpos=");
    ASSERT_NE(k, std::string::npos) << text;
    const std::string line = text.substr(k, text.find('\n', k) - k);
    EXPECT_EQ(line, "mainwndpos=60,40,700,500") << start;
    mainwndpos = TMainWndPos{};
    ASSERT_TRUE(ini_setline(line.c_str()));
  }
  mainwndpos = saved;
}

// Without a stored position the first window takes two thirds of the screen, centred, and is
// never narrower than its menu bar and toolbar.
TEST_F(AppObjTest, FirstWindowWithoutStoredPosition) {
  const TMainWndPos saved = mainwndpos;
  mainwndpos = TMainWndPos{};
  makeApp();
  TMainWndPos at;
  ASSERT_TRUE(app->UIGetFormPos(at));
  TRect screen;
  ASSERT_TRUE(UIGetScreenArea(screen));
  const int32_t sw = screen.Right - screen.Left, sh = screen.Bottom - screen.Top;
  EXPECT_GE(at.width, sw * 2 / 3 - 1);
  EXPECT_GE(at.height, sh * 2 / 3 - 1);
  EXPECT_NEAR(at.x + at.width / 2, screen.Left + sw / 2, 2);
  EXPECT_NEAR(at.y + at.height / 2, screen.Top + sh / 2, 2);
  int32_t needw = 0, needh = 0;
  ASSERT_TRUE(app->UIBarsNeed(needw, needh));
  EXPECT_GT(needw, 300);  // the menu bar and fifteen buttons
  app.reset();

  mainwndpos = TMainWndPos{10, 10, 200, 100};  // a size too small for the bars
  makeApp();
  ASSERT_TRUE(app->UIGetFormPos(at));
  ASSERT_TRUE(app->UIBarsNeed(needw, needh));
  EXPECT_GE(at.width, needw);
  EXPECT_GE(at.height, needh);
  mainwndpos = saved;
}

// The first step hint ("Select device" at its toolbar button) shows from the first pass of
// the main loop, without any command having run.
TEST_F(AppObjTest, FirstStepHintShowsAtStart) {
  makeApp();
  app->UIActivate(true);
  ASSERT_TRUE(test::pumpUntil([&] { return app->stephints && app->stephints->popup &&
                                            app->stephints->popup->Visible(); }, 5000))
      << (app->stephints ? app->stephints->current : -99) << " stage " << app->hintstage << " count " << (app->stephints ? app->stephints->count : -1) << " active " << (app->stephints && app->stephints->active) << " coll " << (app->stephints && app->stephints->collapsed) << " rem " << (app->stephints ? app->stephints->remembered : -9) << " parentactive " << (app->stephints && app->stephints->popup && app->stephints->popup->IsParentActive());
  EXPECT_EQ(app->stephints->current, 0);
  EXPECT_EQ(app->hintstage, 1);
  EXPECT_EQ(app->curcmd, 0);
  // The window as a new user first sees it, its texts whole.
  test::pumpFor(100);
  EXPECT_TRUE(test::SaveShot(app.get(), "mainwindow_first_start"));
  for (const std::string& c : test::ClippedTexts(app.get())) ADD_FAILURE() << c;
}

// F1 opens the help page of what the active panel shows.
TEST_F(AppObjTest, HelpKeyOpensThePageOfTheActivePanel) {
  static std::vector<std::string> opened;
  opened.clear();
  SetSpawnRunner([](const TSpawnRequest& r) {
    opened.push_back(r.argv.back());
    return 0;
  });
  inputboxrunner = [](TUIEventTarget*, TDialog*, void*) { return int32_t(cmCancel); };
  _HelpResetForTest();
  // The build folder holds the help pages beside the program.
  const std::string exe = test::outputDir() + "/../vorn";
  _SetAppPathForTest(std::u16string(exe.begin(), exe.end()).c_str());
  makeApp();
  device* dev = openDevice();
  Panel* p = showPanel(dev, 4898);
  p->helpctx = 4898 | int32_t(kHelpCtxBack);
  app->OnHelpKey();
  EXPECT_TRUE(test::pumpUntil([] { return !opened.empty(); }, 3000));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_NE(opened[0].find("/diskeditor.html"), std::string::npos) << opened[0];
  SetSpawnRunner(nullptr);
  inputboxrunner = ExecuteDialog;
  _HelpResetForTest();
  _SetAppPathForTest(nullptr);
}

// ---- Texts ----

TEST_F(AppObjTest, TitleWithoutDeviceHasNoTrailingBlank) {
  makeApp();
  app->UpdateTitle();
  char16_t title[256] = {};
  ASSERT_TRUE(app->GetUIText(title, 255, true));
  EXPECT_EQ(std::u16string(title), u"VORN 3.6.0");
}

TEST(DevModOwnerTitle, TextsByOwnerKind) {
  srcstr_initialize();
  dlgsetloadstr(loadstrex);
  struct Row {
    int32_t kind, current, roll;
    const char16_t* text;
    uint16_t named = 0;  // the owner's name, a command text
  };
  const Row rows[] = {
      {256, 5, 2, u"Write Delayed (3)"},
      {512, 0, 4, u"Partitioning (4)"},
      {768, 7, 6, u"Editor (1)"},
      {1024, 1, 3, u"Rollback/Dump from File (2)"},
      {65536 + 7, 10, 4, u"Object\u00A0#7 (6)"},  // "~" is a no-break space
      {300, 2, 2, u"Edit 300 (0)"},
      {65536 + 9, 3, 2, u"Create Directory (1)", 1196},  // "Create Directory..."
      {65536 + 9, 3, 2, u"Language (1)", 1199},          // "&Language..."
      {768, 7, 6, u"Editor (1)", 1196},                  // only tools' owners are named
  };
  for (const Row& r : rows) {
    char16_t buf[kModTitleMax + 1];
    devmodownertit(r.kind, r.current, r.roll, kModTitleMax, buf, r.named);
    EXPECT_EQ(std::u16string(buf), std::u16string(r.text)) << r.kind;
  }
}

TEST_F(AppObjTest, StatusLineByDeviceAndPanel) {
  makeApp();
  auto shown = [&](uint32_t ctx) {
    char16_t want[kStatusTextMax + 1];
    GetHelpCtxStrW(want, ctx, kStatusTextMax);
    return std::u16string(app->statustext) == want;
  };
  EXPECT_EQ(app->GetHelpCtx(), 1322);
  app->UpdateStatusWindow(0);
  EXPECT_TRUE(shown(1322));
  EXPECT_EQ(std::u16string(app->statustext), std::u16string(loadstrW(1322)));

  device* dev = openDevice();
  Panel* p = showPanel(dev, 1);
  EXPECT_EQ(app->GetHelpCtx(), 1324);
  auto info = std::make_unique<disk_info>();
  info->pinfo.scheme = kSchemeFs;
  dev->diskinfo.attach(std::move(info));
  EXPECT_EQ(app->GetHelpCtx(), 1325);
  app->UpdateStatusWindow(0);
  EXPECT_TRUE(shown(1325));
  p->helpctx = 1111;
  EXPECT_EQ(app->GetHelpCtx(), 1111);
  app->Enable(false);
  EXPECT_EQ(app->GetHelpCtx(), 0);
  app->Enable(true);
  dev->diskinfo.reset();
}

// ---- Toolbar ----

TEST_F(AppObjTest, ToolbarButtonsAndTooltips) {
  makeApp();
  TToolBarCtrl* tb = app->maintoolbar();
  ASSERT_NE(tb, nullptr);
  ASSERT_EQ(tb->count, 15);
  const int32_t commands[15] = {31, 4164, 4742, 0, 4759, 14354, 4752, 0,
                                4896, 4897, 4898, 0, 4784, 0, 7377};
  for (int32_t i = 0; i < 15; ++i) EXPECT_EQ(tb->descs[size_t(i)].command, commands[i]) << i;
  EXPECT_EQ(tb->tooltips[0], TextArg::id(1111));
  EXPECT_EQ(tb->tooltips[14], TextArg::id(1201));
  EXPECT_TRUE(tb->tooltips[3].isNil());
  EXPECT_NE(tb->uiobj, nullptr);
}

TEST_F(AppObjTest, WithoutToolbarEveryToolbarUpdateIsSkipped) {
  mainparams->toolbar = 0;
  makeApp();
  EXPECT_EQ(app->maintoolbar(), nullptr);
  EXPECT_EQ(app->toolbar, nullptr);
  device* dev = openDevice();
  showPanel(dev, 4898);
  app->UpdateStatuses();
  app->UpdateToolBar(4759, true);
  EXPECT_TRUE(app->_OnBeforeCommand(dev, 4742));
  EXPECT_TRUE(app->_OnAfterCommand(dev, 4742));
  EXPECT_TRUE(item(4164).enabled);  // the menu is still kept up to date
}

// ---- Menu states and deferred updates ----

// A volume manager that records the commands the application hands it.

// A command that needs the rebuilt tree: the manager rebuilds it, then the cluster map is
// built with the command to follow; a refused reconstruction builds nothing. The volume's
// panels, missing here, are made after the reconstruction.
TEST_F(AppObjTest, ReconstructFirstRebuildsThenBuildsTheMap) {
  makeApp();
  device* dev = openDevice();
  RecordingManager vol(dev);
  app->curvolman = &vol;
  using seen = std::pair<int32_t, intptr_t>;
  // The rebuild and the map (the new panels tell the manager other things too).
  auto rebuilds = [&] {
    std::vector<seen> out;
    for (const seen& s : vol.seen)
      if (s.first == kCmdReconstruct || s.first == kCmdBuildMap) out.push_back(s);
    return out;
  };
  TQueueEvent ev = command(kCmdReconstructFirst, kCmdMapReport);
  app->HandleEvent(ev);
  EXPECT_EQ(ev.kind, evNothing);
  ASSERT_TRUE(test::pumpUntil([&] { return rebuilds().size() >= 2; }, 2000));
  EXPECT_EQ(rebuilds(), (std::vector<seen>{{kCmdReconstruct, 0}, {kCmdBuildMap, kCmdMapReport}}));
  EXPECT_NE(afxGetPanelbyId(0, &vol, kPanelTree), nullptr);

  vol.seen.clear();
  vol.rebuild = false;
  TQueueEvent again = command(kCmdReconstructFirst, kCmdMapReport);
  app->HandleEvent(again);
  test::pumpUntil([] { return false; }, 200);
  EXPECT_EQ(rebuilds(), std::vector<seen>{seen(kCmdReconstruct, 0)});
  app->ClearVolumes(false, true);
}

TEST_F(AppObjTest, MenuStatesWithoutAndWithDeviceAndVolume) {
  makeApp();
  app->UpdateStatuses();
  for (int32_t id : {4164, 4166, 4742, 4898, 14354, 4896, 4195, 4199})
    EXPECT_FALSE(item(id).enabled) << id;
  EXPECT_TRUE(item(7411).checked);
  EXPECT_TRUE(item(7412).checked);
  EXPECT_TRUE(item(2306 + mainwndsplit).checked);
  EXPECT_EQ(item(7409).text, LangMenuText());

  device* dev = openDevice();
  showPanel(dev, 4898);
  app->UpdateStatuses();
  for (int32_t id : {4164, 4166, 4742, 4898, 5138}) EXPECT_TRUE(item(id).enabled) << id;
  for (int32_t id : {14354, 4896, 4752, 4195, 4196, 4197, 4198, 4199})
    EXPECT_FALSE(item(id).enabled) << id;
  EXPECT_EQ(item(4195).text, std::u16string(loadstrW(1212)));  // no undo position: no suffix
  EXPECT_TRUE(buttonEnabled(4164));
  EXPECT_FALSE(buttonEnabled(14354));
  EXPECT_TRUE(item(4898).checked);

  TVolServManager vol(dev);
  vol.vfsstate = kVolVirtualFS;
  app->curvolman = &vol;
  app->UpdateStatuses();
  for (int32_t id : {14354, 4896, 4897, 4752}) EXPECT_TRUE(item(id).enabled) << id;
  EXPECT_FALSE(item(4759).enabled);  // the volume manager enables it
  EXPECT_TRUE(buttonEnabled(14354));
  app->curvolman = nullptr;
}

TEST_F(AppObjTest, HintTogglesFlipTheSettingsAndTheTicks) {
  makeApp();
  TQueueEvent ev = command(7412);
  app->HandleEvent(ev);
  EXPECT_EQ(ev.kind, evNothing);
  EXPECT_EQ(hints.popup, 0);
  EXPECT_FALSE(item(7412).checked);
  TQueueEvent back = command(7412);
  app->HandleEvent(back);
  EXPECT_EQ(hints.popup, 1);
  EXPECT_TRUE(item(7412).checked);
  TQueueEvent step = command(7411);
  app->HandleEvent(step);
  EXPECT_EQ(hints.step, 0);
  EXPECT_FALSE(item(7411).checked);
}

TEST_F(AppObjTest, LanguageCommandRebuildsTheMenus) {
  makeApp();
  device* dev = openDevice();
  showPanel(dev, 4898);  // the editor's menu variant is active
  TLangDialogRunner saved = langdialogrunner;
  int runs = 0;
  static int* counter = nullptr;
  counter = &runs;
  langdialogrunner = [](TUIEventTarget*, TDialog*, void*) -> int32_t {
    ++*counter;
    return cmCancel;
  };
  TQueueEvent ev = command(7409);
  app->HandleEvent(ev);
  langdialogrunner = saved;
  EXPECT_EQ(ev.kind, evNothing);
  EXPECT_EQ(runs, 1);
  // Both menu variants were dropped and built again; the frame holds the new ones.
  EXPECT_EQ(app->appmenu, GetMainMenu(0));
  EXPECT_EQ(app->menu, GetMainMenu(1));
  EXPECT_TRUE(item(4164).enabled);
  EXPECT_EQ(item(7409).text, LangMenuText());
}

// Commands whose handlers come with later parts show disabled, in the menu and on the
// toolbar alike, whatever device is open; those that work today follow their own rules: the
// partitions, the scan and the journal's commands are there whenever a device is.
// ---- Step hints ----

TEST_F(AppObjTest, StepHintsFollowDeviceVolumeAndTree) {
  makeApp();
  EXPECT_EQ(hints.step, 1);  // first start, English: the step hints are on and visible
  TToolBarCtrl* tb = app->maintoolbar();
  ASSERT_NE(tb, nullptr);
  const THintSet& set = app->hintdesc;
  auto bound = [&](int32_t item, TUIObjectCtrl* view, uint16_t text) {
    return item < set.count && set.items[item].view == view && set.items[item].text == TextArg::id(text);
  };
  auto onButton = [&](int32_t item, int32_t command, uint16_t text) {
    return bound(item, tb, text) && set.items[item].control == tb->GetUIControl(command);
  };
  app->drhints_update();
  EXPECT_EQ(app->hintstage, 1);
  EXPECT_EQ(app->stephints, &app->hintdesc);
  EXPECT_EQ(set.count, 1);
  EXPECT_TRUE(onButton(0, 31, 3710));

  device* dev = openDevice();
  Panel* part = showPanel(dev, 1);  // activating the device's panel moves the hints on
  EXPECT_EQ(app->hintstage, 2);
  EXPECT_EQ(app->hintdev, dev);
  EXPECT_EQ(set.count, 1);
  EXPECT_TRUE(onButton(0, 4164, 3712));

  // A RAID set whose layout is still to be calculated points at the scan instead.
  dev->params.raid.members.resize(2);
  dev->raidstate = kRaidToCalculate;
  app->drhints_update_ex(&app->hintdesc, true);
  EXPECT_TRUE(onButton(0, 4742, 3711));
  dev->params.raid.members.clear();
  dev->raidstate = 0;

  TVolServManager vol(dev);
  app->curvolman = &vol;
  app->drhints_update();
  EXPECT_EQ(app->hintstage, 3);
  EXPECT_TRUE(onButton(0, 4896, 3714));

  Panel* tree = AfxNewPanel<Panel>(part->layer, 4896, dev_getid(dev));
  part->layer->NewPanelEx(tree, 1, false);
  app->drhints_update();
  EXPECT_EQ(app->hintstage, 4);
  ASSERT_EQ(set.count, 3);
  EXPECT_TRUE(bound(0, tree, 3720));
  EXPECT_TRUE(onButton(1, 4759, 3721));
  EXPECT_TRUE(onButton(2, 4752, 3723));

  vol.vfsstate = kVolVirtualFS;
  app->drhints_update();
  EXPECT_EQ(app->hintstage, 5);
  ASSERT_EQ(set.count, 4);
  EXPECT_TRUE(onButton(0, 4164, 3713));
  EXPECT_TRUE(onButton(1, 4759, 3722));
  EXPECT_TRUE(onButton(2, 14354, 3724));
  EXPECT_TRUE(onButton(3, 4752, 3723));

  // Switching the step hints off lets the set go.
  TQueueEvent off = command(7411);
  app->HandleEvent(off);
  EXPECT_EQ(app->hintstage, 0);
  EXPECT_EQ(app->stephints, nullptr);
  // And on again: the same step's hints are bound again.
  TQueueEvent on = command(7411);
  app->HandleEvent(on);
  EXPECT_EQ(hints.step, 1);
  EXPECT_EQ(app->hintstage, 5);
  EXPECT_EQ(app->stephints, &app->hintdesc);
  EXPECT_EQ(set.count, 4);
  app->curvolman = nullptr;
}

TEST_F(AppObjTest, WithoutToolbarTheVirtualFsHintGoesToTheTree) {
  mainparams->toolbar = 0;
  makeApp();
  device* dev = openDevice();
  Panel* tree = showPanel(dev, 4896);
  TVolServManager vol(dev);
  app->curvolman = &vol;
  app->drhints_update_ex(&app->hintdesc, true);
  EXPECT_EQ(app->hintstage, 4);
  ASSERT_EQ(app->hintdesc.count, 2);
  EXPECT_EQ(app->hintdesc.items[1].view, tree);
  EXPECT_EQ(app->hintdesc.items[1].text, TextArg::id(3721));
  app->curvolman = nullptr;
}

TEST_F(AppObjTest, StatusesDeferredUnderTheUpdateLockRunFromIdle) {
  makeApp();
  test::pumpUntil([&] { return app->idlecount > 0; }, 2000);
  app->LockUpdates(true);
  device* dev = openDevice();
  showPanel(dev, 1);
  app->UpdateStatuses();
  EXPECT_TRUE(app->pendingupd & kUpdStatuses);
  EXPECT_FALSE(item(4164).enabled);  // not yet
  // The main loop releases the lock at its next pass and the idle handler catches up.
  ASSERT_TRUE(test::pumpUntil([&] { return !(app->pendingupd & kUpdStatuses); }, 3000));
  EXPECT_TRUE(item(4164).enabled);
}

TEST_F(AppObjTest, IdlePostsDeviceModifiedOnceForAChange) {
  makeApp();
  ASSERT_TRUE(test::pumpUntil([&] { return app->hintstage != -1; }, 3000));  // start-up step done
  device* dev = openDevice();
  Panel* p = showPanel(dev, 1);
  dev->cachechangeseen = dev->cachechange;
  dev_cachechanged(dev);
  ASSERT_TRUE(test::pumpUntil([&] { return !p->received.empty(); }, 3000));
  test::pumpFor(50);
  EXPECT_EQ(p->received, std::vector<int32_t>{16433});
  EXPECT_EQ(dev->cachechangeseen, dev->cachechange);

  // Not while a device is being opened.
  p->received.clear();
  ASSERT_TRUE(app->_OnBeforeCommand(dev, 8212));
  dev_cachechanged(dev);
  bool done = false;
  app->OnEnterIdle(done);
  EXPECT_NE(dev->cachechangeseen, dev->cachechange);
  ASSERT_TRUE(app->_OnAfterCommand(dev, 8212));
}

}  // namespace
}  // namespace vorn
