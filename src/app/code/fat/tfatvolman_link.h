// The link context of one directory-loading run of a FAT or exFAT manager: shared by the lazy
// loader and the virtual reconstruction, which loads whole subtrees and links found fragments.
#pragma once

#include <cstdint>
#include <string>

#include "fat/tfatvolman.h"
#include "foundation/driverex_progress.h"

namespace vorn {

struct tfatvolumemanager::linkctx {
  int32_t processed = 0;  // directories loaded
  int32_t placed = 0;     // fragments placed
  int32_t fragcount = 0;  // fragments of the reconstruction
  int32_t total = 0;      // expected directories for the percentage, 0 none
  bool linkmode = false;  // a reconstruction: items must match found fragments
  bool recursive = false;
  bool restore = false;
  uint32_t extent = 0;
  bool found = false;
  std::u16string path;
  bool brk = false;
  PPopStatusRec progress = nullptr;
  int32_t owner = 0;
};

}  // namespace vorn
