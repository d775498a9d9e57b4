// Transfer-size limits and the time-out stubs of the I/O parameters.
#include "devices/devioparams.h"

#include <algorithm>

#include "devices/devcfg.h"
#include "devices/device.h"
#include "devices/devio.h"

namespace vorn {

uint32_t dev_iomaxsecnum(const device* dev, const devinitparams* p) {
  // A null p or a zero sector size must be caught before the division. The result is at least 1,
  // which dev_setiosecnum relies on: its clamp needs an upper bound no lower than 1.
  if (!p) {
    if (!dev) return 1;
    p = &dev->params.init;
  }
  if (p->bps == 0) return 1;
  return std::max<uint32_t>(1, devparams_maxsecnum(*p, devcfg::dblbuffer / p->bps));
}

bool dev_setiosecnum(device* dev, devinitparams* p, iosets* s, uint32_t sectors) {
  if (!p && dev) p = &dev->params.init;
  if (!s && p) s = &p->iosets;
  const uint64_t n = std::clamp<uint32_t>(sectors, 1, dev_iomaxsecnum(dev, p));
  if (!s) return true;
  // Both pointers must be the device's own for its sectorsize to count; foreign iosets are sized
  // by p's bps.
  const bool own = dev && p == &dev->params.init && s == &p->iosets;
  // The product is 64-bit and capped on storing, so a large size cannot wrap; 8 sectors of 512
  // bytes store 4096.
  const uint64_t size = n * (own ? dev->sectorsize : p ? p->bps : 0);
  s->buffer = uint32_t(std::min<uint64_t>(size, UINT32_MAX));
  return true;
}

uint32_t devini_timeoutbit(const devinitparams&) { return 0; }

uint32_t dev_timeoutbits(const device* dev, const devinitparams* p) {
  if (dev && dev_israid(dev)) {
    uint32_t bits = 0;
    for (const raidmember& m : dev->params.raid.members) bits |= devini_timeoutbit(m.params);
    return bits;
  }
  if (!p && dev) p = &dev->params.init;
  return p ? devini_timeoutbit(*p) : 0;
}

void dev_gettimeouts(const device*, const devinitparams*, const iosets*, int32_t& first,
                     int32_t& second) {
  first = second = -1;
}

bool dev_settimeouts(device*, devinitparams*, iosets*, uint32_t, int32_t, int32_t) {
  return false;
}

}  // namespace vorn
