// The device scan's NTFS module: its column text, the result groups of its candidates, and its
// block search over an mkntfs image fed block by block as the scan loop feeds it.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "heapinuse.h"
#include "ntfsmktree_support.h"
#include "ntfssearch/ntfsscan_mod.h"
#include "ntfssearch/nttools.h"
#include "ntfs/ntfsparams.h"
#include "scan/devscan.h"
#include "volumes/volpartinfo.h"

namespace vorn {
namespace {

// The word search passes over 128 bytes at a time: a word anywhere in such a stretch, at its
// edges, in the tail shorter than a stretch, straddling the end or before the start, is found
// as the plain walk over every fourth word finds it.
TEST(NtfsScanModule, WordSearchFindsWhatTheWalkFinds) {
  constexpr uint32_t kA = 0x454C4946, kB = 0x44414142;  // "FILE", "BAAD"
  auto walk = [](const uint8_t* b, uint32_t o, uint32_t end) {
    for (uint32_t p = o; p + 4 <= end; p += 4) {
      uint32_t w;
      std::memcpy(&w, b + p, 4);
      if (w == kA || w == kB) return p;
    }
    return UINT32_MAX;
  };
  std::vector<uint8_t> buf(1024 + 8);
  int32_t found = 0;
  for (uint32_t at : {0u, 4u, 124u, 126u, 128u, 252u, 508u, 640u, 1000u, 1017u, 1020u, 1022u}) {
    for (const uint32_t word : {kA, kB}) {
      std::fill(buf.begin(), buf.end(), uint8_t(0x46));
      std::memcpy(buf.data() + at, &word, 4);
      for (uint32_t o : {0u, 2u, 4u, 128u, 130u, 1000u})
        for (uint32_t end : {1024u, 1023u, 1021u, 900u, 132u, 4u}) {
          const uint32_t want = walk(buf.data(), o, end);
          EXPECT_EQ(ntfsscan_firstword(buf.data(), o, end, kA, kB), want)
              << at << " " << o << " " << end;
          if (want != UINT32_MAX) found++;
        }
    }
  }
  EXPECT_GT(found, 100);
}

TEST(NtfsScanModule, ColumnText) {
  struct {
    uint32_t clus, rec;
    int32_t start;
    bool expert;
    const char16_t* want;
  } cases[] = {{4096, 1024, 0, false, u"4K:1K"}, {0, 1024, 0, false, u"?:1K"},
               {512, 1024, 0, false, u"512:1K"}, {4096, 4096, 3, true, u"4K:4K:#2"},
               {4096, 1024, 0, true, u"4K:1K:#"}};
  for (const auto& c : cases) {
    char16_t buf[64];
    ntfsscan_coltext({c.clus, c.rec, c.start}, c.expert, buf, 64);
    EXPECT_EQ(std::u16string(buf), std::u16string(c.want));
  }
}

TEST(NtfsScanModule, WeakCandidatesGoToAdditionalOrRest) {
  volparams weak;  // check count 0
  EXPECT_EQ(ntfsscan_volgroup(weak, 4, false, -1, false), kGroupAdditional);
  EXPECT_EQ(ntfsscan_volgroup(weak, 5, false, -1, false), kGroupRest);
  volparams strong;
  strong.checkup32[0] = 40;
  strong.checkup32[1] = 9000;
  strong.checkup16[0] = strong.checkup16[1] = 900;
  strong.checkup16[3] = strong.checkup16[4] = 900;
  strong.checkup16[5] = 950;
  EXPECT_EQ(ntfsscan_volgroup(strong, 9, false, -1, false), kGroupMain);
  EXPECT_EQ(ntfsscan_volgroup(strong, 9, false, 20, true), kGroupAdditional) << "thin quality";
  EXPECT_EQ(ntfsscan_volgroup(strong, 9, true, -1, false), kGroupAdditional + 1)
      << "a calculation from scratch makes a candidate without start index weak";
}

// The scan window opens a row the module answers true for, and asks to go on scanning first
// when it says the row's parameters are incomplete.
TEST(NtfsScanModule, RowsOpenWhenTheyHaveARecordSize) {
  devscan_info* ctx = devscan_allocinfo(nullptr);
  auto* m = devscan_newmodule<tntfsscan_module>(ctx);
  ASSERT_NE(m, nullptr);
  ctx->rangestart = 0;
  ctx->rangeend = 1000;
  volparams found;
  found.start = 2048 * 512;
  found.FILE = 1024;
  volparams norecord = found;
  norecord.FILE = 0;
  volparams nostart = found;
  nostart.start = -1;
  m->info->volumes.vols = {found, norecord, nostart};
  struct {
    int32_t index;
    uint8_t rowkind;
    int64_t read;
    bool open;
    uint8_t incomplete;
  } cases[] = {{0, kRowVolume, 10, true, 0},     {1, kRowVolume, 1000, false, 0},
               {2, kRowVolume, 10, true, 1},     {2, kRowVolume, 1000, true, 0},
               {3, kRowVolume, 1000, false, 0},  {-1, kRowVolume, 1000, false, 0},
               {0, kRowGroupHeader, 10, true, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << c.index << " kind " << int(c.rowkind) << " read "
                                    << c.read);
    ctx->readsectors = c.read;
    uint8_t incomplete = 9;
    EXPECT_EQ(m->onvolumeopen(c.index, c.rowkind, incomplete), c.open);
    EXPECT_EQ(incomplete, c.incomplete);
  }
  devscan_freeinfo(ctx);
}

TEST(NtfsScanModule, CheckUpValuesFromTheReferenceCounts) {
  struct {
    ntfsscan_refcounts c;
    int64_t F, K, E;
    bool old;
    int32_t C, Q, A, Bq, second, P;
  } cases[] = {
      // One confirmed sample, all in use, start weight 2 of 2, runs complete.
      {{1, 1, 1, 1, 2, 2, 0, 0, 0, 0}, 100, 0, 100, false, 1, 1000, 1000, 1000, 1000, 1000},
      // Votes raise C to 5 and R raises W to 6; equal per mille values share the second.
      {{3, 2, 4, 10, 8, 2, 5, 6, 0, 1}, 500, 1, 1000, true, 5, 750, 500, 500, 500, 500},
      // The second per mille from the confirmations beyond the in-use ones; P at least 1.
      {{6, 1, 2, 10, 0, 0, 0, 0, 0, 0}, 0, 0, 0, false, 6, 0, 600, 500, 500, 1},
  };
  for (const auto& t : cases) {
    volparams v;
    EXPECT_TRUE(ntfsscan_checkupvalues(v, t.c, t.F, t.K, t.E, t.old));
    EXPECT_EQ(v.checkup32[0], t.C);
    EXPECT_EQ(v.checkup16[3], t.Q);
    EXPECT_EQ(v.checkup16[4], t.Q);
    EXPECT_EQ(v.checkup16[0], t.A);
    EXPECT_EQ(v.checkup16[1], t.Bq);
    EXPECT_EQ(v.checkup16[2], t.second);
    EXPECT_EQ(v.checkup16[5], t.P);
    EXPECT_EQ(v.checkup32[1], t.F);
    EXPECT_FALSE(ntfsscan_checkupvalues(v, t.c, t.F, t.K, t.E, t.old)) << "unchanged";
  }
}

TEST(NtfsScanModule, MemoryEstimateFollowsTheHeap) {
  // 100,000 fragments with the small arrays a real one carries: the estimate the scan's memory
  // limit rests on stays within a quarter of what the heap grew by.
  devscan_info* ctx = devscan_allocinfo(nullptr);
  auto* m = devscan_newmodule<tntfsscan_module>(ctx);
  ASSERT_NE(m, nullptr);
  const int64_t before = int64_t(heapinuse()), estimate0 = m->memallocated(false);
  for (int32_t i = 0; i < 100000; i++) {
    mftsecfrag f;
    f.ofs = int64_t(i) * 1048576 + (i % 7) * 4096;
    f.file = i * 16;
    f.len = 16;
    f.FILE = 1024;
    f.CLUS = 4096;
    if (i % 3 == 0) f.gaps.push_back({2, 1});
    for (int k = 0; k < i % 5; k++) {
      f.recs.push_back(uint32_t(i * 16 + k));
      f.indxclus.push_back({1, int64_t(k) * 100});
    }
    if (i % 2 == 0) {
      f.starts = allocaltvaluesarr(8);
      AddValue(&*f.starts, 0, 2, int64_t(i % 40) << 20, 0, false);
    }
    ASSERT_EQ(_InsertMftSecRun(*m->info, std::move(f)), i);
  }
  const int64_t grown = int64_t(heapinuse()) - before, estimated = m->memallocated(false) - estimate0;
  EXPECT_GT(estimated, grown * 3 / 4) << grown;
  EXPECT_LT(estimated, grown * 5 / 4) << grown;
  devscan_freeinfo(ctx);
}

TEST(NtfsScanModule, BlocksOfAnImageBecomeFragments) {
  const std::string path = std::string(VORN_NTFS_IMAGES) + "/ntfs-512.img";
  std::ifstream in(path, std::ios::binary);
  if (!in) GTEST_SKIP() << "no image";
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  test::NtfsDevice dev = test::memorydevice(bytes);
  devscan_info* ctx = devscan_allocinfo(nullptr);
  ctx->dev = dev.get();
  ctx->rangestart = 0;
  ctx->rangeend = int64_t(bytes.size() / 512);
  ctx->rangeendbyte = int64_t(bytes.size());
  ctx->devsize = int64_t(bytes.size());
  ctx->block = 2048;
  auto* m = devscan_newmodule<tntfsscan_module>(ctx);
  ASSERT_NE(m, nullptr);
  m->info->mode1 = m->info->mode2 = m->info->mode4 = 0;
  const uint32_t block = 1 << 20, ahead = 65536;
  ctx->scanbuf.assign(block + ahead, 0);
  for (size_t at = 0; at < bytes.size(); at += block) {
    const size_t n = std::min<size_t>(block + ahead, bytes.size() - at);
    std::copy_n(bytes.begin() + ptrdiff_t(at), n, ctx->scanbuf.begin());
    ctx->buffill = uint32_t(n);
    m->processblock(uint32_t(std::min<size_t>(block, bytes.size() - at)), 0, int64_t(at / 512),
                    int64_t(at / 512), 0);
  }
  EXPECT_GT(m->info->mftruns.count(), 0);
  EXPECT_GT(m->info->indxrecs.size() + m->info->indxofs.size(), 0u);
  // With the search's own evidence and inference on (a log of the standalone search clears the
  // mode flags), the volume is a candidate at 0 whose samples confirm records at its start.
  m->update_volumes_sync(true, nullptr);
  ntfsscan_volsortupdate(*m->info);
  const volparams* at0 = nullptr;
  for (const volparams& v : m->info->volumes.vols)
    if (v.start == 0 && v.FILE == 1024) at0 = &v;
  ASSERT_NE(at0, nullptr);
  EXPECT_TRUE(at0->evaluated);
  EXPECT_GE(at0->checkup32[0], 2) << "records 0 and 1 at least";
  EXPECT_GT(at0->checkup16[0], 0);
  // An NTFS volume with the candidate's parameters is labelled with its number (once the
  // candidates' sorted index exists, as a calculation task builds it).
  initparams ip;
  ip.mftrecsize = at0->FILE;
  ip.clustersize = at0->CLUS;
  ip.indxrecsize = at0->INDX;
  ip.volstart = 0;
  std::vector<uint8_t> pblock(kNtfsInitParamsSize);
  initparams_store(ip, pblock);
  volpartinfo vp;
  vp.fsystem = 3;
  vp.params = pblock.data();
  vp.paramssize = kNtfsInitParamsSize;
  char16_t label[32];
  ASSERT_GT(m->getvolumelabelex(dev.get(), vp, label, 32), 0);
  EXPECT_EQ(std::u16string(label).substr(0, 5), u"NTFS ");
  ip.volstart = 512;
  initparams_store(ip, pblock);
  EXPECT_EQ(m->getvolumelabelex(dev.get(), vp, label, 32), 0) << "another start";
  char16_t status[80];
  m->GetStatusText(-1, 0, status, 80);
  EXPECT_EQ(std::u16string(status).substr(0, 5), u"MFT: ");
  devscan_freeinfo(ctx);
}

}  // namespace
}  // namespace vorn
