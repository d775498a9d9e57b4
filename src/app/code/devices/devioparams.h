// The limits and setters behind the I/O parameters dialog: the largest transfer size, setting
// the transfer size in sectors, and the command time-outs, which block devices here do not take
// (the kernel's own command timer governs reads and writes).
#pragma once

#include <cstdint>

#include "devices/devparams.h"

namespace vorn {

struct device;

// The largest transfer size in sectors: 1 when both are nil; else the double buffer's size
// ("dblbuffer=") divided by the sector size of p (nil: the device's own parameters).
uint32_t dev_iomaxsecnum(const device* dev, const devinitparams* p);
// Sets the transfer size of s (nil: the iosets of p; p nil: the device's own parameters) to
// sectors, kept within 1 .. dev_iomaxsecnum; in bytes of the device's sector size when s is
// the device's own, else of p's. True.
bool dev_setiosecnum(device* dev, devinitparams* p, iosets* s, uint32_t sectors);

// Time-outs: no device here supports them, so every capability bit is 0, both values read as
// -1 and setting them changes nothing.
uint32_t devini_timeoutbit(const devinitparams& p);
uint32_t dev_timeoutbits(const device* dev, const devinitparams* p);
void dev_gettimeouts(const device* dev, const devinitparams* p, const iosets* s, int32_t& first,
                     int32_t& second);
bool dev_settimeouts(device* dev, devinitparams* p, iosets* s, uint32_t bits, int32_t first,
                     int32_t second);

}  // namespace vorn
