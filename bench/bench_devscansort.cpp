// The found-volume list's display pass over 100,000 rows of five modules (default block limit
// of 2,048 volumes): a full pass, and an incremental pass after 100 rows changed (the ratio of
// the two is the counter `vs_full`; it should stay below 0.1).
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

#include "scan/devscan_sort.h"
#include "scan/scancfg.h"
#include "scantest_support.h"

namespace {

using namespace vorn;

struct listenv {
  test::ctxptr ctx;
  std::vector<test::stubmodule*> mods;
  std::mt19937 rng{5};
  listenv() {
    for (int32_t k = 1; k <= 5; k++) {
      auto* m = devscan_newmodule<test::stubmodule>(ctx.ctx, k);
      m->addvolgroup(0, TextArg::id(2498));
      m->addvolgroup(1, TextArg::id(2499));
      m->addvolgroup(2, TextArg::id(2500));
      m->expgrp = 7;
      mods.push_back(m);
      for (int32_t i = 0; i < 20000; i++) set(m, i);
    }
    ctx->extended = 1;
    devscan_importvolumeparams(ctx);
  }
  void set(test::stubmodule* m, int32_t i) {
    foundvolparams p;
    p.values[kValStart] = int64_t(rng() % 1000000) * 512;
    p.values[kValMinSize] = int64_t(rng() % 100000) * 4096;
    p.values[kValCheckCount] = rng() % 5000;
    p.values[kValFilesCount] = rng() % 20000;
    p.permille[kPermFiles] = int32_t(rng() % 1002);
    p.permille[kPermCheck] = int32_t(rng() % 1002);
    devscan_exportvolumeparams(ctx, m, i, p, int32_t(rng() % 3));
  }
  // The window copy's changed marks, as the list viewer clears them after drawing.
  void drawn() {
    for (auto* m : mods)
      for (int32_t r = 0; r < m->vols.wincount; r++) m->vols.row(r)->changed = 0;
  }
};

void BM_displaypass(benchmark::State& state) {
  listenv env;
  double full = 0, incremental = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    dlg_devscan_sort_volumes(env.ctx, true);
    full = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    env.drawn();
    for (int i = 0; i < 100; i++) env.set(env.mods[size_t(i % 5)], int32_t(env.rng() % 20000));
    devscan_importvolumeparams(env.ctx);
    t0 = std::chrono::steady_clock::now();
    dlg_devscan_sort_volumes(env.ctx, false);
    incremental =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    env.drawn();
  }
  state.counters["full_ms"] = full;
  state.counters["incremental_ms"] = incremental;
  state.counters["vs_full"] = full > 0 ? incremental / full : 0;
  state.counters["shown"] = env.ctx->displaycount;
}
BENCHMARK(BM_displaypass)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
