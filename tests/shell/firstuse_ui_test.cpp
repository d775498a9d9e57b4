// A new user's first recovery in the application on real widgets (offscreen), on a disk whose
// NTFS volume had files and a folder deleted through ntfs-3g (tests/fixtures/ntfs-firstuse.sh):
// the volume opens from the "Partitions" dialog, its virtual file system is built, live and
// deleted items are marked with the panel's keys (Space, Insert, keypad *, Backspace up), Ctrl+U
// opens the recovery dialog, and its defaults, accepted as they are, recover every marked file
// byte for byte as tsk_recover -e does. A run with a name filter says in its summary what it
// passed over and why, and the marks of what it passed over stay. And a partition change held
// in the "Partitions" dialog keeps the journal's commands and the dialog within reach, quitting
// asks about it, and applying it writes the entry.
// The partition tests' helpers; their image folder is not used here.
#define VORN_PART_IMAGES ""
#include <cstdlib>

#include "../partitions/partman_support.h"
#include "appstate_support.h"
#include "devices/devmod.h"
#include "devices/devtitle.h"
#include "foundation/procspawn.h"
#include "scan/devscan_ui.h"
#include "shell/vornmain_help.h"
#include "uwforms/tdialogs_hints.h"
#include "uwforms/twindows.h"
#include "uwforms/twindows_popup.h"
#include "uwforms/vorndata_paths.h"
#include "ui_drive.h"
#include "volumes_ui_fixture.h"

namespace vorn {
namespace {

constexpr uint16_t kKeySpace = 0x3900, kKeyInsert = 0x5200, kKeyBackspace = 0x0E00,
                   kKeyPadStar = 0x3700;

class FirstUse : public VolumesUi {
 protected:
  std::string imagename() const override { return "ntfs-firstuse"; }

  // Opens the volume and builds its virtual file system as the user does ("Pure FS
  // reconstruction"), which lists the deleted items beside the live ones.
  bool openandrebuild() {
    if (!openvolume()) return false;
    command(kCmdReconstructPure);
    return test::pumpUntil([&] { return panel(kPanelList) && panel(kPanelTree); }, 20000);
  }
  // A key pressed on the list panel's viewer.
  void key(uint16_t code) {
    TListViewer* v = panel(kPanelList)->viewerctrl();
    TQueueEvent ev;
    ev.kind = evKeyDown;
    ev.keycode = code;
    ev.target = v;
    v->HandleEvent(ev);
    test::pumpFor(30);
  }
  // The list panel's row of name, -1 when none.
  int32_t row(std::u16string_view name) {
    const std::vector<std::u16string> n = names(panel(kPanelList));
    const auto it = std::find(n.begin(), n.end(), name);
    return it == n.end() ? -1 : int32_t(it - n.begin());
  }
  FId fidof(std::u16string_view name) {
    FId id{0, -1};
    bool special = false;
    panel(kPanelList)->GetListItemFId(row(name), id, special);
    return id;
  }
  // Shows dir in the list panel and waits until the panel shows it.
  void open(int32_t dir) {
    panel(kPanelList)->OpenListOnFile(FId{dir, kFIdDir});
    EXPECT_TRUE(test::pumpUntil([&] { return panel(kPanelList)->curdir == dir; }, 20000)) << dir;
    test::pumpFor(50);
  }
  // Waits until the list panel's check box shows state (it follows the folder shown).
  int32_t cbstate(int32_t state) {
    test::pumpUntil([&] { return panel(kPanelList)->cbstate == state; }, 10000);
    return panel(kPanelList)->cbstate;
  }
  // Focuses the named row and presses the key on it; the item's mark state afterwards.
  int32_t press(std::u16string_view name, uint16_t code) {
    const int32_t r = row(name);
    EXPECT_GE(r, 0) << std::string(name.begin(), name.end());
    if (r < 0) return -1;
    panel(kPanelList)->viewerctrl()->FocusItem(r, true);
    test::pumpFor(20);
    const FId id = fidof(name);
    key(code);
    return app->curvolman->GetFileMarkedByFId(id);
  }
  // The files tsk_recover -e gets from the partition (deleted ones too), by path.
  std::map<std::string, std::vector<uint8_t>> tskfiles() {
    const std::string out = dir.file("tsk");
    const std::string cmd = "tsk_recover -e -o " + std::to_string(kPartStart) + " '" + img +
                            "' '" + out + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return {};
    return filetree(out);
  }
  // The texts of the last summary box, "" when none was shown.
  static std::u16string summary() { return Boxes::titles.empty() ? u"" : Boxes::titles.back(); }
};

TEST_F(FirstUse, MarkedLiveAndDeletedItemsAllComeBackWithTheDefaults) {
  ASSERT_TRUE(openandrebuild());
  TVolServManager* m = app->curvolman;
  const int32_t docs = subdir(kDirFsRoot, u"Docs"), photos = subdir(kDirFsRoot, u"Photos"),
                music = subdir(kDirFsRoot, u"Music");
  ASSERT_GE(docs, 0);
  ASSERT_GE(photos, 0);
  ASSERT_GE(music, 0);
  ASSERT_GE(subdir(kDirFsRoot, u"Old"), 0) << "the deleted folder is listed";

  // Space marks, Insert marks and moves on, keypad * marks; each toggles.
  open(docs);
  EXPECT_EQ(press(u"doc08.txt", kKeySpace), kMarkFull) << "a deleted file";
  EXPECT_EQ(press(u"doc02.txt", kKeyInsert), kMarkFull) << "a live file";
  EXPECT_EQ(panel(kPanelList)->viewerctrl()->focuseditem, row(u"doc03.txt")) << "Insert moved on";
  EXPECT_EQ(press(u"doc05.txt", kKeySpace), kMarkFull);
  EXPECT_EQ(press(u"doc05.txt", kKeySpace), kMarkNone) << "Space toggles";
  open(photos);
  EXPECT_EQ(press(u"img06.jpg", kKeyPadStar), kMarkFull);
  open(music);
  EXPECT_EQ(press(u"song7.mp3", kKeySpace), kMarkFull);
  // Backspace goes up a folder.
  key(kKeyBackspace);
  test::pumpUntil([&] { return panel(kPanelList)->curdir == kDirFsRoot; }, 20000);
  EXPECT_EQ(panel(kPanelList)->curdir, kDirFsRoot);
  EXPECT_EQ(press(u"Old", kKeySpace), kMarkFull) << "the deleted folder";
  EXPECT_EQ(press(u"Archive", kKeySpace), kMarkFull) << "a live folder";

  // The title's box follows the folder shown: nothing is marked in "$Extend".
  const int32_t extend = subdir(kDirFsRoot, u"$Extend");
  ASSERT_GE(extend, 0);
  open(extend);
  EXPECT_EQ(cbstate(kMarkNone), kMarkNone) << "not 'partly marked'";
  // The user looks into a folder once more before recovering: the marks lie in several.
  open(docs);
  EXPECT_EQ(cbstate(kMarkPartly), kMarkPartly);
  // The recovery dialog's hints, each shown in turn, leave its inputs and the control they
  // point at readable.
  hints.on = hints.popup = 1;
  int32_t hintsseen = 0;
  reco.look = [&](TDialog* d) {
    auto* r = static_cast<TRecoveryParamsDlg*>(d);
    for (const std::string& c : test::ClippedTexts(d)) ADD_FAILURE() << "clipped: " << c;
    THintSet& set = r->hintset;
    auto rectin = [&](HostObj h) { return test::RectIn(h, d->uiobj); };
    for (int32_t i = 0; i < set.count; ++i) {
      hints_activateex(&set, i, 0, true, true);
      test::pumpUntil([&] {
        return set.popup && set.popup->container && !rectin(set.popup->container).empty();
      }, 5000);
      if (!set.popup || !set.popup->container) continue;
      const test::WRect balloon = rectin(set.popup->container);
      if (balloon.empty()) continue;
      hintsseen++;
      if (i == 2) test::SaveShot(d, "firstuse_recovery_hint_size");
      for (TView* v : {static_cast<TView*>(r->destination), static_cast<TView*>(r->sourcename)})
        EXPECT_FALSE(balloon.intersects(rectin(v->GetUIControl(0)))) << "hint " << i;
      EXPECT_FALSE(balloon.intersects(rectin(set.items[size_t(i)].control))) << "hint " << i;
    }
  };
  // Recover is reachable: the menu item, the toolbar button and Ctrl+U on the main window.
  app->UpdateStatuses();
  EXPECT_TRUE(test::menuEnabled(app.get(), cmRecover));
  EXPECT_TRUE(test::buttonEnabled(app.get(), cmRecover));
  const std::string dest = destination("restored");
  void* form = app->PlatformForm();
  ASSERT_NE(form, nullptr);
  ASSERT_TRUE(test::ActivateForm(form, 3000));
  panel(kPanelList)->Activate();
  test::pumpFor(50);
  test::PressKey(form, test::Key::CtrlU);
  ASSERT_TRUE(test::pumpUntil([&] { return reco.shown > 0 && !Boxes::titles.empty(); }, 60000))
      << "Ctrl+U opened the recovery";
  test::pumpFor(100);

  // The dialog offered every class the marks hold, deleted ones among them, and the whole
  // volume as the source (the folder shown holds only some of the marks).
  EXPECT_TRUE(reco.offered.rmask & kRmMarkedOnly);
  EXPECT_TRUE(reco.offered.rmask & kRmRemoved) << std::hex << reco.offered.rmask;
  EXPECT_TRUE(reco.offered.rmask & kRmNormal);
  EXPECT_EQ(reco.offered.source, kSrcOverall);
  EXPECT_EQ(hintsseen, 5) << "the five hints of the dialog";

  // Every marked file, byte for byte as tsk_recover -e gives it.
  const auto tsk = tskfiles();
  if (tsk.empty()) GTEST_SKIP() << "tsk_recover is missing";
  std::map<std::string, std::vector<uint8_t>> want;
  for (const auto& [path, data] : tsk)
    if (path == "Docs/doc08.txt" || path == "Docs/doc02.txt" || path == "Photos/img06.jpg" ||
        path == "Music/song7.mp3" || path.rfind("Old/", 0) == 0 || path.rfind("Archive/", 0) == 0)
      want[path] = data;
  EXPECT_EQ(want.size(), 19u);
  const std::map<std::string, std::vector<uint8_t>> got = filetree(dest);
  for (const auto& [path, data] : want) {
    const auto it = got.find(path);
    ASSERT_NE(it, got.end()) << "not recovered: " << path;
    EXPECT_TRUE(it->second == data) << "differs: " << path;
  }
  EXPECT_EQ(got.size(), want.size());
  // Every recovered item lost its mark; nothing was passed over.
  EXPECT_EQ(m->GetDirMarked(kDirRoot), kMarkNone);
  EXPECT_EQ(summary().find(u"Excluded"), std::u16string::npos) << std::string(summary().begin(), summary().end());
}

// The pages asked for while a volume is open (their last argument).
std::vector<std::string> g_helppages;
int recordhelp(const TSpawnRequest& r) {
  g_helppages.push_back(r.argv.empty() ? "" : r.argv.back());
  return 0;
}

// F1 and Help > Help with a file panel active open the file panel's page; the status line
// of the tree after opening offers recovery, not the full scan.
TEST_F(FirstUse, HelpAndStatusWhileBrowsing) {
  ASSERT_TRUE(openvolume());
  app->UpdateStatusWindow(0);
  EXPECT_NE(std::u16string(app->statustext).find(u"[Ctrl+U]"), std::u16string::npos)
      << "the tree stands on the volume";
  // The program's help pages lie beside it in the build tree.
  const std::u16string exe = test::u16(std::string(VORN_TEST_OUTPUT_DIR) + "/../vorn");
  _SetAppPathForTest(exe.c_str());
  _HelpResetForTest();
  g_helppages.clear();
  SetSpawnRunner(recordhelp);
  Boxes::answer = cmOK;  // the help message of the first request
  panel(kPanelList)->Activate();
  test::pumpFor(20);
  void* form = app->PlatformForm();
  ASSERT_TRUE(test::ActivateForm(form, 3000));
  test::PressKey(form, test::Key::F1);
  EXPECT_TRUE(test::pumpUntil([&] { return !g_helppages.empty(); }, 3000)) << "F1";
  command(cmHelpTopics);
  test::pumpUntil([&] { return g_helppages.size() >= 2; }, 5000);
  SetSpawnRunner(nullptr);
  _SetAppPathForTest(nullptr);
  ASSERT_EQ(g_helppages.size(), 2u) << "F1 and Help > Help each opened a page";
  for (const std::string& p : g_helppages)
    EXPECT_NE(p.find("filepanel.html"), std::string::npos) << p;
}

// A name filter that leaves some marked files out: the summary says that marked files were
// not recovered and why, and those files keep their marks.
TEST_F(FirstUse, FilteredRunSaysWhatItPassedOverAndKeepsTheirMarks) {
  ASSERT_TRUE(openandrebuild());
  TVolServManager* m = app->curvolman;
  const int32_t docs = subdir(kDirFsRoot, u"Docs");
  ASSERT_GE(docs, 0);
  open(docs);
  press(u"doc01.txt", kKeySpace);
  press(u"doc08.txt", kKeySpace);
  open(kDirFsRoot);
  press(u"Photos", kKeySpace);  // a folder of .jpg files: the filter excludes them all
  const FId doc01 = FId{docs, fidof(u"doc01.txt").entry};
  const std::string dest = destination("filtered");
  reco.adjust = [](rcvdlgparams& d) {
    d.filters.nameon = 1;
    cstrW(d.filters.mask, u"*.txt;", kMaskBufMax);
  };
  reco.shot = "firstuse_recovery_filtered";
  reco.summaryshot = "firstuse_summary_filtered";
  panel(kPanelList)->Activate();
  command(cmRecover);
  ASSERT_TRUE(test::pumpUntil([&] { return reco.shown > 0 && !Boxes::titles.empty(); }, 60000));
  test::pumpFor(100);
  const std::u16string s = summary();
  const std::string s8(s.begin(), s.end());
  EXPECT_NE(s.find(u"Not every marked file was recovered"), std::u16string::npos) << s8;
  EXPECT_NE(s.find(u"Excluded by filters"), std::u16string::npos) << s8;
  EXPECT_EQ(s.find(u"Failure opening"), std::u16string::npos) << s8;
  // The text files came back; the photos kept their marks, the recovered files lost theirs.
  const auto got = filetree(dest);
  EXPECT_TRUE(got.count("Docs/doc01.txt") && got.count("Docs/doc08.txt")) << got.size();
  EXPECT_EQ(m->GetFileMarkedByFId(doc01), kMarkNone);
  const int32_t photos = subdir(kDirFsRoot, u"Photos");
  EXPECT_EQ(m->GetDirMarked(photos), kMarkFull) << "excluded items keep their marks";
}

// A file panel's context menu opens at the pointer, and beside the focused row for the
// keyboard: never at a corner of the main window.
TEST_F(FirstUse, ContextMenuOpensAtThePointerOrTheFocusedRow) {
  ASSERT_TRUE(openvolume());
  TListViewer* v = panel(kPanelList)->viewerctrl();
  // The list panel lies in the window's right half, away from its top-left corner; the window
  // at the screen's corner leaves room for the menu on the right.
  test::MoveForm(app->PlatformForm(), 0, 0);
  test::pumpFor(50);
  test::WRect menu, viewport, row;
  auto closemenu = [&] {
    test::ClosePopup();
    test::pumpFor(20);
  };
  v->FocusItem(1, true);
  test::pumpFor(20);
  ASSERT_TRUE(test::ListGeometry(v->uiobj, 1, viewport, row));

  // A right click on a row.
  const int clickx = 10, clicky = row.y - viewport.y + row.h / 2;
  test::RightClickList(v->uiobj, clickx, clicky);
  ASSERT_TRUE(test::pumpUntil([&] { return test::PopupRect(menu); }, 2000)) << "a menu opened";
  const int wantx = viewport.x + clickx, wanty = viewport.y + clicky;
  EXPECT_LE(std::abs(menu.x - wantx) + std::abs(menu.y - wanty), 4)
      << menu.x << "," << menu.y << " for " << wantx << "," << wanty;
  closemenu();

  // The keyboard's menu key: beside the focused row.
  ASSERT_TRUE(v->OnContextMenu(-1, -1));
  ASSERT_TRUE(test::pumpUntil([&] { return test::PopupRect(menu); }, 2000));
  EXPECT_TRUE(viewport.contains(menu.x, menu.y)) << menu.x << "," << menu.y;
  EXPECT_NEAR(menu.y, row.y + row.h / 2, row.h);
  closemenu();
}

// The list's keys as a user presses them on the real view: End and Home go to the last and the
// first row; Enter and a double click on "[Other Results + Full Scan]" start the full scan.
TEST_F(FirstUse, HomeEndAndTheFullScanRow) {
  ASSERT_TRUE(openvolume());
  TListViewer* v = panel(kPanelList)->viewerctrl();
  open(kDirFsRoot);
  ASSERT_GT(v->range, 3);
  v->FocusItem(1, true);
  test::pumpFor(20);
  test::PressListKey(v->uiobj, test::ListKey::End);
  test::pumpFor(30);
  EXPECT_EQ(v->focuseditem, v->range - 1);
  test::PressListKey(v->uiobj, test::ListKey::Home);
  test::pumpFor(30);
  EXPECT_EQ(v->focuseditem, 0);

  struct Scans : devscan_services {
    int calls = 0;
    devscan_info* devscan_dlg(TUIObjectCtrl*, device*, uint32_t, int64_t, int64_t, uint32_t, bool,
                              const char16_t*) override {
      ++calls;
      return nullptr;
    }
    bool choice(devscan_info*, devscan_choice&) override { return false; }
  } scans;
  devscan_services* previous = devscanservices_install(&scans);
  open(kDirRoot);
  ASSERT_EQ(names(panel(kPanelList)).front(), u"[Other Results + Full Scan]");
  v->FocusItem(0, true);
  test::pumpFor(20);
  test::PressListKey(v->uiobj, test::ListKey::Return);
  EXPECT_TRUE(test::pumpUntil([&] { return scans.calls == 1; }, 3000)) << "Enter";
  test::WRect viewport, row;
  ASSERT_TRUE(test::ListGeometry(v->uiobj, 0, viewport, row));
  test::DoubleClickList(v->uiobj, 10, row.y - viewport.y + row.h / 2);
  EXPECT_TRUE(test::pumpUntil([&] { return scans.calls == 2; }, 3000)) << "double click";
  // The same node of the directory tree.
  TListViewer* t = panel(kPanelTree)->viewerctrl();
  t->FocusItem(0, true);
  test::pumpFor(20);
  ASSERT_EQ(panel(kPanelTree)->focusedfid, (FId{kDirOtherResults, kFIdDir}));
  test::PressListKey(t->uiobj, test::ListKey::Return);
  EXPECT_TRUE(test::pumpUntil([&] { return scans.calls == 3; }, 3000)) << "Enter in the tree";
  devscanservices_install(previous);
}

// ---- Held partition changes ----

// The NTFS disk of the volume tests with its one MBR entry deleted (sfdisk): the volume is found
// by the partitions search and inserted again in the "Partitions" dialog, and the change held.
class HeldChanges : public VolumesUi {
 protected:
  void SetUp() override {
    VolumesUi::SetUp();
    if (img.empty()) return;
    lost = dir.file("lost.img");
    fs::copy_file(img, lost, fs::copy_options::overwrite_existing);
    if (std::system(("sfdisk -q --delete '" + lost + "' 1 >/dev/null 2>&1").c_str()) != 0)
      GTEST_SKIP() << "sfdisk --delete failed";
    img = lost;
  }
  // The partition entries as sfdisk -d lists them.
  std::string entries() const { return test::run("sfdisk -d '" + lost + "' | grep 'start='"); }
  // Closes the dialog as its Close button does (through its Valid).
  static void close(TPartitionsDlg& d) {
    TQueueEvent ev;
    ev.kind = evCommand;
    ev.target = &d;
    ev.id = cmCancel;
    d.HandleEvent(ev);
  }
  std::string lost;
};

TEST_F(HeldChanges, HeldInsertKeepsTheJournalReachableAndEveryWayOutAsks) {
  test::PmFakeUi ui;  // the manager's questions: Yes
  ASSERT_TRUE(entries().empty()) << entries();
  // Insert the found volume, close the dialog, hold the change.
  PartScript::act = [&](TPartitionsDlg& d) {
    d.cbfound->setlvalue(1);
    d.OnCommand(cmItemChanged, reinterpret_cast<intptr_t>(d.cbfound));
    const int32_t row = fsrow(d, kPartStart);
    ASSERT_GE(row, 0) << "the lost volume is found";
    d.viewer->FocusItem(row, true);
    test::pumpFor(10);
    d.OnCommand(cmPartInsert, 0);
    ui.journalui.asked.clear();
    ui.journalui.answers = {7};  // hold
    close(d);
  };
  ASSERT_TRUE(openimage());
  test::pumpUntil([&] { return PartScript::runs > 0; }, 5000);
  test::pumpFor(50);
  device* dev = dev_fromid(app->layerlist[0].layer->devid);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(ui.journalui.asked.size(), 1u) << "closing asked about the change";
  EXPECT_TRUE(devmod_modified(dev)) << "the change is held";

  // The journal's commands and the dialog stay reachable.
  app->UpdateStatuses();
  for (int32_t id : {cmApplyChanges, cmUndoChanges, cmResetChanges, cmDumpChanges, cmPartitions})
    EXPECT_TRUE(test::menuEnabled(app.get(), id)) << id;
  int32_t shown = 0;
  PartScript::act = [&](TPartitionsDlg& d) {
    shown++;
    const int32_t row = fsrow(d, kPartStart);
    EXPECT_GE(row, 0);
    close(d);
  };
  command(cmPartitions);
  EXPECT_EQ(shown, 1) << "the dialog opens again";

  // Quitting asks; Cancel keeps the program and the change.
  ui.journalui.asked.clear();
  ui.journalui.answers = {2};
  command(cmExit);
  EXPECT_EQ(ui.journalui.asked.size(), 1u) << "quitting asked about the held change";
  EXPECT_TRUE(devmod_modified(dev));
  EXPECT_FALSE(AfxAppToQuit());
  // Closing the device's only tab asks as well; Cancel keeps it open.
  ui.journalui.asked.clear();
  ui.journalui.answers = {2};
  ASSERT_EQ(app->devLayersNumber(dev), 1);
  app->CloseLayer(app->layerlist[0].layer);
  EXPECT_EQ(ui.journalui.asked.size(), 1u) << "closing the tab asked about the held change";
  EXPECT_EQ(app->devLayersNumber(dev), 1);
  EXPECT_TRUE(devmod_modified(dev));

  // Apply writes the entry.
  ui.journalui.answers = {kIdYes};
  command(cmApplyChanges);
  EXPECT_FALSE(devmod_modified(dev));
  const std::string e = entries();
  EXPECT_NE(e.find("start=        2048"), std::string::npos) << e;
  EXPECT_NE(e.find("type=7"), std::string::npos) << e;
}

}  // namespace
}  // namespace vorn
