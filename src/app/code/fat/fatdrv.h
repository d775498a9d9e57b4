// The FAT (FAT12/16 and FAT32 share it) and exFAT drivers. So far bare driver objects whose
// operations answer "none".
#pragma once

#include <memory>

#include "volumes/tfsdrv.h"

namespace vorn {

class tfatdrv : public tfsdrv {
 public:
  static std::unique_ptr<tfsdrv> Init();
};

class texfatdrv : public tfsdrv {
 public:
  static std::unique_ptr<tfsdrv> Init();
};

}  // namespace vorn
