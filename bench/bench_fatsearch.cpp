// The FAT search's fragment lists: fragments reported in the order of the jumping scan (blocks
// of a coarse grid first, then the blocks halfway between, pass by pass) inserted into the
// sorted list, beside the plain baseline of sorting the same offsets once. Near-linear means the
// time per fragment stays flat from 10^5 to 10^6 fragments.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "fat/fatscan.h"

namespace {

using namespace vorn;

// n fragment offsets in the scan's order: 64 fragments per block, blocks visited by passes
// that halve the distance between them.
std::vector<int64_t> scanorder(int64_t n) {
  const int64_t perblock = 64, blocks = (n + perblock - 1) / perblock;
  int64_t span = 1;
  while (span < blocks) span <<= 1;
  std::vector<int64_t> order;
  std::vector<bool> seen(size_t(span), false);
  for (int64_t inc = span; inc >= 1; inc /= 2)
    for (int64_t b = inc == span ? 0 : inc; b < span; b += 2 * inc)
      if (!seen[size_t(b)]) seen[size_t(b)] = true, order.push_back(b);
  std::vector<int64_t> out;
  out.reserve(size_t(n));
  for (int64_t b : order)
    for (int64_t k = 0; k < perblock && int64_t(out.size()) < n; k++)
      if (b < blocks) out.push_back((b * perblock + k) * 4096);
  return out;
}

void BM_FragmentInsert(benchmark::State& state) {
  const std::vector<int64_t> offs = scanorder(state.range(0));
  for (auto _ : state) {
    fatscan_fraglist list;
    for (int64_t x : offs) fatscan_insert(list, x, uint32_t(x >> 12), 0, true);
    fatscan_flush(list, true);
    benchmark::DoNotOptimize(list.ofs.data());
  }
  state.counters["ns/fragment"] = benchmark::Counter(
      double(offs.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_SortBaseline(benchmark::State& state) {
  const std::vector<int64_t> offs = scanorder(state.range(0));
  for (auto _ : state) {
    std::vector<int64_t> v = offs;
    std::sort(v.begin(), v.end());
    benchmark::DoNotOptimize(v.data());
  }
  state.counters["ns/fragment"] = benchmark::Counter(
      double(offs.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_FragmentInsert)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortBaseline)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
