// Shared by the sector tools' tests: an image file opened as a device.
#pragma once

#include <string>

#include "../volumes/voltest_support.h"
#include "devices/devinitopen.h"

namespace vorn::test {

inline DevicePtr imagedevice(const std::string& path) {
  devinitparams p;
  const std::u16string w(path.begin(), path.end());
  if (!get_imagedevice_params(nullptr, p, w.c_str(), -1, 0)) return nullptr;
  DevicePtr d(open_device(&p, nullptr));
  close_device_initparams(p);
  return d;
}

}  // namespace vorn::test
