// What the benchmarks of the device layer share: the pairs of engine and baseline runs, and the
// sequential reads of a whole device through `_readdevi` and of a file through `pread`.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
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

}  // namespace vorn::bench
