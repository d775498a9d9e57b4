// What the benchmarks of the device layer share: the pairs of engine and baseline runs, and the
// sequential reads of a whole device through `_readdevi` and of a file through `pread`.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

#include "bench_pairs.h"
#include "devices/device.h"
#include "devices/devio.h"

namespace vorn::bench {

// One pass of `pread` over the first size bytes of fd in requests of buf's size (the plain
// baseline); false when a read failed.
inline bool preadpass(int fd, uint64_t size, std::vector<uint8_t>& buf) {
  for (uint64_t at = 0; at < size; at += buf.size())
    if (::pread(fd, buf.data(), buf.size(), off_t(at)) != ssize_t(buf.size())) return false;
  benchmark::DoNotOptimize(buf.data());
  return true;
}

// One pass of the engine over the first size bytes of dev in requests of buf's size; false when
// a read failed.
inline bool readpass(device* dev, uint64_t size, std::vector<uint8_t>& buf) {
  for (uint64_t at = 0; at < size; at += buf.size())
    if (_readdevi(dev, buf.data(), buf.size(), int64_t(at), nullptr, 0, 0) != 0) return false;
  benchmark::DoNotOptimize(buf.data());
  return true;
}

// The rates (bytes per second) of separately run baselines, by key (a request size, an image).
// The ext, HFS+ and scan read benchmarks still divide by these; the others run pairs.
class baselines {
 public:
  // Starts timing a run.
  void start() {
    t0_ = std::chrono::steady_clock::now();
    paused_ = 0;
  }
  // In place of the state's PauseTiming and ResumeTiming: the time in between (dropping the
  // page cache, preparing, checking) is not counted in the rate either, so that the engine and
  // its baseline are timed alike.
  void pause(benchmark::State& state) {
    state.PauseTiming();
    p0_ = std::chrono::steady_clock::now();
  }
  void resume(benchmark::State& state) {
    paused_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - p0_).count();
    state.ResumeTiming();
  }
  // Ends a baseline run of total bytes: reports them and keeps the rate under key.
  void endbaseline(benchmark::State& state, int64_t key, uint64_t total) {
    rates_[key] = rate(total);
    state.SetBytesProcessed(int64_t(total));
  }
  // Ends an engine run of total bytes: reports them and, when the baseline of key has run, the
  // counter name with the engine's rate divided by the baseline's.
  void endengine(benchmark::State& state, int64_t key, uint64_t total, const char* name) {
    const double r = rate(total);
    state.SetBytesProcessed(int64_t(total));
    auto it = rates_.find(key);
    if (it != rates_.end() && it->second > 0) state.counters[name] = r / it->second;
  }

 private:
  double rate(uint64_t total) const {
    double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count() - paused_;
    return secs > 0 ? double(total) / secs : 0;
  }
  std::chrono::steady_clock::time_point t0_ = std::chrono::steady_clock::now(), p0_ = t0_;
  double paused_ = 0;
  std::map<int64_t, double> rates_;
};

}  // namespace vorn::bench
