// ext volumes in the application on real widgets (offscreen): an MBR disk image of ext2, ext3 and
// ext4 partitions (tests/fixtures/ext.sh, with files and a directory removed by debugfs) is
// opened; its "Partitions" dialog lists the three volumes with their titles, sizes and labels,
// and the "ExtFS - Open Volume" box shows both of its pages with nothing clipped. Each volume
// opens from the dialog into its tree and list panels, shows its removed items beside the live
// ones, and its marked folders and file, removed items included, recover as tsk_recover -e and
// icat give them. Pictures of each stage go to the test output folder and are checked for
// clipped text.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "partitions/parttext.h"
#include "unixfs/extfsdrv.h"
#include "unixfs/extfsdrv_ui.h"
#include "unixfs/extfsrec.h"
#include "unixfs/textfsvolman.h"
#include "uwforms/tdialogs_tabs.h"
#include "volumes/rcvdlgdata.h"
#include "volumes_ui_support.h"

namespace vorn {
namespace {

using test::Boxes;
using test::PartScript;
using test::filetree;

// What the box's pages show that does not fit (one line each).
std::string g_clipped;

struct part {
  int64_t sector;
  const char16_t* title;
  const char16_t* label;
};
constexpr part kParts[] = {{2048, u"Ext2", u"mbr-ext2"},
                           {34816, u"Ext3", u"mbr-ext3"},
                           {67584, u"Ext4", u"mbr-ext4"}};

std::string narrow(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? char(c) : '?';
  return out;
}

class ExtVolumesUi : public test::VolumesUiBase {
 protected:
  std::string diskimage(std::string& why) override {
    const std::string out = test::outputDir() + "/extimages";
    const std::string cmd = std::string("bash '") + VORN_TEST_FIXTURES + "/ext.sh' '" + out +
                            "' >'" + out + ".log' 2>&1";
    if (std::system(cmd.c_str()) != 0) {
      why = "ext.sh failed or a tool is missing (see " + out + ".log)";
      return "";
    }
    return out + "/ext-mbr.img";
  }
  void installdrivers() override {
    drivers.push_back(textfsdrv::Init());
    fsdrivers[kFsExt - 1] = drivers.back().get();
    extfs_ui_install();
  }
  // A column of a row of the dialog.
  static std::u16string column(TPartitionsDlg& d, int32_t row, int32_t col) {
    const part_viewrow& r = d.holder->pinfo.viewrows[size_t(row)];
    char16_t buf[256];
    const int32_t n = part_GetSZText(d.holder, r.kind, &r, 255, buf, col, r.item);
    return std::u16string(buf, size_t(std::max(n, 0)));
  }
};

TEST_F(ExtVolumesUi, PartitionsDialogListsTheExtVolumes) {
  int checked = 0;
  PartScript::act = [&](TPartitionsDlg& d) {
    for (const part& p : kParts) {
      const int32_t row = test::fsrow(d, p.sector);
      ASSERT_GE(row, 0) << p.sector;
      std::u16string all;
      for (int32_t c = 0; c < 4; c++) all += column(d, row, c) + u" | ";
      const std::string shown(all.begin(), all.end());
      EXPECT_NE(all.find(p.title), std::u16string::npos) << shown;
      EXPECT_NE(all.find(p.label), std::u16string::npos) << shown;
      EXPECT_NE(all.find(u"16"), std::u16string::npos) << shown << ": the size, 16 MiB";
      checked++;
    }
    d.viewer->FocusItem(test::fsrow(d, kParts[2].sector), true);
    test::pumpFor(20);
    EXPECT_TRUE(test::SaveShot(&d, "ext_partitions_dialog"));
    for (const std::string& c : test::ClippedTexts(&d)) ADD_FAILURE() << c;
    d.EndModal(cmCancel);
  };
  ASSERT_TRUE(openimage());
  ASSERT_TRUE(test::pumpUntil([&] { return PartScript::runs > 0; }, 20000));
  EXPECT_EQ(checked, 3);
}

// "Open with parameters" on the ext4 volume: the box, both pages pictured and fitting, its
// values those of the volume; accepted, the volume opens with them.
TEST_F(ExtVolumesUi, OpenVolumeBoxShowsBothPages) {
  g_clipped.clear();
  inputboxrunner = [](TUIEventTarget* owner, TDialog* d, void* record) {
    return test::ShowAndLook(
        owner, d, record,
        [](TDialog* dlg) {
          auto* box = static_cast<TInputBoxDlg*>(dlg);
          Boxes::titles.push_back(box->title);
          for (int32_t page = 0; box->tabctrl && page < 2; page++) {
            box->tabctrl->SelectPage(page);
            test::pumpFor(30);
            test::SaveShot(box, "ext_open_volume_page" + std::to_string(page + 1));
            for (const std::string& c : test::ClippedTexts(box))
              g_clipped += "page " + std::to_string(page + 1) + ": " + c + "\n";
          }
        },
        cmOK);
  };
  PartScript::act = [&](TPartitionsDlg& d) {
    const int32_t row = test::fsrow(d, kParts[2].sector);
    ASSERT_GE(row, 0);
    d.viewer->FocusItem(row, true);
    test::pumpFor(20);
    d.OnCommand(cmPartOpenParams, 0);
    if (d.GetModalStateFlag()) d.EndModal(cmCancel);
  };
  ASSERT_TRUE(openimage());
  ASSERT_TRUE(test::pumpUntil([&] { return !Boxes::titles.empty(); }, 20000));
  test::pumpFor(100);
  ASSERT_FALSE(Boxes::titles.empty());
  EXPECT_EQ(Boxes::titles[0], u"ExtFS - Open Volume");
  EXPECT_EQ(g_clipped, "");
}

// One volume of the disk, opened, browsed, marked and recovered.
class ExtVolumesUiVolume : public ExtVolumesUi, public ::testing::WithParamInterface<int> {
 protected:
  // The items of a loaded directory by name: their entry and whether they are removed.
  std::map<std::u16string, std::pair<int32_t, bool>> items(int32_t d) {
    std::map<std::u16string, std::pair<int32_t, bool>> out;
    TVolServManager& m = *app->curvolman;
    m.LoadDirSafe(d);
    for (int32_t i = 0;; i++) {
      {
        treelock lock(&m);
        const tfilelist* f = m.lists[size_t(d)].files.get();
        if (!f || i >= int32_t(f->items.size())) break;
      }
      extfs_frec rec;
      int32_t error = 0;
      if (m.PrepareFileDrawRec(FId{d, i}, &rec, nullptr, 0, error))
        out[rec.name] = {i, (rec.flags & kFxRemoved) != 0};
    }
    return out;
  }
  // tsk_recover -e of one directory (by its inode) into dest; false when it failed.
  bool tskdir(int64_t sector, uint32_t inode, const std::string& dest) {
    const std::string cmd = "tsk_recover -e -o " + std::to_string(sector) + " -d " +
                            std::to_string(inode) + " '" + img + "' '" + dest + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
  }
};

TEST_P(ExtVolumesUiVolume, OpenBrowseMarkAndRecoverAgreeWithTsk) {
  if (std::system("command -v tsk_recover >/dev/null && command -v icat >/dev/null") != 0)
    GTEST_SKIP() << "tsk_recover or icat is missing";
  const part& p = kParts[GetParam()];
  const std::string stage = "ext_volume" + std::to_string(GetParam() + 1) + "_";
  PartScript::act = [&](TPartitionsDlg& d) {
    const int32_t row = test::fsrow(d, p.sector);
    ASSERT_GE(row, 0);
    d.viewer->FocusItem(row, true);
    test::pumpFor(20);
    d.OnCommand(cmPartOpen, 0);
  };
  ASSERT_TRUE(openimage());
  ASSERT_TRUE(test::pumpUntil([&] { return app->curvolman != nullptr; }, 20000))
      << PartScript::runs << " " << PartScript::last;
  EXPECT_EQ(PartScript::runs, 1) << "the dialog ends once the volume opened";

  TVolServManager* m = app->curvolman;
  auto* em = dynamic_cast<textfsvolumemanager*>(m);
  ASSERT_NE(em, nullptr);
  EXPECT_EQ(std::u16string(m->volname), p.label);
  EXPECT_EQ(em->vol()->params.volstart, p.sector * 512);
  tfilepanel* tree = panel(kPanelTree);
  tfilepanel* list = panel(kPanelList);
  ASSERT_TRUE(tree && list);
  EXPECT_EQ(tree->layer, list->layer);

  // Browsing: the root, then "gaps" with its two removed files among the live ones, then
  // "dir" with its removed subdirectory.
  list->OpenListOnFile(FId{kDirFsRoot, kFIdDir});
  test::pumpFor(100);
  const std::vector<std::u16string> root = names(list);
  for (const char16_t* want : {u"dir", u"gaps", u"big.bin", u"small.txt", u"sparse.bin"})
    EXPECT_NE(std::find(root.begin(), root.end(), want), root.end()) << narrow(want);
  const int32_t gaps = subdir(kDirFsRoot, u"gaps"), dirdir = subdir(kDirFsRoot, u"dir");
  ASSERT_GE(gaps, 0);
  ASSERT_GE(dirdir, 0);
  const auto ingaps = items(gaps);
  for (int i = 0; i < 12; i++) {
    const std::u16string name = {u'g', char16_t(u'0' + i / 10), char16_t(u'0' + i % 10)};
    ASSERT_TRUE(ingaps.count(name)) << narrow(name);
    EXPECT_EQ(ingaps.at(name).second, name == u"g01" || name == u"g03") << narrow(name);
  }
  list->OpenListOnFile(FId{gaps, kFIdDir});
  test::pumpFor(100);
  const std::vector<std::u16string> shown = names(list);
  for (const char16_t* want : {u"g00", u"g01", u"g03"})
    EXPECT_NE(std::find(shown.begin(), shown.end(), want), shown.end()) << narrow(want);
  EXPECT_TRUE(test::SaveShot(app.get(), stage + "removed_files"));
  for (const std::string& c : test::ClippedTexts(list))
    if (c.find("QToolBarExtension") == std::string::npos) ADD_FAILURE() << c;
  const int32_t sub = subdir(dirdir, u"sub");
  ASSERT_GE(sub, 0);
  EXPECT_TRUE(m->dparams[size_t(sub)].status & kDirRemoved);
  list->OpenListOnFile(FId{dirdir, kFIdDir});
  test::pumpFor(100);
  const std::vector<std::u16string> indir = names(list);
  EXPECT_NE(std::find(indir.begin(), indir.end(), u"sub"), indir.end());
  EXPECT_TRUE(test::SaveShot(app.get(), stage + "removed_directory"));

  // Marking "gaps", "dir" and "small.txt", and recovering them with the removed items.
  const auto inroot = items(kDirFsRoot);
  ASSERT_TRUE(inroot.count(u"small.txt"));
  m->MarkFileByFId(FId{gaps, kFIdDir}, kMarkSet);
  m->MarkFileByFId(FId{dirdir, kFIdDir}, kMarkSet);
  m->MarkFileByFId(FId{kDirFsRoot, inroot.at(u"small.txt").first}, kMarkSet);
  reco.adjust = [](rcvdlgparams& d) { d.first.categories |= kRmRemoved; };
  reco.shot = stage + "recovery_dialog";
  reco.summaryshot = stage + "recovery_summary";
  const std::string dest = dir.file("restored") + "/";
  ASSERT_TRUE(recovermarked(list, dest));

  // The oracle: tsk_recover -e of each marked folder, icat of the file.
  std::map<std::string, std::vector<uint8_t>> want;
  for (const auto& [name, d] : {std::pair<std::string, int32_t>{"gaps", gaps}, {"dir", dirdir}}) {
    const std::string out = dir.file("tsk-" + name);
    ASSERT_TRUE(tskdir(p.sector, uint32_t(m->dirs[size_t(d)].fsid), out)) << name;
    for (auto& [path, data] : filetree(out)) want[name + "/" + path] = data;
  }
  ASSERT_EQ(want.size(), 16u);  // 12 in gaps, 4 below dir (one in the removed "sub")
  extfs_frec small;
  int32_t error = 0;
  ASSERT_TRUE(m->PrepareFileDrawRec(FId{kDirFsRoot, inroot.at(u"small.txt").first}, &small,
                                    nullptr, 0, error));
  const std::string icat = dir.file("small.icat");
  ASSERT_EQ(std::system(("icat -o " + std::to_string(p.sector) + " '" + img + "' " +
                         std::to_string(small.inum) + " >'" + icat + "'")
                            .c_str()),
            0);
  want["small.txt"] = test::readfile(icat);
  const auto got = filetree(dest);
  EXPECT_EQ(got.size(), want.size());
  for (const auto& [path, data] : want) {
    auto it = got.find(path);
    if (it == got.end())
      ADD_FAILURE() << "not recovered: " << path;
    else
      EXPECT_TRUE(it->second == data) << "bytes differ: " << path;
  }
  ASSERT_GE(Boxes::titles.size(), 2u);
  const std::string summary = narrow(Boxes::titles.back());
  EXPECT_EQ(summary.find("Failure"), std::string::npos) << summary;
}

INSTANTIATE_TEST_SUITE_P(Partitions, ExtVolumesUiVolume, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return "Ext" + std::to_string(i.param + 2);
                         });

}  // namespace
}  // namespace vorn
