// A user's path through the sector editor in the application on real widgets (offscreen), on
// the MBR disk with an NTFS partition of ntfs-mbr.sh: the new tab shows the hex view of sector
// 0; the "Partitions" dialog moves the editor to the table entry (view 7) and to the NTFS boot
// sector; Enter on an entry opens its boot sector and Escape returns; the history goes back and
// forward; "Goto Offset" moves the cursor; typing in edit mode changes the title and nothing on
// the image. Pictures of each stage go to the test output folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>
#include <string>

#include "editor/bootview.h"
#include "editor/diskeditor_ui.h"
#include "editor/gotoofs_ui.h"
#include "editor/partview.h"
#include "editor/recviewctrl_ui.h"
#include "editor/textview.h"
#include "editor/viewhost_ui.h"
#include "partitions/partviewpos.h"
#include "sectortools/sectorkind.h"
#include "sectortools/sectorkind_ui.h"
#include "sectortools/strsearch_ui.h"
#include "uwforms/inputs.h"
#include "uwforms/tviews_ctrls.h"
#include "ntfs/ntfsdrv.h"
#include "ntfs/ntfsopen_ui.h"
#include "../support/testcmd.h"
#include "appstate_support.h"
#include "devices/devmod.h"
#include "devices/devmod_ui.h"
#include "ui_drive.h"
#include "volumes_ui_support.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::PartScript;

constexpr int64_t kPartStart = 2048;

std::string ntfsdisk(std::string& why) {
  const std::string out = test::outputDir() + "/images";
  const std::string cmd = std::string("bash '") + VORN_TEST_FIXTURES + "/ntfs-mbr.sh' '" + out +
                          "' >'" + out + ".log' 2>&1";
  fs::create_directories(out);
  if (std::system(cmd.c_str()) != 0) {
    why = "ntfs-mbr.sh failed or a tool is missing (see " + out + ".log)";
    return "";
  }
  return out + "/ntfs-mbr.img";
}

std::string sha256(const std::string& path) {
  return test::capture("sha256sum '" + path + "' | cut -c1-64");
}

class EditorUi : public test::VolumesUiBase {
 protected:
  std::string diskimage(std::string& why) override { return ntfsdisk(why); }
  void installdrivers() override {
    drivers.push_back(tntfsdrv::Init());
    fsdrivers[kFsNtfs - 1] = drivers.back().get();
    ntfs_ui_install();
    editor_ui_install();  // the viewers' commands reach the application, as at start-up
  }
  ~EditorUi() override { editor_ui_install(false); }
  TDiskEditor* editor() {
    if (app->layerlist.empty()) return nullptr;
    return dynamic_cast<TDiskEditor*>(app->layerlist[0].layer->getPanelbyId(kWndDiskEditor));
  }
  TSpecViewer* viewer() {
    TDiskEditor* e = editor();
    return e ? e->viewer() : nullptr;
  }
  int64_t devpos() { return viewer_devposition(viewer()); }
};

// The first row the editor shows as a partition table, -1 when none.
int32_t tablerow(TPartitionsDlg& d) {
  const int32_t n = int32_t(d.holder->pinfo.viewrows.size());
  for (int32_t row = 0; row < n; row++) {
    part_editorpos pos;
    if (partview_editorpos(d.holder, row, partview_getfocus(d.holder, row, true), pos) &&
        pos.viewtype == int32_t(kViewMbr))
      return row;
  }
  return -1;
}

int g_gotoruns = 0;
int32_t gotorun(TUIEventTarget* owner, TDialog* d, void* record) {
  ++g_gotoruns;
  auto* data = static_cast<gotoofs_data*>(record);
  if (d->CreateModal(owner, record, false)) {
    test::pumpUntil([&] { return d->UIVisible(); }, 2000);
    test::SaveShot(d, "editor_goto_dialog");
    d->DestroyModal();
  }
  data->mode = 0;
  data->offset = -1;  // the last byte
  return cmOK;
}

TEST_F(EditorUi, UsersPathThroughTheEditor) {
  const std::string before = sha256(img);
  viewt startview = 0, tableview = 0, bootview = 0;
  int64_t tablepos = -1, bootpos = -1;
  std::u16string startbottom;
  PartScript::act = [&](TPartitionsDlg& d) {
    const int32_t table = tablerow(d);
    const int32_t ntfs = test::fsrow(d, kPartStart);
    if (table >= 0) {
      d.viewer->FocusItem(table, true);
      test::pumpUntil([&] { return viewer_viewt(viewer()) == kViewMbr; }, 5000);
      tableview = viewer_viewt(viewer());
      tablepos = devpos();
      test::SaveShot(app.get(), "editor_table_entry");
    }
    if (ntfs >= 0) {
      d.viewer->FocusItem(ntfs, true);
      test::pumpUntil([&] { return viewer_viewt(viewer()) == kViewNtfsBoot; }, 5000);
      bootview = viewer_viewt(viewer());
      bootpos = devpos();
      test::SaveShot(app.get(), "editor_ntfs_boot");
    }
    d.EndModal(cmCancel);
  };
  ASSERT_TRUE(openimage());
  // The new tab: the hex view of sector 0 (the Partitions dialog follows, posted).
  startview = viewer_viewt(viewer());
  if (editor()) startbottom = editor()->bottom[1];
  test::SaveShot(app.get(), "editor_hex_sector0");
  ASSERT_TRUE(test::pumpUntil([&] { return PartScript::runs > 0 && editor() != nullptr; }, 20000));
  test::pumpFor(50);
  EXPECT_EQ(startview, kViewHex);
  EXPECT_EQ(startbottom.substr(0, 19), u"LBA: 0x00000000 = 0");
  EXPECT_EQ(tableview, kViewMbr);
  EXPECT_EQ(tablepos / 512, 0);
  EXPECT_EQ(bootview, kViewNtfsBoot);
  EXPECT_EQ(bootpos / 512, kPartStart);

  // The dialog's rows open without history: "The Previous Object" at the start opens nothing.
  TDiskEditor* e = editor();
  ASSERT_NE(e, nullptr);
  EXPECT_FALSE(e->HasHistory(false, false));
  command(cmPrevObject);
  test::pumpFor(20);
  EXPECT_EQ(editor(), e);
  EXPECT_EQ(viewer_viewt(viewer()), kViewNtfsBoot);

  // "Partition Table" (Alt+A) shows view 7; Enter on the NTFS entry opens its boot sector and
  // Escape comes back.
  command(5137);
  test::pumpUntil([&] { return viewer_viewt(viewer()) == kViewMbr; }, 5000);
  ASSERT_EQ(viewer_viewt(viewer()), kViewMbr);
  auto* pv = dynamic_cast<TPartViewer*>(viewer());
  ASSERT_NE(pv, nullptr);
  pv->_vSetFocus(editor(), 4, 0, kTrackMargin, 0, 0);
  EXPECT_TRUE(pv->OnEnterFocused(editor(), false));
  test::pumpUntil([&] { return viewer_viewt(viewer()) == kViewNtfsBoot; }, 5000);
  EXPECT_EQ(viewer_viewt(viewer()), kViewNtfsBoot);
  EXPECT_EQ(devpos() / 512, kPartStart);
  test::SaveShot(app.get(), "editor_entry_followed");
  ASSERT_TRUE(editor()->HandleEscape(app.get()));
  test::pumpUntil([&] { return viewer_viewt(viewer()) == kViewMbr; }, 5000);
  EXPECT_EQ(viewer_viewt(viewer()), kViewMbr);
  // Escape again goes forward to the boot sector.
  ASSERT_TRUE(editor()->HandleEscape(app.get()));
  test::pumpUntil([&] { return viewer_viewt(viewer()) == kViewNtfsBoot; }, 5000);
  EXPECT_EQ(viewer_viewt(viewer()), kViewNtfsBoot);
  // Alt+Left and Alt+Right step through the same history.
  command(cmPrevObject);
  test::pumpUntil([&] { return viewer_viewt(viewer()) == kViewMbr; }, 5000);
  EXPECT_EQ(viewer_viewt(viewer()), kViewMbr);
  command(cmNextObject);
  test::pumpUntil([&] { return viewer_viewt(viewer()) == kViewNtfsBoot; }, 5000);
  EXPECT_EQ(viewer_viewt(viewer()), kViewNtfsBoot);
  // F7 cycles the boot views in place.
  editor()->OnCommand(kCmdBootCycle, 0);
  EXPECT_EQ(viewer_viewt(viewer()), kViewNtfsCopy);

  // The whole device again; Alt+G to the last byte.
  command(5137);
  test::pumpUntil([&] { return viewer_viewt(viewer()) == kViewMbr; }, 5000);
  editor()->_ChangeViewT(app.get(), kViewHex);
  EXPECT_EQ(viewer_viewt(viewer()), kViewHex);
  EXPECT_EQ(devpos(), 440) << "the cursor keeps its byte across the change of view";
  gotodialogrunner = gotorun;
  editor()->OnCommand(5190, 0);
  gotodialogrunner = ExecuteDialog;
  EXPECT_EQ(g_gotoruns, 1);
  device* dev = editor()->dev;
  EXPECT_EQ(devpos(), int64_t(dev->geometry.lbasize) * 512 - 1);

  // Edit mode and "41" at byte 0: the title says "(Modified)", the image is unchanged.
  TSpecViewer* v = viewer();
  v->_SetEditMode(editor(), true);
  v->_vSetFocus(editor(), kLineOffset, 0, kTrackMargin, 0, 0);
  for (char16_t c : {u'4', u'1'}) {
    tviewevent ev;
    ev.kind = kEvKeyDown;
    ev.ch = c;
    v->HandleEvent(ev);
  }
  EXPECT_EQ(viewer()->cur.data()[0], 0x41);
  char16_t title[512];
  editor()->GetMDISZTitle(title, false, 511);
  EXPECT_NE(std::u16string(title).find(u"Modified"), std::u16string::npos) << std::u16string(title).size();
  test::SaveShot(app.get(), "editor_modified");
  EXPECT_EQ(sha256(img), before);
  dev_resetchanges(dev);
}


// The hex field is typed: "Case sensitive" ticks itself and the text follows; the dialog is
// pictured and accepted.
int g_searchruns = 0;
std::string g_searchclipped;
int32_t searchrun(TUIEventTarget* owner, TDialog* d, void* record) {
  ++g_searchruns;
  auto* dlg = static_cast<TStringRequestDlg*>(d);
  if (!d->CreateModal(owner, record, false)) return cmCancel;
  test::pumpUntil([&] { return d->UIVisible(); }, 2000);
  // "NTFS" typed as hex bytes.
  const uint8_t bytes[4] = {'N', 'T', 'F', 'S'};
  uint8_t part[4 + sizeof(void*)];
  const int32_t n = 4;
  const uint8_t* p = bytes;
  std::memcpy(part, &n, 4);
  std::memcpy(part + 4, &p, sizeof p);
  dlg->casebox->setlvalue(0);
  dlg->hex->SetData(part);
  dlg->hex->OnUpdate();
  test::pumpFor(20);
  EXPECT_EQ(dlg->casebox->getlvalue(), 1u) << "editing hex ticks Case sensitive";
  EXPECT_EQ(dlg->hexsource, 1);
  test::SaveShot(d, "editor_search_string_dialog");
  for (const std::string& c : test::ClippedTexts(d)) g_searchclipped += c + "\n";
  // 4 bytes x 16,385 = 65,540 bytes keeps the dialog open; x 16,384 = 65,536 passes.
  dlg->repbox->setlvalue(1);
  for (int32_t reps : {16385, 16384}) {
    dlg->reps->SetData(&reps);
    EXPECT_EQ(dlg->Valid(cmOK), reps == 16384) << reps;
  }
  dlg->repbox->setlvalue(0);
  const bool ok = dlg->Valid(cmOK);
  d->DestroyModal();
  return ok ? cmOK : cmCancel;
}

// Cmd+F searches the device for "NTFS" from the cursor: the cursor lands on grep's first
// offset; F3 goes on to the second.
TEST_F(EditorUi, SearchForStringAndAgain) {
  ASSERT_TRUE(openimage());
  ASSERT_TRUE(test::pumpUntil([&] { return PartScript::runs > 0 && editor() != nullptr; }, 20000));
  test::pumpFor(50);
  std::vector<int64_t> want;
  {
    const std::string out = test::capture("grep -obUaF NTFS '" + img + "' | head -2 | cut -d: -f1");
    for (size_t at = 0; at < out.size();) {
      const size_t nl = out.find('\n', at);
      want.push_back(std::stoll(out.substr(at, nl - at)));
      at = nl == std::string::npos ? out.size() : nl + 1;
    }
  }
  ASSERT_EQ(want.size(), 2u);
  // The hex view, whose cursor can stand on any byte.
  editor()->_ChangeViewT(app.get(), kViewHex);
  editorsearchmask = 0;
  searchstrhist.clear();
  searchstrrec = strsearchsettings{};
  strsearchdialogrunner = searchrun;
  command(4768);
  strsearchdialogrunner = ExecuteDialog;
  EXPECT_EQ(g_searchruns, 1);
  EXPECT_EQ(g_searchclipped, "");
  EXPECT_EQ(devpos(), want[0]);
  test::SaveShot(app.get(), "editor_search_hit");
  command(4769);  // F3: the next one, no dialog
  EXPECT_EQ(g_searchruns, 1);
  EXPECT_EQ(devpos(), want[1]);
  EXPECT_EQ(searchstrhist.size(), 1u);
  editorsearchmask = 0;
}

// "Search for Special Sector": the dialog pictured with its kinds, then the kinds and direction
// the test asks for.
struct SpecialScript {
  static inline uint32_t mask = 0;
  static inline uint8_t backward = 0;
  static inline int runs = 0;
  static inline std::string clipped;
  static int32_t run(TUIEventTarget* owner, TDialog* d, void* record) {
    ++runs;
    auto* dlg = static_cast<TSpecSectorDlg*>(d);
    if (!d->CreateModal(owner, record, false)) return cmCancel;
    test::pumpUntil([&] { return d->UIVisible(); }, 30000);
    test::pumpFor(20);
    dlg->kinds->setlvalue(mask);
    dlg->direction->setlvalue(backward);
    if (runs == 1) {
      test::SaveShot(d, "editor_special_sector_dialog");
      for (const std::string& c : test::ClippedTexts(d)) clipped += c + "\n";
    }
    const bool ok = dlg->Valid(cmOK);
    d->DestroyModal();
    return ok ? cmOK : cmCancel;
  }
};

// Special sectors on the MBR disk: "NTFS Boot Sector" forward finds the partition's boot sector
// (mmls's start) in the NTFS boot view, F3 its copy at the volume's end (fsstat's size), F3
// again "Sector not found."; "Partition Table" backward finds sector 0 in the table view.
TEST_F(EditorUi, SearchForSpecialSector) {
  ASSERT_TRUE(openimage());
  ASSERT_TRUE(test::pumpUntil([&] { return PartScript::runs > 0 && editor() != nullptr; }, 30000));
  const int64_t volsectors = std::atoll(
      test::capture("fsstat -o " + std::to_string(kPartStart) + " '" + img +
                    "' | awk -F'- ' '/^Total Sector Range:/ {print $2 + 1}'").c_str());
  ASSERT_GT(volsectors, 0);
  editorsearchmask = 0;
  specsecdialogrunner = SpecialScript::run;
  SpecialScript::runs = 0;
  SpecialScript::clipped.clear();
  SpecialScript::mask = kSpecNtfsBoot;
  SpecialScript::backward = 0;
  command(4770);
  ASSERT_TRUE(test::pumpUntil([&] { return devpos() / 512 == kPartStart; }, 30000));
  EXPECT_EQ(viewer_viewt(viewer()), kViewNtfsBoot);
  test::SaveShot(app.get(), "editor_special_sector_hit");
  command(4769);  // F3: the next one, no dialog
  ASSERT_TRUE(test::pumpUntil([&] { return devpos() / 512 != kPartStart; }, 30000));
  EXPECT_EQ(devpos() / 512, kPartStart + volsectors) << "the copy follows the volume's sectors";
  EXPECT_EQ(viewer_viewt(viewer()), kViewNtfsCopy);
  test::Boxes::titles.clear();
  command(4769);
  EXPECT_TRUE(test::pumpUntil([&] { return !test::Boxes::titles.empty(); }, 30000));
  ASSERT_FALSE(test::Boxes::titles.empty());
  EXPECT_NE(test::Boxes::titles.back().find(u"Sector not found."), std::u16string::npos);
  EXPECT_EQ(SpecialScript::runs, 1);

  SpecialScript::mask = kSpecPartTable;
  SpecialScript::backward = 1;
  command(4770);
  ASSERT_TRUE(test::pumpUntil([&] { return devpos() / 512 == 0; }, 30000));
  EXPECT_EQ(viewer_viewt(viewer()), kViewMbr);
  EXPECT_EQ(SpecialScript::clipped, "");
  specsecdialogrunner = ExecuteDialog;
  editorsearchmask = 0;
  editorsearchback = 0;
}

// The disk copied into the scratch folder, so that the test may write it.
class EditorWriteUi : public EditorUi {
 protected:
  std::string diskimage(std::string& why) override {
    const std::string shared = ntfsdisk(why);
    if (shared.empty()) return "";
    const std::string copy = dir.file("edited.img");
    fs::copy_file(shared, copy, fs::copy_options::overwrite_existing);
    fs::copy_file(shared, dir.file("pristine.img"), fs::copy_options::overwrite_existing);
    return copy;
  }
  void SetUp() override {
    EditorUi::SetUp();
    if (IsSkipped()) return;
    dev_installmodui();  // the apply question, as the program installs it
  }
  void TearDown() override {
    devmod_setui(devmod_ui{});
    EditorUi::TearDown();
  }
  // The state of a menu item as the menu shows it, the program idle first (nothing forces an
  // update: the states must follow the changes by themselves).
  bool enabled(int32_t id) {
    test::pumpFor(100);
    const TMenuNode* n = app->menu ? test::findItem(app->menu->menu.items, id) : nullptr;
    return n && n->enabled;
  }
  // The byte at an offset of the device as the journal makes it.
  int byteat(int64_t at) {
    uint8_t b = 0;
    uint64_t done = 0;
    if (readdev_ex(editor()->dev, &b, 1, at, &done, 0, nullptr, 0) != 0 || done != 1) return -1;
    return b;
  }
};

// Keys typed into the hex view as the user types them: "4" then "1" fill one byte high half then
// low half; the change is an undoable step of the journal, offered by Edit > Undo and the Drive
// menu's Undo and Apply while it is pending; Ctrl+Z brings the cursor to it and then rolls it
// back; typed again and applied, the image differs from its copy in exactly that byte.
TEST_F(EditorWriteUi, HexDigitsFillOneByteUndoAndApply) {
  constexpr int64_t kAt = 16;
  ASSERT_TRUE(openimage());
  ASSERT_TRUE(test::pumpUntil([&] { return PartScript::runs > 0 && editor() != nullptr; }, 20000));
  test::pumpFor(50);
  editor()->_ChangeViewT(app.get(), kViewHex);
  TSpecViewer* v = viewer();
  ASSERT_NE(v, nullptr);
  device* dev = editor()->dev;
  const int before = byteat(kAt);
  ASSERT_NE(before, 0x41);
  v->_SetEditMode(editor(), true);
  v->_vSetFocus(editor(), kLineOffset, 0, kTrackMargin, int32_t(kAt), 0);
  void* keys = editor()->viewerctrl()->uiobj;
  ASSERT_NE(keys, nullptr);
  ASSERT_TRUE(test::ActivateForm(app->uiobj, 2000));
  editor()->Activate();
  test::pumpFor(20);

  // Right walks the halves: onto the low half of byte 16, back with Left.
  test::PressKey(keys, test::Key::Right);
  EXPECT_EQ(viewer_devposition(viewer()), kAt);
  test::PressKey(keys, test::Key::Left);
  EXPECT_EQ(viewer_devposition(viewer()), kAt);
  // The digits as a user types them, the program idle in between.
  test::TypeText(keys, u"4");
  test::pumpFor(300);
  EXPECT_EQ(viewer()->cur.data()[kAt] >> 4, 4);
  test::TypeText(keys, u"1");
  test::pumpFor(50);
  EXPECT_EQ(viewer()->cur.data()[kAt], 0x41);
  EXPECT_EQ(byteat(kAt), 0x41) << "the journal holds the typed byte";
  EXPECT_EQ(viewer_devposition(viewer()), kAt + 1) << "the cursor went on to the next byte";
  EXPECT_TRUE(devmod_modified(dev));
  EXPECT_TRUE(enabled(6154)) << "Edit > Undo";
  EXPECT_TRUE(enabled(4195)) << "Drive > Undo Changes";
  EXPECT_TRUE(enabled(4198)) << "Drive > Apply Changes";

  // Ctrl+Z: the first brings the cursor onto the change, the second rolls it back.
  void* form = keys;
  test::PressKey(form, test::Key::CtrlZ);
  test::pumpFor(50);
  EXPECT_EQ(viewer_devposition(viewer()), kAt);
  test::PressKey(form, test::Key::CtrlZ);
  ASSERT_TRUE(test::pumpUntil([&] { return byteat(kAt) == before; }, 5000));
  EXPECT_FALSE(devmod_modified(dev));
  EXPECT_EQ(viewer()->cur.data()[kAt], before);

  // Typed again and applied with Ctrl+W: the image differs from its copy in that byte alone.
  viewer()->_vSetFocus(editor(), kLineOffset, 0, kTrackMargin, int32_t(kAt), 0);
  test::TypeText(keys, u"41");
  test::pumpFor(50);
  ASSERT_EQ(byteat(kAt), 0x41);
  test::PressKey(form, test::Key::CtrlW);
  ASSERT_TRUE(test::pumpUntil([&] { return !devmod_modified(dev); }, 10000));
  int st = -1;
  const std::string diff =
      test::capture("cmp -l '" + dir.file("pristine.img") + "' '" + img + "'", &st);
  long long at = 0;
  unsigned was = 0, now = 0;
  int used = 0;
  ASSERT_EQ(std::sscanf(diff.c_str(), " %lld %o %o %n", &at, &was, &now, &used), 3) << diff;
  EXPECT_EQ(size_t(used), diff.size()) << "one byte differs: " << diff;
  EXPECT_EQ(at, kAt + 1);
  EXPECT_EQ(int(was), before);
  EXPECT_EQ(now, 0x41u);
}

}  // namespace
}  // namespace vorn
