// What the device benchmarks share: a baseline's rate kept for the engine run after it, and the
// engine's sequential read of a whole device through `_readdevi`.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "devices/device.h"
#include "devices/devio.h"

namespace vorn::bench {

// The rates (bytes per second) of the baselines run so far, by key (a request size, an image).
class baselines {
 public:
  // Starts timing a run.
  void start() { t0_ = std::chrono::steady_clock::now(); }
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
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count();
    return secs > 0 ? double(total) / secs : 0;
  }
  std::chrono::steady_clock::time_point t0_ = std::chrono::steady_clock::now();
  std::map<int64_t, double> rates_;
};

// Reads the first size bytes of the file at path with `pread` in requests of req bytes once per
// iteration (the plain baseline); the bytes read.
inline uint64_t preadsequential(benchmark::State& state, const std::string& path, uint64_t size,
                                size_t req) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<uint8_t> buf(req);
  uint64_t total = 0;
  for (auto _ : state) {
    for (uint64_t at = 0; at < size; at += req)
      if (::pread(fd, buf.data(), req, off_t(at)) != ssize_t(req)) state.SkipWithError("pread");
    total += size;
    benchmark::DoNotOptimize(buf.data());
  }
  ::close(fd);
  return total;
}

// Reads the first size bytes of dev in requests of req bytes once per iteration; the bytes read.
inline uint64_t readsequential(benchmark::State& state, device* dev, uint64_t size, size_t req) {
  std::vector<uint8_t> buf(req);
  uint64_t total = 0;
  for (auto _ : state) {
    for (uint64_t at = 0; at < size; at += req)
      if (_readdevi(dev, buf.data(), req, int64_t(at), nullptr, 0, 0) != 0)
        state.SkipWithError("_readdevi");
    total += size;
    benchmark::DoNotOptimize(buf.data());
  }
  return total;
}

}  // namespace vorn::bench
