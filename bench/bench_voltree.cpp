// The directory tree store at scale: N directories with random keys, each linked under an
// earlier one, then 10 named file entries per directory (1,000,000 directories give the
// 10,000,000 files), inside the processing state as a loader or a reconstruction fills it.
// Counters: nanoseconds and heap bytes per directory and per file entry, and the manager's own
// fixed memory (mostly its file-record cache). The baseline in the
// same run holds the same data in plain standard containers (an ordered std::map of the keys,
// a vector of entries and one std::u16string per name) and the ratios compare with it.
// N = 250,000 and 1,000,000: near-linear insertion keeps the time per item about the same.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "heapinuse.h"
#include "volumes/tvolmanager.h"

namespace {

using namespace vorn;
using clk = std::chrono::steady_clock;

constexpr int kFilesPerDir = 10;

double seconds(clk::time_point a, clk::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

struct Keys {
  explicit Keys(int32_t n) {
    std::mt19937 g(12345);
    fsid.resize(size_t(n));
    parent.resize(size_t(n));
    for (int32_t i = 0; i < n; i++) {
      fsid[size_t(i)] = int32_t(g() & 0x7FFFFFFF);
      parent[size_t(i)] = i == 0 ? -1 : int32_t(g() % uint32_t(i));
    }
  }
  std::vector<int32_t> fsid, parent;  // parent: index of an earlier directory, -1 the root
};

void filename(char16_t* out, int64_t n) {
  char buf[32];
  int len = std::snprintf(buf, sizeof buf, "file%07lld.dat", static_cast<long long>(n % 10000000));
  for (int i = 0; i <= len; i++) out[i] = char16_t(buf[i]);
}

void BM_TreeInsert(benchmark::State& state) {
  const int32_t n = int32_t(state.range(0));
  const Keys keys(n);
  double tdirs = 0, tfiles = 0, bdirs = 0, bfiles = 0;
  double mdirs = 0, mfiles = 0, bmdirs = 0, bmfiles = 0, fixed = 0;
  char16_t name[32];
  for (auto _ : state) {
    {
      std::vector<int32_t> number(static_cast<size_t>(n));
      size_t h0 = heapinuse();
      auto m = std::make_unique<tvolmanager>(nullptr);
      bool created;
      int32_t root =
          m->InsDirExEx(nullptr, -1, created, 0, nullptr, tname(), 0, 0, kRefNone, 0, -1);
      m->OnProcessingTree(true);
      size_t h1 = heapinuse();
      auto a = clk::now();
      for (int32_t i = 0; i < n; i++) {
        int32_t d = m->InsDirExEx(nullptr, -1, created, 0, nullptr, tname(u"directory"), 0, 0,
                                  uint32_t(i), 0, keys.fsid[size_t(i)]);
        number[size_t(i)] = d;
        int32_t p = keys.parent[size_t(i)];
        if (d >= 0) m->_InsSubDir(p < 0 ? root : number[size_t(p)], d);
      }
      auto b = clk::now();
      size_t h2 = heapinuse();
      int64_t f = 0;
      for (int32_t i = 0; i < n; i++)
        for (int k = 0; k < kFilesPerDir; k++, f++) {
          filename(name, f);
          m->InsDirFile(number[size_t(i)], 0, nullptr, tname(name), 0, int32_t(f));
        }
      auto c = clk::now();
      size_t h3 = heapinuse();
      m->OnProcessingTree(false);
      tdirs += seconds(a, b);
      tfiles += seconds(b, c);
      mdirs += double(h2 - h1) / n;
      fixed += double(h1 - h0);
      mfiles += double(h3 - h2) / (double(n) * kFilesPerDir);
      benchmark::DoNotOptimize(m->dircount());
    }
    {
      // The baseline: the same keys in a std::map, the same entries and names in vectors.
      size_t h0 = heapinuse();
      std::map<std::pair<int32_t, int32_t>, int32_t> index;
      std::vector<std::pair<int32_t, std::u16string>> dirs;
      auto a = clk::now();
      for (int32_t i = 0; i < n; i++) {
        index.emplace(std::make_pair(keys.fsid[size_t(i)], 0), i);
        dirs.emplace_back(keys.parent[size_t(i)], u"directory");
      }
      auto b = clk::now();
      size_t h1 = heapinuse();
      std::vector<std::vector<std::pair<tfileentry, std::u16string>>> files(static_cast<size_t>(n));
      int64_t f = 0;
      for (int32_t i = 0; i < n; i++)
        for (int k = 0; k < kFilesPerDir; k++, f++) {
          filename(name, f);
          files[size_t(i)].emplace_back(tfileentry{0, int32_t(f), 0}, name);
        }
      auto c = clk::now();
      size_t h2 = heapinuse();
      bdirs += seconds(a, b);
      bfiles += seconds(b, c);
      bmdirs += double(h1 - h0) / n;
      bmfiles += double(h2 - h1) / (double(n) * kFilesPerDir);
      benchmark::DoNotOptimize(files.size());
    }
  }
  const double it = double(state.iterations());
  const double nf = double(n) * kFilesPerDir;
  state.counters["ns/dir"] = tdirs / it / n * 1e9;
  state.counters["ns/file"] = tfiles / it / nf * 1e9;
  state.counters["B/dir"] = mdirs / it;
  state.counters["B/file"] = mfiles / it;
  state.counters["MB fixed"] = fixed / it / 1e6;  // the manager itself, with its record cache
  state.counters["base ns/dir"] = bdirs / it / n * 1e9;
  state.counters["base ns/file"] = bfiles / it / nf * 1e9;
  state.counters["base B/dir"] = bmdirs / it;
  state.counters["base B/file"] = bmfiles / it;
  state.counters["time ratio dirs"] = tdirs / bdirs;
  state.counters["time ratio files"] = tfiles / bfiles;
  state.counters["mem ratio files"] = mfiles / bmfiles;
}

BENCHMARK(BM_TreeInsert)->Arg(250000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
