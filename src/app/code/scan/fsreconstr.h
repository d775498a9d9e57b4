// The check-up levels of the reconstruction dialog's custom mode: five consistency checks a
// candidate structure must pass, stepped with "--" and "++", shown as three percentages on a
// coloured bar; and the dialog's option changes that set them.
#pragma once

#include <cstdint>

namespace vorn {

// The checks in level order and all of them.
constexpr uint32_t kCheckLevel[5] = {0x200, 0x008, 0x020, 0x004, 0x002};
constexpr uint32_t kChecksAll = 0x22E;
constexpr uint32_t kChecksDefault = 0x22C;
// Options of the dialog.
enum : int32_t {
  kReconContinue = 0,
  kReconPure = 1,
  kReconDefault = 2,
  kReconCustom = 3,
  kReconFullScan = 4,
};
// Commands of the two buttons.
constexpr uint32_t kCmdChecksDown = 1125, kCmdChecksUp = 1126;

struct reconstr_checks {
  uint8_t enabled = 0;     // the file system describes its checks
  uint32_t mask = 0;       // the checks it can make (0: all)
  uint32_t defaults = kChecksDefault;
  uint32_t optionmask = 0;  // bit i: option i may be chosen; bit 1 also halves the scale
  int32_t chosen = 0;
  uint32_t flags = 0;       // the checks chosen
  int32_t percents[3] = {};
  uint8_t candecrease = 0, canincrease = 0;
  uint8_t changed = 0;
};

// The three percentages and the two button states from the chosen checks.
void fs_reconstr_corrflags2percents(reconstr_checks& r);
// "--": the highest chosen level and those above it go; none left chooses the pure option (when
// allowed; else nothing changes). "++": the next offered level joins. False when nothing
// changed.
bool fs_reconstr_stepdown(reconstr_checks& r);
bool fs_reconstr_stepup(reconstr_checks& r);
// The option group shows another option: the pure option clears the checks, the default option
// takes the default checks (both forbid the custom one). True when the dialog must close at once
// (the full-scan option).
bool fs_reconstr_optionchanged(reconstr_checks& r, int32_t option);

}  // namespace vorn
