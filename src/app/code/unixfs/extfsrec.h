// ext file records: what a panel, the file search and recovery see of an inode (its times in
// the system's time units, the names of the volume's reserved inodes).
#pragma once

#include <cstdint>

namespace vorn {

// An inode time in 100-nanosecond units since 1601-01-01: the seconds field read as signed
// 32-bit, plus the epoch bits (extra & 3) << 32 and the nanoseconds (extra >> 2) of its extra
// word (0 without one).
int64_t UnixTSt2TimeSt(uint32_t seconds, uint32_t extra);

// The name of a reserved inode (1 to 10: "Defects" ... "Replica"), nil for others.
const char16_t* extfs_reservedname(int64_t inode);

}  // namespace vorn
