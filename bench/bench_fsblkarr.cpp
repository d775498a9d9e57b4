// The FS-fragments array of 100,000 blocks (groups of one to five blocks, a volume start with
// 2,000 supporting groups) rebuilt on a filter change, for each sort column; the baseline is a
// plain sort of the 100,000 block positions in the same run. A rebuild should stay below 100 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "fsblk_support.h"
#include "scan/fsblkarr.h"

namespace {

using namespace vorn;

constexpr int32_t kBlocks = 100000;

struct scene {
  test::fsstats f;
  int32_t v = 0;
  scene() {
    std::mt19937 rng(7);
    for (int32_t i = 0; i < kBlocks; i++)
      f.block(int64_t(rng() % 100000000) * 4096, int32_t(rng() % 64) + 1, int32_t(rng() % 500000),
              1024, rng() % 8 ? 4096 : 8192);
    v = f.vstart(4096);
    for (int32_t b = 0; b < kBlocks;) {
      const int32_t n = std::min<int32_t>(int32_t(rng() % 5) + 1, kBlocks - b);
      clustyps* fs = &f.s;
      Gblk g;
      g.firstblock = uint32_t(b);
      for (int32_t k = 0; k < n; k++) {
        g.blocks.push_back(uint32_t(b + k));
        fs->blkGindx[size_t(b + k)] = uint32_t(fs->gblkcount);
      }
      g.expected = rng() % 1000;
      fs->gblks.push_back(std::move(g));
      const int32_t gi = fs->gblkcount++;
      if (rng() % 20 == 0) f.supports(v, gi, f.groupstart(gi, 4096, rng() % 100), rng() % 4 == 0);
      else if (rng() % 3 == 0) f.groupstart(gi, int64_t(rng() % 1000) * 4096, 3, kBsReliable);
      b += n;
    }
  }
};

scene& shared() {
  static scene s;
  return s;
}

void BM_FsBlkRebuild(benchmark::State& state) {
  scene& sc = shared();
  fsblkarr a;
  clustyps_getfsblks(a, test::request(sc.f.s, -1), 0, nullptr, true, 0);
  a.filter.shown = a.filter.marked = 0x23f;
  a.filter.sortcol = int32_t(state.range(0));
  int32_t flip = 0;
  for (auto _ : state) {
    // A filter change: the minimum length moves, the rows are rebuilt.
    a.filter.enabled = 1;
    a.filter.minlen = 1 + (flip++ & 1);
    clustyps_getfsblkarr(a, 0, false, false, nullptr);
    benchmark::DoNotOptimize(a.rows.data());
  }
  state.counters["rows"] = double(a.rowcount());
}
BENCHMARK(BM_FsBlkRebuild)->DenseRange(-1, 10)->Unit(benchmark::kMillisecond);

void BM_FsBlkBaselineSort(benchmark::State& state) {
  scene& sc = shared();
  std::vector<int32_t> idx(kBlocks);
  for (auto _ : state) {
    for (int32_t i = 0; i < kBlocks; i++) idx[size_t(i)] = i;
    std::sort(idx.begin(), idx.end(), [&](int32_t x, int32_t y) {
      return sc.f.s.views[size_t(x)].position < sc.f.s.views[size_t(y)].position;
    });
    benchmark::DoNotOptimize(idx.data());
  }
}
BENCHMARK(BM_FsBlkBaselineSort)->Unit(benchmark::kMillisecond);

}  // namespace
