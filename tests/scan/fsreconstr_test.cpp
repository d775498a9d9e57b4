// The check-up levels of the reconstruction dialog: percentages, "--" and "++", option changes.
#include <gtest/gtest.h>

#include "scan/fsreconstr.h"

namespace vorn::test {
namespace {

// Checks the check-up state of the reconstruction dialog as plain data, without widgets. The flags
// are the state: percentages and the two can-step fields are recomputed from them by a separate
// call, so that call must follow each change before they are read. Stepping and option changes
// rewrite flags, chosen option and option mask together.
TEST(FsReconstr, Percentages) {
  reconstr_checks r;
  r.enabled = 1;
  r.flags = kChecksAll;
  fs_reconstr_corrflags2percents(r);
  EXPECT_EQ(r.percents[0], 100);
  EXPECT_EQ(r.percents[1], 23);
  EXPECT_EQ(r.percents[2], 56);
  EXPECT_TRUE(r.candecrease);
  EXPECT_FALSE(r.canincrease);
  r.optionmask = 2;  // the half scale
  fs_reconstr_corrflags2percents(r);
  EXPECT_EQ(r.percents[0], 100);
  // A full-scale value p becomes 50 + p / 2, rounded down: 23 gives 61, 56 gives 78, and no checks
  // gives 50.
  EXPECT_EQ(r.percents[1], 61);
  EXPECT_EQ(r.percents[2], 78);
  r.flags = 0;
  fs_reconstr_corrflags2percents(r);
  EXPECT_EQ(r.percents[0], 50);
  EXPECT_EQ(r.percents[1], 50);
  EXPECT_FALSE(r.candecrease);
  r.optionmask = 0;
  fs_reconstr_corrflags2percents(r);
  EXPECT_EQ(r.percents[0], 0);
  EXPECT_EQ(r.percents[2], 0);
}

TEST(FsReconstr, Stepping) {
  reconstr_checks r;
  r.enabled = 1;
  r.mask = 0x208;
  r.optionmask = 0x1D;  // no pure option: the full scale
  EXPECT_TRUE(fs_reconstr_stepup(r));
  EXPECT_EQ(r.flags, 0x200u);
  EXPECT_EQ(r.chosen, kReconCustom);
  fs_reconstr_corrflags2percents(r);
  // Percentages are relative to the mask: 0x200 is one of the two checks in 0x208.
  EXPECT_EQ(r.percents[0], 50);
  EXPECT_TRUE(fs_reconstr_stepup(r));
  EXPECT_EQ(r.flags, 0x208u);
  EXPECT_FALSE(fs_reconstr_stepup(r));
  EXPECT_EQ(r.flags, 0x208u);
  fs_reconstr_corrflags2percents(r);
  EXPECT_FALSE(r.canincrease);
  // All five offered: the cumulative levels, then back down.
  reconstr_checks a;
  a.enabled = 1;
  a.optionmask = 0x1F;
  // Steps add bits in a fixed order, not by value: 0x200, 8, 0x20, 4, 2.
  for (uint32_t want : {0x200u, 0x208u, 0x228u, 0x22Cu, 0x22Eu}) {
    EXPECT_TRUE(fs_reconstr_stepup(a));
    EXPECT_EQ(a.flags, want);
  }
  EXPECT_FALSE(fs_reconstr_stepup(a));
  for (uint32_t want : {0x22Cu, 0x228u, 0x208u, 0x200u, 0u}) {
    EXPECT_TRUE(fs_reconstr_stepdown(a));
    EXPECT_EQ(a.flags, want);
  }
  EXPECT_EQ(a.chosen, kReconPure);
  EXPECT_FALSE(a.optionmask & (1u << kReconCustom));
  // "--" from 0x200 without the pure option changes nothing.
  reconstr_checks b;
  b.enabled = 1;
  b.flags = 0x200;
  b.optionmask = 0x1D;
  b.chosen = kReconCustom;
  // Zero flags belong to the pure option, so without it the last check stays.
  EXPECT_FALSE(fs_reconstr_stepdown(b));
  EXPECT_EQ(b.flags, 0x200u);
  EXPECT_EQ(b.chosen, kReconCustom);
}

TEST(FsReconstr, Options) {
  reconstr_checks r;
  r.optionmask = 0x1F;
  r.chosen = kReconCustom;
  r.flags = 0x208;
  // Picking a preset replaces the custom flags and withdraws the custom option; the result tells
  // whether the dialog closes.
  EXPECT_FALSE(fs_reconstr_optionchanged(r, kReconDefault));
  EXPECT_EQ(r.flags, kChecksDefault);
  EXPECT_FALSE(r.optionmask & (1u << kReconCustom));
  EXPECT_FALSE(fs_reconstr_optionchanged(r, kReconPure));
  EXPECT_EQ(r.flags, 0u);
  EXPECT_TRUE(fs_reconstr_optionchanged(r, kReconFullScan));  // closes at once
}

}  // namespace
}  // namespace vorn::test
