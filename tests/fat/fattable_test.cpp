// The FAT block cache, the run-following modes and the run lists built from chains, on FAT16,
// FAT32 and exFAT volumes assembled in memory.
#include <gtest/gtest.h>

#include <chrono>

#include "fat/fatvol.h"
#include "fatmem_support.h"

namespace vorn {
namespace {

using test::makefat16;
using test::makefat32;

struct run3 {
  int64_t cluster, length;
  logerror kind;
  bool operator==(const run3&) const = default;
};

std::vector<run3> runsof(const runs& r) {
  std::vector<run3> v;
  for (int32_t i = 0; i < r.count; i++) {
    logerror kind = 0;
    int64_t length = 0, gap = 0, cluster = 0;
    runs_getrun(r, i, kind, length, gap, cluster);
    v.push_back({cluster, length, kind});
  }
  return v;
}

TEST(FatPack, RunKindsAndLengthCodes) {
  // FAT32 entries from cluster 0: one free, a chain of two to the end mark, three bad, a chain
  // of 300 leaving for cluster 5000, and free to the end.
  const uint32_t count = 400;
  std::vector<uint8_t> raw(count * 4, 0);
  bytes::putle32(raw, 4, 2);           // entry 1 -> 2
  bytes::putle32(raw, 8, 0x0FFFFFFF);  // entry 2: end
  for (uint32_t i = 3; i < 6; i++) bytes::putle32(raw, i * 4, 0x0FFFFFF7);
  for (uint32_t i = 6; i < 306; i++) bytes::putle32(raw, i * 4, i < 305 ? i + 1 : 5000);
  std::vector<uint8_t> pack(count * 5);
  const uint32_t size = FatToPackBuf(kFat32, raw, pack, 0, count);
  const std::vector<uint8_t> expected = {
      0x00,                          // free, length 1
      0x01 | 1 << 2,                 // chain to the end mark, length 2
      0x02 | 2 << 2, 2,              // bad, length 3
      0x03 | 3 << 2, 0x88, 0x13, 0, 0, 0x2B, 0x01,  // chain of 300 leaving for 5000
      0x00 | 2 << 2, 93,             // free, 94 to the end
  };
  ASSERT_EQ(size, expected.size());
  EXPECT_EQ(std::vector<uint8_t>(pack.begin(), pack.begin() + size), expected);
  // A block that is all free packs to nothing.
  std::vector<uint8_t> free(count * 4, 0);
  EXPECT_EQ(FatToPackBuf(kFat32, free, pack, 8192, count), 0u);
  // A chain entry whose next cluster is free still ends its run with its own value.
  std::vector<uint8_t> r16(20, 0);
  bytes::putle16(r16, 10, 6);  // entry 5 -> 6, entry 6 free
  uint32_t pos = 5, value, length;
  uint8_t kind;
  fatbuf_nextrun(kFat16, r16, 10, pos, value, length, kind, 0);
  EXPECT_EQ(kind, kRunNext);
  EXPECT_EQ(value, 6u);
  EXPECT_EQ(length, 1u);
  EXPECT_EQ(pos, 6u);
  // FAT12 entries: odd ones in the high 12 bits; reserved values widened.
  const std::vector<uint8_t> r12 = {0xF8, 0xFF, 0xFF, 0x03, 0xF0, 0xFF};  // F8F, FFF, 003, FFF
  EXPECT_EQ(fat_rawentry(kFat12, r12, 0), 0xFFFFFFF8u);
  EXPECT_EQ(fat_rawentry(kFat12, r12, 1), 0xFFFFFFFFu);
  EXPECT_EQ(fat_rawentry(kFat12, r12, 2), 3u);
  EXPECT_EQ(fat_rawentry(kFat12, r12, 3), 0xFFFFFFFFu);
}

TEST(FatCache, BlocksAndLookups) {
  auto m = makefat16(8191);  // highest cluster 8,192: two blocks, the second of one entry
  m.chain({5, 6});
  m.set(6, 0);  // entry 5 -> 6, 6 free
  m.chain({8190, 8191, 8192});
  _tfat_volume& v = m.open();
  uint8_t kind;
  int64_t c = 5;
  EXPECT_EQ(fat_getnextclusters_i(v, kind, c, true, false), 1u);
  EXPECT_EQ(kind, kRunNext);
  EXPECT_EQ(c, 6);
  EXPECT_EQ(v.cache.blocks, 2u);
  c = 8192;
  EXPECT_EQ(fat_getnextclusters_i(v, kind, c, true, false), 1u);
  EXPECT_EQ(kind, kRunEnd);
  // A chain running on across the block boundary comes back as one run.
  c = 8190;
  EXPECT_EQ(v.__fat_nextclusters(c, 0, true, kChainFollow), 3);
  EXPECT_EQ(c, int64_t(kFatEoc));
  // The chain 5 -> 6 leads to a free cluster.
  c = 5;
  EXPECT_EQ(v.__fat_nextclusters(c, 0, true, kChainFollow), 1);
  EXPECT_EQ(c, 0);

  // A block of free entries only is held as a marker; look-ups answer free to its end.
  auto f = makefat32(20000);
  _tfat_volume& w = f.open();
  c = 9000;
  EXPECT_EQ(fat_getnextclusters_i(w, kind, c, true, false), 8192u - (9000 - 8192));
  EXPECT_EQ(kind, kRunFree);
  EXPECT_EQ(w.cache.state[1], fat_cache::allfree);
  // A look-up without loading leaves the cache as it was.
  c = 17000;
  fat_getnextclusters_i(w, kind, c, false, false);
  EXPECT_EQ(w.cache.state[2], fat_cache::absent);
}

TEST(FatCache, Modes) {
  auto m = makefat16(20000);
  m.chain({10, 11, 12});
  m.set(20, 0xFFF8);               // a chain of one closed by another end mark
  for (uint32_t c = 30; c < 35; c++) m.set(c, 0xFFF7);
  for (uint32_t c = 8192; c < 16384; c++) m.set(c, c + 1 < 16384 ? c + 1 : 0xFFFF);
  _tfat_volume& v = m.open();
  struct Case {
    int64_t start, max;
    uint32_t mode;
    int64_t count, next;
  };
  const Case cases[] = {
      {10, 0, kChainAuto, 3, int64_t(kFatEoc)},
      {10, 2, kChainFollow, 2, int64_t(kFatEoc)},  // cut short: still what follows the run
      {20, 0, kChainFollow, 1, -1},                // 0xFFF8 ends with -1
      {13, 0, kChainAuto, 7, 0},                   // free 13 .. 19
      {13, 0, kChainFollow, 0, 0},
      {30, 0, kChainAuto, 5, int64_t(kFatBad)},
      {30, 3, kChainBad, 3, int64_t(kFatBad)},
      {10, 0, kChainAllocatedNoBad, 0, 0},           // the block holds a free entry further on
      {8192, 100000, kChainAllocated, 8192, 0},      // the whole block, then the next one's free run
      {8192, 100, kChainAllocated, 100, int64_t(kFatEoc)},
      {20002, 0, kChainFollow, 0, -1},             // past the highest cluster
  };
  for (const Case& c : cases) {
    int64_t cl = c.start;
    EXPECT_EQ(v.__fat_nextclusters(cl, c.max, true, c.mode), c.count) << c.start << " mode " << c.mode;
    EXPECT_EQ(cl, c.next) << c.start << " mode " << c.mode;
  }
  // No FAT in use: everything reads as free.
  auto n = makefat16(100);
  n.p.fatchoice = kFatUseNone;
  _tfat_volume& u = n.open();
  int64_t cl = 50;
  EXPECT_EQ(u.__fat_nextclusters(cl, 0, true, kChainAuto), 52);
  EXPECT_EQ(cl, 0);
  cl = 50;
  EXPECT_EQ(u.__fat_nextclusters(cl, 0, true, kChainFollow), 0);
  EXPECT_EQ(cl, -1);
}

TEST(FatChains, RunLists) {
  auto m = makefat16(4000);
  const uint32_t cs = 512;
  m.chain({100, 101, 102});             // a 3-cluster chain of a 5-cluster file
  m.set(200, 201);                      // 200 -> 201 -> 300 -> 301 -> 200: a loop
  m.set(201, 300);
  m.set(300, 301);
  m.set(301, 200);
  m.chain({400, 500, 401});             // 401 -> end; then a chain stepping into another
  m.set(600, 601);                      // 600 -> 601 -> 602 -> 500: cross-linked into 400's
  m.set(601, 602);
  m.set(602, 500);
  m.chain({700, 701});                  // a directory chain broken at 701 (free next)
  m.set(701, 702);
  m.fill(701, 0x41);                    // no end mark in its last slot
  m.chain({800});
  _tfat_volume& v = m.open();
  runs r;
  // The chain's three clusters, then two guessed ones whose reads report missing data (no
  // other FAT copy chains the file either).
  EXPECT_TRUE(v.fat_process_runsEx(100, false, 0, 0, r, true, 5 * cs));
  EXPECT_EQ(runsof(r), (std::vector<run3>{{100, 3, 0}, {103, 2, kLeNoData}}));
  EXPECT_EQ(v._fat_process_runs(r, 200, true, true, 0), kLeNoData);
  // Cross-linked into another chain, but without a loop of its own.
  EXPECT_EQ(v._fat_process_runs(r, 600, true, true, 0), kLeOk);
  EXPECT_EQ(runsof(r), (std::vector<run3>{{600, 3, 0}, {500, 1, 0}, {401, 1, 0}}));
  EXPECT_EQ(v._fat_process_runs(r, 400, true, true, 0), kLeOk);
  EXPECT_EQ(runsof(r), (std::vector<run3>{{400, 1, 0}, {500, 1, 0}, {401, 1, 0}}));
  // The broken directory: 2 MiB, its first two clusters from the chain.
  EXPECT_TRUE(v.fat_process_runsEx(700, false, 0, 0, r, true, 0));
  EXPECT_EQ(runs_len(r), 2097152 / cs);
  EXPECT_EQ(r.items[0].cluster, 700);
  // An intact one-cluster directory stays one cluster.
  EXPECT_TRUE(v.fat_process_runsEx(800, false, 0, 0, r, true, 0));
  EXPECT_EQ(runs_len(r), 1);
  // A deleted file: the free run at its first cluster up to its size.
  EXPECT_TRUE(v.fat_process_runsEx(1000, false, 0, 0, r, false, 3 * cs + 1));
  EXPECT_EQ(runsof(r), (std::vector<run3>{{1000, 4, 0}}));
  // A first cluster past the volume: one run that says why.
  EXPECT_TRUE(v.fat_process_runsEx(5000, false, 0, 0, r, true, 100));
  EXPECT_EQ(runsof(r), (std::vector<run3>{{5000, 1, kLeNoData}}));
  EXPECT_FALSE(v.fat_process_runsEx(1, false, 0, 0, r, true, 100));
  // The FAT16 root: one run at disk cluster 0.
  EXPECT_TRUE(v.fat_process_runsEx(0, false, 0, 0, r, true, 0));
  EXPECT_EQ(runsof(r), (std::vector<run3>{{0, 1, 0}}));
  runs_clear(r);
}

TEST(FatChains, LongLoopsEndInLinearTime) {
  // 100,000 single clusters, each jumping 3 ahead, the last back to the first.
  auto m = makefat32(400000, 1, false, false);
  for (uint32_t i = 0; i < 100000; i++) m.set(10 + 3 * i, i + 1 < 100000 ? 10 + 3 * (i + 1) : 10);
  _tfat_volume& v = m.open();
  runs r;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(v._fat_process_runs(r, 10, true, true, 0), kLeNoData);
  EXPECT_EQ(r.count, 100000);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  runs_clear(r);
}

TEST(FatChains, ExFatContiguousAndHeapEnd) {
  auto m = makefat32(100, 8, true);
  const uint32_t cs = m.clustersize();
  m.fill(99, 0x11);
  m.fill(100, 0x22);
  m.fill(101, 0x33);
  _tfat_volume& v = m.open();
  // A NoFatChain file of 4 clusters from cluster 99: 99 .. 101 on the heap, 102 past it.
  auto o = test::fileobj(v, 99, 4 * uint64_t(cs), false, true, true);
  EXPECT_EQ(runsof(o->runlist), (std::vector<run3>{{99, 4, 0}}));
  std::vector<uint8_t> buf(cs);
  uint32_t done = 0;
  EXPECT_EQ(v.read_disk_data(o.get(), cs, 2 * int64_t(cs), buf.data(), 0, done, 0), kLeOk);
  EXPECT_EQ(buf[0], 0x33);
  EXPECT_EQ(v.read_disk_data(o.get(), cs, 3 * int64_t(cs), buf.data(), 0, done, 0), kLePastEnd);
  // Rounding a data length close to 2^64 up to clusters does not overflow.
  runs r;
  EXPECT_TRUE(v.fat_process_runsEx(5, true, 0, 0, r, true, INT64_MAX));
  EXPECT_GT(runs_len(r), 0);
  runs_clear(r);
}

TEST(FatCache, UnreadableFatSectorsReadAsFree) {
  auto m = makefat16(4000);
  m.chain({2, 3, 4, 5});
  m.chain({300, 301});  // entries in the FAT's second sector
  const uint64_t fatsector = uint64_t(m.p.reserved);  // the first FAT's first sector
  _tfat_volume& v = m.open({fatsector + 1});
  int64_t c = 300;
  EXPECT_EQ(v.__fat_nextclusters(c, 0, true, kChainFollow), 0);
  EXPECT_EQ(c, 0);
  c = 2;
  EXPECT_EQ(v.__fat_nextclusters(c, 0, true, kChainFollow), 4);
  // Entries 256 .. 511 lie in the unreadable sector: free, not the device's filler.
  c = 260;
  EXPECT_EQ(v.__fat_nextclusters(c, 10, true, kChainAuto), 10);
  EXPECT_EQ(c, 0);
  EXPECT_EQ(v.cache.unreadable, 512u);
  EXPECT_EQ(v.cache.firstunreadable, int64_t(fatsector + 1) * 512);
}

TEST(FatCache, HostileGeometryGivesEmptyVolumes) {
  struct Case {
    const char* what;
    void (*change)(fat_initparams&);
  };
  const Case cases[] = {
      {"no sectors per FAT", [](fat_initparams& p) { p.spf = 0; }},
      {"2^32 - 1 clusters", [](fat_initparams& p) { p.clustercount = 0xFFFFFFFF; }},
      {"no clusters", [](fat_initparams& p) { p.clustercount = 0; }},
      {"data past the total", [](fat_initparams& p) { p.firstdatasector = 0xFFFFFFF0; }},
      {"no bytes per sector", [](fat_initparams& p) { p.bps = 0; }},
      {"no sectors per cluster", [](fat_initparams& p) { p.spc = 0; }},
      {"huge clusters", [](fat_initparams& p) { p.spc = 0x10000; p.bps = 0x10000; }},
      {"huge sectors", [](fat_initparams& p) { p.spc = 1; p.bps = 0xEEEE0000; }},
      {"negative total", [](fat_initparams& p) { p.totalsectors = -5; }},
      {"FAT far away", [](fat_initparams& p) { p.reserved = 0xFFFFFFFF; p.fatchoice = 1; p.spf = 0xFFFFFFFF; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = makefat16(100);
    m.chain({10, 11});
    c.change(m.p);
    _tfat_volume& v = m.open();
    EXPECT_GT(v.clustersize, 0u);
    int64_t cl = 10;
    v.__fat_nextclusters(cl, 0, true, kChainAuto);
    runs r;
    v.fat_process_runsEx(10, false, 0, 0, r, true, 4096);
    auto o = test::fileobj(v, 10, 4096);
    std::vector<uint8_t> buf(4096);
    uint32_t done = 0;
    v.read_disk_data(o.get(), 4096, 0, buf.data(), 0, done, 0);
    int64_t start, length;
    v.objdata_getextent(o.get(), start, length);
    EXPECT_GE(length, 0);
    EXPECT_LE(v.cache.blocks, 524289u);
    // The FAT's start is 64-bit: no wrap onto the "no FAT in use" mark.
    if (m.p.fatchoice < m.p.nfats) {
      EXPECT_EQ(v.fatstart, int64_t(m.p.fatchoice) * m.p.spf + m.p.reserved);
    }
    runs_clear(r);
  }
}

}  // namespace
}  // namespace vorn
