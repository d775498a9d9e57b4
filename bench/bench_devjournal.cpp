// The modification journal.
// - One-byte changes, each in a sector of its own, until the journal holds 10,000 blocks.
// - Undo of 10,000 one-block actions and their redo.
// - Sequential reads of a 1 GiB image in 64 KiB requests with no pending change (the baseline)
//   and with 10,000 one-byte changes spread over the image. Each pass with changes is paired
//   with a pass over a device without changes, the order turning from pair to pair, so that
//   both see the same load; the counter vs_nochanges is the median over the pairs of the time
//   without changes divided by the time with them (_min and _max: their spread).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "bench_tempfile.h"
#include "devices/devcache_mod.h"
#include "devices/devcfg.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devices/devio.h"
#include "devices/devmod.h"
#include "imagedevice.h"

namespace {

using namespace vorn;
constexpr uint64_t kSize = uint64_t(1) << 30;
constexpr int kChanges = 10000;
constexpr uint32_t kOwner = 70000;

const std::string& image() {
  static const std::string path = [] {
    int fd = -1;
    std::string p = bench::tempfile("journal", fd);  // removed at exit
    if (fd < 0) std::abort();
    std::vector<uint8_t> chunk(size_t(8) << 20);
    std::mt19937_64 rng(2);
    for (size_t i = 0; i < chunk.size(); i += 8) {
      uint64_t v = rng();
      std::memcpy(&chunk[i], &v, 8);
    }
    for (uint64_t at = 0; at < kSize; at += chunk.size())
      if (pwrite(fd, chunk.data(), chunk.size(), off_t(at)) != ssize_t(chunk.size())) std::abort();
    for (uint64_t at = 0; at < kSize; at += chunk.size())
      if (pread(fd, chunk.data(), chunk.size(), off_t(at)) != ssize_t(chunk.size())) std::abort();
    close(fd);
    return p;
  }();
  return path;
}

// Journals one byte in each of kChanges sectors spread over the cache's device.
void fill(devcache& c, uint64_t spread) {
  for (int i = 0; i < kChanges; i++) {
    const uint8_t b = uint8_t(i + 1);
    uint64_t done;
    bool refused;
    devcache_putmodblockex(c, 1, 7, uint64_t(i) * spread, 1, kOwner, 1, &b, done, refused);
    devcache_modaction(c, false);
  }
}

void BM_onebytechanges(benchmark::State& state) {
  for (auto _ : state) {
    devcache c;
    devcache_init(c, 512, 0);
    fill(c, 3);
    benchmark::DoNotOptimize(c.modifiedblocks);
    devcache_done(c);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kChanges);
}

void BM_undoredo(benchmark::State& state) {
  devcache c;
  devcache_init(c, 512, 0);
  fill(c, 3);
  for (auto _ : state) {
    while (devcache_undo(c)) {
    }
    while (devcache_rollmodaction(c, false)) {
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kChanges * 2);
  devcache_done(c);
}

// One untimed pass, so that both runs start with the cache's buffers and pool allocated.
void warm(device* dev) {
  std::vector<uint8_t> buf(65536);
  for (uint64_t at = 0; at < kSize; at += buf.size())
    (void)_readdevi(dev, buf.data(), buf.size(), int64_t(at), nullptr, 0, 0);
}

devhandle opened() {
  return devhandle(test::openimagedevice(image()));
}

void BM_readnochanges(benchmark::State& state) {
  devhandle dev = opened();
  if (!dev) return state.SkipWithError("open");
  warm(dev.get());
  const uint32_t jobs = dev->readjobs;
  std::vector<uint8_t> buf(65536);
  for (auto _ : state)
    if (!bench::readpass(dev.get(), kSize, buf)) return state.SkipWithError("_readdevi");
  state.SetBytesProcessed(int64_t(state.iterations() * kSize));
  state.counters["jobs"] = double(dev->readjobs - jobs) / double(state.iterations());
}

void BM_readwithchanges(benchmark::State& state) {
  devhandle dev = opened(), plain = opened();
  if (!dev || !plain) return state.SkipWithError("open");
  const int64_t spread = int64_t(kSize / 512 / kChanges);
  for (int i = 0; i < kChanges; i++) {
    const uint8_t b = uint8_t(i);
    if (dev_modblock(dev.get(), 7, &b, int64_t(i) * spread, 1, int32_t(kOwner), 1) != 0)
      return state.SkipWithError("journal");
  }
  warm(dev.get());
  warm(plain.get());
  std::vector<uint8_t> buf(65536);
  const uint32_t jobs = dev->readjobs;
  bench::pairs pairs;
  for (auto _ : state) {
    if (!pairs.run([&] { return bench::readpass(dev.get(), kSize, buf); },
                   [&] { return bench::readpass(plain.get(), kSize, buf); }))
      return state.SkipWithError("_readdevi");
    state.SetIterationTime(pairs.last());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kSize));
  pairs.report(state, "vs_nochanges");
  state.counters["jobs"] = double(dev->readjobs - jobs) / double(state.iterations());
}

BENCHMARK(BM_onebytechanges)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_undoredo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_readnochanges)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_readwithchanges)->Unit(benchmark::kMillisecond)->Iterations(7)->UseManualTime();

}  // namespace
