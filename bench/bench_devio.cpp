// Sequential reads of a 1 GiB image file through the sector I/O engine (`_readdevi`) in
// 4 KiB, 64 KiB and 2 MiB requests, each beside `pread` of the same file with the same request
// size in the same run. The file is read once before, so both read from the page cache; the
// counter vs_pread is the engine's rate divided by pread's.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "devices/devcfg.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devices/devio.h"

namespace {

using namespace vorn;
constexpr uint64_t kSize = uint64_t(1) << 30;

// The image file, made once per run and removed at exit.
const std::string& image() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    std::string p = std::string(dir ? dir : "/tmp") + "/vorn-bench-devio-XXXXXX";
    int fd = mkstemp(p.data());
    std::vector<uint8_t> chunk(size_t(8) << 20);
    std::mt19937_64 rng(1);
    for (size_t i = 0; i < chunk.size(); i += 8) {
      uint64_t v = rng();
      std::memcpy(&chunk[i], &v, 8);
    }
    for (uint64_t at = 0; at < kSize; at += chunk.size()) {
      chunk[0] = uint8_t(at >> 23);
      if (pwrite(fd, chunk.data(), chunk.size(), off_t(at)) != ssize_t(chunk.size())) std::abort();
    }
    // Warm the page cache.
    for (uint64_t at = 0; at < kSize; at += chunk.size())
      if (pread(fd, chunk.data(), chunk.size(), off_t(at)) != ssize_t(chunk.size())) std::abort();
    close(fd);
    std::atexit([] { unlink(image().c_str()); });
    return p;
  }();
  return path;
}

std::map<int64_t, double>& preadrate() {
  static std::map<int64_t, double> m;
  return m;
}

void BM_pread(benchmark::State& state) {
  const size_t req = size_t(state.range(0));
  int fd = open(image().c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<uint8_t> buf(req);
  uint64_t total = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (uint64_t at = 0; at < kSize; at += req) {
      if (pread(fd, buf.data(), req, off_t(at)) != ssize_t(req)) state.SkipWithError("pread");
    }
    total += kSize;
    benchmark::DoNotOptimize(buf.data());
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  preadrate()[state.range(0)] = double(total) / secs;
  state.SetBytesProcessed(int64_t(total));
  close(fd);
}

void BM_readdevi(benchmark::State& state) {
  const size_t req = size_t(state.range(0));
  devinitparams p;
  std::u16string w(image().begin(), image().end());
  if (!get_imagedevice_params(nullptr, p, w.c_str(), -1, 0)) {
    state.SkipWithError("open");
    return;
  }
  devhandle dev(open_device(&p, nullptr));
  close_device_initparams(p);
  std::vector<uint8_t> buf(req);
  uint64_t total = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (uint64_t at = 0; at < kSize; at += req) {
      if (_readdevi(dev.get(), buf.data(), req, int64_t(at), nullptr, 0, 0) != 0)
        state.SkipWithError("_readdevi");
    }
    total += kSize;
    benchmark::DoNotOptimize(buf.data());
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  state.SetBytesProcessed(int64_t(total));
  auto it = preadrate().find(state.range(0));
  if (it != preadrate().end()) state.counters["vs_pread"] = double(total) / secs / it->second;
}

// Each engine run follows its baseline of the same request size.
BENCHMARK(BM_pread)->Arg(4096)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_readdevi)->Arg(4096)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_pread)->Arg(65536)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_readdevi)->Arg(65536)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_pread)->Arg(2097152)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_readdevi)->Arg(2097152)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
