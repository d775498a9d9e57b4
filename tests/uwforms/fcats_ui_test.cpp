// The file-category tool bar on its dialog, and the category dialog run modally.
#include <gtest/gtest.h>

#include "foundation/srcstr.h"
#include "ui_fixture.h"
#include "uwforms/vorndata_fcatsdlg.h"
#include "uwforms/vorndata_images.h"

namespace vorn {
namespace {

constexpr int32_t kBase = 0x500;
constexpr uint32_t kAll = 0xF | kFCatSigBits | kFCatSplit;
constexpr uint32_t Cat(int c) {
  return (1u << c) | (1u << (12 + c)) | (1u << (16 + c)) | (1u << (20 + c));
}

struct FCatsUiTest : ::testing::Test {
  void SetUp() override { AfxSetImListFunc(LoadImageList, 501, 640, 640); }
};

TEST_F(FCatsUiTest, BarButtonsFollowTheFlags) {
  static int context = 0;
  TDialog dialog(TRect{0, 0, 40, 6}, TextArg(u"Recover"), 0);
  TCBoxFileCategories* bar = CBoxFileCategories(&dialog, TRect{1, 1, 30, 2}, kBase, &context);
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(bar->count, 9);
  EXPECT_EQ(bar->descs[0].command, kBase + 1);
  EXPECT_EQ(bar->descs[6].command, kBase + 5);
  EXPECT_EQ(bar->descs[8].command, kBase);
  EXPECT_EQ(bar->descs[2].command, 0);  // separator
  EXPECT_TRUE(bar->tooltips[3] == TextArg::id(3401));
  bar->setrmask(0b0101);  // normal and found; no signatures: that button stays disabled
  EXPECT_EQ(bar->enablemask, (1u << 0) | (1u << 1) | (1u << 8));

  uint32_t record = Cat(2);  // found files, by the data transfer
  bar->SetData(&record);
  EXPECT_FALSE(bar->pressed[0]);
  EXPECT_TRUE(bar->pressed[1]);
  // A press of "normal": the bar posts base + 1, the dialog gets base + 6 with position 0.
  EXPECT_TRUE(bar->OnDlgCommand(nullptr, kBase + 1, 0));
  EXPECT_TRUE(bar->OnDlgCommand(nullptr, kBase + 6, 0));
  EXPECT_TRUE(bar->pressed[0]);
  uint32_t out = 0;
  bar->GetData(&out);
  EXPECT_EQ(out, Cat(0) | Cat(2));
  EXPECT_FALSE(bar->OnDlgCommand(nullptr, kBase + 7, 0));

  // Found files only "also found by signatures": icon 43 on the found button.
  bar->setrmask(kAll);
  bar->setrflags(Cat(0) | (1u << 2) | (1u << 18) | kFCatSplit, false);
  EXPECT_EQ(bar->descs[1].image, 43);
  EXPECT_EQ(bar->descs[8].image, 56);
  // "Default" in the advanced dialog restores the saved flags and reopens it.
  int runs = 0;
  bar->runner = [&](TFCatItems& items, bool adv, bool def) -> int32_t {
    ++runs;
    if (runs == 1) {
      EXPECT_TRUE(def);
      EXPECT_FALSE(adv);
      return 7;
    }
    EXPECT_EQ(items.count(), 6);  // simple again: "by FS", four categories, signatures
    return 1;
  };
  EXPECT_TRUE(bar->OnDlgCommand(nullptr, kBase, 0));
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(bar->getrflags(), Cat(2));  // the saved copy from SetData
  EXPECT_EQ(bar->descs[1].image, 25);
  EXPECT_FALSE(bar->pressed[0]);
  EXPECT_TRUE(bar->pressed[1]);
  // Without a context the dialog is not offered.
  TCBoxFileCategories* plain = CBoxFileCategories(&dialog, TRect{1, 3, 30, 4}, kBase + 10, nullptr);
  plain->setrmask(kAll);
  EXPECT_FALSE(plain->enablemask & (1u << 8));
  plain->runner = [&](TFCatItems&, bool, bool) { return ++runs; };
  plain->OnDlgCommand(nullptr, kBase + 10, 0);
  EXPECT_EQ(runs, 2);
}

TEST_F(FCatsUiTest, CategoryDialogRunsAndWritesTheSelectionBack) {
  TFileCategories cats;
  cats.setrmask(0xF | kFCatSigBits);
  cats.setrflags(Cat(0), true);
  TFCatItems items;
  cats.chkmask_getset(true, false, items);
  ASSERT_EQ(items.count(), 6);
  TDlgFCats dialog(items, false, false);
  ASSERT_NE(dialog.list, nullptr);
  char16_t text[64];
  dialog.list->items.flags[1] |= kFCatByFS;
  dialog.list->items.texts[1] = TextArg(u"normal");
  dialog.list->GetSZText(1, 0, text, 63);
  EXPECT_EQ(std::u16string(text), std::u16string(loadstrW(3416)) + u", normal");
  EXPECT_EQ(dialog.list->GetItemIndent(0), 0);
  EXPECT_EQ(dialog.list->GetItemIndent(1), 1);
  EXPECT_EQ(dialog.list->GetItemIcon(5), 32);
  AfxPostCommandToWnd(&dialog, cmOK, 0);
  dialog.list->OnCheckItem(2, 0);  // the list holds its own copy until the dialog ends
  EXPECT_EQ(items.selection, 0b10u);
  int32_t result = ExecuteDialog(nullptr, &dialog, nullptr);
  EXPECT_EQ(result, cmOK);
  // OnInitDialog copied the caller's selection into the list, so the tick above is gone;
  // EndModal wrote the list's selection back.
  EXPECT_EQ(items.selection, 0b10u);
}

}  // namespace
}  // namespace vorn
