// What a volume manager tells about its volume for the partition list: the file-system kind,
// the grades of its boot structures, its extent and its boot copy, and the file system's own
// parameter block.
#pragma once

#include <cstdint>

namespace vorn {

struct volpartinfo {
  uint8_t fsystem = 0;
  uint32_t reserved = 0;
  uint32_t sectorsize = 0;
  uint8_t bootgrade = 0;
  uint8_t copygrade = 0;
  uint8_t mftgrade = 0;
  uint8_t mirrgrade = 0;
  int64_t start = 0;
  int64_t length = 0;
  int64_t bootcopy = 0;
  const void* params = nullptr;
  uint32_t paramssize = 0;
};

}  // namespace vorn
