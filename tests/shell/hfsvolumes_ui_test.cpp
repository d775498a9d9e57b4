// HFS+ volumes in the application on real widgets (offscreen): the xorriso image of
// tests/fixtures/hfs.sh (an Apple partition map holding an HFS+ volume) is opened, its
// "Partitions" dialog opens the HFS+ volume, the tree and the file list show its folders (a
// name stored with "/" shown with ":"), a marked folder is recovered, and the files agree with
// tsk_recover and with the source tree. Pictures of every stage go to the test output folder
// and are checked for clipped text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "unixfs/hfsdrv.h"
#include "unixfs/hfsdrv_ui.h"
#include "unixfs/hfsvolman.h"
#include "volumes_ui_support.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::Boxes;
using test::PartScript;
using test::filetree;

constexpr int64_t kHfsStart = 128;  // the HFS+ partition's first sector in the Apple map

class HfsVolumesUi : public test::VolumesUiBase {
 protected:
  std::string diskimage(std::string& why) override {
    const std::string out = test::outputDir() + "/hfsimages";
    const std::string cmd = std::string("bash '") + VORN_TEST_FIXTURES + "/hfs.sh' '" + out +
                            "' >'" + out + ".log' 2>&1";
    if (std::system(cmd.c_str()) != 0) {
      why = "hfs.sh failed or a tool is missing (see " + out + ".log)";
      return "";
    }
    return out + "/hfs-2k.img";
  }
  void installdrivers() override {
    drivers.push_back(thfsdrv::Init());
    fsdrivers[kFsHfs - 1] = drivers.back().get();
    hfs_ui_install();
  }
  static void openshfs(TPartitionsDlg& d) {
    const int32_t row = test::fsrow(d, kHfsStart);
    ASSERT_GE(row, 0);
    d.viewer->FocusItem(row, true);
    test::pumpFor(20);
    test::SaveShot(&d, "hfs_volumes_partitions_dialog");
    for (const std::string& c : test::ClippedTexts(&d)) ADD_FAILURE() << c;
    d.OnCommand(cmPartOpen, 0);
  }
};

TEST_F(HfsVolumesUi, OpenBrowseMarkAndRecoverAgreeWithTsk) {
  PartScript::act = openshfs;
  ASSERT_TRUE(openimage());
  ASSERT_TRUE(test::pumpUntil([&] { return app->curvolman != nullptr; }, 20000))
      << PartScript::runs << " " << PartScript::last;
  EXPECT_EQ(PartScript::runs, 1) << "the dialog ends once the volume opened";

  TVolServManager* m = app->curvolman;
  auto* hm = dynamic_cast<thfsvolumemanager*>(m);
  ASSERT_NE(hm, nullptr);
  EXPECT_EQ(std::u16string(m->volname), u"VORNHFS");
  EXPECT_EQ(hm->vol()->params.volstart, kHfsStart * 512);
  tfilepanel* tree = panel(kPanelTree);
  tfilepanel* list = panel(kPanelList);
  ASSERT_TRUE(tree && list);
  EXPECT_EQ(tree->layer, list->layer);

  // Browsing: the root folder, then "dir" with the name whose ":" the catalog keeps as "/".
  const int32_t dirdir = subdir(kDirFsRoot, u"dir");
  ASSERT_GE(dirdir, 0);
  list->OpenListOnFile(FId{kDirFsRoot, kFIdDir});
  test::pumpFor(100);
  const std::vector<std::u16string> root = names(list);
  for (const char16_t* want : {u"dir", u"many", u"big.bin", u"small.txt", u"empty.txt"})
    EXPECT_NE(std::find(root.begin(), root.end(), want), root.end())
        << std::string(want, want + std::char_traits<char16_t>::length(want));
  list->OpenListOnFile(FId{dirdir, kFIdDir});
  test::pumpFor(100);
  const std::vector<std::u16string> inside = names(list);
  EXPECT_NE(std::find(inside.begin(), inside.end(), u"na:me.txt"), inside.end());
  EXPECT_NE(std::find(inside.begin(), inside.end(), u"sub"), inside.end());
  EXPECT_TRUE(test::SaveShot(app.get(), "hfs_volumes_panels"));
  // The list's texts fit their columns (the panel's toolbar overflow button is Qt's own).
  for (const std::string& c : test::ClippedTexts(list))
    if (c.find("QToolBarExtension") == std::string::npos) ADD_FAILURE() << c;

  // Marking "dir" and recovering the marked items from the root into a folder.
  m->MarkFileByFId(FId{dirdir, kFIdDir}, kMarkSet);
  const std::string dest = dir.file("restored") + "/";
  ASSERT_TRUE(recovermarked(list, dest));

  // tsk_recover of the partition's allocated files is the oracle for the marked folder.
  const std::string tsk = dir.file("tsk");
  const std::string cmd = "tsk_recover -a -f hfs -o " + std::to_string(kHfsStart) + " '" + img +
                          "' '" + tsk + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "tsk_recover is missing";
  std::map<std::string, std::vector<uint8_t>> want;
  for (auto& [path, data] : filetree(tsk))
    if (path.rfind("dir/", 0) == 0) want[path] = data;
  // tsk_recover writes no empty files: the empty one is compared with the source tree.
  ASSERT_EQ(want.size(), 3u);
  auto got = filetree(dest);
  ASSERT_TRUE(got.count("dir/empty2"));
  EXPECT_TRUE(got.at("dir/empty2").empty());
  std::map<std::string, std::vector<uint8_t>> nonempty = got;
  nonempty.erase("dir/empty2");
  EXPECT_EQ(nonempty, want);
  // The source tree's bytes, named as they were written.
  ASSERT_TRUE(got.count("dir/na:me.txt"));
  const std::vector<uint8_t>& colon = got.at("dir/na:me.txt");
  EXPECT_EQ(std::string(colon.begin(), colon.end()), "a colon\n");
}

}  // namespace
}  // namespace vorn
