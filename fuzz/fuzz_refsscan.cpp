// The ReFS scan module over a small image from the input (the first byte chooses linear or
// jumping and the block size; the rest is the form of fuzz_refsvol: a sector count, then pieces
// over a zeroed image): every 512-byte position is classified, then the
// publication pass, the texts, the fragments view for each start and without one, and the
// parameters of every start as the application opens them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_ext_support.h"
#include "fuzz_refs_scan.h"
#include "scan/devscanfrag.h"
#include "unixfs/refsdrv.h"
#include "unixfs/refsscan.h"

using namespace vorn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  if (size < 5) return 0;
  fuzz::ExtDevice owned = fuzz::extdevice(fuzz::patchedimage({data + 1, size - 1}));
  device* dev = owned.get();
  if (!dev) return 0;
  refsscan_register();
  devscan_runner r;
  auto* m = static_cast<trefsscan_module*>(
      fuzz::refsscan_run(dev, r, mode & 1, 4096 << ((mode >> 1) & 7)));
  if (m) {
    m->update_volumes_sync(true, nullptr);
    char16_t buf[64];
    m->GetStatusText(-1, 0, buf, 64);
    devscan_importvolumeparams(m->ctx);
    // The tables stay in their orders.
    const refsscan_list& l = m->list;
    for (size_t i = 1; i < l.bypos.size(); i++)
      if (l.nodes[size_t(l.bypos[i - 1])].devpos >= l.nodes[size_t(l.bypos[i])].devpos)
        __builtin_trap();
    for (size_t i = 1; i < l.byvotes.size(); i++)
      if (l.starts[size_t(l.byvotes[i - 1])].votes < l.starts[size_t(l.byvotes[i])].votes)
        __builtin_trap();
    for (const refs_noderec& n : l.nodes)
      if (n.children.size() > size_t(kRefsMaxChildPages)) __builtin_trap();
    trefsdrv drv;
    for (int32_t i = -1; i < int32_t(l.starts.size()) && i < 8; i++) {
      fsblkrequest rq;
      const int64_t values[4] = {0, 0, i, 0};
      m->onclustypdlg(-1, values, rq);
      if (m->statistics.views.size() != l.nodes.size()) __builtin_trap();
      if (i < 0) continue;
      if (drv.devscan_volume_params(dev, m, false, i, false, drv.params) &&
          drv.block.volstart != l.starts[size_t(i)].start)
        __builtin_trap();
    }
  }
  devscan_runstop(r);
  owned.reset();
  refsscan_unregister();
  return 0;
}
