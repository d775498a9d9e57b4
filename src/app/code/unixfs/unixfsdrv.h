// The ext2/3/4, HFS+ and ReFS drivers. ext is built (extfsdrv.h); HFS+ and ReFS are so far
// bare driver objects whose operations answer "none".
#pragma once

#include <memory>

#include "unixfs/extfsdrv.h"
#include "volumes/tfsdrv.h"

namespace vorn {

class thfsdrv : public tfsdrv {
 public:
  static std::unique_ptr<tfsdrv> Init();
};

class trefsdrv : public tfsdrv {
 public:
  static std::unique_ptr<tfsdrv> Init();
};

}  // namespace vorn
