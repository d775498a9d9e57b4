// Type confirmation of raw blocks beside memcpy of the same bytes, in the same run: 256 MiB of
// random 512-byte sectors (each with the usual 4 KiB look-ahead in memory) through
// ofstyps_getftyp with the built-in table (BM_getftyp), and the same bytes copied (BM_memcpy).
// Counter vs_memcpy: sectors per second of the confirmation divided by memcpy's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "rawsearch/rawscan.h"
#include "scan/devscan.h"

namespace {

using namespace vorn;

constexpr size_t kBytes = size_t(256) << 20, kLookahead = 4096;

const std::vector<uint8_t>& data() {
  static const std::vector<uint8_t> d = [] {
    std::vector<uint8_t> v(kBytes + kLookahead);
    std::mt19937_64 rng(7);
    for (size_t i = 0; i + 8 <= v.size(); i += 8) {
      const uint64_t x = rng();
      std::memcpy(v.data() + i, &x, 8);
    }
    return v;
  }();
  return d;
}

double g_memcpyrate = 0;

void BM_memcpy(benchmark::State& state) {
  const std::vector<uint8_t>& d = data();
  std::vector<uint8_t> out(kBytes);
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    std::memcpy(out.data(), d.data(), kBytes);
    benchmark::DoNotOptimize(out.data());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  g_memcpyrate = double(state.iterations()) * double(kBytes / 512) / seconds;
  state.counters["sectors_per_s"] = g_memcpyrate;
}

void BM_getftyp(benchmark::State& state) {
  const std::vector<uint8_t>& d = data();
  devscan_info* ctx = devscan_allocinfo(nullptr);
  devscan_addrawinfo(ctx);
  double seconds = 0;
  int64_t found = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t at = 0; at < kBytes; at += 512) {
      uint8_t reliable;
      uint32_t fid;
      found += ofstyps_getftyp(ctx, d.data() + at, int32_t(512 + kLookahead), reliable, fid,
                               int64_t(at)) >= 0;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  const double rate = double(state.iterations()) * double(kBytes / 512) / seconds;
  state.counters["sectors_per_s"] = rate;
  state.counters["found"] = double(found);
  if (g_memcpyrate > 0) state.counters["vs_memcpy"] = rate / g_memcpyrate;
  devscan_freeinfo(ctx);
}

BENCHMARK(BM_memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_getftyp)->Unit(benchmark::kMillisecond);

}  // namespace
