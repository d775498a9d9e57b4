// RAID set parameters.
#include "devices/devraid.h"

#include "devices/devinitopen.h"

namespace vorn {

void raid_doneparams(raidparams& r) {
  for (raidmember& m : r.members) close_device_initparams(m.params);
  r = raidparams{};
}

}  // namespace vorn
