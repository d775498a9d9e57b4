// Throughput of CRC-32C, CRC-32 and SHA-1 over a 64 MiB buffer, each pass paired with a memcpy
// of the same buffer: the counter vs_memcpy is the median over the pairs of memcpy's time
// divided by the digest's (its rate over memcpy's; _min and _max: their spread).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_pairs.h"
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

// One copy of the buffer: the baseline of every digest.
bool copy() {
  std::memcpy(target().data(), source().data(), kSize);
  benchmark::ClobberMemory();
  return true;
}

template <class F>
void run(benchmark::State& state, F f, const std::string& label = {}) {
  const uint8_t* p = source().data();
  copy();
  bench::pairs pairs;
  for (auto _ : state) {
    pairs.run([&] {
      benchmark::DoNotOptimize(f(p));
      return true;
    }, copy);
    state.SetIterationTime(pairs.last());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
  pairs.report(state, "vs_memcpy", label);
}

void BM_memcpy(benchmark::State& state) {
  copy();
  for (auto _ : state) copy();
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_crc32C(benchmark::State& state) {
  run(state, [](const uint8_t* p) { return crc32C(p, ptrdiff_t(kSize)); },
      crcpath::crc32C_hardware_available() ? "sse4.2" : "table");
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
#define DIGEST(f) BENCHMARK(f)->UseManualTime()->Unit(benchmark::kMillisecond)
DIGEST(BM_crc32C);
DIGEST(BM_crc32C_table);
DIGEST(BM_crc32);
DIGEST(BM_crc32_bytewise);
DIGEST(BM_sha1);

}  // namespace
