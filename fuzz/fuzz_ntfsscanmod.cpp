// The NTFS scan module over any device contents (at most 2 MiB): a scan context with the NTFS
// module alone steps the scan loop block by block (the module's calculation steps run between
// the blocks), linear or jumping, optionally over a device whose reads fail after the first
// blocks; then the candidates are graded, exported, their texts asked and their parameters built
// as the application opens them, and a recalculation from scratch is run to its end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "devices/devfaulty.h"
#include "devices/devinitopen.h"
#include "devices/device.h"
#include "ntfs/ntfsopen.h"
#include "ntfs/ntfsparams.h"
#include "ntfssearch/ntfsscan_mod.h"
#include "ntfssearch/ntfsscan_services.h"
#include "scan/devscan.h"
#include "scan/devscan_loop.h"
#include "scan/devscan_modreg.h"
#include "scan/devscpar.h"
#include "scan/scancfg.h"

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
  ntfsscan_registermodule();
  ntfsscan_services_install(true);
  const uint32_t mask = 1u << kScanModuleNtfs;
  const int32_t saved = devscan_volumeseachblock;
  devscan_volumeseachblock = 4096 << ((mode >> 5) & 7);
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
    auto* m = dynamic_cast<tntfsscan_module*>(devscan_getmodule(ctx, kScanModuleNtfs));
    if (m && devscan_runstart(r)) {
      ctx->runstate = kRunRunning;
      for (int steps = 0; ctx->runstate == kRunRunning && steps < 20000; steps++)
        devscan_scanLoop(ctx);
      if (ctx->runstate == kRunRunning) __builtin_trap();
      if (m->taskrunning) __builtin_trap();  // the completion waits for the calculation
      m->info->mode1 = m->info->mode4 = mode & 4 ? 0 : 1;
      m->update_volumes_sync(true, nullptr);
      char16_t buf[64];
      m->GetStatusText(-1, 0, buf, 64);
      devscan_importvolumeparams(ctx);
      const int32_t n = std::min<int32_t>(m->info->volumes.count(), 16);
      for (int32_t i = 0; i < n; i++) {
        if (i < int32_t(m->vols.entries.size())) m->GetText(m->vols.entries[size_t(i)], 9, buf, 64);
        initparams ip;
        ntfs_devscan_newvolume(dev, m, false, i, false, ip);
        if (ip.clustersize == 0 || ip.mftrecsize == 0) __builtin_trap();
      }
      m->ntfsscan_preparetask(3, false, 0x10 | 2, -1);
      for (int steps = 0; m->taskrunning && steps < 100000; steps++) m->ntfsscan_taskiterate();
      if (m->taskrunning) __builtin_trap();
    }
    devscan_runstop(r);
  }
  devscan_volumeseachblock = saved;
  (void)_close_device(dev);
  ntfsscan_services_install(false);
  devscan_registermodule(kScanModuleNtfs, nullptr, nullptr);
  return 0;
}
