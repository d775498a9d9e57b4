// The per-piece service between the sector loop and the OS service, for a plain device or one
// RAID member. (The RAID path, with its mapping, read-ahead and parity recovery, grows here.)
#pragma once

#include <cstdint>

#include "devices/devioerr.h"

namespace vorn {

struct device;
struct devinitparams;

// Reads (mode 2) or writes (mode 3) n sectors at y of member i. done receives the sectors
// processed (a failing one included, filled: the bad filler when the settings enable it, else
// zeros), good the sectors transferred without error. Result 0, -0x7D00 (the piece ended the
// request) or -0x7E00.
int32_t _dev_stdsubservice_ex(int mode, device* dev, int32_t i, devinitparams& params, int64_t y,
                              uint32_t n, void* buffer, bool osflag, bool nofill, uint32_t& done,
                              uint32_t& good, bool& endofrequest, devio_status& status,
                              bool& datapresent, bool& errorreported);
}  // namespace vorn
