// The NTFS module's commands in the device scan's FS-fragments view: the menu's file items, the
// unmark commands over the marked rows and the way back to the MFT fragments.
#include <gtest/gtest.h>

#include "ntfssearch/ntfsscan_task.h"
#include "scan/devscan.h"
#include "scan/devscanfrag.h"
#include "scan/fsblkarr.h"

namespace vorn {
namespace {

constexpr int32_t cmMenu = 1124, cmSave = 1125, cmLoad = 1126, cmDup = 1135, cmInter = 1136,
                  cmBase = 1137;

intptr_t ptr(fsblkarr& a) { return reinterpret_cast<intptr_t>(&a); }

// A module holding fragments of (first record, length), 1 KiB records in 4 KiB clusters, and
// the view's array over all of them with every row marked.
struct fragview {
  devscan_info* ctx = devscan_allocinfo(nullptr);
  tntfsscan_module* m = devscan_newmodule<tntfsscan_module>(ctx);
  fsblkarr arr;
  explicit fragview(std::initializer_list<std::pair<int32_t, int32_t>> frags) {
    int64_t pos = 1 << 20;
    for (const auto& [first, len] : frags) {
      mftsecfrag f;
      f.ofs = pos;
      f.file = first;
      f.len = len;
      f.FILE = 1024;
      f.CLUS = 4096;
      m->info->mftruns.runs.push_back(f);
      pos += 1 << 20;
    }
    fsblkrequest rq;
    const int64_t values[4] = {0, 0, -1, 0};
    m->onclustypdlg(-1, values, rq);
    clustyps_getfsblks(arr, rq, 0, nullptr, true, 0);
    fsblk_markall(arr, true, nullptr);
  }
  ~fragview() { devscan_freeinfo(ctx); }
  std::vector<int> marks() const {
    std::vector<int> out;
    for (size_t i = 0; i < m->info->mftruns.runs.size(); i++)
      out.push_back((m->statistics->blkGindx[i] & kBlkMarked) ? 1 : 0);
    return out;
  }
};

TEST(NtfsFsFragments, UnmarkDuplicatesAndIntersectionsOfTheMarkedRows) {
  // Rows in file-number order: [0,16), [0,16) again, [8,24), [100,110).
  const struct {
    int32_t command;
    std::vector<int> marks;
  } cases[] = {
      {cmDup, {1, 0, 1, 1}},    // only the second copy of [0,16) repeats every number
      {cmInter, {1, 0, 0, 1}},  // [8,24) shares numbers with [0,16) as well
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    fragview v({{0, 16}, {0, 16}, {8, 24}, {100, 10}});
    ASSERT_NE(v.m, nullptr);
    ASSERT_EQ(v.arr.rowcount(), 4);
    EXPECT_EQ(v.m->clustypdlg_oncommand(c.command, 0, ptr(v.arr)), kFsCmdChanged);
    EXPECT_EQ(v.marks(), c.marks);
    EXPECT_EQ(v.m->statistics->markedcount, std::count(c.marks.begin(), c.marks.end(), 1));
    for (size_t i = 0; i < c.marks.size(); i++)
      EXPECT_EQ(v.m->info->mftruns.runs[i].selected, c.marks[i]) << "the list follows the view";
  }
}

TEST(NtfsFsFragments, OnlyMarkedRowsAreWeighedAndNothingMarkedChangesNothing) {
  fragview v({{0, 16}, {0, 16}, {50, 4}});
  ASSERT_NE(v.m, nullptr);
  // The first copy unmarked: the second is the only marked holder of its numbers.
  clustyp_fsblkarr_toggle(v.arr, 0, 1);
  EXPECT_EQ(v.m->clustypdlg_oncommand(cmInter, 0, ptr(v.arr)), kFsCmdChanged);
  EXPECT_EQ(v.marks(), (std::vector<int>{0, 1, 1}));
  fsblk_markall(v.arr, false, nullptr);
  EXPECT_EQ(v.m->clustypdlg_oncommand(cmDup, 0, ptr(v.arr)), 0);
  EXPECT_EQ(v.marks(), (std::vector<int>{0, 0, 0}));
}

TEST(NtfsFsFragments, MenuLoadAndForeignCommands) {
  fragview v({{0, 16}});
  ASSERT_NE(v.m, nullptr);
  EXPECT_EQ(v.m->clustypdlg_oncommand(cmMenu, ptr(v.arr), 0), kFsCmdEnableSave | kFsCmdEnableLoad);
  EXPECT_EQ(v.m->clustypdlg_oncommand(cmLoad, 0, ptr(v.arr)), kFsCmdClose);
  EXPECT_EQ(v.m->clustypdlg_oncommand(1123, 0, ptr(v.arr)), 0);
  EXPECT_EQ(v.m->clustypdlg_oncommand(1147, 0, ptr(v.arr)), 0);
  // Without an opened volume "Unmark base MFT" does nothing.
  EXPECT_EQ(v.m->clustypdlg_oncommand(cmBase, 0, ptr(v.arr)), 0);
  EXPECT_EQ(v.marks(), (std::vector<int>{1}));
  // An array of other statistics is not the module's view.
  fsblkarr other = v.arr;
  clustyps stranger;
  other.stats = &stranger;
  EXPECT_EQ(v.m->clustypdlg_oncommand(cmDup, 0, ptr(other)), 0);
  EXPECT_EQ(v.m->clustypdlg_oncommand(cmSave, 0, 0), 0);
}

}  // namespace
}  // namespace vorn
