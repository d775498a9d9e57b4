// The journal while none exists: no actions, nothing to roll, every change refused.
#include "devices/devmod.h"

namespace vorn {

bool devmod_hasmodactions(device*) { return false; }

int32_t devmod_getcurraction(device*) { return 0; }

int32_t devmod_getrollaction(device*, bool, int32_t& ownerkind) {
  ownerkind = 0;
  return 0;
}

devio_status dev_modblock(device*, uint32_t, const void*, int64_t, uint64_t, int32_t, uint16_t) {
  return kDevWriteNotSupported;
}

bool dev_startmodaction(TUIObjectCtrl*, device*, int32_t, bool, bool) { return false; }

void dev_endmodaction(device*, int32_t, bool) {}

bool dev_undoenabledbyowner(device*, int32_t) { return false; }

}  // namespace vorn
