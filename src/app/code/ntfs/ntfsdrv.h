// The NTFS driver. So far a driver object that compares parameter blocks; its other operations
// answer "none".
#pragma once

#include <memory>

#include "volumes/tfsdrv.h"

namespace vorn {

class tntfsdrv : public tfsdrv {
 public:
  static std::unique_ptr<tfsdrv> Init();
  bool initparams_thesame(const void* a, const void* b, bool strict) const override;
};

}  // namespace vorn
