// A file-system driver's answer for one sector tested as a boot sector: the start reading (the
// sector is the volume's first sector) or the copy reading (the sector is its boot copy). The
// partition list builds its found volumes from these answers.
#pragma once

#include <cstdint>

#include "partitions/parttest.h"

namespace vorn {

struct fsbootrecog {
  uint32_t fsystem = 0;             // `fsystem`
  const char16_t* title = nullptr;  // nil: the file system's default title
  uint32_t bps = 0;                 // bytes per sector of the volume
  testtype startgrade = kTestNone;  // as the first sector; 0 for a copy reading
  testtype copygrade = kTestNone;   // as the boot copy; 0 for a start reading
  int64_t volstart = 0;             // bytes on the device
  int64_t volsize = 0;              // bytes
  int64_t copypos = 0;        // where the boot copy lies when the tested sector is the copy, else 0
  int64_t hiddensectors = 0;  // sectors before the volume, from the boot sector; 0: none
};

}  // namespace vorn
