// The partition list of a device as the application reads it: its layout kind and the display
// mode the shell sets. The partition model fills the rest of the record.
#pragma once

#include <cstdint>

namespace vorn {

// Layout kinds: no partition table, or one file system over the whole device.
enum : uint8_t { kLayoutNoTable = 0, kLayoutWholeFs = 1 };

struct disk_info {
  uint8_t layoutkind = kLayoutNoTable;
  uint8_t displaymode = 1;  // 1 or 2
};

}  // namespace vorn
