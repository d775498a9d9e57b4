// The NTFS module's calculation task in small: the item order, the start a fragment beginning
// with record 0 implies, the support of a sample at the directory positions, and tasks with
// nothing to do.
#include <gtest/gtest.h>

#include "ntfssearch/ntfsscan_task.h"
#include "scan/devscan.h"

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

}  // namespace
}  // namespace vorn
