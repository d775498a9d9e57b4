// Building the cluster map of a volume with N files (1,000 per directory, one to three runs each
// at random places) from its directory tree, as the worker does: every item opened, its runs
// read and converted, the table sorted once. N = 100,000 and 200,000: the time per file stays
// about the same (linear). The baseline in the same run collects the same runs into a plain
// vector and sorts it, the least any build does; the ratio compares with it. Lookups of random
// clusters in the built map are timed as well.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <vector>

#include "volumes/tvollinkmanager.h"
#include "volumes/tvolume.h"

namespace {

using namespace vorn;
using clk = std::chrono::steady_clock;

constexpr int32_t kFilesPerDir = 1000;
constexpr int64_t kCluster = 4096;

struct benchobj : objdata {
  const std::vector<std::pair<int64_t, int64_t>>* runs = nullptr;  // byte position, bytes
};

class BenchVolume : public tvolume {
 public:
  BenchVolume() : tvolume(nullptr) {}
  void clearobject(objdata* o) override { delete o; }
  bool objdata_getrun(const objdata* o, int32_t index, int64_t& position, int64_t& virt,
                      int64_t& bytes, bool& isinline, uint32_t& kind) override {
    auto* b = static_cast<const benchobj*>(o);
    if (index < 0 || size_t(index) >= b->runs->size()) return false;
    position = (*b->runs)[size_t(index)].first;
    bytes = (*b->runs)[size_t(index)].second;
    virt = 0;
    isinline = false;
    kind = 0;
    return true;
  }
};

class BenchManager : public tvollinkmanager {
 public:
  explicit BenchManager(int32_t n) : tvollinkmanager(nullptr) {
    std::mt19937_64 g(99);
    bool created;
    InsDirExEx(nullptr, -1, created, 0, nullptr, tname(), kDirAllRead, 0, kRefNone, 0, -1);
    files.resize(size_t(n));
    int32_t d = -1;
    for (int32_t i = 0; i < n; i++) {
      if (i % kFilesPerDir == 0) {
        d = InsDirExEx(nullptr, -1, created, 0, nullptr, tname(u"dir"), kDirAllRead, 0, 0, 0,
                       1000 + i);
        _InsSubDir(kDirRoot, d);
      }
      const int32_t e = InsDirFile(d, 0, nullptr, tname(u"file.dat"), 0, i);
      index[{d, e}] = i;
      const int runs = 1 + int(g() % 3);
      for (int r = 0; r < runs; r++)
        files[size_t(i)].push_back({int64_t(g() % (int64_t(n) * 16)) * kCluster,
                                    int64_t(1 + g() % 64) * kCluster});
    }
    clustersize = kCluster;
    includestructures = 0;
  }
  bool FileFId2LinkObject(FId id, char16_t*, int32_t&, drvdata& dd, int32_t) override {
    auto it = index.find({id.dir, id.entry});
    if (it == index.end()) return false;
    auto* o = new benchobj;
    o->runs = &files[size_t(it->second)];
    dd.volume = &vol;
    dd.object = o;
    return true;
  }

  BenchVolume vol;
  std::vector<std::vector<std::pair<int64_t, int64_t>>> files;
  std::map<std::pair<int32_t, int32_t>, int32_t> index;
};

void BM_ClusterMapBuild(benchmark::State& state) {
  const int32_t n = int32_t(state.range(0));
  BenchManager m(n);
  double tmap = 0, tbase = 0, tlook = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    auto a = clk::now();
    m.runsarray = std::make_unique<TRunsArray>();
    m.LinkVolumeSync();
    m.mapbuilt = 1;
    auto b = clk::now();
    runs = m.runsarray->count;
    // The baseline: the same runs, converted the same way, into a vector sorted once.
    std::vector<std::pair<int64_t, int64_t>> plain;
    plain.reserve(size_t(runs));
    for (const auto& f : m.files)
      for (const auto& r : f) plain.push_back({r.first / kCluster, r.second / kCluster});
    std::stable_sort(plain.begin(), plain.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    auto c = clk::now();
    std::mt19937_64 g(5);
    int64_t hits = 0;
    for (int i = 0; i < 100000; i++) {
      int32_t pos = -1;
      int64_t start, length, next;
      FId id;
      hits += m.ClusterToFId(pos, start, int64_t(g() % (int64_t(n) * 16)), length, next, id);
    }
    auto d = clk::now();
    benchmark::DoNotOptimize(hits);
    tmap += std::chrono::duration<double>(b - a).count();
    tbase += std::chrono::duration<double>(c - b).count();
    tlook += std::chrono::duration<double>(d - c).count();
  }
  const double it = double(state.iterations());
  state.counters["runs"] = double(runs);
  state.counters["ms map"] = tmap / it * 1e3;
  state.counters["ns/file"] = tmap / it / n * 1e9;
  state.counters["ms base"] = tbase / it * 1e3;
  state.counters["ratio"] = tmap / tbase;
  state.counters["ns/lookup"] = tlook / it / 100000 * 1e9;
}

BENCHMARK(BM_ClusterMapBuild)->Arg(100000)->Arg(200000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
