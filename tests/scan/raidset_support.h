// A RAID set under calculation over blank in-memory members, for the RAID calculation's tests
// and fuzz targets.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "devices/devfaulty.h"
#include "devices/devinitopen.h"
#include "devices/devraid.h"
#include "devices/devraidinfo.h"

namespace vorn::test {

// n members of `sectors` sectors (512 bytes); those listed in `missing` are NULL members.
inline raidparams calcset(int n, uint64_t sectors, const std::vector<int>& missing = {}) {
  raidparams r;
  raid_initparams(r);
  r.raidtype = kRaidStripe;
  r.raidflags = kRaidAutoCalc;
  for (int i = 0; i < n; i++) {
    if (std::find(missing.begin(), missing.end(), i) != missing.end()) {
      raid_addnulldisk(r, sectors);
      continue;
    }
    devinitparams p = devfaulty_params(std::vector<uint8_t>(4096), 512, {}, nullptr);
    _raid_adddisk(nullptr, r, p, 0, sectors);
    close_device_initparams(p);
  }
  return r;
}

}  // namespace vorn::test
