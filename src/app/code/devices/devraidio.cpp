// The RAID I/O path.
#include "devices/devraidio.h"

#include <cstring>

#include "devices/device.h"

namespace vorn {

dev_ioresult dev_raid_piece(devio_op mode, device* dev, int64_t, uint32_t n, void* buffer, bool) {
  // FIXME: the RAID path is not written yet; a RAID set reads nothing (zeros, not good).
  if (mode == devio_op::read && buffer) std::memset(buffer, 0, size_t(n) * dev->sectorsize);
  dev_ioresult out;
  out.result = kDevEndedEarly;
  out.done = n;
  out.good = 0;
  out.endofrequest = true;
  out.status = kDevInternal;
  out.errorreported = true;
  return out;
}

}  // namespace vorn
