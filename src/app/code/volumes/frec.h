// The panel record: the common leading part of every item record the panels show (a file
// system appends its own fields behind it; the manager is created with the full size).
#pragma once

#include <cstdint>

#include "volumes/voltree.h"

namespace vorn {

constexpr uint32_t kAttrDirectory = 0x10;
constexpr int kFRecNameMax = 255;

struct frec {
  FId id;
  int32_t sortclass = 0;
  int32_t secondary = 0;
  uint32_t attributes = 0;
  uint32_t flags = 0;
  uint16_t ctime = 0;  // directory times
  uint16_t mtime = 0;
  int64_t size = 0;
  int64_t modified = 0;  // FILETIME, 0 unknown
  int64_t dataposition = 0;
  char16_t name[kFRecNameMax + 1] = {};
};

}  // namespace vorn
