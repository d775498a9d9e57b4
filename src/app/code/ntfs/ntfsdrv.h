// The NTFS driver. So far a bare driver object whose operations answer "none".
#pragma once

#include <memory>

#include "volumes/tfsdrv.h"

namespace vorn {

class tntfsdrv : public tfsdrv {
 public:
  static std::unique_ptr<tfsdrv> Init();
};

}  // namespace vorn
