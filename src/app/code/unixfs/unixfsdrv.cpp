/*
 * Trefsdrv's factory returns a new instance the caller owns.
 */
#include "unixfs/unixfsdrv.h"

namespace vorn {

std::unique_ptr<tfsdrv> trefsdrv::Init() { return std::make_unique<trefsdrv>(); }

}  // namespace vorn
