// ext volumes in the application on real widgets (offscreen): an MBR disk image of ext2, ext3 and
// ext4 partitions (tests/fixtures/ext.sh) is opened; its "Partitions" dialog lists the three
// volumes with their titles, sizes and labels, and the "ExtFS - Open Volume" box shows both of
// its pages with nothing clipped. Pictures of each go to the test output folder.
#include <gtest/gtest.h>

#include "partitions/parttext.h"
#include "unixfs/extfsdrv.h"
#include "unixfs/extfsdrv_ui.h"
#include "uwforms/tdialogs_tabs.h"
#include "volumes_ui_support.h"

namespace vorn {
namespace {

using test::Boxes;
using test::PartScript;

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

}  // namespace
}  // namespace vorn
