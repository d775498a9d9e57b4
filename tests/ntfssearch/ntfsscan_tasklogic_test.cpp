// The NTFS module's calculation task in small: the item order, the start a fragment beginning
// with record 0 implies, the support of a sample at the directory positions, and tasks with
// nothing to do.
#include <gtest/gtest.h>

#include <set>

#include "ntfssearch/ntfsscan_task.h"
#include "scan/devscan.h"
#include "scan/devscanfrag.h"

namespace vorn {
namespace {

TEST(NtfsScanTask, GroupBlocksStandBeforeFragmentsAndNewItemsBeforeTheirEquals) {
  ntfsscan_task t;
  ntfsscan_taskinsmr(t, 7, 100);
  ntfsscan_taskinsmr(t, -1, 1);  // group block 0 of weight 1
  ntfsscan_taskinsmr(t, 8, 100);
  ntfsscan_taskinsmr(t, 9, 5);
  ntfsscan_taskinsmr(t, -2, 3);
  std::vector<int32_t> order;
  for (const ntfsscan_taskitem& i : t.items) order.push_back(i.item);
  EXPECT_EQ(order, (std::vector<int32_t>{-2, -1, 8, 7, 9}));
}

TEST(NtfsScanTask, StartOfAFragmentThatBeginsWithRecordZero) {
  // Records of 1 KiB, clusters of 4 KiB; the fragment at 1 MiB + 64 KiB, $MFT at cluster 16,
  // $MFTMirr at cluster 2.
  struct {
    int32_t len;
    bool found;
    int64_t start;
  } cases[] = {
      {3, true, (1 << 20) + 65536 - 2 * 4096},     // small: through the $MFTMirr cluster
      {200, true, (1 << 20) + 65536 - 16 * 4096},  // large: through the $MFT cluster
      {30, false, 0},                              // 30 records over several clusters: none
  };
  for (const auto& c : cases) {
    mftsecfrag f;
    f.ofs = (1 << 20) + 65536;
    f.file = 0;
    f.len = c.len;
    f.FILE = 1024;
    f.CLUS = 4096;
    f.mftlcn = 16;
    f.mirrlcn = 2;
    int64_t start = -1;
    EXPECT_EQ(ntfsscan_startbymft(f, start), c.found) << c.len;
    if (c.found) {
      EXPECT_EQ(start, c.start) << c.len;
    }
  }
  mftsecfrag later;
  later.file = 5;
  later.len = 300;
  later.FILE = 1024;
  later.CLUS = 4096;
  later.mftlcn = 16;
  int64_t start;
  EXPECT_FALSE(ntfsscan_startbymft(later, start)) << "not from record 0";
}

TEST(NtfsScanTask, SamplesSupportStartsAtTheDirectoryPositions) {
  mftsecfrag f;
  f.mftlcn = 4;
  f.mirrlcn = (int64_t(1) << 32) + 3;  // a cluster above 32 bits keeps its high part
  f.recs = {5, 0x80000000u | 40};
  f.indxclus = {{1, 100}, {3, 200}};
  std::vector<clustyp_entry> els;
  std::vector<uint16_t> seqs;
  ntfsscan_fragsamples(f, els, &seqs);
  ASSERT_EQ(els.size(), 4u);
  EXPECT_EQ(els[0].kind, kNtfsSampleMft);
  EXPECT_EQ(els[1].kind, kNtfsSampleMirr);
  EXPECT_EQ(els[1].spare, 1);
  EXPECT_TRUE(els[3].deleted());
  EXPECT_EQ(seqs[3], 3);
  EXPECT_EQ(ntfsscan_fsclustyp_perblknum_func(f, true), 4);
  EXPECT_EQ(ntfsscan_fsclustyp_perblknum_func(f, false), 2);

  // Record 0 of two fragments at 1 MiB and 5 MiB: the $MFT sample (cluster 4 of 4 KiB) supports
  // the starts 16 KiB before each.
  ntfs_scan_info s;
  ntfsscan_task t;
  t.dirs = {{1 << 20, 0, 1}, {5 << 20, 0, 1}, {9 << 20, -1, 0}};
  ofsmatch m;
  int64_t wlow = 0, whigh = -1;
  ASSERT_TRUE(ntfsscan_dirsAtblockNew(s, t, els[0], 0, 4096, 0, 16 << 20, wlow, whigh, m));
  EXPECT_EQ(m.count, 3);
  EXPECT_EQ(m.lowest, (1 << 20) - 16384);
  EXPECT_EQ(m.highest, (9 << 20) - 16384);
  // One position left in the range: a bare INDX position is not record 0.
  wlow = 0, whigh = -1;
  EXPECT_FALSE(ntfsscan_dirsAtblockNew(s, t, els[0], 0, 4096, 6 << 20, 16 << 20, wlow, whigh, m));
  wlow = 0, whigh = -1;
  ASSERT_TRUE(ntfsscan_dirsAtblockNew(s, t, els[0], 0, 4096, 0, 2 << 20, wlow, whigh, m));
  EXPECT_EQ(m.count, 1);
  EXPECT_EQ(wlow, (1 << 20) - 16384);
  // Directory samples outside single-volume mode look for INDX records of their directory.
  s.indxrecs = {{(1 << 20) + 100 * 4096, 5, 1}, {(1 << 20) + 100 * 4096, 6, 1}};
  wlow = 0, whigh = -1;
  ASSERT_TRUE(ntfsscan_dirsAtblockNew(s, t, els[2], seqs[2], 4096, 0, 2 << 20, wlow, whigh, m));
  EXPECT_EQ(m.lowest, 1 << 20);
  EXPECT_FALSE(ntfsscan_dirsAtblockNew(s, t, els[2], 2, 4096, 0, 2 << 20, wlow, whigh, m))
      << "another sequence number";
}

TEST(NtfsScanTask, TasksWithNothingToDoDoNotStart) {
  devscan_info* ctx = devscan_allocinfo(nullptr);
  ctx->rangeend = 2048;
  ctx->devsize = 2048 * 512;
  auto* m = devscan_newmodule<tntfsscan_module>(ctx);
  ASSERT_NE(m, nullptr);
  ctx->readsectors = 100;
  EXPECT_FALSE(m->ntfsscan_preparetask(kCalcModeNormal, false, kCalcStructures, -1));
  EXPECT_EQ(m->lastfinal, 100) << "the calculation is reported done";
  EXPECT_FALSE(m->taskrunning);
  // One fragment with both samples: a task runs; an incremental one after it finds nothing new.
  mftsecfrag f;
  f.ofs = 65536;
  f.file = 0;
  f.len = 16;
  f.FILE = 1024;
  f.CLUS = 4096;
  f.mftlcn = 16;
  f.mirrlcn = 2;
  m->info->mftruns.runs.push_back(f);
  EXPECT_TRUE(m->ntfsscan_preparetask(kCalcModeNormal, false, kCalcStructures, -1));
  while (m->ntfsscan_taskiterate()) {
  }
  EXPECT_FALSE(m->taskrunning);
  EXPECT_FALSE(m->ntfsscan_preparetask(kCalcModeQuick, true, 0, -1));
  devscan_freeinfo(ctx);
}

TEST(NtfsScanTask, AnOlderSearchStateSeedsBlocksWithTheFragmentsOwnStartVotes) {
  // One fragment from record 0 whose own table votes 8 MiB five times, 12 MiB three times and
  // 20 MiB once (none of them where its samples put the volume); only the votes counted more
  // than once seed the block, and only for a search state older than 3.3.
  struct {
    uint32_t version;
    bool seeded;
  } cases[] = {{3 * 65536 + 2, true}, {3 * 65536 + 4, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    devscan_info* ctx = devscan_allocinfo(nullptr);
    ctx->rangeend = 1 << 16;
    ctx->devsize = int64_t(1) << 25;
    auto* m = devscan_newmodule<tntfsscan_module>(ctx);
    ASSERT_NE(m, nullptr);
    mftsecfrag f;
    f.ofs = 65536;
    f.file = 0;
    f.len = 16;
    f.FILE = 1024;
    f.CLUS = 4096;
    f.mftlcn = 16;
    f.mirrlcn = 2;
    f.starts = allocaltvaluesarr(8);
    AddValue(&*f.starts, 0, 5, 8 << 20, 16, false);
    AddValue(&*f.starts, 1, 3, 12 << 20, 2, false);
    AddValue(&*f.starts, 1, 1, 20 << 20, 3, false);
    m->info->mftruns.runs.push_back(f);
    m->info->version = c.version;
    ASSERT_TRUE(m->ntfsscan_preparetask(kCalcModeNormal, false, kCalcStructures, -1));
    EXPECT_EQ(m->taskfirst, c.seeded);
    while (m->ntfsscan_taskiterate()) {
    }
    std::set<int64_t> starts;
    for (int32_t i = 0; i < m->statistics->vstartcount; i++)
      starts.insert(m->statistics->vstarts[size_t(i)].position);
    EXPECT_EQ(starts.count(8 << 20) + starts.count(12 << 20), c.seeded ? 2u : 0u);
    EXPECT_EQ(starts.count(20 << 20), 0u) << "a single vote does not seed";
    devscan_freeinfo(ctx);
  }
}

TEST(NtfsScanTask, FsFragmentsSortColumnsAndCorrespondenceFlags) {
  const int32_t table[][2] = {{-1, 20}, {0, -1}, {1, 2},  {2, 21}, {3, 22}, {4, 0},   {5, 1},
                              {6, 23},  {7, 24}, {8, 25}, {9, 7},  {10, 8}, {11, -1}, {-5, -1}};
  for (const auto& t : table) EXPECT_EQ(mftruns_fssortcol(t[0]), t[1]) << t[0];
  EXPECT_EQ(mftruns_fromfsblockcorrflags(0xFFFFFFFFu), 0x23Fu);
  EXPECT_EQ(mftruns_tofsblockcorrflags(0x1C0u | 0x4u), 0x4u);
}

TEST(NtfsScanTask, FragmentsAsFsFragments) {
  devscan_info* ctx = devscan_allocinfo(nullptr);
  auto* m = devscan_newmodule<tntfsscan_module>(ctx);
  ASSERT_NE(m, nullptr);
  for (int i = 0; i < 3; i++) {
    mftsecfrag f;
    f.ofs = 65536 * (i + 1);
    f.file = i == 2 ? -1 : i * 16;
    f.len = 16;
    f.FILE = 1024;
    f.CLUS = 4096;
    f.badcount = i == 1 ? 3 : 0;
    f.maxclus = 100 + i;
    f.indxclus = {{1, 7}};
    f.selected = i == 1;
    m->info->mftruns.runs.push_back(f);
  }
  m->info->mftruns.rest.push_back({1 << 20, 3, 1024});
  fsblkrequest rq;
  const int64_t all[4] = {0, 0, -1, 1};
  m->onclustypdlg(-1, all, rq);
  EXPECT_EQ(rq.statistics, m->statistics.get());
  EXPECT_EQ(rq.sortcol, 4);
  EXPECT_FALSE(rq.morerows);
  ASSERT_EQ(m->statistics->views.size(), 4u);
  EXPECT_EQ(m->statistics->views[3].position, 1 << 20);
  const int64_t noshort[4] = {0, 0, -1, 0};
  m->onclustypdlg(-1, noshort, rq);
  EXPECT_TRUE(rq.morerows) << "short runs left out";
  fsview v;
  v.rows = m->statistics->views.data();
  v.rowcount = 4;
  EXPECT_EQ(m->clustyp_getvalue(v, 1, 6), 32) << "first + count without an MFT size";
  EXPECT_EQ(m->clustyp_getvalue(v, 2, 6), 0) << "first number unknown";
  EXPECT_EQ(m->clustyp_getvalue(v, 0, 7), 100);
  EXPECT_EQ(m->clustyp_getvalue(v, 0, 8), 1);
  EXPECT_EQ(m->clustyp_getvalue(v, 0, 12), 16384);
  EXPECT_EQ(m->clustyp_getvalue(v, 3, 0), -1) << "the first short run";
  EXPECT_EQ(m->clustyp_getvalue(v, 3, 12), 3072);
  char16_t buf[32];
  m->clustypview_gettext(v, 1, -1, -1, -1, 5, buf, 32);
  EXPECT_EQ(std::u16string(buf), u"16 (-3)");
  m->clustypview_gettext(v, 0, -1, -1, -1, 5, buf, 32);
  EXPECT_EQ(std::u16string(buf), u"16");
  // The selection through bit 30 both ways.
  mftruns_tofsblockselection(m->info->mftruns, *m->statistics);
  EXPECT_EQ(m->statistics->markedcount, 1);
  EXPECT_TRUE(m->statistics->blkGindx[1] & kBlkMarked);
  m->statistics->blkGindx[1] &= ~kBlkMarked;
  m->statistics->blkGindx[2] |= kBlkMarked;
  ntfs_fsviewsettings s;
  s.sortcol = 5;
  s.checkmask = 0xFFFF;
  EXPECT_TRUE(mftruns_applyfsblockselection(m->info->mftruns, *m->statistics, &s));
  EXPECT_FALSE(m->info->mftruns.runs[1].selected);
  EXPECT_TRUE(m->info->mftruns.runs[2].selected);
  EXPECT_EQ(m->info->mftruns.view.sortcol, 1);
  EXPECT_EQ(m->info->mftruns.view.checkmask, 0x23Fu);
  EXPECT_FALSE(mftruns_applyfsblockselection(m->info->mftruns, *m->statistics, nullptr));
  devscan_freeinfo(ctx);
}

TEST(NtfsScanTask, AStartBeforeTheDeviceHasANonNegativeClusterOffset) {
  devscan_info* ctx = devscan_allocinfo(nullptr);
  auto* m = devscan_newmodule<tntfsscan_module>(ctx);
  ASSERT_NE(m, nullptr);
  clustyps& st = *m->statistics;
  st.vstarts.resize(1);
  st.vstarts[0].clustersize = 4096;
  st.vstarts[0].modparam = 1024;
  st.vstarts[0].position = -6144;
  st.vstartcount = 1;
  volparams p;
  EXPECT_EQ(m->getvparams(0, p), -2) << "rounded down to whole clusters";
  EXPECT_EQ(p.coffs, 2048);
  EXPECT_EQ(m->getvparams(1, p), -1);
  devscan_freeinfo(ctx);
}

}  // namespace
}  // namespace vorn
