// Test helpers of the volume layer: in-memory devices opened through the device layer, closed
// with their default volume.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "../devices/devtest_support.h"
#include "devices/devcfg.h"
#include "devices/device.h"
#include "volumes/drvdata.h"

namespace vorn::test {

struct DeviceCloser {
  void operator()(device* d) const {
    close_device_defvolume(d);
    EXPECT_TRUE(_close_device(d));
  }
};
using DevicePtr = std::unique_ptr<device, DeviceCloser>;

// A device over the bytes (a whole number of sectors); sectors in bad fail with EIO.
inline DevicePtr memdevice(const std::vector<uint8_t>& data, uint32_t bps = 512,
                           std::set<uint64_t> bad = {}) {
  devcfg::devcfg_reset();
  devinitparams p = memparams(data, bps, std::move(bad));
  DevicePtr d(open_device(&p, nullptr));
  close_device_initparams(p);
  return d;
}

}  // namespace vorn::test
