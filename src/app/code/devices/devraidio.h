// The RAID I/O path: a piece of a RAID set mapped onto its members. (The mapping, read-ahead and
// parity recovery grow here.)
#pragma once

#include <cstdint>

#include "devices/devio.h"

namespace vorn {

struct device;

// A piece of a RAID set: n sectors at s, with the contract of `_dev_stdsubservice_ex`.
dev_ioresult dev_raid_piece(devio_op mode, device* dev, int64_t s, uint32_t n, void* buffer,
                            bool nofill);

}  // namespace vorn
