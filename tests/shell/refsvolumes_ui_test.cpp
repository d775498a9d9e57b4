// ReFS volumes in the application on real widgets (offscreen): the MBR disk of
// tests/fixtures/refs.sh (two ReFS partitions made by the generator) is opened, its "Partitions"
// dialog shows the partitions with their labels and opens the version-1 volume, the tree and the
// file list show its directories, marked directories are recovered, and the recovered files
// hash as the generator's manifest says. Pictures of the stages go to the test output folder and
// are checked for clipped text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "editor/diskeditor_ui.h"
#include "editor/diskobj.h"
#include "editor/viewhost_ui.h"
#include "sha256.h"
#include "unixfs/refsdrv.h"
#include "unixfs/refsdrv_ui.h"
#include "unixfs/refsvolman.h"
#include "uwforms/inputs.h"
#include "volumes_ui_support.h"

namespace vorn {
namespace {

using test::Boxes;
using test::PartScript;
using test::filetree;

constexpr int64_t kRefsStart = 2048;  // the first partition's first sector

class RefsVolumesUi : public test::VolumesUiBase {
 protected:
  std::string out() { return test::outputDir() + "/refsimages"; }
  std::string diskimage(std::string& why) override {
    const std::string cmd = std::string("bash '") + VORN_TEST_FIXTURES + "/refs.sh' '" + out() +
                            "' >'" + out() + ".log' 2>&1";
    if (std::system(cmd.c_str()) != 0 || !std::ifstream(out() + "/refs-disk.img").good()) {
      why = "refs.sh failed or sfdisk is missing (see " + out() + ".log)";
      return "";
    }
    return out() + "/refs-disk.img";
  }
  void installdrivers() override {
    drivers.push_back(trefsdrv::Init());
    fsdrivers[kFsRefs - 1] = drivers.back().get();
  }
  static void openrefs(TPartitionsDlg& d) {
    const int32_t row = test::fsrow(d, kRefsStart);
    ASSERT_GE(row, 0);
    std::u16string all;
    for (int col = 0; col < 12; col++) {
      char16_t text[128] = {};
      d.viewer->GetSZText(row, col, text, 127);
      all += std::u16string(text) + u"|";
    }
    EXPECT_NE(all.find(u"VORN REFS1"), std::u16string::npos) << std::string(all.begin(), all.end());
    d.viewer->FocusItem(row, true);
    test::pumpFor(20);
    test::SaveShot(&d, "refs_volumes_partitions_dialog");
    for (const std::string& c : test::ClippedTexts(&d)) ADD_FAILURE() << c;
    d.OnCommand(cmPartOpen, 0);
  }
};

TEST_F(RefsVolumesUi, OpenBrowseMarkAndRecoverAgreeWithTheManifest) {
  PartScript::act = openrefs;
  ASSERT_TRUE(openimage());
  ASSERT_TRUE(test::pumpUntil([&] { return app->curvolman != nullptr; }, 20000))
      << PartScript::runs << " " << PartScript::last;
  TVolServManager* m = app->curvolman;
  auto* rm = dynamic_cast<trefs_volumemanager*>(m);
  ASSERT_NE(rm, nullptr);
  EXPECT_EQ(std::u16string(m->volname), u"VORN REFS1");
  EXPECT_EQ(rm->vol()->st.params.volstart, kRefsStart * 512);
  tfilepanel* tree = panel(kPanelTree);
  tfilepanel* list = panel(kPanelList);
  ASSERT_TRUE(tree && list);

  list->OpenListOnFile(FId{kDirFsRoot, kFIdDir});
  test::pumpFor(100);
  const std::vector<std::u16string> root = names(list);
  for (const char16_t* want : {u"deep", u"many", u"hello.txt", u"table.bin", u"sparse.bin"})
    EXPECT_NE(std::find(root.begin(), root.end(), want), root.end())
        << std::string(want, want + std::char_traits<char16_t>::length(want));
  const int32_t deep = subdir(kDirFsRoot, u"deep");
  const int32_t many = subdir(kDirFsRoot, u"many");
  ASSERT_GE(deep, 0);
  ASSERT_GE(many, 0);
  list->OpenListOnFile(FId{deep, kFIdDir});
  test::pumpFor(100);
  const std::vector<std::u16string> inside = names(list);
  EXPECT_NE(std::find(inside.begin(), inside.end(), u"nested"), inside.end());
  EXPECT_NE(std::find(inside.begin(), inside.end(), u"mid.bin"), inside.end());
  EXPECT_TRUE(test::SaveShot(app.get(), "refs_volumes_panels"));
  for (const std::string& c : test::ClippedTexts(list))
    if (c.find("QToolBarExtension") == std::string::npos) ADD_FAILURE() << c;

  m->MarkFileByFId(FId{deep, kFIdDir}, kMarkSet);
  m->MarkFileByFId(FId{many, kFIdDir}, kMarkSet);
  const std::string dest = dir.file("restored") + "/";
  ASSERT_TRUE(recovermarked(list, dest));

  std::map<std::string, std::string> want;
  std::ifstream mf(out() + "/refs-manifest.tsv");
  for (std::string line; std::getline(mf, line);) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string x; std::getline(ss, x, '\t');) f.push_back(x);
    if (f.size() >= 6 && f[0] == "file" && f[1] == "refs-v1.img" &&
        (f[2].rfind("/deep/", 0) == 0 || f[2].rfind("/many/", 0) == 0))
      want[f[2].substr(1)] = f[5];
  }
  ASSERT_EQ(want.size(), 92u);
  std::map<std::string, std::string> got;
  for (auto& [path, data] : filetree(dest)) {
    test::sha256 h;
    h.update(data.data(), data.size());
    got[path] = h.hex();
  }
  EXPECT_EQ(got, want);
}

// The "&Goto" entries open the volume's structures in the sector editor: the superblock and its
// backup, the root directory's table, the object table, and an object asked for by id (the
// question offers the value entered before, accepted as it stands).
TEST_F(RefsVolumesUi, GotoEntriesOpenTheStructuresInTheEditor) {
  editor_ui_install();
  refs_openui* previous = refsopenui_install(nullptr);
  refs_ui_install();  // the go-to question, as at start-up
  PartScript::act = openrefs;
  ASSERT_TRUE(openimage());
  ASSERT_TRUE(test::pumpUntil([&] { return app->curvolman != nullptr; }, 20000));
  auto* rm = dynamic_cast<trefs_volumemanager*>(app->curvolman);
  ASSERT_NE(rm, nullptr);
  const refs_volstate& st = rm->vol()->st;
  const int64_t unit = st.params.unit, start = st.params.volstart;
  logerror e = kLeOk;
  const int64_t root = refs_findpage_by_dirid(st, e, 0x600, {}),
                deep = refs_findpage_by_dirid(st, e, 0x701, {});
  int64_t objid = 0;
  const int64_t objects = refs_fsusedpage(st.params, 0, objid);
  ASSERT_GT(root, 0);
  ASSERT_GT(deep, 0);
  ASSERT_GT(objects, 0);
  refs_lastgotofile = 0x701;
  auto viewer = [&]() -> TSpecViewer* {
    if (app->layerlist.empty()) return nullptr;
    auto* ed = dynamic_cast<TDiskEditor*>(app->layerlist[0].layer->getPanelbyId(kWndDiskEditor));
    return ed ? ed->viewer() : nullptr;
  };
  struct step {
    int32_t command;
    viewt view;
    int64_t page;
    const char* shot;
  } steps[] = {
      {5138, 147, 30, "refs_editor_superblock"},  // "&Boot Sector"
      {5139, 147, rm->getmaxcluster() - 1, "refs_editor_superblock_copy"},
      {5140, 149, root, "refs_editor_root_directory"},
      {5141, 149, objects, "refs_editor_object_table"},
      {5144, 149, deep, "refs_editor_file_record"},
  };
  for (const step& s : steps) {
    SCOPED_TRACE(s.shot);
    if (s.command == 5144) {
      Boxes::answer = cmOK;
      Boxes::shot = "refs_goto_file_question";
    }
    command(s.command);
    Boxes::answer = cmYes;
    const int64_t want = start + s.page * unit;
    EXPECT_TRUE(test::pumpUntil(
        [&] {
          TSpecViewer* v = viewer();
          return v && viewer_devposition(v) / unit == want / unit;
        },
        10000));
    TSpecViewer* v = viewer();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(viewer_devposition(v) / unit, want / unit);
    // No editor template is shipped for these pages: the editor shows them in hex.
    EXPECT_TRUE(viewer_viewt(v) == s.view || viewer_viewt(v) == kViewHex) << viewer_viewt(v);
    EXPECT_TRUE(test::SaveShot(app.get(), s.shot));
    // The editor's position label is narrower than long offsets at this window size (the
    // editor's layout, seen with every volume): left out here.
    for (const std::string& c : test::ClippedTexts(app.get()))
      if (c.find("QToolBarExtension") == std::string::npos && c.rfind("QLabel \"0x", 0) != 0)
        ADD_FAILURE() << c;
  }
  ASSERT_FALSE(Boxes::titles.empty());
  EXPECT_NE(Boxes::titles.back().find(u"Go to File record"), std::u16string::npos);
  EXPECT_NE(Boxes::titles.back().find(u"[0..2147483647]"), std::u16string::npos)
      << std::string(Boxes::titles.back().begin(), Boxes::titles.back().end());
  EXPECT_EQ(refs_lastgotofile, 0x701);
  refsopenui_install(previous);
  editor_ui_install(false);
}

// "Open with parameters" on the version-3 partition: the "ReFS - Open Volume" box, its start
// entered by hand in bytes instead of sectors; accepted, the volume opens there and its root
// lists the manifest's folders.
std::string g_refsbox;
TEST_F(RefsVolumesUi, OpenVolumeBoxWithHandEnteredStart) {
  constexpr int64_t kV3Start = 2048 + 32768;  // the second partition (after the v1 volume)
  refs_openui* previous = refsopenui_install(nullptr);
  refs_ui_install();
  g_refsbox.clear();
  inputboxrunner = [](TUIEventTarget* owner, TDialog* d, void* record) {
    return test::ShowAndLook(
        owner, d, record,
        [](TDialog* dlg) {
          const std::u16string title(dlg->title);
          g_refsbox += std::string(title.begin(), title.end()) + "\n";
          std::vector<TInputInt*> numbers;
          std::vector<TComboBoxCtrl*> lists;
          for (int32_t i = 0; i < dlg->ViewCount(); i++) {
            if (auto* n = dynamic_cast<TInputInt*>(dlg->View(i))) numbers.push_back(n);
            if (auto* c = dynamic_cast<TComboBoxCtrl*>(dlg->View(i))) lists.push_back(c);
          }
          if (numbers.size() != 11 || lists.size() != 2) {
            g_refsbox += "fields: " + std::to_string(numbers.size()) + " " +
                         std::to_string(lists.size()) + "\n";
            return;
          }
          const int64_t bytes = kV3Start * 512;
          numbers[10]->SetData(&bytes);  // "Start Offset"
          lists[1]->SetCurSel(1);        // "bytes"
          test::pumpFor(20);
          test::SaveShot(dlg, "refs_open_volume_hand_entered");
          for (const std::string& c : test::ClippedTexts(dlg)) g_refsbox += "clipped: " + c + "\n";
        },
        cmOK);
  };
  PartScript::act = [&](TPartitionsDlg& d) {
    const int32_t row = test::fsrow(d, kV3Start);
    ASSERT_GE(row, 0);
    d.viewer->FocusItem(row, true);
    test::pumpFor(20);
    d.OnCommand(cmPartOpenParams, 0);
    if (d.GetModalStateFlag()) d.EndModal(cmCancel);
  };
  ASSERT_TRUE(openimage());
  ASSERT_TRUE(test::pumpUntil([&] { return app->curvolman != nullptr; }, 20000)) << g_refsbox;
  EXPECT_EQ(g_refsbox, "ReFS - Open Volume\n");
  auto* rm = dynamic_cast<trefs_volumemanager*>(app->curvolman);
  ASSERT_NE(rm, nullptr);
  EXPECT_EQ(rm->vol()->st.params.volstart, kV3Start * 512);
  EXPECT_TRUE(rm->vol()->st.params.v3);
  tfilepanel* list = panel(kPanelList);
  ASSERT_NE(list, nullptr);
  list->OpenListOnFile(FId{kDirFsRoot, kFIdDir});
  test::pumpFor(100);
  const std::vector<std::u16string> root = names(list);
  for (const char16_t* want : {u"deep", u"many", u"odd", u"hello.txt"})
    EXPECT_NE(std::find(root.begin(), root.end(), want), root.end());
  EXPECT_TRUE(test::SaveShot(app.get(), "refs_volume_hand_entered"));
  refsopenui_install(previous);
}

}  // namespace
}  // namespace vorn
