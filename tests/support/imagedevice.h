// Opening an image file as a device, as the application opens an image.
#pragma once

#include <cstdint>
#include <string>

#include "devices/device.h"
#include "devices/devinitopen.h"

namespace vorn::test {

// The image file at path as a device of the image layer (type: 0 a plain image, -1 the type
// its extension names); nil when it cannot be opened. The caller owns the device; the parameter
// copy is released at once.
inline device* openimagedevice(const std::string& path, int32_t type = 0) {
  devinitparams p;
  const std::u16string w(path.begin(), path.end());
  if (!get_imagedevice_params(nullptr, p, w.c_str(), -1, type)) return nullptr;
  device* d = open_device(&p, nullptr);
  close_device_initparams(p);
  return d;
}

}  // namespace vorn::test
