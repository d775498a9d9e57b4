// What the ReFS benchmarks share: a generated volume opened as the application opens it.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devices/devio.h"
#include "unixfs/refsdrv.h"
#include "unixfs/refsvolman.h"
#include "volumes/drvdata.h"

namespace vorn::bench {

// The volume opened as the application opens it, with its manager.
struct refsopened {
  device* dev = nullptr;
  drvdata dd;
  std::unique_ptr<trefs_volumemanager> m;
  // Any failed step returns early and leaves m null, which is how a caller tells that the volume
  // did not open; dev may already be open by then, and the destructor still closes it.
  explicit refsopened(const std::string& path) {
    devinitparams p;
    // Each byte of the path becomes one UTF-16 unit, which holds for ASCII paths only.
    std::u16string w(path.begin(), path.end());
    if (!get_imagedevice_params(nullptr, p, w.c_str(), -1, -1)) return;
    dev = open_device(&p, nullptr);
    close_device_initparams(p);
    if (!dev) return;
    std::vector<uint8_t> boot(512);
    trefsdrv drv;
    fsbootrecog r;
    if (_readdevi(dev, boot.data(), 512, 0, nullptr, 0, 0) != kDevOk ||
        !drv.recognize_boot(boot, 512, r, true, 0))
      return;
    refs_initparams ip;
    drv.setinitparams_found(boot, r, &ip);
    uint8_t copy, start;
    bool aborted;
    if (!drv.initparams_testfs(dev, &ip, copy, start, 0, aborted, nullptr)) return;
    auto vol = trefs_volume::Open(dev, ip, {});
    if (!vol) return;
    m = std::make_unique<trefs_volumemanager>(std::move(vol), &dd);
    m->InsRoots(false);
  }
  ~refsopened() {
    // The manager goes first: it was handed the volume, which was opened on dev, and the address
    // of dd. The device therefore closes last.
    m.reset();
    _clear_drive_object(dd);
    if (dev) {
      close_device_defvolume(dev);
      if (!_close_device(dev)) std::abort();
    }
  }
};

}  // namespace vorn::bench
