// Shared by the ReFS scan fuzz targets: a scan context on a device with the ReFS module alone,
// stepped block by block to its end.
#pragma once

#include <cstdint>

#include "devices/device.h"
#include "scan/devscan.h"
#include "scan/devscan_loop.h"
#include "scan/devscan_modreg.h"
#include "scan/devscpar.h"
#include "scan/scancfg.h"
#include "unixfs/refsdrv_open.h"

namespace vorn::fuzz {

// Scans the whole device (blocks of the given size, linear or jumping); the module, nil when the
// scan could not be prepared. The runner stays with the caller, who stops it.
inline tdevscan_module* refsscan_run(device* dev, devscan_runner& r, bool linear,
                                     int32_t blockbytes) {
  const uint32_t mask = 1u << kRefsScanModule;
  const int32_t saved = devscan_volumeseachblock;
  devscan_volumeseachblock = blockbytes;
  tdevscan_module* m = nullptr;
  if (devscan_prepare_device(dev, mask)) {
    devscan_info* ctx = dev->devscan.get();
    newscanparams rec;
    rec.first = 0;
    rec.last = int64_t(dev->geometry.lbasize) - 1;
    rec.mask = mask;
    rec.linear = linear ? 1 : 0;
    rec.restart = 1;
    devscan_setparams(ctx, rec);
    r.ctx = ctx;
    m = devscan_getmodule(ctx, kRefsScanModule);
    if (m && devscan_runstart(r)) {
      ctx->runstate = kRunRunning;
      for (int steps = 0; ctx->runstate == kRunRunning && steps < 20000; steps++)
        devscan_scanLoop(ctx);
      if (ctx->runstate == kRunRunning) __builtin_trap();
    }
  }
  devscan_volumeseachblock = saved;
  return m;
}

}  // namespace vorn::fuzz
