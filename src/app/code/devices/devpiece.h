// The per-piece service between the sector loop (`_DiskIO`) and the OS service, for a plain
// device or one RAID member: the first attempt, the retry loop, the error policy's question and
// the filling of sectors that stayed unreadable.
#pragma once

#include <cstdint>

#include "devices/devio.h"

namespace vorn {

struct device;
struct devinitparams;

// Reads or writes n sectors at y of member i. done: the sectors processed (a failing one
// included, filled: the bad filler when the settings enable it, else zeros); good: the sectors
// transferred without error. result 0, -0x7D00 (the piece ended the request) or -0x7E00.
dev_ioresult _dev_stdsubservice_ex(devio_op mode, device* dev, int32_t i, devinitparams& params,
                                   int64_t y, uint32_t n, void* buffer, bool osflag, bool nofill);

}  // namespace vorn
