// The scan side of the ext reconstruction tests.
#include "extmktree_scan.h"

#include <algorithm>

#include "../unixfs/extscan_support.h"

namespace vorn::test {

struct extfoundscan {
  // Declared before drv, so the module is registered before the driver is built and unregistered
  // only after the driver is gone.
  extmodule reg;
  scandriver drv;
};

std::string extfound_disk(std::string& why) { return fixturedisk(why); }

std::shared_ptr<extfoundscan> extfound_scan(std::vector<uint8_t> bytes) {
  auto s = std::make_shared<extfoundscan>();
  s->drv.dev = openmemorydevice(std::move(bytes), 512);
  // The last sector is inclusive: a 1 MiB buffer has 2048 sectors and is scanned from 0 to 2047.
  if (!s->drv.dev ||
      !s->drv.prepare(0, int64_t(s->drv.dev->geometry.lbasize) - 1, kExtMask, true))
    return nullptr;
  s->drv.runsync();
  // A non-null result therefore has an ext module, which the functions below dereference without
  // checking.
  return extof(s->drv) ? s : nullptr;
}

device* extfound_device(const extfoundscan& s) { return s.drv.dev.get(); }

bool extfound_params(const extfoundscan& s, int64_t volstart, uint32_t blocksize,
                     extfs_initparams& p) {
  textfsscan_module* m = extof(s.drv);
  // volstart is compared in bytes, not sectors: sector 33001 is passed as 16896512.
  const auto c = std::find_if(m->vols_.begin(), m->vols_.end(), [&](const extfsscan_volinfo& r) {
    return r.key.volstart == volstart && r.key.blocksize == blocksize;
  });
  if (c == m->vols_.end()) return false;
  textfsdrv d;
  // The candidate is named by its index in vols_; p stays untouched on failure.
  if (!d.devscan_volume_params(s.drv.dev.get(), m, false, int32_t(c - m->vols_.begin()), false,
                               d.params))
    return false;
  p = extfs_params_of(d.params);
  return true;
}

size_t extfound_tables(const extfoundscan& s) { return extof(s.drv)->itables.size(); }

}  // namespace vorn::test
