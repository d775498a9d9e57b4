// The FS-fragments array: categories with and without a volume start, filter and marks, marked-
// only rows, the row order of every sort column, marking criteria against the view filter, and
// rows naming groups, start records and blocks that do not exist.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fsblk_support.h"
#include "scantest_support.h"

namespace vorn::test {
namespace {

constexpr int64_t kMiB = 1 << 20;

// Groups: G0 {b0,b1,b2} best supporter of V0 and of V1; G1 {b3} correct supporter of V0; G2
// {b4} best supporter of V1 (so related to V0); G3 {b5} supports another volume (extraneous);
// G4 {b6} no start (unknown); G5 {b8} another cluster size. b7 has no group; one short run.
struct scene {
  fsstats f;
  int32_t v0 = 0, v1 = 0;
  scene() {
    f.block(kMiB, 16, 0);
    f.block(kMiB + 16 * 1024, 8, 16);
    f.block(kMiB + 24 * 1024, 32, 24);
    f.block(2 * kMiB, 4, 100);
    f.block(5 * kMiB, 4, 0);
    f.block(7 * kMiB, 4, 0);
    f.block(8 * kMiB, 4, 0);
    f.block(9 * kMiB, 4, 0);
    f.block(10 * kMiB, 4, 0, 1024, 8192);
    f.shortrun(11 * kMiB, 2);
    const int32_t g0 = f.group({0, 1, 2}), g1 = f.group({3}), g2 = f.group({4});
    const int32_t g3 = f.group({5});
    f.group({6});
    f.group({8});
    v0 = f.vstart(kMiB);
    v1 = f.vstart(5 * kMiB);
    f.supports(v0, g0, f.groupstart(g0, kMiB, 30), true);
    f.supports(v1, g0, f.groupstart(g0, 5 * kMiB, 20), true);
    f.supports(v0, g1, f.groupstart(g1, kMiB, 5), false);
    f.supports(v1, g2, f.groupstart(g2, 5 * kMiB, 9), true);
    f.groupstart(g3, 7 * kMiB, 9, kBsReliable);
  }
};

// The blocks of the rows, in order.
std::vector<int64_t> blocks(const fsblkarr& a) {
  std::vector<int64_t> v;
  for (int32_t r = 0; r < a.rowcount(); r++) v.push_back(clustyps_fsblkgetindx(a, r));
  return v;
}

TEST(FsBlkArr, CategoriesOfAVolumeStart) {
  scene sc;
  fsblkarr a;
  uint32_t present = 0;
  clustyps_getfsblks(a, request(sc.f.s, sc.v0), 0, &present, true, 0);
  EXPECT_EQ(a.filter.marked, kFcDefaultStart);
  EXPECT_EQ(a.filter.shown, kFcDefaultStart);
  EXPECT_EQ(a.filter.clusterfilter, 4096u);
  EXPECT_EQ(a.filter.unitfilter, 1024u);
  // Best, correct, related, then the unknown group and the lone block; extraneous, disabled and
  // the short run are met but not shown.
  EXPECT_EQ(blocks(a), (std::vector<int64_t>{0, 1, 2, 3, 4, 6, 7}));
  EXPECT_EQ(present, kFcBest | kFcCorrect | kFcRelated | kFcUnknown | kFcExtraneous |
                         kFcDisabled | kFcSmall);
  EXPECT_EQ(sc.f.s.markedcount, 7);
  int32_t start = -1;
  bool hasstart = false, marked = false;
  EXPECT_EQ(clustyps_fsblkindx(a, 0, &start, &hasstart, &marked), 0);
  EXPECT_TRUE(hasstart && marked);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(fsblk_rowgroup(a, 2), 0);
  EXPECT_EQ(fsblk_rowgroup(a, 6), -1);
}

TEST(FsBlkArr, CategoriesOfTheWholeDevice) {
  scene sc;
  fsblkarr a;
  uint32_t present = 0;
  clustyps_getfsblks(a, request(sc.f.s, -1), 0, &present, true, 0);
  EXPECT_EQ(a.filter.marked, kFcExtraneous | kFcUnknown);
  EXPECT_EQ(a.filter.shown, kFcExtraneous | kFcUnknown);
  EXPECT_EQ(present & (kFcBest | kFcCorrect | kFcRelated), 0u);
  EXPECT_EQ(blocks(a), (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6, 8, 7}));
  EXPECT_EQ(sc.f.s.markedcount, 9);
  // A cluster size given without a start: only "Unknown" is marked; the other cluster size's
  // group goes.
  clustyps_getfsblks(a, request(sc.f.s, -1), 4096, &present, true, 0);
  EXPECT_EQ(a.filter.marked, kFcUnknown);
  EXPECT_EQ(blocks(a), (std::vector<int64_t>{0, 1, 2, 3, 4, 6, 7, 5}));
  bool marked = true;
  clustyps_fsblkindx(a, 7, nullptr, nullptr, &marked);
  EXPECT_FALSE(marked);  // the extraneous group is shown unmarked, after the marked rows
}

TEST(FsBlkArr, FilterAndMarks) {
  scene sc;
  fsblkarr a;
  clustyps_getfsblks(a, request(sc.f.s, sc.v0), 0, nullptr, true, 0);
  // Maximum length 0 takes any length; a minimum of 10 drops the group's second block only.
  a.filter.enabled = 1;
  clustyps_getfsblkarr(a, 0, false, false, nullptr);
  EXPECT_EQ(a.rowcount(), 7);
  a.filter.minlen = 10;
  clustyps_getfsblkarr(a, 0, false, false, nullptr);
  EXPECT_EQ(blocks(a), (std::vector<int64_t>{0, 2}));
  EXPECT_EQ(a.rows[1].pos, 2);
  EXPECT_FALSE(sc.f.s.blkGindx[1] & kBlkMarked);
  EXPECT_TRUE(sc.f.s.blkGindx[2] & kBlkMarked);
  EXPECT_EQ(sc.f.s.markedcount, 2);  // the groups that failed lost their marks
  EXPECT_EQ(clustyps_fsblkgetindx(a, 2), -1);
}

TEST(FsBlkArr, MarkedOnlyKeepsCategories) {
  scene sc;
  fsblkarr a;
  clustyps_getfsblks(a, request(sc.f.s, sc.v0), 0, nullptr, true, 0);
  EXPECT_EQ(clustyp_fsblkarr_toggle(a, 3, 2), -1);  // the correct supporter's block
  EXPECT_EQ(clustyp_fsblkarr_toggle(a, 3, 1), 0);
  uint32_t present = 0;
  clustyps_getfsblkarr(a, 0, true, false, &present);
  EXPECT_EQ(blocks(a), (std::vector<int64_t>{0, 1, 2, 4, 6, 7}));
  EXPECT_TRUE(present & kFcCorrect);
  // Unmarked rows without marked-only mode go after the marked ones.
  clustyps_getfsblkarr(a, 0, false, false, nullptr);
  EXPECT_EQ(blocks(a).back(), 3);
  // Clearing a category's marks.
  clustyps_getfsblkarr(a, kFcBest, false, false, nullptr);
  EXPECT_EQ(sc.f.s.markedcount, 3);
}

TEST(FsBlkArr, ShortRunsFollowTheDefaultMark) {
  scene sc;
  fsblkrequest rq = request(sc.f.s, -1);
  rq.catmask = kFcSmall;
  fsblkarr a;
  clustyps_getfsblks(a, rq, 0, nullptr, true, 0);
  ASSERT_EQ(a.rowcount(), 1);
  EXPECT_TRUE(fsblk_isshortrow(a, 0));
  EXPECT_EQ(sc.f.s.shortrows, 1);
  bool marked = false;
  clustyps_fsblkindx(a, 0, nullptr, nullptr, &marked);
  EXPECT_TRUE(marked);
  EXPECT_EQ(clustyp_fsblkarr_toggle(a, 0, 2), 0);
  EXPECT_EQ(fsblk_markall(a, false, nullptr), 0);
  clustyps_getfsblkarr(a, kFcSmall, false, false, nullptr);
  clustyps_fsblkindx(a, 0, nullptr, nullptr, &marked);
  EXPECT_FALSE(marked);
}

// Single blocks (all "Unknown") with zero and unknown values; the order per column and direction.
TEST(FsBlkArr, SortColumnsKeepZeroAndUnknownLast) {
  fsstats f;
  f.block(3000, 1, 5, 2048, 0);
  f.block(1000, 3, -1, 0, 4096);
  f.block(2000, 2, 3, 1024, 512);
  const struct {
    int32_t col;
    std::vector<int64_t> asc, desc;
  } cases[] = {
      {-1, {0, 1, 2}, {0, 1, 2}}, {0, {0, 1, 2}, {2, 1, 0}}, {1, {1, 2, 0}, {0, 2, 1}},
      {2, {2, 0, 1}, {0, 2, 1}},  {3, {2, 1, 0}, {1, 2, 0}}, {4, {2, 0, 1}, {0, 2, 1}},
      {5, {1, 2, 0}, {0, 2, 1}},
  };
  for (const auto& c : cases) {
    for (int d = 0; d < 2; d++) {
      fsblkarr a;
      clustyps_getfsblks(a, request(f.s, -1), 0, nullptr, true, 0);
      a.filter.sortcol = c.col;
      a.filter.descending = uint8_t(d);
      clustyps_getfsblkarr(a, 0, false, false, nullptr);
      EXPECT_EQ(blocks(a), d ? c.desc : c.asc) << "column " << c.col << " desc " << d;
    }
  }
}

TEST(FsBlkArr, GroupColumnsAndStarts) {
  scene sc;
  // Group values of columns 6 to 8; equal values keep groups before single blocks.
  sc.f.s.gblks[1].expected = 50;
  sc.f.s.gblks[2].expected = 70;
  fsblkarr a;
  clustyps_getfsblks(a, request(sc.f.s, sc.v0), 0, nullptr, true, 0);
  a.filter.sortcol = 6;
  clustyps_getfsblkarr(a, 0, false, false, nullptr);
  EXPECT_EQ(blocks(a), (std::vector<int64_t>{4, 3, 0, 1, 2, 6, 7}));
  a.filter.descending = 1;
  clustyps_getfsblkarr(a, 0, false, false, nullptr);
  EXPECT_EQ(blocks(a), (std::vector<int64_t>{3, 4, 0, 1, 2, 6, 7}));
  // Column 10: the supporting start's count, larger first.
  a.filter.sortcol = 10;
  a.filter.descending = 0;
  clustyps_getfsblkarr(a, 0, false, false, nullptr);
  EXPECT_EQ(blocks(a), (std::vector<int64_t>{0, 1, 2, 4, 3, 6, 7}));
  // Column 9: groups with a start by position, the one without after them.
  a.filter.sortcol = 9;
  clustyps_getfsblkarr(a, 0, false, false, nullptr);
  EXPECT_EQ(blocks(a), (std::vector<int64_t>{0, 1, 2, 3, 4, 6, 7}));
}

TEST(FsBlkArr, CriteriaUpperLimitsAreStrict) {
  fsstats f;
  f.block(0, 10, 100);
  f.block(kMiB, 11, 99);
  f.block(2 * kMiB, 9, 99);
  fsblkarr a;
  clustyps_getfsblks(a, request(f.s, -1), 0, nullptr, true, 0);
  fsblk_markall(a, false, nullptr);
  EXPECT_EQ(f.s.markedcount, 0);
  fsblkfilter c;
  c.maxlen = 10;
  EXPECT_EQ(fsblk_markall(a, true, &c), 2);  // lengths 10 and 9
  fsblk_markall(a, false, nullptr);
  c = fsblkfilter();
  c.highnum = 100;
  EXPECT_EQ(fsblk_markall(a, true, &c), 2);  // first numbers below 100
  // The view filter with the same limits keeps the fragment starting at 100.
  const fsview_row& r0 = f.s.views[0];
  fsblkfilter v;
  v.highnum = 100;
  EXPECT_TRUE(blkindx_filterpassed(v, r0));
  EXPECT_FALSE(fsblk_criteriamatch(v, r0));
  v = fsblkfilter();
  v.maxpos = 512;
  fsview_row at = r0;
  at.position = 512;
  EXPECT_TRUE(blkindx_filterpassed(v, at));
  EXPECT_FALSE(fsblk_criteriamatch(v, at));
  // End = position + length x unit in 128 bits; the first number plus length likewise.
  fsview_row huge;
  huge.position = INT64_MAX - 10;
  huge.length = INT32_MAX;
  huge.unit = UINT32_MAX;
  huge.firstnum = INT32_MAX;
  v = fsblkfilter();
  v.minpos = uint64_t(INT64_MAX) + 1000;
  v.lownum = INT32_MAX;
  EXPECT_TRUE(blkindx_filterpassed(v, huge));
}

TEST(FsBlkArr, HostileIndexes) {
  scene sc;
  clustyps& s = sc.f.s;
  // A per-start entry naming a group that does not exist and one naming a start record beyond
  // the group's; a block whose group is out of range; a group listing a block beyond the records.
  s.links[size_t(sc.v0)].groups.push_back(1000);
  s.links[size_t(sc.v0)].links.push_back((1u << 30) | (1u << 29));
  s.links[size_t(sc.v0)].groups.push_back(1);
  s.links[size_t(sc.v0)].links.push_back((1u << 30) | 0x0fffffffu);
  s.links[size_t(sc.v0)].linkcount = 1000;  // more than the arrays hold
  s.blkGindx[7] = kBlkMarked | 0x3ffffff0u;
  s.gblks[4].blocks.push_back(5000);
  fsblkarr a;
  uint32_t present = 0;
  clustyps_getfsblks(a, request(s, sc.v0), 0, &present, true, 0);
  for (int32_t r = 0; r < a.rowcount(); r++) {
    const int64_t b = clustyps_fsblkgetindx(a, r);
    EXPECT_GE(b, 0);
    EXPECT_LT(b, int64_t(s.views.size()));
  }
  // A volume start beyond the list shows all fragments.
  clustyps_getfsblks(a, request(s, 99), 0, nullptr, true, 0);
  EXPECT_EQ(a.volstart, -1);
  EXPECT_EQ(a.perstart, nullptr);
  // Rows of an array whose rows were set by hand naming nothing.
  a.rows = {{5000, -1}, {-5000, 0}, {0, 70}, {50, 0}};
  for (int32_t r = 0; r < a.rowcount(); r++) EXPECT_EQ(clustyps_fsblkgetindx(a, r), -1);
  EXPECT_EQ(clustyp_fsblkarr_toggle(a, 0, 2), 0);
  char16_t buf[64];
  EXPECT_EQ(clustypview_gettext(a, 1, 1, buf, 63), 0);
}

TEST(FsBlkArr, CellTextsThroughTheModule) {
  ctxptr ctx;
  auto* m = devscan_newmodule<stubmodule>(ctx, 1);
  scene sc;
  fsblkarr a;
  clustyps_getfsblks(a, request(sc.f.s, sc.v0, m), 0, nullptr, true, 0);
  auto cell = [&](int32_t row, int32_t col) {
    char16_t buf[128];
    clustypview_gettext(a, row, col, buf, 127);
    return std::u16string(buf);
  };
  EXPECT_EQ(cell(0, 1), u"2\u00A0048");  // 1 MiB in 512-byte sectors
  EXPECT_EQ(cell(1, 1), u"2\u00A0080");
  EXPECT_EQ(cell(0, 4), u"0");
  EXPECT_EQ(cell(0, 9), u"2\u00A0048");  // the supporting start's position
  EXPECT_EQ(cell(0, 10), u"(30)");
  EXPECT_EQ(cell(0, 11), u"2: 10\u00A0240 (20)");  // the group's other start, candidate 2
  EXPECT_EQ(cell(1, 9), u"");          // a further block shows no start
}

}  // namespace
}  // namespace vorn::test
