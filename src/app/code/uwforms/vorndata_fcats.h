// File categories of the recovery and link dialogs: which kinds of files to take (normal,
// removed, found, found removed, and files found by signatures), with an advanced split of
// each file-system category by signature verification. Toolkit-free rules: the tool bar's
// buttons and icons from the flags and back, the category list's check states, and the
// category dialog's items and loop. The tool bar, list and dialog objects sit on top
// (vorndata_fcatsdlg.h).
//
// Flags (32-bit; the same layout for the selected flags and the offered mask): bits 0..3 the
// categories (normal, removed, found, found removed); 7..11 found by signatures (by signature,
// +EOF, -EOF, truncated, by end-of-file signature); per category c: 12 + c not verified, 16 + c
// also found, 20 + c not found by signatures; 24 the advanced split is in use (in the offered
// mask: may be offered).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/sysfunc.h"

namespace vorn {

constexpr uint32_t kFCatSigBits = 0x1F << 7;
constexpr uint32_t kFCatSplit = 1u << 24;
// Button position to category bit (its own inverse): normal, found, removed, found removed.
constexpr int32_t kFCatOrder[4] = {0, 2, 1, 3};
// Button-state bits: 0..3 category positions, 4 signatures, 5 partial selection (state) or
// the dialog button (enabled mask).
constexpr uint32_t kFCatSigButton = 1u << 4, kFCatPartial = 1u << 5, kFCatDialogButton = 1u << 5;

// Item flags of the category list.
enum : uint8_t { kFCatHeader = 1, kFCatDisabled = 2, kFCatTickable = 4, kFCatByFS = 8 };

// The category list's items: flags, text (string id or UTF-16), icon of strip 640, and the
// selection (bit i = item i ticked; at most 32 items).
struct TFCatItems {
  std::vector<uint8_t> flags;
  std::vector<TextArg> texts;
  std::vector<int32_t> icons;
  uint32_t selection = 0;
  int32_t count() const { return int32_t(flags.size()); }
  void add(uint8_t f, TextArg text, int32_t icon, bool ticked);
  bool ticked(int32_t i) const { return i >= 0 && i < 32 && (selection >> i) & 1; }
  // The nearest header above item i; -1 for a header or none.
  int32_t parentOf(int32_t i) const;
  // The check-box image: 0 none, 1 unticked, 2 ticked, 3 partly ticked, 4 disabled.
  int32_t stateIndex(int32_t i) const;
  // mode 0 tick, 1 untick, 2 toggle.
  void check(int32_t i, int32_t mode);
};

// The state of a category tool bar.
struct TFileCategories {
  uint32_t buttonstate = 0;  // bits 0..4 pressed buttons, bit 5 partial
  uint32_t enabled = 0;
  uint32_t flags = 0;
  uint32_t rmask = 0;
  uint32_t saved = 0;
  // Button icons: positions 0..3, the signature button, the dialog button.
  int32_t icons[6] = {24, 25, 26, 27, 32, 56};

  void setrmask(uint32_t mask);
  // Applies flags (and keeps them as the saved copy when asked); true when the bar's pressed
  // state changed and must be shown.
  bool setrflags(uint32_t newflags, bool alsosaved);
  // A button change: state of the pressed buttons, or -1 for present (the bar's pressed state).
  // True when the bar must be given buttonstate.
  bool OnRMaskChanged(int64_t state, uint32_t present);
  // A button position pressed or released.
  bool ToggleOption(int32_t position);
  // Chooses the icons; true when apply was asked.
  bool UpdateIcons(bool apply);

  // The dialog's items from the flags (build) or the flags from the items (read back).
  void chkmask_getset(bool build, bool advanced, TFCatItems& items);
  bool AdvancedNow() const;
  // The category dialog: runner shows the items (showadvanced, showdefault) and returns the
  // result, leaving the final ticks in items.selection.
  using Runner = std::function<int32_t(TFCatItems& items, bool showadvanced, bool showdefault)>;
  void FileTypesMenu(const Runner& runner);
};

}  // namespace vorn
