// The HFS+ scan module over any device contents (at most 2 MiB): a scan context with the HFS+
// module alone steps the scan loop block by block (a task step runs before each read), linear
// or jumping, optionally over a device whose reads fail after the first blocks (the run reader's
// refills then deliver nothing and backward chunks read short); then the found candidates are
// exported, their texts asked and their parameters built as the application opens them, and a
// calculation is started.
#include <cstddef>
#include <cstdint>

#include "fuzz_scanmod_support.h"
#include "unixfs/hfsdrv.h"
#include "unixfs/hfsscan.h"

using namespace vorn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hfsscan_register();
  fuzz::scanmodule(data, size, kScanModuleHfs, [](device* dev, devscan_info* ctx) {
    auto* m = static_cast<thfsscan_module*>(devscan_getmodule(ctx, kScanModuleHfs));
    if (!m) return;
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
  });
  hfsscan_unregister();
  return 0;
}
