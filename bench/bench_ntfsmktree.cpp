// Rebuilding a tree from 1,000,000 generated FILE records (one in 20 a directory, every record
// named under a directory chosen at random, so parents are met before their own records and
// placeholders are made in random key order), each build paired with the plain attribute walk
// over the same records; also the tree's memory per record (heap in use after less before). The
// records are generated into one buffer in turn: both loops pay the same generation. The counter
// vs_attrwalk is the median over the pairs of the walk's time divided by the build's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "bench_pairs.h"
#include "foundation/bytes.h"
#include "heapinuse.h"
#include "ntfs/ntfsattr.h"
#include "ntfs/ntfsmktree.h"
#include "ntfs/ntfsrec.h"
#include "ntfs/tntvolman.h"
#include "volumes/drvdata.h"

namespace {

using namespace vorn;
constexpr uint32_t kRecords = 1000000, kRecSize = 1024, kDirEvery = 20;

// Record n: a $STANDARD_INFORMATION, one $FILE_NAME under a random directory, an empty $DATA.
void makerecord(std::vector<uint8_t>& r, uint32_t n, std::mt19937& rng) {
  std::fill(r.begin(), r.end(), 0);
  const bool dir = n % kDirEvery == 0;
  bytes::putle32(r, kFileMagic, kNtfsMagicFILE);
  bytes::putle16(r, kFileUsaOffset, 48);
  bytes::putle16(r, kFileUsaCount, 3);
  bytes::putle16(r, kFileSeqNo, 1);
  bytes::putle16(r, kFileAttrsOffset, 56);
  bytes::putle16(r, kFileFlags, kFileInUse | (dir ? kFileDirectory : 0));
  bytes::putle32(r, kFileBytesAlloc, kRecSize);
  size_t at = 56;
  bytes::putle32(r, at, kAttrStandardInformation);
  bytes::putle32(r, at + kAttrLength, 24 + 72);
  bytes::putle32(r, at + kAttrValueLength, 72);
  bytes::putle16(r, at + kAttrValueOffset, 24);
  at += 96;
  char16_t name[24];
  const int len = std::snprintf(reinterpret_cast<char*>(name), sizeof(name), "item-%07u", n);
  const uint32_t parent = n < kDirEvery ? uint32_t(kMftRoot) : (rng() % (kRecords / kDirEvery)) * kDirEvery;
  const uint32_t vlen = 66 + 2 * uint32_t(len), alen = (24 + vlen + 7) & ~7u;
  bytes::putle32(r, at, kAttrFileName);
  bytes::putle32(r, at + kAttrLength, alen);
  bytes::putle32(r, at + kAttrValueLength, vlen);
  bytes::putle16(r, at + kAttrValueOffset, 24);
  bytes::putle32(r, at + 24, parent == 0 ? uint32_t(kMftRoot) : parent);
  bytes::putle16(r, at + 24 + 6, 1);
  r[at + 24 + 0x40] = uint8_t(len);
  r[at + 24 + 0x41] = 3;
  const char* text = reinterpret_cast<const char*>(name);
  for (int i = 0; i < len; i++) bytes::putle16(r, at + 24 + 0x42 + 2 * size_t(i), uint8_t(text[i]));
  at += alen;
  bytes::putle32(r, at, kAttrData);
  bytes::putle32(r, at + kAttrLength, 24);
  at += 24;
  bytes::putle32(r, at, kAttrEnd);
  bytes::putle32(r, kFileBytesInUse, uint32_t(at + 8));
}

// One walk over the attributes of every record: the baseline.
bool attrwalk(std::vector<uint8_t>& r) {
  std::mt19937 rng(7);
  uint64_t attrs = 0;
  for (uint32_t n = 0; n < kRecords; n++) {
    makerecord(r, n, rng);
    ntfs_attrcursor c(r, r.size());
    for (mftattr a = ntfs_firstmftattr(c); c.valid(); a = ntfs_nextmftattr(c)) attrs += bool(a);
  }
  benchmark::DoNotOptimize(attrs);
  return true;
}

void BM_attrwalk(benchmark::State& state) {
  std::vector<uint8_t> r(kRecSize);
  double secs = 0;
  for (auto _ : state) secs += bench::timed([&] { return attrwalk(r); });
  state.counters["records/s"] = double(kRecords) * double(state.iterations()) / secs;
}

void BM_maketree(benchmark::State& state) {
  std::vector<uint8_t> r(kRecSize);
  bench::pairs pairs;
  for (auto _ : state) {
    drvdata dd;
    auto vol = std::make_unique<tntfs_volume>(nullptr);
    vol->clustersize = 4096;
    vol->mftrecsize = kRecSize;
    vol->sectorsize = 512;
    vol->mftrecords = kRecords;
    const size_t heap0 = heapinuse();
    double secs = 0;
    // The pair alternates which runs first; the build's time is its records' own loop.
    const double walk = pairs.size() % 2 ? bench::timed([&] { return attrwalk(r); }) : 0;
    {
      tntvolumemanager m(std::move(vol), &dd);
      m.setloadingenabled(false);
      m.InsRoots(false);
      m.OnProcessingTree(true);
      ntfs_mktree t;
      t.m = &m;
      std::mt19937 rng(7);
      const auto t0 = std::chrono::steady_clock::now();
      for (uint32_t n = 0; n < kRecords; n++) {
        makerecord(r, n, rng);
        _ntfs_process_filerec(t, r, n, -1, 0, int32_t(n), 0, false);
      }
      secs = bench::since(t0);
      m.OnProcessingTree(false);
      const size_t heap1 = heapinuse();
      state.counters["bytes/record"] = double(heap1 - heap0) / kRecords;
      state.counters["files"] = double(t.state.files);
    }
    _clear_drive_object(dd);
    pairs.add(secs, walk > 0 ? walk : bench::timed([&] { return attrwalk(r); }));
    state.counters["records/s"] = kRecords / secs;
  }
  pairs.report(state, "vs_attrwalk");
}

BENCHMARK(BM_attrwalk)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_maketree)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
