// Sequential reads of a 1 GiB image file through the sector I/O engine (`_readdevi`) in
// 4 KiB, 64 KiB and 2 MiB requests, each beside `pread` of the same file with the same request
// size in the same run. The file is read once before, so both read from the page cache; the
// counter vs_pread is the engine's rate divided by pread's.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "devices/devcfg.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devices/devio.h"
#include "bench_support.h"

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

bench::baselines& rates() {
  static bench::baselines b;
  return b;
}

void BM_pread(benchmark::State& state) {
  rates().start();
  const uint64_t total = bench::preadsequential(state, image(), kSize, size_t(state.range(0)));
  rates().endbaseline(state, state.range(0), total);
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
  rates().start();
  uint64_t total = bench::readsequential(state, dev.get(), kSize, req);
  rates().endengine(state, state.range(0), total, "vs_pread");
}

// Each engine run follows its baseline of the same request size.
BENCHMARK(BM_pread)->Arg(4096)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_readdevi)->Arg(4096)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_pread)->Arg(65536)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_readdevi)->Arg(65536)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_pread)->Arg(2097152)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_readdevi)->Arg(2097152)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
