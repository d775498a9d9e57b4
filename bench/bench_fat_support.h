// What the FAT benchmarks share: an image file opened as a device, with the volume parameters
// its boot sector gives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devices/devcfg.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devices/devio.h"
#include "fat/fatparams.h"

namespace vorn::bench {

struct fatopened {
  devhandle dev;
  fat_initparams p;
  explicit fatopened(const std::string& path) {
    devcfg::devcfg_reset();
    devinitparams d;
    std::u16string w(path.begin(), path.end());
    if (!get_imagedevice_params(nullptr, d, w.c_str(), -1, 0)) return;
    dev.reset(open_device(&d, nullptr));
    close_device_initparams(d);
    std::vector<uint8_t> boot(512);
    if (dev && _readdevi(dev.get(), boot.data(), 512, 0, nullptr, 0, 0) == 0)
      fat_setinitparams(boot, false, p, 0, 1, 0, 0);
  }
};

}  // namespace vorn::bench
