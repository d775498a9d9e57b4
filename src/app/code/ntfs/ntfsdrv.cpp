#include "ntfs/ntfsdrv.h"

#include "ntfs/ntfsparams.h"

namespace vorn {

std::unique_ptr<tfsdrv> tntfsdrv::Init() { return std::make_unique<tntfsdrv>(); }

bool tntfsdrv::initparams_thesame(const void* a, const void* b, bool strict) const {
  if (!a || !b) return false;
  return ntfs_initparams_thesame({static_cast<const uint8_t*>(a), kNtfsInitParamsSize},
                                 {static_cast<const uint8_t*>(b), kNtfsInitParamsSize}, strict);
}

}  // namespace vorn
