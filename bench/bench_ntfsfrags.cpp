// The NTFS search's fragment list at 10^6 fragments at scattered positions: the index by
// position rebuilt with its look-back counts, a selection pass with a sort list in the default
// order and in the order by support, and the removal of overlapping record numbers, each paired
// with a std::stable_sort of the same keys; and the candidate inference over the same fragments
// (fragments per second and passes).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <tuple>

#include "bench_pairs.h"
#include "ntfssearch/mftsecruns.h"
#include "ntfssearch/nttypes.h"

namespace vorn {
namespace {

constexpr int32_t kFrags = 1000000;
constexpr int kStarts = 40;

// Built once from a fixed seed, so each benchmark works on the same fragments; those that change
// the list take a copy.
const mftsecruns& fragments() {
  static mftsecruns l = [] {
    mftsecruns list;
    list.runs.reserve(kFrags);
    std::mt19937_64 rng(78);
    for (int32_t i = 0; i < kFrags; i++) {
      mftsecfrag f;
      // Positions lie below 1 TiB and are rounded down to a sector: 1000 becomes 512.
      f.ofs = int64_t(rng() % (int64_t(1) << 40)) & ~int64_t(511);
      // About one fragment in eight has no record number and carries -1.
      f.file = rng() % 8 ? int32_t(rng() % 4000000) : -1;
      f.len = 1 + int32_t(rng() % 64);
      f.FILE = 1024;
      f.CLUS = rng() % 4 ? 4096 : 0;
      f.maxclus = int64_t(rng() % 100000000);
      if (rng() % 2) {
        f.starts = allocaltvaluesarr(8);
        // Starts are whole GiB from 0 to 39, so many fragments share one. A third of the fragments
        // with a start get a second value 1 MiB above it.
        const int64_t s = int64_t(rng() % kStarts) << 30;
        AddValue(&*f.starts, 0, 2 + int32_t(rng() % 3), s, 0, false);
        if (rng() % 3 == 0) AddValue(&*f.starts, 7, 1, s + (int64_t(1) << 20), 0, false);
      }
      list.runs.push_back(std::move(f));
    }
    return list;
  }();
  return l;
}

void BM_sortruns(benchmark::State& state) {
  mftsecruns l = fragments();
  bench::pairs pairs;
  std::vector<int64_t> keys;
  for (auto _ : state) {
    pairs.run(
        [&] {
          dlg_SortRuns(l, 0, true, nullptr);
          return l.byofs.size() == size_t(kFrags);
        },
        [&] {
          // The sort builds its key array inside the timing. Only positions are compared, and
          // stability keeps equal ones in index order.
          std::vector<std::pair<int64_t, int32_t>> k;
          k.reserve(kFrags);
          for (int32_t i = 0; i < kFrags; i++) k.emplace_back(l.runs[size_t(i)].ofs, i);
          std::stable_sort(k.begin(), k.end(),
                           [](const auto& a, const auto& b) { return a.first < b.first; });
          return k.size() == size_t(kFrags);
        });
    // Only the list's own side of the pair is reported as the benchmark's time; the sort shows up
    // in the ratio.
    state.SetIterationTime(pairs.last());
  }
  pairs.report(state, "vs_stablesort", "byofs with backs");
}
BENCHMARK(BM_sortruns)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_selection(benchmark::State& state) {
  mftsecruns l = fragments();
  const int32_t mode = int32_t(state.range(0));
  volparams p;
  p.FILE = 1024;
  p.CLUS = 4096;
  // 3 GiB is one of the 40 starts that fragments() hands out, so some fragments support this
  // volume.
  p.start = int64_t(3) << 30;
  mftrunsview v;
  v.sortcol = mode;
  bench::pairs pairs;
  // Kept outside the loop because the sorting side takes its indices from the selection's result,
  // and the accepted counter reads it at the end.
  mftsortruns s;
  for (auto _ : state) {
    pairs.run(
        [&] {
          update_volume_sortruns_ex(nullptr, &s, nullptr, &l, nullptr, false, true, true, &p, v);
          return !s.empty();
        },
        [&] {
          // The same keys, taken and sorted stably.
          std::vector<std::tuple<int64_t, int32_t, int32_t, int32_t>> k;
          k.reserve(s.size());
          for (int32_t i : s) {
            const mftsecfrag& f = l.runs[size_t(i)];
            const bool has = f.starts && f.starts->count() > 0;
            // Fragments without a start get -1 and sort before all others, as generated starts are
            // never negative. The index comes last and makes each key distinct.
            k.emplace_back(has ? f.starts->entries[0].value : -1, f.file, f.len, i);
          }
          std::stable_sort(k.begin(), k.end());
          return !k.empty();
        });
    state.SetIterationTime(pairs.last());
  }
  state.counters["accepted"] = double(s.size());
  pairs.report(state, "vs_stablesort", "selection pass with sort list");
}
BENCHMARK(BM_selection)->Arg(0)->Arg(8)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_unmark(benchmark::State& state) {
  mftsecruns l = fragments();
  for (mftsecfrag& f : l.runs) f.selected = 1;
  // The list of selected fragments is taken once, after all are marked, and serves every
  // iteration.
  const mftsortruns s = mftruns_getselectedruns(nullptr, l, 0);
  bench::pairs pairs;
  for (auto _ : state) {
    // The marks are set again before each pair, outside the timing, so that every run starts from
    // the same full selection.
    for (mftsecfrag& f : l.runs) f.selected = 1;
    pairs.run(
        [&] {
          mftruns_unmarkintersections(s, l, false);
          return true;
        },
        [&] {
          std::vector<std::pair<int32_t, int32_t>> k;
          k.reserve(s.size());
          for (int32_t i : s) k.emplace_back(l.runs[size_t(i)].file, i);
          std::stable_sort(k.begin(), k.end(),
                           [](const auto& a, const auto& b) { return a.first < b.first; });
          return !k.empty();
        });
    state.SetIterationTime(pairs.last());
  }
  pairs.report(state, "vs_stablesort", "intersections over a list in number order");
}
BENCHMARK(BM_unmark)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_inference(benchmark::State& state) {
  const mftsecruns& l = fragments();
  int passes = 0;
  size_t candidates = 0;
  for (auto _ : state) {
    // A fresh set for each iteration; candidates left from the previous one would change the work
    // being timed.
    ntvolumes_params set;
    allocntvolumes_params(set);
    std::vector<volstat> stats;
    bool fc, ch;
    // Counts the calls that returned true; the final call, which ends the loop, is not included.
    // Three true results and then a false one give 3.
    passes = 0;
    while (ntfs_add_volumes_ex(l, 0, set, stats, -1, fc, ch, nullptr)) passes++;
    candidates = set.vols.size();
  }
  state.counters["passes"] = passes;
  state.counters["candidates"] = double(candidates);
  // The library multiplies this value by the iterations and divides by the time: 4 passes in each
  // of 2 iterations over 2 seconds give 4,000,000 fragments per second.
  state.counters["fragments_per_s"] =
      benchmark::Counter(double(kFrags) * passes, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_inference)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace vorn
