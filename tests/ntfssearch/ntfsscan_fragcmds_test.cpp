// The NTFS module's commands in the device scan's FS-fragments view: the menu's file items, the
// unmark commands over the marked rows and the way back to the MFT fragments.
#include <gtest/gtest.h>

#include "ntfssearch/ntfsscan_task.h"
#include "ntfssearch/ntfsvmft.h"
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
    // The window offers the view and opens the request the module answers with.
    EXPECT_NE(m->fsviewmodes, 0u);
    EXPECT_TRUE(m->onclustypdlg(-1, values, rq));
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

// The dump and file commands hand the marked fragments to the installed dialogs: the dumps by
// position (plain and placeholder) in disk order, by numbers in record order after the marked
// rows' intersections are unmarked; "Save..." and the $DATA attribute want a volume start.
struct dumpcall {
  std::vector<int32_t> sorted;
  bool fill = false, bynumbers = false;
};
std::vector<dumpcall> dumps;
int saves = 0, attrs = 0;

TEST(NtfsFsFragments, DumpAndFileCommandsReachTheDialogs) {
  ntfs_vmftdialogs& d = ntfs_vmft_dialogs();
  const ntfs_vmftdialogs before = d;
  d.createraid = [](TUIObjectCtrl*, device*, const mftsecruns&, const mftsortruns& s, bool fill,
                    bool bynumbers) { dumps.push_back({s, fill, bynumbers}); };
  d.savemftruns = [](TUIObjectCtrl*, device*, const mftsecruns&, const volparams*, int64_t,
                     int64_t) {
    ++saves;
    return true;
  };
  d.createmftrunlist = [](TUIObjectCtrl*, const volparams&, int64_t, const mftsecruns&,
                          const mftsortruns&) { ++attrs; };
  dumps.clear();
  saves = attrs = 0;
  {
    // Placed on the disk in this order: [100,110), [0,16), [8,24) (fragment 1 MiB apart).
    fragview v({{100, 10}, {0, 16}, {8, 24}});
    ASSERT_NE(v.m, nullptr);
    EXPECT_EQ(v.m->clustypdlg_oncommand(1145, 0, ptr(v.arr)), 0);
    EXPECT_EQ(v.m->clustypdlg_oncommand(1144, 0, ptr(v.arr)), 0);
    EXPECT_EQ(v.m->clustypdlg_oncommand(1146, 0, ptr(v.arr)), kFsCmdChanged);
    ASSERT_EQ(dumps.size(), 3u);
    EXPECT_EQ(dumps[0].sorted, (std::vector<int32_t>{0, 1, 2}));
    EXPECT_FALSE(dumps[0].fill);
    EXPECT_FALSE(dumps[0].bynumbers);
    EXPECT_TRUE(dumps[1].fill);
    // By numbers: [8,24) shares numbers with [0,16) and is unmarked in the view too.
    EXPECT_EQ(dumps[2].sorted, (std::vector<int32_t>{1, 0}));
    EXPECT_TRUE(dumps[2].bynumbers);
    EXPECT_EQ(v.marks(), (std::vector<int>{1, 1, 0}));
    // No volume start in this view: nothing to save or to map.
    EXPECT_EQ(v.m->clustypdlg_oncommand(1125, 0, ptr(v.arr)), 0);
    EXPECT_EQ(v.m->clustypdlg_oncommand(1143, 0, ptr(v.arr)), 0);
    EXPECT_EQ(saves + attrs, 0);
  }
  d = ntfs_vmftdialogs{};
  {
    // Without the dialogs nothing happens.
    fragview v({{0, 16}});
    EXPECT_EQ(v.m->clustypdlg_oncommand(1146, 0, ptr(v.arr)), 0);
    EXPECT_EQ(dumps.size(), 3u);
  }
  d = before;
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// The scan window's "Volume MFT fragments..." (1038) and "All MFT fragments..." (1037): the
// module asks the installed menu hook for them, telling whether the focused row is its own and a
// candidate, and opens the installed dialog for the focused candidate or for all; the slot then
// reports the command not handled.
TEST(NtfsFsFragments, MftFragmentCommandsOfTheScanWindow) {
  fragview v({{0, 16}});
  std::vector<std::pair<bool, bool>> menus;
  std::vector<int32_t> opened;
  ntfsscan_setmftrunsview([&](tntfsscan_module*, int32_t c) { opened.push_back(c); },
                          [&](TMenuControl*, bool focused, bool candidate) {
                            menus.emplace_back(focused, candidate);
                          });
  auto* menu = reinterpret_cast<TMenuControl*>(&v);  // only passed through
  v.m->OnInitMenu(menu);
  v.ctx->modselected = 0;
  v.m->OnInitMenu(menu);
  EXPECT_EQ(menus, (std::vector<std::pair<bool, bool>>{{false, false}, {true, false}}));
  EXPECT_EQ(v.m->onCmd(1037, 0, false), 0);
  EXPECT_EQ(v.m->onCmd(1038, 0, false), 0);
  EXPECT_EQ(opened, (std::vector<int32_t>{-1, -1}));
  ntfsscan_setmftrunsview(nullptr, nullptr);
  v.m->OnInitMenu(menu);
  EXPECT_EQ(v.m->onCmd(1037, 0, false), 0);
  EXPECT_EQ(menus.size(), 2u);
  EXPECT_EQ(opened.size(), 2u);
}

}  // namespace
}  // namespace vorn
