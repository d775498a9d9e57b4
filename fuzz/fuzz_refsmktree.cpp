// The ReFS reconstruction over a small volume from the input (the form of fuzz_refsvol: a sector
// count, then pieces over a zeroed image): the image is scanned with the ReFS module, the volume
// is opened from its boot record or else from the best found start, and the tree is rebuilt from
// the object table and every found node (cyclic parents, shared children and bogus child pages
// come with the input), then walked within a budget.
#include <cstdint>
#include <set>
#include <vector>

#include "devices/devio.h"
#include "fuzz_ext_support.h"
#include "fuzz_refs_scan.h"
#include "unixfs/refsdrv.h"
#include "unixfs/refsscan.h"
#include "unixfs/refsscan_nodes.h"
#include "unixfs/refsvolman.h"
#include "volumes/drvdata.h"

using namespace vorn;

namespace {

// The parameters: the boot record's when it is recognised and confirmed, else the first start.
bool volumeparams(device* dev, tdevscan_module* scan, refs_initparams& p) {
  std::vector<uint8_t> boot(512);
  trefsdrv drv;
  fsbootrecog r;
  if (_readdevi(dev, boot.data(), 512, 0, nullptr, 0, 0) == kDevOk &&
      drv.recognize_boot(boot, 512, r, true, 0)) {
    drv.setinitparams_found(boot, r, &p);
    if (refs_testfs(dev, p, {})) return true;
  }
  if (!scan || !drv.devscan_volume_params(dev, scan, false, 0, false, drv.params)) return false;
  p = drv.block;
  refs_initparams tested = p;
  if (refs_testfs(dev, tested, {})) p = tested;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  if (size < 4) return 0;
  fuzz::ExtDevice dev = fuzz::extdevice(fuzz::patchedimage(in));
  if (!dev) return 0;
  refsscan_register();
  {
    devscan_runner r;
    tdevscan_module* scan = fuzz::refsscan_run(dev.get(), r, true, 65536);
    devscan_runstop(r);
    refs_initparams p;
    std::unique_ptr<trefs_volume> v;
    if (volumeparams(dev.get(), scan, p)) v = trefs_volume::Open(dev.get(), p, {});
    if (v) {
      drvdata dd;
      trefs_volumemanager m(std::move(v), &dd);
      m.InsRoots(false);
      refsscan_nodescopy(scan, m.ownfound, m.ownfoundbypos);
      for (int32_t k = 0; size_t(k) < m.ownfound.size(); k++)
        m.fragsel.push_back({k, (k & 3) != 3});
      m.reconopts = size > 4 ? data[4] & 7 : 1;
      m.runmaketree(!m.fragsel.empty());
      if (m.processing()) __builtin_trap();
      // Every directory's items prepared, within a budget.
      int items = 3000;
      for (int32_t d = 0; d < m.dircount() && items > 0; d++) {
        int32_t files = 0;
        {
          treelock lock(&m);
          if (const auto& l = m.lists[size_t(d)].files) files = int32_t(l->items.size());
        }
        for (int32_t e = -1; e < files && items-- > 0; e++) {
          refs_frec rec;
          int32_t err;
          m.PrepareFileDrawRec({d, e < 0 ? kFIdDir : e}, &rec, nullptr, 0, err);
        }
      }
      _clear_drive_object(dd);
    }
  }
  refsscan_unregister();
  return 0;
}
