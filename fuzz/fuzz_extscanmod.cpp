// The ext scan module over any device contents (at most 2 MiB): a scan context with the ext
// module alone steps the scan loop block by block (a task step runs before each read), linear
// or jumping, optionally over a device whose reads fail after the first blocks (the inode-table
// loader's refills then deliver nothing); then the found candidates are exported, their texts
// asked and their parameters built as the application opens them, and a calculation is started.
#include <cstddef>
#include <cstdint>

#include "fuzz_scanmod_support.h"
#include "unixfs/extfsdrv.h"
#include "unixfs/extfsscan.h"

using namespace vorn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  extfsscan_register();
  fuzz::scanmodule(data, size, kExtScanModule, [](device* dev, devscan_info* ctx) {
    auto* m = static_cast<textfsscan_module*>(devscan_getmodule(ctx, kExtScanModule));
    if (!m) return;
    m->update_volumes_sync(true, nullptr);
    char16_t buf[64];
    m->GetStatusText(-1, 0, buf, 64);
    devscan_importvolumeparams(ctx);
    textfsdrv drv;
    for (int32_t i = 0; i < int32_t(m->vols_.size()) && i < 16; i++) {
      if (i < int32_t(m->vols.entries.size())) {
        m->GetText(m->vols.entries[size_t(i)], 8, buf, 64);
        m->GetText(m->vols.entries[size_t(i)], 9, buf, 64);
      }
      if (drv.devscan_volume_params(dev, m, false, i, false, drv.params)) {
        const extfs_initparams ip = extfs_params_of(drv.params);
        if (ip.blocksize != m->vols_[size_t(i)].key.blocksize) __builtin_trap();
      }
    }
    // The tables stay in their orders.
    for (size_t i = 1; i < m->sblocks.size(); i++)
      if (m->sblocks[i - 1].position >= m->sblocks[i].position) __builtin_trap();
    for (size_t i = 1; i < m->volindex.size(); i++)
      if (extfsscan_volcompare(m->vols_[size_t(m->volindex[i - 1])].key,
                               m->vols_[size_t(m->volindex[i])].key) > 0)
        __builtin_trap();
    m->preparetask(kCalcAsked | kCalcStructures, -1, kCalcModeNormal);
    for (int steps = 0; m->calculating() && steps < 1000; steps++) m->taskiterate();
    if (m->calculating()) __builtin_trap();
  });
  extfsscan_unregister();
  return 0;
}
