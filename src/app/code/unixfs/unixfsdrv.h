// The ext2/3/4, HFS+ and ReFS drivers. ext and HFS+ are built (extfsdrv.h, hfsdrv.h); ReFS is
// so far a bare driver object whose operations answer "none".
#pragma once

#include <memory>

#include "unixfs/extfsdrv.h"
#include "unixfs/hfsdrv.h"
#include "volumes/tfsdrv.h"

namespace vorn {

class trefsdrv : public tfsdrv {
 public:
  static std::unique_ptr<tfsdrv> Init();
};

}  // namespace vorn
