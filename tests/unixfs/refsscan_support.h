// The ReFS scan module in tests: its registration and a scan of one device with it alone.
#pragma once

#include <gtest/gtest.h>

#include "../scan/scandriver.h"
#include "unixfs/refsdrv_open.h"
#include "unixfs/refsscan.h"

namespace vorn::test {

constexpr uint32_t kRefsMask = 1u << kRefsScanModule;

struct refsmodule {
  refsmodule() { refsscan_register(); }
  ~refsmodule() { refsscan_unregister(); }
};


// A scan of a device prepared for the ReFS module alone.
struct refsscan {
  refsmodule reg;
  test::scandriver d;
  tdevscan_module* module = nullptr;
  explicit refsscan(test::devptr dev) {
    d.dev = std::move(dev);
    if (d.dev && d.prepare(0, int64_t(d.dev->geometry.lbasize) - 1, kRefsMask, true))
      module = devscan_getmodule(d.ctx(), kRefsScanModule);
  }
  void run() {
    d.runsync();
    ASSERT_EQ(d.ctx()->runstate, kRunStopped);
  }
};

}  // namespace vorn::test
