#include "ntfs/ntfsdrv.h"

namespace vorn {

std::unique_ptr<tfsdrv> tntfsdrv::Init() { return std::make_unique<tntfsdrv>(); }

}  // namespace vorn
