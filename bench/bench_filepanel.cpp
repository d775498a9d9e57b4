// A file panel over one directory of N files: the list built (every record fetched once, sorted
// by name) and then sorted again by each column (size, date, position, name descending), as the
// panel's worker does. N = 250,000, 500,000 and 1,000,000: building stays near-linear and every
// sort of a million items takes well under 2 s. The baseline in the same run sorts the same
// names, held in a plain vector of strings, with the same natural-order comparison.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "foundation/textcompare.h"
#include "volumes/tfilepanelmodel.h"
#include "volumes/tvolservman.h"

namespace {

using namespace vorn;
using clk = std::chrono::steady_clock;

std::u16string filename(int64_t i, uint32_t r) {
  char buf[48];
  static const char* const exts[4] = {"txt", "jpg", "pdf", "dat"};
  std::snprintf(buf, sizeof buf, "report%lld_%u.%s", static_cast<long long>(i % 100000), r % 977,
                exts[r % 4]);
  return std::u16string(buf, buf + std::char_traits<char>::length(buf));
}

// A volume of one directory whose file records are made from tables.
class BenchServ : public TVolServManager {
 public:
  explicit BenchServ(int32_t n) : TVolServManager(nullptr) {
    InsRoots(false);
    bool created;
    dir = InsDirExEx(nullptr, -1, created, 0, nullptr, tname(u"big"), 0, 0, 0, 0, 1000);
    _InsSubDir(kDirRoot, dir);
    std::mt19937 g(11);
    names.reserve(size_t(n));
    sizes.resize(size_t(n));
    times.resize(size_t(n));
    OnProcessingTree(true);
    for (int32_t i = 0; i < n; i++) {
      names.push_back(filename(i, g()));
      sizes[size_t(i)] = int64_t(g() % 1000000);
      times[size_t(i)] = 130000000000000000 + int64_t(g());
      InsDirFile(dir, 0, nullptr, tname(), 0, i, true);
    }
    OnProcessingTree(false);
  }
  bool PrepareFileDrawRec(FId id, frec* rec, const void*, uint32_t, int32_t& error) override {
    error = 0;
    if (id.dir != dir || id.entry < 0 || size_t(id.entry) >= names.size()) return false;
    const size_t i = size_t(id.entry);
    rec->id = id;
    rec->size = sizes[i];
    rec->modified = times[i];
    rec->dataposition = int64_t(i) * 4096;
    cstrW(rec->name, names[i].c_str(), kFRecNameMax);
    return true;
  }
  int32_t dir;
  std::vector<std::u16string> names;
  std::vector<int64_t> sizes, times;
};

double seconds(clk::time_point a, clk::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

void BM_FilePanel(benchmark::State& state) {
  const int32_t n = int32_t(state.range(0));
  BenchServ m(n);
  double build = 0, sorts[4] = {}, base = 0;
  for (auto _ : state) {
    tfilepanelmodel p(&m, kPanelList);
    p.curdir = m.dir;
    auto a = clk::now();
    p.updatelistsync(nullptr);
    p.items.MakeLinear();
    build += seconds(a, clk::now());
    benchmark::DoNotOptimize(p.List_Count());
    const int32_t columns[4] = {1, 2, 3, 0};
    for (int k = 0; k < 4; k++) {
      int32_t count = 0;
      std::vector<uint8_t> keys = p.items.GetKeysArr(false, count);
      p.sortcol = columns[k];
      p.sortdesc = k == 3;
      auto b = clk::now();
      p.resortlistsync(nullptr, keys, count);
      p.items.MakeLinear();
      sorts[k] += seconds(b, clk::now());
    }
    // The baseline: the same names sorted in a plain vector.
    std::vector<std::u16string> plain = m.names;
    auto c = clk::now();
    std::stable_sort(plain.begin(), plain.end(), [](const std::u16string& x, const std::u16string& y) {
      return CompareWStringsAsNumericL(x.data(), y.data(), int(x.size()), int(y.size())) < 0;
    });
    base += seconds(c, clk::now());
  }
  const double it = double(state.iterations());
  state.counters["ms build+sort"] = build / it * 1e3;
  state.counters["ns/file"] = build / it / n * 1e9;
  state.counters["ms by size"] = sorts[0] / it * 1e3;
  state.counters["ms by date"] = sorts[1] / it * 1e3;
  state.counters["ms by position"] = sorts[2] / it * 1e3;
  state.counters["ms by name desc"] = sorts[3] / it * 1e3;
  state.counters["ms base names"] = base / it * 1e3;
  state.counters["ratio names"] = sorts[3] / base;
}

BENCHMARK(BM_FilePanel)->Arg(250000)->Arg(500000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
