// The "Partitions" dialog on real widgets (offscreen) over a disk made by sfdisk whose partitions
// hold FAT12, FAT16 and FAT32 volumes (mkfs.fat --offset) and an exFAT one (mkfs.exfat through a
// loop device), recognised by the real FAT and exFAT drivers: each row shows its kind, its size
// and its label, and the picture's texts fit their places.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "../uwforms/ui_fixture.h"
#include "../uwforms/ui_textfit.h"
#include "fat/fatdrv.h"
#include "partitions/diskinfo.h"
#include "partitions/partview_ui.h"
#include "partman_support.h"
#include "partsupport.h"
#include "uwforms/tcomview.h"
#include "uwforms/tviews_draw.h"
#include "uwforms/vorndata_images.h"

namespace vorn {
namespace {

// Takes the place of ExecuteDialog as partdialogrunner: shows the dialog without a loop of its
// own, lets act work on it and returns its result. act is static because run receives nothing but
// the dialog's own arguments.
struct FatScript {
  static inline std::function<void(TPartitionsDlg&)> act;
  static int32_t run(TUIEventTarget* owner, TDialog* d, void* record) {
    auto& dlg = static_cast<TPartitionsDlg&>(*d);
    dlg.result = 0;
    if (!dlg.CreateModal(owner, record, false)) return -1;
    test::pumpUntil([&] { return dlg.UIVisible(); }, 2000);
    test::pumpFor(20);
    // The start command is otherwise run at an idle moment of the modal loop, which does not exist
    // here. It is cleared first so that it cannot be started a second time.
    if (const int32_t c = dlg.pendingstart) {
      dlg.pendingstart = 0;
      dlg.OnCommand(c, 0);
    }
    if (act) act(dlg);
    test::pumpFor(20);
    // Read before DestroyModal takes the dialog down.
    const int32_t r = dlg.result;
    dlg.DestroyModal();
    return r;
  }
};

TEST(PartDlgFatUi, ShowsEachFatKindWithSizeAndLabel) {
  const std::string out = test::outputDir() + "/fat-mbr";
  std::filesystem::create_directories(out);
  const int rc = std::system(("bash '" + std::string(VORN_TEST_FIXTURES) + "/fat-mbr.sh' '" + out +
                              "' >'" + out + ".log' 2>&1").c_str());
  if (rc != 0) GTEST_SKIP() << "fat-mbr.sh failed or a tool is missing (see " << out << ".log)";
  // The script leaves this marker when it could not make the exFAT volume; the other three
  // partitions are still checked.
  const bool exfat = !std::filesystem::exists(out + "/fat-mbr.noexfat");
  AfxSetImListFunc(LoadImageList, 501, 640, 640);
  test::DriverTable table;
  auto fat = tfatdrv::Init();
  auto ex = texfatdrv::Init();
  // One FAT driver object serves both file system numbers.
  table.set(kFsFat, fat.get());
  table.set(kFsFat32, fat.get());
  table.set(kFsExfat, ex.get());
  test::PartDevice dev = test::openimage(out + "/fat-mbr.img");
  ASSERT_TRUE(dev);
  partdialogrunner = FatScript::run;
  // The expected places lie back to back: 2048 + 8192 = 10240, 10240 + 32768 = 43008, 43008 +
  // 71680 = 114688. The bars around kind make it match a whole cell.
  struct Want {
    int64_t sector, sectors;
    const char16_t *kind, *label;
  } wants[] = {
      {2048, 8192, u"|FAT (01)|", u"FAT12PART"},
      {10240, 32768, u"|FAT (06)|", u"FAT16PART"},
      {43008, 71680, u"|FAT32 (0C)|", u"FAT32PART"},
      {114688, 16384, u"|exFAT (07)|", u"EXFATPART"},
  };
  std::vector<std::u16string> rows;
  FatScript::act = [&](TPartitionsDlg& d) {
    ASSERT_NE(d.viewer, nullptr);
    const auto& vr = d.holder->pinfo.viewrows;
    // The rows are copied as text while the dialog is open, each cell followed by a bar, and
    // compared after it has closed.
    for (int32_t r = 0; r < int32_t(vr.size()); r++) {
      std::u16string line;
      for (int32_t c = 0; c < 7; c++) {
        char16_t text[128] = {};
        d.viewer->GetSZText(r, c, text, 128);
        line += std::u16string(text) + u"|";
      }
      rows.push_back(line);
    }
    test::SaveShot(&d, "partitions_fat");
    EXPECT_TRUE(test::ClippedTexts(&d).empty()) << testing::PrintToString(test::ClippedTexts(&d));
    d.EndModal(2);
  };
  int32_t item = -1;
  int64_t start = -1, size = 0;
  uint8_t fsbyte = 0;
  TUIObjectCtrl owner;
  _execpartitionsdlg(&owner, dev.get(), true, item, start, size, fsbyte);
  // Puts the ordinary runner back before an ASSERT below can leave the test.
  partdialogrunner = ExecuteDialog;
  FatScript::act = nullptr;
  disk_info* h = dev_diskinfo(dev.get());
  ASSERT_NE(h, nullptr);
  for (const Want& w : wants) {
    if (!exfat && w.sector == 114688) continue;
    SCOPED_TRACE(w.sector);
    int32_t found = -1;
    for (int32_t i = 0; i < h->pinfo.count(); i++) {
      const part_item& it = h->pinfo.items[size_t(i)];
      // Item starts are in bytes: sector 2048 is 1048576.
      if (part_isFileSystem(it) && it.start == w.sector * 512) found = i;
    }
    ASSERT_GE(found, 0);
    const part_item& it = h->pinfo.items[size_t(found)];
    EXPECT_EQ(it.size, w.sectors * 512);
    // The label read through the boot sector, or through its copy when that grades better.
    const bool copy = it.copylabellen > 0;
    EXPECT_EQ(copy ? std::u16string(it.copylabel, size_t(it.copylabellen))
                   : std::u16string(it.label, size_t(it.labellen)),
              w.label);
    bool shown = false;
    // rfind from position 0 is a prefix test: the first cell has to be exactly the label, while
    // the kind may stand anywhere in the line.
    for (const auto& line : rows)
      shown |= line.rfind(std::u16string(w.label) + u"|", 0) == 0 &&
               line.find(w.kind) != std::u16string::npos;
    EXPECT_TRUE(shown) << testing::PrintToString(rows);
  }
  UNIT_PartView_Clear();
}

}  // namespace
}  // namespace vorn
