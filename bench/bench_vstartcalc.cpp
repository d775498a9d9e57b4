// The volume-start calculation: 10^4, 10^5 and 10^6 elements of one volume against 10^5 raw
// finds (the volume's files and false finds), in quick, normal and long mode. The baseline in the
// same run is the least work one evaluation can do: one binary search per element in its type's
// finds (BM_baseline). Counters: evaluations per second, passes, the longest slice (one task
// step of the scan loop) in milliseconds of CPU time, the tables' own memory report and the peak RSS. A long
// calculation over finds spread on a 1 TB device explores every range with enough support and
// does not end in minutes: it is stopped after 20 s the way the Stop button does (stopped=1),
// which also shows how soon a stop takes effect (stop_ms).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "scan/clustyps_calc.h"
#include "scan/devscan.h"
#include "scan/devscanmod.h"
#include "scantest_support.h"
#include "volumes/volscan.h"

namespace {

using namespace vorn;

constexpr int64_t kVolStart = int64_t(7) << 20;
constexpr uint32_t kCluster = 4096;
constexpr int32_t kFinds = 100000;


struct setup {
  devscan_info* ctx = devscan_allocinfo(nullptr);
  test::stubmodule* module = devscan_newmodule<test::stubmodule>(ctx, kScanModuleNtfs);
  std::vector<rawfoundfile> finds[2];
  clustyp_array els;
  explicit setup(int32_t n) {
    ctx->devsize = int64_t(1) << 40;
    ctx->lastsector = (ctx->devsize >> 9) - 1;
    ctx->rangeend = ctx->devsize >> 9;
    ctx->readsectors = ctx->rangeend;
    ctx->sec = ctx->rangeend;
    module->taskmask = kCalcStructures | kCalcSignatures;
    const int32_t k0 = devscan_extadd(ctx, devscan_extkey8("jpg", 3), 20, 1, 1, 0);
    const int32_t k1 = devscan_extadd(ctx, devscan_extkey8("pdf", 3), 21, 1, 1, 0);
    ctx->rawtypeof = [this](int32_t type, clustyp_rawtype& out) {
      if (type != 20 && type != 21) return false;
      const std::vector<rawfoundfile>& f = finds[type - 20];
      out = clustyp_rawtype{f.data(), int32_t(f.size()), 0, 0, 0};
      return true;
    };
    std::mt19937_64 rng(n);
    uint32_t cluster = 0;
    int32_t found = 0;
    for (int32_t i = 0; i < n; i++) {
      cluster += 1 + uint32_t(rng() % 64);
      clustyp_entry e;
      e.cluster = cluster;
      e.sizeword = uint32_t(1000 + rng() % 200000) | (i % 9 == 0 ? kCtDeleted : 0);
      e.kind = int16_t(i % 4 ? k0 : k1);
      els.push_back(e);
      // A find for up to 90 % of the finds' budget; the rest are false finds.
      if (found < kFinds * 9 / 10 && rng() % 10 < 8) {
        finds[i % 4 ? 0 : 1].push_back({kVolStart + int64_t(cluster) * kCluster, e.sizeword & kCtSizeMask});
        found++;
      }
    }
    std::sort(els.begin(), els.end(), clustyp_less);
    while (found++ < kFinds) finds[rng() % 2].push_back({int64_t(rng() % (uint64_t(1) << 40)), 0x7fffffff});
    for (auto& f : finds)
      std::sort(f.begin(), f.end(), [](const rawfoundfile& a, const rawfoundfile& b) {
        return a.position < b.position;
      });
  }
  ~setup() { devscan_freeinfo(ctx); }
};

// CPU seconds of this thread (slices are timed by it: the machine may be shared).
double threadcpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

int64_t peakrss() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return int64_t(u.ru_maxrss) * 1024;
}

void BM_calc(benchmark::State& state) {
  const int32_t n = int32_t(state.range(0));
  const int32_t mode = int32_t(state.range(1));  // 0 quick, 1 normal, 2 long
  setup s(n);
  double evals = 0, passes = 0, maxslice = 0, tables = 0;
  bool found = false;
  double stopped = 0, stopms = 0;
  for (auto _ : state) {
    s.ctx->calcstop = false;
    clustyps stats;
    clustyps_calcdata calc;
    clustyps_datainit_ex(s.module, stats, kCalcSignatures | (mode == 2 ? kCalcLong : 0), 1,
                         mode == 0 ? kCalcModeQuick : kCalcModeNormal, calc, true);
    clustyps_blockreq rq;
    rq.block = 0;
    rq.clustersize = kCluster;
    rq.elements = s.els.data();
    rq.elementcount = int32_t(s.els.size());
    rq.objects = uint32_t(n);
    auto task = clustyps_calcstarts_task(calc, rq, 0, &stats);
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point stopat{};
    for (;;) {
      if (mode == 2 && stopat == std::chrono::steady_clock::time_point{} &&
          std::chrono::steady_clock::now() - start > std::chrono::seconds(20)) {
        s.ctx->calcstop = true;
        stopat = std::chrono::steady_clock::now();
        stopped = 1;
      }
      const double t0 = threadcpu();
      const bool more = clustyps_calcstarts_taskiterate(*task, false);
      maxslice = std::max(maxslice, (threadcpu() - t0) * 1000);
      if (!more) break;
    }
    if (stopped)
      stopms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stopat)
                   .count();
    evals = task->evaluations;
    passes = task->passes;
    clustyps_calcstarts_taskcompleteex(task, stats, calc);
    clustyps_calcstarts_datacompleteex(stats, calc);
    tables = double(clustyps_starts_memallocated(stats, false));
    found = devscan_getclustypstartindx(stats, kVolStart, kCluster, 0) >= 0;
    clustyps_datadone(calc);
    clustyps_clearstartsex(stats, false);
  }
  state.counters["evals_per_s"] = benchmark::Counter(evals, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["evals"] = evals;
  state.counters["passes"] = passes;
  state.counters["max_slice_ms"] = maxslice;
  state.counters["tables_bytes"] = tables;
  state.counters["peak_rss"] = double(peakrss());
  state.counters["found"] = found ? 1 : 0;
  state.counters["stopped"] = stopped;
  state.counters["stop_ms"] = stopms;
}
BENCHMARK(BM_calc)
    ->ArgsProduct({{10000, 100000}, {0, 1, 2}})
    ->Args({1000000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// One binary search per element at its true position: the floor of one evaluation.
void BM_baseline(benchmark::State& state) {
  const int32_t n = int32_t(state.range(0));
  setup s(n);
  int64_t hits = 0;
  for (auto _ : state) {
    for (const clustyp_entry& e : s.els) {
      const auto& f = s.finds[e.kind == 0 ? 0 : 1];
      const int64_t pos = kVolStart + int64_t(e.cluster) * kCluster;
      hits += std::lower_bound(f.begin(), f.end(), pos, [](const rawfoundfile& a, int64_t p) {
                return a.position < p;
              }) != f.end();
    }
  }
  benchmark::DoNotOptimize(hits);
  state.counters["evals_per_s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_baseline)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
