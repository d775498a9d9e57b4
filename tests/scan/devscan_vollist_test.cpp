// What the found-volume list shows: header texts and icons, cell texts of every column, the
// columns with and without the detailed view, the screen and sort column mapping, and the bar
// lengths.
#include <gtest/gtest.h>

#include <string>

#include "scan/devscan_vollist.h"
#include "scan/devscan_sort.h"
#include "sortenv_support.h"

namespace vorn::test {
namespace {

// Exports a volume with all four per-mille figures.
void volex(sortenv& env, stubmodule* m, int32_t index, int32_t group, int64_t start,
           int64_t size, int16_t files, int16_t presence, int16_t check, int16_t check2) {
  foundvolparams p;
  p.values[kValStart] = start;
  p.values[kValMinSize] = size;
  p.values[kValFilesCount] = 7;
  p.permille[kPermFiles] = files;
  p.permille[kPermCheckPresence] = presence;
  p.permille[kPermCheck] = check;
  p.permille[kPermCheck2] = check2;
  devscan_exportvolumeparams(env.ctx, m, index, p, group);
  devscan_importvolumeparams(env.ctx);
}

std::u16string cell(devscan_info* ctx, int32_t entry, int32_t kind) {
  char16_t buf[256];
  vollist_gettext(ctx, entry, kind, buf, 255);
  return buf;
}

// The entry of a module's row.
int32_t entryof(devscan_info* ctx, int32_t row) {
  for (int32_t i = 0; i < ctx->displaycount; i++)
    if (ctx->display[size_t(i)].row == row) return i;
  return -1;
}

TEST(VolumeList, HeadersAndIcons) {
  sortenv env;
  stubmodule* m = env.add(kScanModuleNtfs);
  volex(env, m, 0, 1, 1000, 0, 500, 1001, 1001, 1001);
  m->expgrp = 0;
  dlg_devscan_sort_volumes(env.ctx, true);
  const int32_t main = entryof(env.ctx, -1), more = entryof(env.ctx, -2);
  EXPECT_EQ(cell(env.ctx, main, 0), u"Test - Main Results (0)");
  EXPECT_EQ(vollist_icon(env.ctx, main), kIconGroupEmpty);
  EXPECT_EQ(cell(env.ctx, more, 0), u"Test - Additional Results (1)");
  EXPECT_EQ(vollist_icon(env.ctx, more), kIconGroupCollapsed);
  EXPECT_EQ(cell(env.ctx, main, 2), u"");
  // Busy: a pending calculation at 40 % with the activity mark's blank at 1 (step 3).
  m->taskpending = true;
  m->progress = 40;
  m->activity = 3;
  EXPECT_EQ(cell(env.ctx, main, 0), u"Test - Main Results (0) - Calculating 40%. .");
  m->taskfirst = true;
  m->progress = -1;
  m->activity = 0;
  EXPECT_EQ(cell(env.ctx, main, 0), u"Test - Main Results (0) - Loading ..");
  m->taskpending = false;
  EXPECT_EQ(cell(env.ctx, main, 0), u"Test - Main Results (0)");
  env.ctx->modcmd = 1026;
  m->fsviewmodes = 1;
  EXPECT_EQ(cell(env.ctx, main, 0), u"Test - Main Results (0) - Loading...");
  env.ctx->modcmd = 0;
  // Out of range entries are empty.
  EXPECT_EQ(cell(env.ctx, 99, 0), u"");
  EXPECT_EQ(vollist_icon(env.ctx, -1), 0);
}

TEST(VolumeList, VolumeCells) {
  sortenv env;
  stubmodule* m = env.add(kScanModuleNtfs);
  m->expgrp = 7;
  volex(env, m, 0, 0, 1000, 0, 1, 500, 500, 1001);                  // size 0, unaligned start
  volex(env, m, 1, 0, 1048576, 4096 * 1024, 1001, 1001, 0, 0);      // aligned, no check-up
  volex(env, m, 2, 0, -1, 4096, 250, 900, 995, 333);                // unknown start
  volex(env, m, 3, 0, 512, 1000, 999, 100, 100, 100);               // end not aligned
  dlg_devscan_sort_volumes(env.ctx, true);
  const int32_t a = entryof(env.ctx, 0), b = entryof(env.ctx, 1), c = entryof(env.ctx, 2),
                d = entryof(env.ctx, 3);
  EXPECT_EQ(cell(env.ctx, a, 0), u"Test 0");
  EXPECT_EQ(cell(env.ctx, a, 1), u"");       // no size
  EXPECT_EQ(cell(env.ctx, a, 6), u"1::488");
  EXPECT_EQ(cell(env.ctx, a, 7), u"");       // no last sector without a size
  EXPECT_EQ(cell(env.ctx, a, 3), u"0%");
  EXPECT_EQ(cell(env.ctx, a, 5), u"50%");
  EXPECT_EQ(cell(env.ctx, a, 2), u"7");
  EXPECT_EQ(cell(env.ctx, a, 4), u"");
  EXPECT_EQ(cell(env.ctx, b, 6), u"2\u00A0048");
  EXPECT_EQ(cell(env.ctx, b, 7), u"10\u00A0239");
  EXPECT_EQ(cell(env.ctx, b, 3), u"");       // unknown files figure
  EXPECT_EQ(cell(env.ctx, b, 5), u"");       // no check-up
  EXPECT_FALSE(cell(env.ctx, b, 1).empty());
  EXPECT_EQ(cell(env.ctx, c, 6), u"");
  EXPECT_EQ(cell(env.ctx, c, 7), u"");
  EXPECT_EQ(cell(env.ctx, c, 5), u"99%/33%");
  EXPECT_EQ(cell(env.ctx, c, 3), u"25%");
  EXPECT_EQ(cell(env.ctx, d, 7), u"2::487");  // last byte 1511
  EXPECT_EQ(cell(env.ctx, d, 5), u"10%");
}

TEST(VolumeList, Columns) {
  ctxptr ctx;
  auto titles = [&](bool detailed, bool expert) {
    std::u16string t;
    for (const vollist_column& c : vollist_columns(ctx, detailed, expert)) t += c.title + u"|";
    return t;
  };
  EXPECT_EQ(titles(false, false), u"Volume|Min. Size|Files|%|Check|Start LBA|Indicators|");
  EXPECT_EQ(titles(true, false),
            u"Volume|Min. Size|Files|%|Check|%|Start LBA|Last sector|Indicators|F.System|");
  EXPECT_EQ(titles(true, true),
            u"Volume|Min. Size|Files|%|Check|%|Start LBA|Last sector|Indicators|F.System|FILE|"
            u"INDX|");
  // Screen 5 is the start without the detailed view, later screens move by two.
  EXPECT_EQ(vollist_colscreentosort(false, 5), 6);
  EXPECT_EQ(vollist_colscreentosort(false, 6), 8);
  EXPECT_EQ(vollist_colscreentosort(true, 5), 5);
  EXPECT_EQ(vollist_colsorttoscreen(false, 6), 5);
  EXPECT_EQ(vollist_colsorttoscreen(true, 6), 6);
  EXPECT_EQ(vollist_colsorttoscreen(false, 2), 2);
}

TEST(VolumeList, BarLengths) {
  const struct {
    int32_t w, v, c, p1, p2;
  } cases[] = {
      {100, 1, 500, 6, 3},      // 1 per mille with a check-up: at least 6, inner at least 3
      {100, 1, 0, 3, 0},        // without a check-up part: at least 3
      {100, 1000, 1000, 100, 100},
      {100, 0, 500, 0, 0},
      {100, 999, 1000, 97, 97},  // at most w - 3
      {100, 500, 500, 50, 25},
      {100, 500, 999, 50, 47},   // inner at most p1 - 3
  };
  for (const auto& k : cases) {
    int32_t p1, p2;
    perc_to_points(k.w, k.v, k.c, p1, p2);
    EXPECT_EQ(p1, k.p1) << k.v << " " << k.c;
    EXPECT_EQ(p2, k.p2) << k.v << " " << k.c;
  }
}

}  // namespace
}  // namespace vorn::test
