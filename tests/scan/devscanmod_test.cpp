// The scan-module base: its slots' base behaviours, the caption, the calculation status line and
// the FS-fragments view cells.
#include <gtest/gtest.h>

#include "scan/devscanfrag.h"
#include "scan/devscanmod.h"
#include "scantest_support.h"

namespace vorn {
namespace {

using test::ctxptr;
using test::stubmodule;

// Makes a std::u16string of the buffer so that EXPECT_EQ compares contents; two char16_t pointers
// would be compared by address.
std::u16string str(const char16_t* s) { return s; }

TEST(DevscanModule, ConstructionRegistersWithTheBaseDefaults) {
  ctxptr ctx;
  // Dirtied beforehand, so the zero expected below shows that constructing the module resets its
  // slot in the context.
  ctx->module_states[kScanModuleExfat] = 0x17;
  auto* m = devscan_newmodule<stubmodule>(ctx, kScanModuleExfat);
  EXPECT_EQ(ctx->module_states[kScanModuleExfat], 0u);
  EXPECT_EQ(ctx->modules[0], m);
  EXPECT_EQ(m->enabled, 0);
  EXPECT_EQ(m->taskmask, 0u);
  EXPECT_EQ(m->progress, -1);
  EXPECT_EQ(m->taskstate, 0);
  EXPECT_EQ(m->fsystem, 0);
  EXPECT_EQ(m->ltrack.sign, 0u);
}

TEST(DevscanModule, BaseSlots) {
  ctxptr ctx;
  auto* m = devscan_newmodule<stubmodule>(ctx, kScanModuleFat);
  char16_t a[64], b[64];
  // The return value is the length in characters without the terminator: "Test 12" gives 7. The
  // capacity of 63 leaves one place of the 64 for that terminator.
  EXPECT_EQ(m->GetVTitle(12, a, true, 63), 7);
  m->GetVTitle(12, b, false, 63);
  EXPECT_EQ(str(a), u"Test 12");
  // The base gives the same title for either value of the third argument.
  EXPECT_EQ(str(a), str(b));
  EXPECT_EQ(m->GetVTitle(12, a, true, 5), 5);  // bounded by the capacity
  EXPECT_EQ(str(a), u"Test ");
  foundvolume rec;
  rec.index = 3;
  m->GetText(rec, 0, a, 63);
  EXPECT_EQ(str(a), u"Test 3");
  EXPECT_EQ(m->GetText(rec, 1, a, 63), 0);
  EXPECT_EQ(a[0], 0);
  // Neither 0 nor 1, so both answers below must have been written by the call.
  uint8_t handled = 9;
  EXPECT_FALSE(m->onvolumeopen(0, kRowGroupHeader, handled));
  EXPECT_EQ(handled, 1);
  EXPECT_TRUE(m->onvolumeopen(0, kRowVolume, handled));
  EXPECT_EQ(handled, 0);
  fsblkrequest req;
  // Filled in advance, because the call has to clear title and catmask even though it returns
  // false.
  req.title = u"x";
  req.catmask = 7;
  const int64_t values[4] = {1, 2, 3, 4};
  EXPECT_FALSE(m->onclustypdlg(5, values, req));
  EXPECT_EQ(req.module, m);
  EXPECT_EQ(req.volrow, 5);
  // Taken from values[2], which is 3 here.
  EXPECT_EQ(req.volstart, 3);
  EXPECT_EQ(req.sortcol, -1);
  EXPECT_EQ(req.title, nullptr);
  EXPECT_EQ(req.catmask, 0u);
  EXPECT_TRUE(m->onSetScanParams(true, nullptr));
  EXPECT_EQ(m->onCmd(1033, 0, true), 0);
  EXPECT_EQ(m->memallocated(false), 0);
}

TEST(DevscanModule, CaptionTakesTheTitleAndCalculating) {
  ctxptr ctx;
  auto* m = devscan_newmodule<stubmodule>(ctx, kScanModuleFat);
  m->lastfinal = m->lastrun = m->lastresult = 9;
  m->onSetDevScanInfo();
  EXPECT_EQ(str(m->caption), u"Test - Calculating");
  EXPECT_EQ(m->lastfinal + m->lastrun + m->lastresult, 0);
}

uint64_t g_tick = 0;
uint64_t fakeclock() { return g_tick; }

TEST(DevscanModule, StatusRefreshesGroupsOnlyWhenSomethingChanged) {
  ctxptr ctx;
  auto* m = devscan_newmodule<stubmodule>(ctx, kScanModuleExfat);
  m->addvolgroup(kGroupMain, TextArg::id(2498));
  devscan_setclock(fakeclock);
  // Reads and clears the header's flag in one go, so each check covers only the calls since the
  // previous one.
  auto refreshed = [&] {
    const bool r = m->vols.header(kGroupMain)->changed;
    m->vols.header(kGroupMain)->changed = 0;
    return r;
  };
  // Drops any change mark left by adding the group, which would otherwise be counted for the first
  // status call.
  refreshed();
  g_tick = 1000;
  // State -1 with the progress unchanged: idle, nothing refreshed.
  m->taskpopstatus(-1, nullptr, 0, -1);
  // The idle state -1 is stored as 0.
  EXPECT_EQ(m->taskstate, 0);
  EXPECT_FALSE(refreshed());
  // Set even though no group was refreshed: the status line and the group headers are flagged
  // separately.
  EXPECT_TRUE(m->statuschanged);
  // State 0: always refreshed (as urgent).
  m->taskpopstatus(0, nullptr, 0, -1);
  EXPECT_TRUE(refreshed());
  // A running task: the activity mark advances once per 200 ms.
  m->taskpopstatus(2, u"Pass one", 16, 10);
  EXPECT_TRUE(refreshed());  // the progress changed
  EXPECT_EQ(m->activity, 0);
  // 150 ms after the refresh at 1000, so too early; 1200 is exactly 200 ms after it and already
  // counts.
  g_tick = 1150;
  m->taskpopstatus(2, nullptr, 0, 10);
  EXPECT_FALSE(refreshed());
  g_tick = 1200;
  m->taskpopstatus(2, nullptr, 0, 10);
  EXPECT_TRUE(refreshed());
  EXPECT_EQ(m->activity, 1);
  g_tick = 5;  // the clock went back: counts as a refresh
  m->taskpopstatus(2, nullptr, 0, 10);
  EXPECT_EQ(m->activity, 2);
  char16_t text[27];
  int32_t state, progress, step;
  m->taskstatus(text, state, progress, step);
  // The calls with a null text kept the one set by the first running call.
  EXPECT_EQ(str(text), u"Pass one");
  EXPECT_EQ(state, 2);
  EXPECT_EQ(progress, 10);
  EXPECT_EQ(step, 2);
  // The text is kept to 52 bytes.
  m->taskpopstatus(2, u"abcdefghijklmnopqrstuvwxyz0123456789", 72, 10);
  // Lengths are in bytes: 72 are 36 characters, and 52 leave 26, which with the terminator fill
  // text[27].
  m->taskstatus(text, state, progress, step);
  EXPECT_EQ(str(text), u"abcdefghijklmnopqrstuvwxyz");
  // The clock is set for the whole process, not per context, so the fake one must not outlive this
  // test.
  devscan_setclock(nullptr);
}

TEST(DevscanModule, FragmentCells) {
  ctxptr ctx;
  auto* m = devscan_newmodule<stubmodule>(ctx, kScanModuleNtfs);
  const fsview_row rows[] = {
      {1000, 1024, 4096, 17, 5},  // not sector-aligned
      {-1, 0, 0, -1, 0},
      {int64_t(1) << 40, 4096, 512, 0, 1},
  };
  // The second start lies one byte past sector 2048 (2048 * 512 = 1048576), which gives the "::1"
  // below.
  const fsview_subentry subs[] = {{1, 1048576, 0, 3, 3}, {2, 1048577, 9, 4, 6}};
  const fsview_start starts[] = {{2, 12, 3000000000LL, 5, 7, subs, 2}};
  fsview view{rows, 3, starts, 1, 512};
  char16_t buf[128];
  auto cell = [&](int32_t row, int32_t col, int32_t sub = -1, int32_t item = -1) {
    m->clustypview_gettext(view, row, 0, sub, item, col, buf, 127);
    return str(buf);
  };
  EXPECT_EQ(cell(0, 0), u"0");
  // Byte 1000 is sector 1 plus 488 bytes; the offset is shown only when it isn't zero.
  EXPECT_EQ(cell(0, 1), u"1::488");
  EXPECT_EQ(cell(0, 2), u"1024");
  EXPECT_EQ(cell(0, 3), u"4096");
  EXPECT_EQ(cell(0, 4), u"17");
  EXPECT_EQ(cell(0, 5), u"5");
  m->fsrange = 1;
  // With fsrange set, first number and count become a range: 17 and 5 give 17 to 17 + 5 - 1 = 21.
  EXPECT_EQ(cell(0, 4), u"17-21");
  // Division rounds down, so the offset stays positive: -1 = -1 * 512 + 511.
  EXPECT_EQ(cell(1, 1), u"-1::511");
  EXPECT_EQ(cell(1, 3), u"");  // 0
  EXPECT_EQ(cell(1, 4), u"");  // -1
  EXPECT_EQ(cell(1, 5), u"");
  EXPECT_EQ(cell(2, 1), u"2\u00A0147\u00A0483\u00A0648");
  EXPECT_EQ(cell(2, 14), u"0");  // column 12 is 0 in the base
  // The supporting start of row 2.
  EXPECT_EQ(cell(2, 6), u"12");
  EXPECT_EQ(cell(2, 7), u"3000000000");
  EXPECT_EQ(cell(2, 8), u"(5/7)");
  EXPECT_EQ(cell(2, 9), u"2\u00A0048");
  // A pair of equal numbers, here 3 and 3, is shown once; different ones appear as "(4/6)".
  EXPECT_EQ(cell(2, 10), u"(3)");
  // Without a chosen subentry, columns 9 and 10 show the first and column 11 the other one.
  // Choosing subentry 1 swaps them, and the first one's zero third field is left out.
  EXPECT_EQ(cell(2, 11), u"2: 2\u00A0048::1 / 9 (4/6)");
  EXPECT_EQ(cell(2, 9, 1), u"2\u00A0048::1");
  EXPECT_EQ(cell(2, 10, 1), u"(4/6)");
  EXPECT_EQ(cell(2, 11, 1), u"1: 2\u00A0048 (3)");
  // Another row, or an item of a group: only the counts the module gives (none in the base).
  EXPECT_EQ(cell(0, 8), u"");
  EXPECT_EQ(cell(2, 9, -1, 0), u"");
  // A zero count is blank here, while column 14 prints it as "0".
  EXPECT_EQ(cell(2, 12), u"");
  // Only three rows exist. A row past the end yields 0 instead of being read, but column 0 is the
  // row number itself and still returns 7.
  EXPECT_EQ(m->clustyp_getvalue(view, 7, 1), 0);  // a row out of range
  EXPECT_EQ(m->clustyp_getvalue(view, 7, 0), 7);
}

}  // namespace
}  // namespace vorn
