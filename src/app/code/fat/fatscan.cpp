// The FAT module's scan-log section.
#include "fat/fatscan.h"

#include <cstring>

namespace vorn {

const char* fatscan_isloadsection(const char* line) {
  static constexpr const char kSection[] = "[fatscan]";
  return line && std::strncmp(line, kSection, sizeof kSection - 1) == 0 ? kSection : nullptr;
}

}  // namespace vorn
