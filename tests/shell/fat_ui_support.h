// The FAT and exFAT drivers in the driver table with their dialogs, as the application's start-up
// installs them, for the offscreen tests of FAT and exFAT volumes.
#pragma once

#include <memory>
#include <vector>

#include "fat/fatdrv.h"
#include "fat/fatopen_ui.h"
#include "volumes/tfsdrv.h"

namespace vorn::test {

// The drivers go into drivers (their owner); the table's FAT12/16/32 and exFAT slots name them.
inline void installfatdrivers(std::vector<std::unique_ptr<tfsdrv>>& drivers) {
  drivers.push_back(tfatdrv::Init());
  fsdrivers[0] = fsdrivers[1] = drivers.back().get();
  drivers.push_back(texfatdrv::Init());
  fsdrivers[3] = drivers.back().get();
  fat_ui_install();
}

}  // namespace vorn::test
