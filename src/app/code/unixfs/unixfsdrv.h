// The ext2/3/4, HFS+ and ReFS drivers. HFS+ is built (hfsdrv.h); ext and ReFS are so far bare
// driver objects whose operations answer "none".
#pragma once

#include <memory>

#include "unixfs/hfsdrv.h"
#include "volumes/tfsdrv.h"

namespace vorn {

class textfsdrv : public tfsdrv {
 public:
  static std::unique_ptr<tfsdrv> Init();
};

class trefsdrv : public tfsdrv {
 public:
  static std::unique_ptr<tfsdrv> Init();
};

}  // namespace vorn
