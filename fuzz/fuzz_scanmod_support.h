// Shared by the scan-module fuzz targets: the input's first byte chooses the scan (bit 0 linear,
// bit 1 reads failing after the first blocks, bits 5-7 the block size 4 KiB << n), the rest (at
// most 2 MiB) is the device; a scan context with the module of `kind` alone steps the scan loop
// block by block (a task step runs before each read) to its end, then hands the context to the
// target's checks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "devices/devfaulty.h"
#include "devices/devinitopen.h"
#include "devices/device.h"
#include "scan/devscan.h"
#include "scan/devscan_loop.h"
#include "scan/devscan_modreg.h"
#include "scan/devscpar.h"
#include "scan/scancfg.h"

namespace vorn::fuzz {

template <class F>
void scanmodule(const uint8_t* data, size_t size, int32_t kind, F checks) {
  if (size < 1) return;
  const uint8_t mode = data[0];
  data++;
  size--;
  size = std::min<size_t>(size, 2 << 20);
  std::vector<uint8_t> bytes(data, data + size);
  bytes.resize(std::max<size_t>((bytes.size() + 511) / 512 * 512, 8192));
  const uint64_t sectors = bytes.size() / 512;
  std::vector<devfault> faults;
  if (mode & 2) faults.push_back({devfault::eio, 16, sectors - 1, 0, 5});
  devinitparams p = devfaulty_params(std::move(bytes), 512, faults, nullptr);
  p.iosets.queryioerrors = 0;
  device* dev = open_device(&p, nullptr);
  close_device_initparams(p);
  if (!dev) return;
  const uint32_t mask = 1u << kind;
  const int32_t saved = devscan_volumeseachblock;
  devscan_volumeseachblock = 4096 << (mode >> 5);
  if (devscan_prepare_device(dev, mask)) {
    devscan_info* ctx = dev->devscan.get();
    newscanparams rec;
    rec.first = 0;
    rec.last = int64_t(sectors) - 1;
    rec.mask = mask;
    rec.linear = mode & 1;
    rec.restart = 1;
    devscan_setparams(ctx, rec);
    devscan_runner r;
    r.ctx = ctx;
    if (devscan_getmodule(ctx, kind) && devscan_runstart(r)) {
      ctx->runstate = kRunRunning;
      for (int steps = 0; ctx->runstate == kRunRunning && steps < 20000; steps++)
        devscan_scanLoop(ctx);
      if (ctx->runstate == kRunRunning) __builtin_trap();
      checks(dev, ctx);
    }
    devscan_runstop(r);
  }
  devscan_volumeseachblock = saved;
  (void)_close_device(dev);
}

}  // namespace vorn::fuzz
