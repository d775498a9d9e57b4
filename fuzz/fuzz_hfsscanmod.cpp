// The HFS+ scan module over any device contents (at most 2 MiB): a scan context with the HFS+
// module alone steps the scan loop block by block (a task step runs before each read), linear
// or jumping, optionally over a device whose reads fail after the first blocks (the run reader's
// refills then deliver nothing and backward chunks read short); then the found candidates are
// exported, their texts asked and their parameters built as the application opens them, and a
// calculation is started.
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
#include "unixfs/hfsdrv.h"
#include "unixfs/hfsscan.h"
#include "unixfs/fsscanreg.h"

using namespace vorn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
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
  if (!dev) return 0;
  hfsscan_register();
  const uint32_t mask = 1u << kScanModuleHfs;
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
    auto* m = static_cast<thfsscan_module*>(devscan_getmodule(ctx, kScanModuleHfs));
    if (m && devscan_runstart(r)) {
      ctx->runstate = kRunRunning;
      for (int steps = 0; ctx->runstate == kRunRunning && steps < 20000; steps++)
        devscan_scanLoop(ctx);
      if (ctx->runstate == kRunRunning) __builtin_trap();
      m->update_volumes_sync(true, nullptr);
      char16_t buf[64];
      m->GetStatusText(-1, 0, buf, 64);
      devscan_importvolumeparams(ctx);
      thfsdrv drv;
      for (int32_t i = 0; i < int32_t(m->vols_.size()) && i < 16; i++) {
        if (i < int32_t(m->vols.entries.size())) {
          m->GetText(m->vols.entries[size_t(i)], 8, buf, 64);
          m->GetText(m->vols.entries[size_t(i)], 9, buf, 64);
        }
        hfs_initparams ip{};
        if (drv.devscan_volume_params(dev, m, false, i, false, &ip) &&
            ip.blocksize != m->vols_[size_t(i)].id.blocksize)
          __builtin_trap();
      }
      // The tables stay in their orders and the runs inside the device.
      for (size_t i = 1; i < m->volindex.size(); i++)
        if (m->vols_[size_t(m->volindex[i - 1])].id.volstart >
            m->vols_[size_t(m->volindex[i])].id.volstart)
          __builtin_trap();
      for (size_t i = 1; i < m->runindex.size(); i++) {
        const hfsscan_noderun& a = m->runs[size_t(m->runindex[i - 1])];
        const hfsscan_noderun& b = m->runs[size_t(m->runindex[i])];
        if (a.nodesize > b.nodesize || (a.nodesize == b.nodesize && a.phase > b.phase) ||
            (a.nodesize == b.nodesize && a.phase == b.phase && a.start > b.start))
          __builtin_trap();
      }
      for (const hfsscan_noderun& r : m->runs)
        if (r.start < 0 || r.start + int64_t(r.nodecount) * r.nodesize > ctx->devsize)
          __builtin_trap();
      ctx->module_flags[kScanModuleHfs] |= kCalcSignatures;
      m->hfspreparetask(kCalcAsked | kCalcSignatures, -1, kCalcModeNormal, false);
      for (int steps = 0; m->calculating() && steps < 1000; steps++) m->taskiterate();
      if (m->calculating()) __builtin_trap();
    }
    devscan_runstop(r);
  }
  devscan_volumeseachblock = saved;
  (void)_close_device(dev);
  hfsscan_unregister();
  return 0;
}
