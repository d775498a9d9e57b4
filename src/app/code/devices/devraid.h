// RAID sets: the parameters of a set and its members. (The layout arithmetic grows here.)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devices/devparams.h"

namespace vorn {

struct raidmember {
  devinitparams params;
};

// A RAID set; a member count of 0 or 1 means a single device.
struct raidparams {
  std::vector<raidmember> members;
  int32_t kind = 0;          // 0 stripe, 12 JBOD, ...
  uint32_t raidflags = 0;    // 0x100: writes refused
  uint32_t stripe = 0;       // sectors
  int32_t configuration = 0; // calculated configuration number, 0 when none
  uint64_t lbasize = 0;      // size of the set in sectors
  uint32_t bps = 0;          // sector size of the set
  uint32_t delay = 1;        // rotation delay of the parity layouts
  std::u16string descpath;   // the RAID description file the set was loaded from, or empty
};

// Releases the members' open state and empties the record.
void raid_doneparams(raidparams& r);

}  // namespace vorn
