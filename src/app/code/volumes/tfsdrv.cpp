#include "volumes/tfsdrv.h"

#include <cstddef>

namespace vorn {

std::array<tfsdrv*, kFsDrivers> fsdrivers{};

tfsdrv* fsdriver(int32_t fs) {
  if (fs < 1 || fs > kFsDrivers) return nullptr;
  return fsdrivers[std::size_t(fs - 1)];
}

void volprocs_initialize() {}

}  // namespace vorn
