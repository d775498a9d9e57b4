// The file-system drivers of the program's driver table (FAT, NTFS, exFAT, ext, HFS+, ReFS), put
// in as its start-up does, once, for tests and fuzz targets whose code asks the table.
#pragma once

#include <memory>
#include <vector>

#include "fat/fatdrv.h"
#include "ntfs/ntfsdrv.h"
#include "partitions/diskinfo.h"
#include "unixfs/extfsdrv.h"
#include "unixfs/hfsdrv.h"
#include "unixfs/refsdrv.h"
#include "volumes/tfsdrv.h"

namespace vorn::test {

inline void installfsdrivers() {
  static std::vector<std::unique_ptr<tfsdrv>> drivers;
  if (!drivers.empty()) return;
  drivers.push_back(tfatdrv::Init());
  fsdrivers[kFsFat - 1] = fsdrivers[kFsFat] = drivers.back().get();
  drivers.push_back(tntfsdrv::Init());
  fsdrivers[kFsNtfs - 1] = drivers.back().get();
  drivers.push_back(texfatdrv::Init());
  fsdrivers[kFsExfat - 1] = drivers.back().get();
  drivers.push_back(textfsdrv::Init());
  fsdrivers[kFsExt - 1] = drivers.back().get();
  drivers.push_back(thfsdrv::Init());
  fsdrivers[kFsHfs - 1] = drivers.back().get();
  drivers.push_back(trefsdrv::Init());
  fsdrivers[kFsRefs - 1] = drivers.back().get();
}

}  // namespace vorn::test
