// The viewers' bookkeeping at scale: expanding one node with N lazily inserted children beside
// the plain allocation of N nodes (counter vs_alloc = the expansion's time over the plain
// one's; near-linear means it stays flat as N grows), and the rows a screen of a ten-million
// row list asks for at its end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "uwforms/tcomview_tree.h"

namespace {

using namespace vorn;

class FlatTree : public TTreeViewer {
 public:
  explicit FlatTree(int32_t n) : TTreeViewer(nullptr, TRect{0, 0, 100, 100}), n_(n) {}
  bool OnInsertChildren(TVItem& r, int32_t) override {
    if (!r.node) {
      TVItem top;
      top.mask = TVIF_PARAM | TVIF_CHILDREN;
      top.children = 1;
      InsertItemEx(nullptr, top);
      return true;
    }
    TVItem c;
    c.mask = TVIF_PARAM;
    for (int32_t i = 0; i < n_; ++i) {
      c.param = i;
      InsertItemEx(r.node, c);
    }
    return true;
  }
  bool GetTVItem(TVItem&, int32_t) override { return true; }

 private:
  int32_t n_;
};

double PlainSeconds(int32_t n) {
  auto t0 = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<TTreeItem>> v;
  for (int32_t i = 0; i < n; ++i) {
    v.push_back(std::make_unique<TTreeItem>());
    v.back()->param = i;
  }
  benchmark::DoNotOptimize(v.data());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_TreeExpandChildren(benchmark::State& state) {
  const int32_t n = int32_t(state.range(0));
  double tree = 0, plain = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto t = std::make_unique<FlatTree>(n);
    t->UpdateRange();
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    t->ExpandItem(t->ItemByIndex(0), tveExpand);
    // Scroll to the end: a screen of rows looked up there.
    for (int32_t r = n - 40; r <= n; ++r) benchmark::DoNotOptimize(t->ItemByIndex(r));
    tree += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.PauseTiming();
    plain += PlainSeconds(n);
    if (t->Range() != n + 1) state.SkipWithError("wrong row count");
    t.reset();
    state.ResumeTiming();
  }
  state.counters["vs_alloc"] = plain > 0 ? tree / plain : 0;
  state.SetComplexityN(n);
}
BENCHMARK(BM_TreeExpandChildren)->Arg(250000)->Arg(500000)->Arg(1000000)->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

// A list of ten million rows: the owner's calls for one screen of rows at the end, counted.
class CountingList : public TListViewer {
 public:
  CountingList() : TListViewer(nullptr, TRect{0, 0, 100, 100}, 0, lvfGrid) {}
  int32_t GetSZText(int32_t row, int32_t, char16_t* buf, int32_t) override {
    ++calls;
    buf[0] = char16_t(u'0' + row % 10);
    buf[1] = 0;
    return 1;
  }
  int64_t calls = 0;
};

void BM_ListScreenAtEnd(benchmark::State& state) {
  CountingList v;
  v.SetRange(10000000);
  for (auto _ : state) {
    v.SetFocus(v.Range() - 1, true);
    for (int32_t r = v.Range() - 40; r < v.Range(); ++r)
      for (int32_t c = 0; c < 3; ++c) benchmark::DoNotOptimize(v.UIOnGetValue(r, c));
    v.SetFocus(0, true);
  }
  state.counters["calls_per_screen"] =
      benchmark::Counter(double(v.calls) / double(state.iterations()));
}
BENCHMARK(BM_ListScreenAtEnd);

}  // namespace
