// The journal while none exists: no actions, nothing to roll, every change refused; and the
// reads made on behalf of a progress record.
#include "devices/devmod.h"

#include "devices/device.h"
#include "devices/devio.h"
#include "foundation/driverex_progress.h"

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

bool diskserv_modbackup(TUIObjectCtrl*, device*, const char16_t*, bool, bool, uint32_t, uint32_t) {
  return false;
}

bool diskserv_loadmodified(device*, TUIObjectCtrl*, int32_t) { return false; }

bool createdumpraid_modowner(device*, TUIObjectCtrl*, const char16_t*, bool, uint32_t, uint32_t) {
  return false;
}

void dev_ownerunlock(device* dev, uint32_t lowest, uint32_t highest) {
  if (!dev) return;
  if (!dev->cachelock) {
    devcache_ownerunlock(dev->cache, lowest, highest, true);
    return;
  }
  CriticalSectionLock guard(dev->cachelock);
  devcache_ownerunlock(dev->cache, lowest, highest, true);
}

bool devpopstatus_getbreak(device*, TPopStatusRec* progress) {
  return progress && popstatus_getbreak(progress);
}

devio_status readdev_ex(device* dev, void* buffer, uint64_t length, int64_t offset, uint64_t* done,
                        uint32_t flags, TPopStatusRec* progress, int32_t owner) {
  if (!progress) return _readdevi(dev, buffer, length, offset, done, flags, owner);
  flags |= kDioAbortAllowed;
  for (;;) {
    devio_status st = _readdevi(dev, buffer, length, offset, done, flags, owner);
    if (st == kDevAborted) {
      popstatus_setbreak(progress);
      if (devpopstatus_getbreak(dev, progress)) return kDevAborted;
      continue;  // the user declined to stop: read again
    }
    return devpopstatus_getbreak(dev, progress) ? kDevAborted : st;
  }
}

int32_t dev_newmodowner(device* dev) {
  if (!dev || !dev->cachelock) return 0;
  CriticalSectionLock lock(dev->cachelock);
  return int32_t(dev->cache.nextowner++);
}

bool dev_startingmodaction(TUIObjectCtrl*, device*, int32_t, uint8_t&) { return false; }

void dev_cancelmodaction(device*, int32_t) {}

}  // namespace vorn
