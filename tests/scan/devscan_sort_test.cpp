// The order and grouping of the found-volume list: column rules and tie-breaks, visible rows, the
// per-block limit, the focused row and the display pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/device.h"
#include "scan/devscan_sort.h"
#include "volumes/volpartinfo.h"
#include "scan/scancfg.h"
#include "scantest_support.h"
#include "sortenv_support.h"

namespace vorn::test {
namespace {

struct limitguard {
  int32_t saved = showvolumesnum;
  ~limitguard() { showvolumesnum = saved; }
};

using P = std::vector<std::pair<int, int>>;

TEST(DevscanSort, GroupsAndHeaders) {
  limitguard g;
  sortenv env;
  stubmodule* raw = env.add(kScanModuleRaw, true);
  stubmodule* ntfs = env.add(kScanModuleNtfs);
  stubmodule* fat = env.add(kScanModuleFat);
  env.vol(ntfs, 0, 0, 0, 100, 1, 1, 500, 500);
  env.vol(ntfs, 1, 1, 0, 100, 1, 1, 500, 500);
  env.vol(fat, 0, 2, 0, 100, 1, 1, 500, 500);  // only rest results
  env.vol(raw, 0, 1, 0, 1, 1, 1, 1001, 1001);
  env.vol(raw, 1, 2, 0, 1, 1, 1, 1001, 1001);
  for (stubmodule* m : env.mods) m->expgrp = 0;
  EXPECT_TRUE(dlg_devscan_sort_volumes(env.ctx, false));  // an empty list: a full pass
  // Collapsed: the headers of group 0 (empty too), of non-empty groups 1, and of group 2 where
  // rest results show (the FAT module has nothing else; the raw module needs the detailed view).
  EXPECT_EQ(env.shown(), (P{{1, -1}, {2, -1}, {0, -2}, {1, -2}, {2, -3}}));
  for (stubmodule* m : env.mods) m->expgrp = 7;
  dlg_devscan_sort_volumes(env.ctx, true);
  EXPECT_EQ(env.shown(),
            (P{{1, -1}, {1, 0}, {2, -1}, {0, -2}, {0, 0}, {1, -2}, {1, 1}, {2, -3}, {2, 0}}));
  env.ctx->extended = 1;
  dlg_devscan_sort_volumes(env.ctx, true);
  EXPECT_EQ(env.shown(), (P{{1, -1}, {1, 0}, {2, -1}, {0, -2}, {0, 0}, {1, -2}, {1, 1}, {0, -3},
                            {0, 1}, {2, -3}, {2, 0}}));
  EXPECT_FALSE(dlg_devscan_sort_volumes(env.ctx, false));  // nothing moved
}

TEST(DevscanSort, ColumnsAndTies) {
  sortenv env;
  stubmodule* m = env.add(kScanModuleNtfs);
  // Five volumes with equal keys in every column but the index.
  for (int i = 0; i < 5; i++) env.vol(m, i, 0, 4096, 1000, 3, 7, 500, 500);
  for (int32_t col = 0; col <= 8; col++) {
    for (uint8_t down : {0, 1}) {
      env.ctx->volsortcol = col;
      env.ctx->descending = down;
      dlg_devscan_sort_volumes(env.ctx, true);
      const bool reversed = down && (col == 0 || col == 8);
      EXPECT_EQ(env.rows(0), reversed ? (std::vector<int>{4, 3, 2, 1, 0})
                                      : (std::vector<int>{0, 1, 2, 3, 4}))
          << "column " << col << " down " << int(down);
    }
  }
  // Unknown starts stay last when the start and end columns are flipped.
  sortenv e2;
  stubmodule* n = e2.add(kScanModuleNtfs);
  e2.vol(n, 0, 0, -1, 500, 0, 0, 0, 0);
  e2.vol(n, 1, 0, 8192, 100, 0, 0, 0, 0);
  e2.vol(n, 2, 0, 4096, 9000, 0, 0, 0, 0);
  e2.vol(n, 3, 0, -1, 100, 0, 0, 0, 0);
  struct Case {
    int32_t col;
    uint8_t down;
    std::vector<int> order;
  };
  for (const Case& c : {Case{kSortStart, 0, {2, 1, 0, 3}}, Case{kSortStart, 1, {1, 2, 0, 3}},
                        Case{kSortEnd, 0, {1, 2, 3, 0}}, Case{kSortEnd, 1, {2, 1, 0, 3}},
                        Case{kSortSize, 0, {1, 3, 0, 2}}, Case{kSortSize, 1, {2, 0, 1, 3}}}) {
    e2.ctx->volsortcol = c.col;
    e2.ctx->descending = c.down;
    dlg_devscan_sort_volumes(e2.ctx, true);
    EXPECT_EQ(e2.rows(0), c.order) << "column " << c.col << " down " << int(c.down);
  }
  // Per mille: 1001 ranks above 1000; 997 and 1000 share q 200 and the next key decides; 995
  // ranks below.
  sortenv e3;
  stubmodule* q = e3.add(kScanModuleNtfs);
  e3.vol(q, 0, 0, 0, 0, 1, 10, 1000, 0);
  e3.vol(q, 1, 0, 0, 0, 1, 10, 1001, 0);
  e3.vol(q, 2, 0, 0, 0, 1, 10, 997, 900);
  e3.vol(q, 3, 0, 0, 0, 1, 10, 995, 1000);
  for (int32_t col : {kSortFiles, kSortQuality}) {
    e3.ctx->volsortcol = col;
    dlg_devscan_sort_volumes(e3.ctx, true);
    EXPECT_EQ(e3.rows(0), (std::vector<int>{1, 2, 0, 3})) << col;
  }
}

TEST(DevscanSort, BlockLimitAndFocus) {
  limitguard g;
  sortenv env;
  stubmodule* m = env.add(kScanModuleNtfs);
  env.ctx->volsortcol = kSortFiles;
  showvolumesnum = 2;
  env.vol(m, 0, 0, 0, 0, 0, 50, 0, 0);
  env.vol(m, 1, 0, 0, 0, 0, 40, 0, 0);
  dlg_devscan_sort_volumes(env.ctx, false);
  EXPECT_EQ(env.shown(), (P{{0, -1}, {0, 0}, {0, 1}}));
  env.ctx->modselected = 0;
  env.ctx->volselected = 1;
  dlg_devscan_sort_volumes(env.ctx, false);
  EXPECT_EQ(env.ctx->focuspos, 2);
  // One ranking last is not shown; one ranking first pushes the second (the focused row) out.
  env.vol(m, 2, 0, 0, 0, 0, 10, 0, 0);
  EXPECT_FALSE(dlg_devscan_sort_volumes(env.ctx, false));
  EXPECT_EQ(env.shown(), (P{{0, -1}, {0, 0}, {0, 1}}));
  env.vol(m, 3, 0, 0, 0, 0, 90, 0, 0);
  EXPECT_TRUE(dlg_devscan_sort_volumes(env.ctx, false));
  EXPECT_EQ(env.shown(), (P{{0, -1}, {0, 3}, {0, 0}}));
  EXPECT_EQ(env.ctx->modselected, -1);
  EXPECT_EQ(env.ctx->focuspos, -1);
  // A focused row that moves keeps the focus.
  env.ctx->modselected = 0;
  env.ctx->volselected = 0;
  env.vol(m, 0, 0, 0, 0, 0, 95, 0, 0);
  EXPECT_TRUE(dlg_devscan_sort_volumes(env.ctx, false));
  EXPECT_EQ(env.shown(), (P{{0, -1}, {0, 0}, {0, 3}}));
  EXPECT_EQ(env.ctx->focuspos, 1);
  // 0 shows every volume, a negative key the default.
  for (int32_t key : {0, -5}) {
    showvolumesnum = key;
    dlg_devscan_sort_volumes(env.ctx, true);
    EXPECT_EQ(env.rows(0), (std::vector<int>{0, 3, 1, 2}));
  }
  // A collapsed group hides the focused row.
  m->expgrp = 0;
  dlg_devscan_sort_volumes(env.ctx, false);
  EXPECT_EQ(env.shown(), (P{{0, -1}}));
  EXPECT_EQ(env.ctx->modselected, -1);
}

TEST(DevscanSort, SortColumnChoice) {
  sortenv env;
  env.add(kScanModuleNtfs);
  devscan_setsortcolumn(env.ctx, kSortStart);
  EXPECT_EQ(env.ctx->descending, 0);
  devscan_setsortcolumn(env.ctx, kSortStart);  // again: flipped
  EXPECT_EQ(env.ctx->descending, 1);
  devscan_setsortcolumn(env.ctx, kSortNumber);  // anew: kept
  EXPECT_EQ(env.ctx->descending, 1);
  devscan_setsortcolumn(env.ctx, kSortFiles);  // 1 to 5: ascending
  EXPECT_EQ(env.ctx->descending, 0);
  devscan_setsortcolumn(env.ctx, kSortFiles);
  EXPECT_EQ(env.ctx->descending, 0);
}

}  // namespace
}  // namespace vorn::test

namespace vorn::test {
namespace {

// A module that names every volume.
class labelmodule : public stubmodule {
 public:
  using stubmodule::stubmodule;
  int getvolumelabelex(device*, const volpartinfo&, char16_t* buf, int cap) override {
    const char16_t text[] = u"NTFS 3";
    int n = 0;
    for (; n + 1 < cap && text[n]; n++) buf[n] = text[n];
    buf[n] = 0;
    return n;
  }
};

TEST(DevscanSort, LabelLookup) {
  volpartinfo info{};
  char16_t buf[8] = u"junk";
  EXPECT_EQ(devscan_modulelabel(nullptr, info, buf, 8), 0);
  EXPECT_EQ(buf[0], 0);
  ctxptr ctx;
  device dev;
  dev.devscan.attach(ctx.ctx, [](devscan_info*) {});  // the test's context frees itself
  buf[0] = 'x';
  EXPECT_EQ(devscan_modulelabel(&dev, info, buf, 8), 0);  // no module answers
  EXPECT_EQ(buf[0], 0);
  devscan_newmodule<stubmodule>(ctx.ctx, kScanModuleRaw);
  devscan_newmodule<labelmodule>(ctx.ctx, kScanModuleNtfs);
  EXPECT_EQ(devscan_modulelabel(&dev, info, buf, 0), 0);
  EXPECT_EQ(devscan_modulelabel(&dev, info, buf, 8), 6);
  EXPECT_EQ(std::u16string(buf), u"NTFS 3");
  dev.devscan.release();
}

}  // namespace
}  // namespace vorn::test
