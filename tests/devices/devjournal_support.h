// Test helpers of the modification journal: a device on an image file made here, and the fake
// of the change services' questions (devmodui_fake.h).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "devices/devcfg.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devices/devio.h"
#include "devices/devmod.h"
#include "devices/devtitle.h"
#include "foundation/uihooks.h"
#include "devmodui_fake.h"
#include "devtest_support.h"
#include "imagedevice.h"

namespace vorn::test {

// Opens a device on the file at path; the caller's parameter copy is released at once.
inline devhandle openimage(const std::string& path) {
  return devhandle(test::openimagedevice(path));
}

// Reads bytes through the engine (current view unless flags say otherwise).
inline std::vector<uint8_t> readat(device* dev, int64_t offset, size_t n, uint32_t flags = 0) {
  std::vector<uint8_t> v(n);
  EXPECT_EQ(_readdevi(dev, v.data(), n, offset, nullptr, flags, 0), 0);
  return v;
}

}  // namespace vorn::test
