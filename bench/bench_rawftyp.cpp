// Type confirmation of raw blocks beside memcpy of the same bytes, in the same run: 256 MiB of
// random 512-byte sectors (each with the usual 4 KiB look-ahead in memory) through
// ofstyps_getftyp with the built-in table (BM_getftyp), and the same bytes copied (BM_memcpy).
// Counter vs_memcpy: sectors per second of the confirmation divided by memcpy's. The same pair
// over the first blocks of real files of every format (tests/fixtures/rawsamples.sh), each
// confirmation run paired with a copy of the same bytes (BM_samples).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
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

// The first 512 bytes and the look-ahead of each sample (zero-filled), one after the other.
std::vector<uint8_t> sampleblocks() {
  namespace fs = std::filesystem;
  const std::string out = (fs::temp_directory_path() / "vorn-bench-rawsamples").string();
  const std::string cmd = std::string("bash '") + VORN_TEST_FIXTURES + "/rawsamples.sh' '" +
                          out + "' >/dev/null 2>&1";
  std::vector<uint8_t> v;
  if (std::system(cmd.c_str()) != 0) return v;
  std::ifstream manifest(out + "/rawsamples/manifest.tsv");
  for (std::string name, rest; std::getline(manifest, name, '\t') && std::getline(manifest, rest);) {
    std::ifstream f(out + "/rawsamples/" + name, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    b.resize(512 + kLookahead, 0);
    v.insert(v.end(), b.begin(), b.end());
  }
  return v;
}

void BM_samples(benchmark::State& state) {
  static const std::vector<uint8_t> d = sampleblocks();
  if (d.empty()) {
    state.SkipWithError("rawsamples.sh could not make the samples");
    return;
  }
  constexpr size_t kBlock = 512 + kLookahead;
  devscan_info* ctx = devscan_allocinfo(nullptr);
  devscan_addrawinfo(ctx);
  std::vector<uint8_t> out(d.size());
  double mine = 0, base = 0;
  int64_t found = 0, blocks = 0;
  for (auto _ : state) {
    for (int round = 0; round < 2000; round++) {
      auto t0 = std::chrono::steady_clock::now();
      for (size_t at = 0; at + kBlock <= d.size(); at += kBlock) {
        uint8_t reliable;
        uint32_t fid;
        found += ofstyps_getftyp(ctx, d.data() + at, int32_t(kBlock), reliable, fid, 0) >= 0;
        blocks++;
      }
      auto t1 = std::chrono::steady_clock::now();
      for (size_t at = 0; at + kBlock <= d.size(); at += kBlock)
        std::memcpy(out.data() + at, d.data() + at, 512);
      benchmark::DoNotOptimize(out.data());
      auto t2 = std::chrono::steady_clock::now();
      mine += std::chrono::duration<double>(t1 - t0).count();
      base += std::chrono::duration<double>(t2 - t1).count();
    }
    // The VHD footer's end entries would pile up over the rounds.
    ctx->raw.get()->rec(75).fids.clear();
  }
  state.counters["sectors_per_s"] = double(blocks) / mine;
  state.counters["memcpy_sectors_per_s"] = double(blocks) / base;
  state.counters["vs_memcpy"] = base / mine;
  state.counters["confirmed_share"] = double(found) / double(blocks);
  devscan_freeinfo(ctx);
}

BENCHMARK(BM_memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_getftyp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_samples)->Unit(benchmark::kMillisecond);

}  // namespace
