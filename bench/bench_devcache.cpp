// The sector cache and the OS service's jump over bad regions.
// - Cache hit: lookup and copy of one 512-byte sector and of a 4 KiB block from a full 16 MiB
//   cache (4,096 buffers), beside a plain memcpy of the same size.
// - Miss and insert: putting 4 KiB blocks of new sectors into a full cache (each insertion
//   replaces the least recently used buffer), blocks per second.
// - Crossing a 10 MiB bad region (20,480 sectors of 512 bytes) through the engine with jump
//   lengths 0, 256 and 4,096 sectors: time, and the counters reads (reader calls) and sectors
//   (sectors asked from the device) per crossing.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "devices/devcache.h"
#include "devices/devcfg.h"
#include "devices/device.h"
#include "devices/devfaulty.h"
#include "devices/devinitopen.h"
#include "devices/devio.h"

namespace {

using namespace vorn;

constexpr uint64_t kCacheSectors = 32768;  // 16 MiB of 512-byte sectors

// A full cache: sectors 0 .. 32,767 in 4 KiB blocks.
devcache& fullcache() {
  static devcache c = [] {
    devcache x;
    devcache_init(x, 512, kCacheSectors);
    std::vector<uint8_t> block(4096, 0x11);
    for (uint64_t s = 0; s < kCacheSectors; s += 8) devcache_addblock(x, 8, 0, s, block.data(), 0, 0, 0);
    return x;
  }();
  return c;
}

void BM_memcpy(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  std::vector<uint8_t> src(n, 1), dst(n);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), n);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

void BM_cachehit(benchmark::State& state) {
  const uint64_t n = uint64_t(state.range(0)) / 512;
  devcache& c = fullcache();
  std::vector<uint8_t> dst(size_t(n) * 512);
  uint64_t s = 0;
  for (auto _ : state) {
    uint64_t off, avail;
    bool refused;
    int32_t pos = devcache_getcacheblock(c, n, true, s, true, false, false, off, avail, 0, false, refused);
    if (pos < 0 || avail < n) state.SkipWithError("miss");
    devcache_getblock(c, pos, off * 512, n * 512, false, dst.data());
    benchmark::DoNotOptimize(dst.data());
    s = (s + 8 * 97) % kCacheSectors;  // spread over the whole cache
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n * 512));
}

void BM_cachemissinsert(benchmark::State& state) {
  devcache c;
  devcache_init(c, 512, kCacheSectors);
  std::vector<uint8_t> block(4096, 0x22);
  uint64_t s = 0;
  for (auto _ : state) {
    uint64_t off, avail;
    bool refused;
    if (devcache_getcacheblock(c, 8, true, s, true, false, false, off, avail, 0, false, refused) >= 0)
      state.SkipWithError("hit");
    devcache_addblock(c, 8, 0, s, block.data(), 0, 0, 0);
    s += 8;
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.counters["buffers"] = double(c.tempcount);
}

void BM_crossbadregion(benchmark::State& state) {
  const uint32_t jump = uint32_t(state.range(0));
  constexpr uint64_t kSectors = 65536, kBadFirst = 16384, kBadCount = 20480;
  std::vector<uint8_t> data(kSectors * 512, 0x44);
  std::vector<uint8_t> buf((kBadCount + 4096) * 512);
  double reads = 0, sectors = 0;
  for (auto _ : state) {
    state.PauseTiming();
    devcfg::devcfg_reset();
    TFaultyImage* image = nullptr;
    devinitparams p = devfaulty_params(data, 512, {{devfault::eio, kBadFirst, kBadFirst + kBadCount - 1}}, &image);
    devhandle dev(open_device(&p, nullptr));
    close_device_initparams(p);
    dev->params.init.iosets.deviojump = jump;
    state.ResumeTiming();
    // From 2,048 sectors before the region to 2,048 after it, as a copy would read it.
    devio_status st = _readdev(dev.get(), 0, buf.data(), int64_t(kBadFirst - 2048), buf.size(), nullptr,
                               nullptr, 0, 0);
    state.PauseTiming();
    if (st == 0) state.SkipWithError("the region read well");
    reads = double(image->calls());
    sectors = double(image->sectorsasked());
    dev.reset();  // closed outside the timing
    state.ResumeTiming();
  }
  state.counters["reads"] = reads;
  state.counters["sectors"] = sectors;
}

BENCHMARK(BM_memcpy)->Arg(512)->Arg(4096);
BENCHMARK(BM_cachehit)->Arg(512)->Arg(4096);
BENCHMARK(BM_cachemissinsert);
BENCHMARK(BM_crossbadregion)->Arg(0)->Arg(256)->Arg(4096)->Unit(benchmark::kMillisecond);

}  // namespace
