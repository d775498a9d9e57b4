// The journal queries while no journal exists: no actions, nothing to roll.
#include "devices/devmod.h"

namespace vorn {

bool devmod_hasmodactions(device*) { return false; }

int32_t devmod_getcurraction(device*) { return 0; }

int32_t devmod_getrollaction(device*, bool, int32_t& ownerkind) {
  ownerkind = 0;
  return 0;
}

}  // namespace vorn
