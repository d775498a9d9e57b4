#include "fat/fatdrv.h"

namespace vorn {

std::unique_ptr<tfsdrv> tfatdrv::Init() { return std::make_unique<tfatdrv>(); }

std::unique_ptr<tfsdrv> texfatdrv::Init() { return std::make_unique<texfatdrv>(); }

}  // namespace vorn
