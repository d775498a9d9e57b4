// Shared by the sector tools' tests: an image file opened as a device.
#pragma once

#include <string>

#include "../volumes/voltest_support.h"
#include "devices/devinitopen.h"
#include "imagedevice.h"

namespace vorn::test {

inline DevicePtr imagedevice(const std::string& path) {
  return DevicePtr(test::openimagedevice(path));
}

}  // namespace vorn::test
