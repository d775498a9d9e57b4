// The found-volume list on real widgets (offscreen): three groups of two modules, bars in the red
// set (the module finished the range) and the grey set, the detailed view's columns, sorting by
// clicked columns and the context menu's items; pictures checked for clipped texts.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dlgtest_support.h"
#include "scan/devscan_sort.h"
#include "scan/devscan_vollist_ui.h"
#include "sortenv_support.h"
#include "uwforms/cmenus.h"
#include "uwforms/tdialogs.h"
#include "uwforms/uwcfg.h"
#include "views_ui_fixture.h"

namespace vorn {
namespace {

constexpr int32_t kWidth = 110, kHeight = 20;

// A window holding the list.
class listdialog : public TDialog {
 public:
  explicit listdialog(devscan_info* ctx)
      : TDialog(TRect{0, 0, kWidth, kHeight}, TextArg(u"Found volumes"), 0) {
    auto v = std::make_unique<TVolumeListViewer>(this, TRect{1, 1, kWidth - 1, kHeight - 1}, ctx);
    viewer = v.get();
    if (InsertView(viewer)) (void)v.release();
  }
  TVolumeListViewer* viewer = nullptr;
};

class VolumeListUi : public test::StringsOwnerUi {
 protected:
  void SetUp() override {
    test::StringsOwnerUi::SetUp();
    ntfs = env.add(kScanModuleNtfs);
    fat = env.add(kScanModuleFat);
    // A scan of 1 GiB that the NTFS module finished; the FAT module has read nothing.
    devscan_info* c = env.ctx;
    c->rangestart = 0;
    c->rangeend = c->lastsector = int64_t(1) << 21;
    c->rangeendbyte = int64_t(1) << 30;
    c->scan_modules = (1u << kScanModuleNtfs) | (1u << kScanModuleFat);
    c->module_states[kScanModuleNtfs] = kModStateDone;
    vol(ntfs, 0, 0, 1 << 20, int64_t(200) << 20, 900, 500, 800, 600);
    vol(ntfs, 1, 0, 1000, 0, 1, 300, 500, 1001);
    vol(ntfs, 2, 1, int64_t(300) << 20, int64_t(50) << 20, 400, 200, 1000, 1000);
    vol(fat, 0, 0, 2048 * 512, int64_t(64) << 20, 1000, 900, 990, 990);
    vol(fat, 1, 2, 4096 * 512, int64_t(8) << 20, 100, 1001, 1001, 1001);
    for (test::stubmodule* m : env.mods) m->expgrp = 7;
  }
  void vol(test::stubmodule* m, int32_t index, int32_t group, int64_t start, int64_t size,
           int16_t files, int16_t presence, int16_t check, int16_t check2) {
    foundvolparams p;
    p.values[kValStart] = start;
    p.values[kValMinSize] = size;
    p.values[kValCheckCount] = 12 * (index + 1);
    p.values[kValFilesCount] = 1000 * (index + 1);
    p.permille[kPermFiles] = files;
    p.permille[kPermCheckPresence] = presence;
    p.permille[kPermCheck] = check;
    p.permille[kPermCheck2] = check2;
    devscan_exportvolumeparams(env.ctx, m, index, p, group);
    devscan_importvolumeparams(env.ctx);
  }
  test::sortenv env;
  test::stubmodule* ntfs = nullptr;
  test::stubmodule* fat = nullptr;
};

TEST_F(VolumeListUi, GroupsBarsDetailedViewAndSorting) {
  listdialog dlg(env.ctx);
  test::ShowAndLook(&owner, &dlg, nullptr, [&](TDialog* d) {
    TVolumeListViewer* v = dlg.viewer;
    v->dlg_update_volumes(true, true);
    EXPECT_EQ(v->Range(), env.ctx->displaycount);
    EXPECT_EQ(v->columnsNumber(), 7);
    test::pumpFor(100);
    for (const std::string& c : test::ClippedTexts(d)) ADD_FAILURE() << "clipped: " << c;
    test::SaveShot(d, "scan_volumelist");
    // The detailed view adds "%", "Last sector" and "F.System" (and FILE, INDX for experts).
    const uint8_t savedmaster = master;
    master = 1;
    env.ctx->extended = 1;
    v->UpdateColumns();
    EXPECT_EQ(v->columnsNumber(), 12);
    v->_OnPaint();
    test::pumpFor(100);
    test::SaveShot(d, "scan_volumelist_detailed");
    TMenuControl* m = v->BuildContextMenu(1);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(EnableMenuItems(m, 1160, 1160, true));  // "Sort by last sector"
    master = savedmaster;
    env.ctx->extended = 0;
    v->UpdateColumns();
    EXPECT_EQ(v->columnsNumber(), 7);
    m = v->BuildContextMenu(1);
    EXPECT_FALSE(EnableMenuItems(m, 1160, 1160, true));
    // Screen column 5 sorts by the start without the detailed view; "Files" twice stays largest
    // first.
    v->OnColumnClick(5);
    EXPECT_EQ(env.ctx->volsortcol, 6);
    v->OnColumnClick(2);
    v->OnColumnClick(2);
    EXPECT_EQ(env.ctx->volsortcol, 2);
    EXPECT_EQ(env.ctx->descending, 0);
    // A group header collapses and expands.
    int32_t header = -1;
    for (int32_t i = 0; i < env.ctx->displaycount; i++)
      if (env.ctx->display[size_t(i)].row == -1) header = i;
    ASSERT_GE(header, 0);
    const int32_t before = env.ctx->displaycount;
    EXPECT_TRUE(v->OnExpandGroupHeader(header, false, 1));
    EXPECT_LT(env.ctx->displaycount, before);
    EXPECT_FALSE(v->OnExpandGroupHeader(header, false, 1));  // already collapsed
  }, cmOK);
}

}  // namespace
}  // namespace vorn
