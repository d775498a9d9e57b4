// Helpers of the scan loop tests: in-memory devices with recording modules, and the check that
// the modules were offered every sector of a range once with the device's bytes.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "../devices/devtest_support.h"
#include "scandriver.h"

namespace vorn::test {

constexpr uint32_t kBps = 512;
constexpr int64_t kBlock = 8;  // sectors of a 4,096-byte block

std::vector<uint8_t> pattern(int64_t sectors, uint32_t seed = 7) {
  return randombytes(size_t(sectors) * kBps, seed);
}

// Checks the data calls of a module against the device bytes: each call's hash, and that the
// readable runs cover [first, end) once, in order of the calls as given.
void expectcover(const std::vector<blockcall>& calls, const std::vector<uint8_t>& data,
                 int64_t first, int64_t end) {
  std::map<int64_t, int64_t> runs;
  for (const blockcall& c : calls) {
    ASSERT_EQ(c.readable % kBps, 0u);
    ASSERT_LE(size_t(c.sector) * kBps + c.readable, data.size());
    EXPECT_EQ(c.hash, fnv1a(data.data() + size_t(c.sector) * kBps, c.readable))
        << "sector " << c.sector;
    EXPECT_TRUE(runs.emplace(c.sector, c.sector + c.readable / kBps).second)
        << "sector " << c.sector << " offered twice";
  }
  int64_t at = first;
  for (const auto& [s, e] : runs) {
    EXPECT_EQ(s, at) << "gap or overlap before " << s;
    at = e;
  }
  EXPECT_EQ(at, end);
}

struct fixture {
  recordmodules rec{1u | 2u};
  blockbytes bb{4096};
  scandriver d;
  TFaultyImage* image = nullptr;
  std::vector<uint8_t> data;
  explicit fixture(int64_t sectors, std::vector<devfault> faults = {}, int32_t blockb = 4096,
                   uint32_t iobuffer = 0)
      : bb(blockb) {
    data = pattern(sectors);
    d.dev = openmemorydevice(data, kBps, faults, &image, iobuffer);
    image->trace(true);
  }
  recordmodule* raw() const { return d.module(kScanModuleRaw); }
  recordmodule* ntfs() const { return d.module(kScanModuleNtfs); }
};

}  // namespace vorn::test
