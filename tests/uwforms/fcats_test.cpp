// File categories: tool-bar buttons and icons from the flags and back, the category list's
// check states, and the category dialog's items and its Advanced / Default loop.
#include <gtest/gtest.h>

#include "uwforms/vorndata_fcats.h"

namespace vorn {
namespace {

constexpr uint32_t kAll = 0xF | kFCatSigBits | kFCatSplit;
// Category c with its three verification bits.
constexpr uint32_t Cat(int c) { return (1u << c) | (1u << (12 + c)) | (1u << (16 + c)) | (1u << (20 + c)); }

TEST(FileCategories, MaskEnablesButtons) {
  TFileCategories t;
  t.setrmask(0b0101);  // normal and found
  EXPECT_EQ(t.enabled, 0b0011u | kFCatDialogButton);  // positions 0 (normal) and 1 (found)
  t.setrmask(1u << 9);
  EXPECT_EQ(t.enabled, kFCatSigButton | kFCatDialogButton);
  t.setrmask(0xF);  // no signature bits: the signature button stays disabled
  EXPECT_FALSE(t.enabled & kFCatSigButton);
}

TEST(FileCategories, FlagsToButtonsAndBack) {
  TFileCategories t;
  t.setrmask(kAll);
  EXPECT_TRUE(t.setrflags(Cat(0) | Cat(2), true));
  EXPECT_EQ(t.buttonstate & 0x1F, 0b0011u);  // normal (0) and found (1)
  EXPECT_EQ(t.saved, Cat(0) | Cat(2));
  // Pressing "removed" (position 2) sets bit 1 and its verification bits.
  t.ToggleOption(2);
  EXPECT_EQ(t.flags, Cat(0) | Cat(2) | Cat(1));
  // The signature button sets bits 7..11.
  t.ToggleOption(4);
  EXPECT_EQ(t.flags & kFCatSigBits, kFCatSigBits);
  // Releasing found clears its group.
  t.ToggleOption(1);
  EXPECT_EQ(t.flags, Cat(0) | Cat(1) | kFCatSigBits);
  EXPECT_EQ(t.icons[5], 56);  // nothing partial
}

TEST(FileCategories, ReleasingTheOnlyButtonPressesOneAgain) {
  TFileCategories t;
  t.setrmask(kAll);
  t.setrflags(Cat(2), true);  // only found
  t.ToggleOption(1);          // release it
  EXPECT_EQ(t.buttonstate & 0x1F, 1u);  // normal pressed again
  EXPECT_EQ(t.flags, Cat(0));
  // Releasing normal itself: the signature button takes over when enabled.
  t.ToggleOption(0);
  EXPECT_EQ(t.buttonstate & 0x1F, kFCatSigButton);
  EXPECT_EQ(t.flags, kFCatSigBits);
  // Without signatures the first enabled of found, removed, found removed.
  TFileCategories u;
  u.setrmask(0b1111);
  u.setrflags(Cat(0), true);
  u.ToggleOption(0);
  EXPECT_EQ(u.buttonstate & 0x1F, 0b0010u);  // found
  // Nothing offered but normal: normal stays.
  TFileCategories v;
  v.setrmask(1);
  v.setrflags(0, true);
  EXPECT_EQ(v.buttonstate & 0x1F, 1u);
  EXPECT_EQ(v.flags, Cat(0));
}

TEST(FileCategories, SplitIcons) {
  TFileCategories t;
  t.setrmask(kAll);
  // Found files only "also found by signatures": icon 43 on the found button, bit 24 set.
  TFCatItems items;
  t.setrflags(Cat(0) | Cat(2), true);
  t.chkmask_getset(true, true, items);
  // Advanced items: normal header + 3, found header + 3, removed..., signatures.
  ASSERT_EQ(items.count(), 4 * 4 + 6);
  EXPECT_EQ(items.flags[4], kFCatHeader | kFCatByFS);
  EXPECT_EQ(items.icons[4], 25);
  items.check(5, 1);  // found: not verified -> off
  items.check(7, 1);  // found: not found by signatures -> off
  t.chkmask_getset(false, true, items);
  EXPECT_TRUE(t.flags & kFCatSplit);
  EXPECT_TRUE(t.flags & (1u << 2));
  EXPECT_EQ(t.icons[1], 43);
  EXPECT_EQ(t.icons[0], 24);
  EXPECT_EQ(t.icons[5], 56);
  // A mixed split: 51 and the dialog button marks the partial selection.
  t.setrflags((t.flags | (1u << 14)) & ~(1u << 18), false);
  EXPECT_EQ(t.icons[1], 51);
  EXPECT_EQ(t.icons[5], 55);
  EXPECT_TRUE(t.buttonstate & kFCatPartial);
  // Signatures partly set.
  t.setrflags(Cat(0) | (1u << 7), false);
  EXPECT_EQ(t.icons[4], 54);
  EXPECT_FALSE(t.flags & kFCatSplit);  // setrflags leaves flags as given
  // Releasing a split category's button clears bit 24 when the groups agree again.
  TFileCategories s;
  s.setrmask(kAll);
  s.setrflags(Cat(0) | (1u << 2) | (1u << (16 + 2)) | kFCatSplit, true);
  EXPECT_EQ(s.icons[1], 43);
  s.ToggleOption(1);
  EXPECT_EQ(s.flags, Cat(0));
  EXPECT_EQ(s.icons[1], 25);
}

TEST(FileCategories, ListStates) {
  TFCatItems it;
  it.add(kFCatHeader, TextArg::id(3416), 24, false);  // 0
  it.add(0, TextArg::id(3400), 24, true);             // 1
  it.add(0, TextArg::id(3402), 25, false);            // 2
  it.add(kFCatDisabled, TextArg::id(3401), 26, false);  // 3, ignored by the header
  it.add(kFCatHeader | kFCatTickable, TextArg::id(3415), 32, false);  // 4
  it.add(kFCatHeader, TextArg::id(3415), 32, false);  // 5, no items
  EXPECT_EQ(it.stateIndex(0), 3);
  EXPECT_EQ(it.stateIndex(1), 2);
  EXPECT_EQ(it.stateIndex(2), 1);
  EXPECT_EQ(it.stateIndex(3), 4);
  EXPECT_EQ(it.stateIndex(4), 1);
  EXPECT_EQ(it.stateIndex(5), 0);
  EXPECT_EQ(it.parentOf(2), 0);
  EXPECT_EQ(it.parentOf(0), -1);
  it.check(0, 2);  // partly ticked: toggling unticks all
  EXPECT_EQ(it.stateIndex(0), 1);
  it.check(0, 2);  // unticked: toggling ticks all but the disabled one
  EXPECT_EQ(it.stateIndex(0), 2);
  EXPECT_FALSE(it.ticked(3));
  it.check(3, 0);  // disabled items never change
  EXPECT_FALSE(it.ticked(3));
  it.check(4, 2);
  EXPECT_EQ(it.stateIndex(4), 2);
  // A header whose only item is disabled and unticked shows disabled.
  TFCatItems d;
  d.add(kFCatHeader, TextArg::id(3415), 32, false);
  d.add(kFCatDisabled, TextArg::id(3410), 32, false);
  EXPECT_EQ(d.stateIndex(0), 4);
}

TEST(FileCategories, DialogItemsSimple) {
  TFileCategories t;
  t.setrmask(0b0111);  // no found removed, no signatures
  t.setrflags(Cat(2), true);
  TFCatItems items;
  t.chkmask_getset(true, false, items);
  ASSERT_EQ(items.count(), 4);  // "by FS", normal, found, removed: no signature rows
  EXPECT_TRUE(items.texts[0] == TextArg::id(3416));
  EXPECT_TRUE(items.texts[2] == TextArg::id(3402));
  EXPECT_EQ(items.icons[2], 25);
  EXPECT_EQ(items.selection, 0b100u);
  items.check(3, 0);  // tick removed
  t.chkmask_getset(false, false, items);
  EXPECT_EQ(t.flags, (1u << 2) | (1u << 1));  // no split offered: no verification bits
}

TEST(FileCategories, DialogLoopAdvancedAndDefault) {
  TFileCategories t;
  t.setrmask(kAll);
  t.setrflags(Cat(0) | kFCatSigBits, true);
  std::vector<std::pair<bool, bool>> shown;
  int step = 0;
  t.FileTypesMenu([&](TFCatItems& items, bool adv, bool def) {
    shown.emplace_back(adv, def);
    switch (step++) {
      case 0:
        EXPECT_EQ(items.count(), 1 + 4 + 1);  // simple
        return 7;                             // "Advanced"
      case 1:
        EXPECT_EQ(items.count(), 4 * 4 + 6);
        items.check(1, 1);  // normal: not verified -> off: a split
        items.check(17, 1); // first signature kind off
        return 7;           // "Default": saved flags, reopened
      case 2:
        return 1;  // close
    }
    return 1;
  });
  EXPECT_EQ(step, 3);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0], std::make_pair(true, false));
  EXPECT_EQ(shown[1], std::make_pair(false, true));
  EXPECT_EQ(shown[2], std::make_pair(true, false));  // the saved flags are simple again
  EXPECT_EQ(t.flags, Cat(0) | kFCatSigBits);

  // Closing the advanced dialog with a split keeps it.
  step = 0;
  t.FileTypesMenu([&](TFCatItems& items, bool, bool) {
    if (step++ == 0) return 7;
    items.check(1, 1);
    items.check(17, 1);
    return 1;
  });
  EXPECT_TRUE(t.flags & kFCatSplit);
  EXPECT_FALSE(t.flags & (1u << 12));
  EXPECT_TRUE(t.flags & 1u);
  EXPECT_FALSE(t.flags & (1u << 7));
  EXPECT_TRUE(t.AdvancedNow());
  EXPECT_EQ(t.icons[4], 54);
}

}  // namespace
}  // namespace vorn
