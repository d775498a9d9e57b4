// Throughput of CRC-32C, CRC-32 and SHA-1 over a 64 MiB buffer, each beside memcpy of the same
// buffer in the same run: the counter vs_memcpy is the digest's rate divided by memcpy's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "foundation/sha1.h"
#include "foundation/u_crc32.h"

namespace {

using namespace vorn;
constexpr size_t kSize = size_t(64) << 20;

const std::vector<uint8_t>& source() {
  static const std::vector<uint8_t> buf = [] {
    std::vector<uint8_t> b(kSize);
    std::mt19937_64 rng(1);
    for (size_t i = 0; i < kSize; i += 8) {
      uint64_t v = rng();
      std::memcpy(&b[i], &v, 8);
    }
    return b;
  }();
  return buf;
}

std::vector<uint8_t>& target() {
  static std::vector<uint8_t> buf(kSize, 1);  // touched once, so copies measure no page faults
  return buf;
}

double seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// memcpy bytes per second on the same buffer: BM_memcpy's result when it ran (it is registered
// first), else the mean of a few copies measured here.
double g_memcpyRate = 0;

double memcpyRate() {
  if (g_memcpyRate == 0) {
    std::memcpy(target().data(), source().data(), kSize);
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 8; ++i) {
      std::memcpy(target().data(), source().data(), kSize);
      benchmark::ClobberMemory();
    }
    g_memcpyRate = 8.0 * double(kSize) / seconds(t0);
  }
  return g_memcpyRate;
}

template <class F>
double run(benchmark::State& state, F f, bool baseline = false) {
  const uint8_t* p = source().data();
  target();
  const double base = baseline ? 0 : memcpyRate();
  double total = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(f(p));
    total += seconds(t0);
  }
  const double bytes = double(state.iterations()) * double(kSize);
  state.SetBytesProcessed(int64_t(bytes));
  const double rate = total > 0 ? bytes / total : 0;
  if (!baseline) state.counters["vs_memcpy"] = rate / base;
  return rate;
}

void BM_memcpy(benchmark::State& state) {
  double rate = run(
      state,
      [](const uint8_t* p) {
        std::memcpy(target().data(), p, kSize);
        benchmark::ClobberMemory();
        return target()[kSize - 1];
      },
      true);
  if (rate > 0) g_memcpyRate = rate;
  state.counters["vs_memcpy"] = 1;
}

void BM_crc32C(benchmark::State& state) {
  state.SetLabel(crcpath::crc32C_hardware_available() ? "sse4.2" : "table");
  run(state, [](const uint8_t* p) { return crc32C(p, ptrdiff_t(kSize)); });
}

void BM_crc32C_table(benchmark::State& state) {
  run(state, [](const uint8_t* p) { return crcpath::crc32C_slice8(~0u, p, kSize); });
}

void BM_crc32(benchmark::State& state) {
  run(state, [](const uint8_t* p) { return crc32(p, ptrdiff_t(kSize)); });
}

void BM_crc32_bytewise(benchmark::State& state) {
  run(state, [](const uint8_t* p) { return crcpath::crc32_bytewise(~0u, p, kSize); });
}

void BM_sha1(benchmark::State& state) {
  run(state, [](const uint8_t* p) {
    TSHA1Context ctx;
    _sha1_initialize(ctx);
    sha1_complete_ex(ctx, p, ptrdiff_t(kSize));
    return sha1_digest(ctx)[0];
  });
}

BENCHMARK(BM_memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_crc32C)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_crc32C_table)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_crc32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_crc32_bytewise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sha1)->Unit(benchmark::kMillisecond);

}  // namespace
