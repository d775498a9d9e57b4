// Check-up levels of the reconstruction dialog.
#include "scan/fsreconstr.h"

namespace vorn {

namespace {

// Steps a set of five check bits up and down by level and turns it into three percentages and two
// button states. The functions all work on one reconstr_checks and share its flags and optionmask.
// The step and option functions leave percents, candecrease and canincrease stale, so
// fs_reconstr_corrflags2percents has to run after them.
struct weight {
  uint32_t bit;
  int32_t total, first, second, third;
};
constexpr weight kWeights[5] = {
    {0x200, 20, 20, 8, 18}, {0x008, 20, 20, 6, 16}, {0x020, 10, 10, 4, 8},
    {0x004, 20, 20, 4, 10}, {0x002, 22, 22, 0, 0},
};

uint32_t offered(const reconstr_checks& r) { return r.mask ? r.mask : 0xFFFF; }

}  // namespace

void fs_reconstr_corrflags2percents(reconstr_checks& r) {
  r.candecrease = r.canincrease = 0;
  if (r.enabled) {
    r.candecrease = r.flags != 0;
    r.canincrease = r.mask ? (r.flags & r.mask) != r.mask : r.flags != kChecksAll;
  }
  const uint32_t mask = offered(r);
  int32_t total = 0;
  int32_t p[3] = {};
  for (const weight& w : kWeights) {
    if (!(mask & w.bit)) continue;
    total += w.total;
    if (r.flags & w.bit) {
      p[0] += w.first;
      p[1] += w.second;
      p[2] += w.third;
    }
  }
  // With mask 0 and flags 0x22C the total is 92 and the sums are 70, 22 and 52, giving 76, 23 and
  // 56. A mask that offers none of the five gives 0 instead of a division by zero.
  for (int k = 0; k < 3; k++) r.percents[k] = total ? p[k] * 100 / total : 0;
  if (!r.canincrease) r.percents[0] = r.candecrease ? 100 : 0;
  // Maps 0..100 onto 50..100, so 76 becomes 88.
  if (r.optionmask & 2)
    for (int32_t& v : r.percents) v = v / 2 + 50;
}

bool fs_reconstr_stepdown(reconstr_checks& r) {
  const uint32_t mask = offered(r);
  const uint32_t before = r.flags;
  // The highest chosen and offered level goes, with every level above it.
  uint32_t clear = 0;
  for (int32_t level = 4; level >= 0; level--) {
    if ((r.flags & kCheckLevel[level]) && (mask & kCheckLevel[level])) {
      for (int32_t k = level; k < 5; k++) clear |= kCheckLevel[k];
      break;
    }
  }
  // If no chosen level is offered, clear stays 0 and all flags go; otherwise 0x22C becomes 0x228.
  r.flags = clear ? r.flags & ~clear : 0;
  if (!(r.flags & mask)) r.flags = 0;
  if (r.flags == 0) {
    if (!(r.optionmask & (1u << kReconPure))) {
      r.flags = before;
      return false;
    }
    r.chosen = kReconPure;
    r.optionmask &= ~(1u << kReconCustom);
  } else {
    r.chosen = kReconCustom;
    r.optionmask |= 1u << kReconCustom;
  }
  r.changed = 1;
  return true;
}

bool fs_reconstr_stepup(reconstr_checks& r) {
  const uint32_t mask = offered(r);
  // Levels join cumulatively: 0x200, 0x208, 0x228, 0x22C, 0x22E.
  uint32_t next = 0;
  uint32_t cumulative = 0;
  for (int32_t level = 0; level < 5; level++) {
    cumulative |= kCheckLevel[level];
    if (!(r.flags & kCheckLevel[level]) && (mask & kCheckLevel[level])) {
      // Lower levels that are not offered are masked out again, but bits already chosen stay: mask
      // 0x226 with flags 0x200 gives 0x220, without 0x008.
      next = (r.flags | cumulative) & (mask | r.flags);
      break;
    }
  }
  if (!next || next == r.flags) return false;
  r.flags = next;
  r.chosen = kReconCustom;
  r.optionmask |= 1u << kReconCustom;
  r.changed = 1;
  return true;
}

bool fs_reconstr_optionchanged(reconstr_checks& r, int32_t option) {
  if (option == r.chosen) return false;
  // The other options keep the flags as they are.
  if (option == kReconPure || option == kReconDefault) {
    r.flags = option == kReconPure ? 0 : r.defaults;
    r.optionmask &= ~(1u << kReconCustom);
  }
  r.chosen = option;
  return option == kReconFullScan;
}

}  // namespace vorn
