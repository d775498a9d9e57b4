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

#include "sha256.h"
#include "unixfs/refsdrv.h"
#include "unixfs/refsvolman.h"
#include "volumes_ui_support.h"

namespace vorn {
namespace {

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

}  // namespace
}  // namespace vorn
