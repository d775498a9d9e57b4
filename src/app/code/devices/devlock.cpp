// The device lock.
#include "devices/devlock.h"

#include "devices/device.h"
#include "devices/devnotify.h"

namespace vorn {

bool DeviceLockToThreadEx(device* dev, int32_t t1, int32_t, bool, uint32_t) {
  // FIXME: the user-interface thread should wait with its message loop running, and wait for
  // the I/O thread's job; there is no I/O thread yet, every job runs on the calling thread.
  uint32_t me = GetThreadID();
  dev->waiters++;
  bool first = false;
  if (dev->ownerthread.load() == me) {
    dev->recursion++;
    dev->waiters--;
  } else {
    if (MsgEventWaitFor(dev->unlockevent, t1) != kWaitSignalled) return false;
    dev->ownerthread = me;
    dev->recursion = 1;
    dev->oplockcount++;
    dev->waiters--;
    first = true;
  }
  DeviceIOThreadLockedDefaults(dev, first);
  return true;
}

bool DeviceLockToThread(device* dev) {
  if (!DeviceLockToThreadEx(dev, 7000, 7000, false, 0)) return false;
  dev->savedio.sectors = 0;
  return true;
}

bool DeviceTryLockToThread(device* dev) { return DeviceLockToThreadEx(dev, 0, 0, false, 0); }

bool DeviceUnlockFromThread(device* dev) {
  if (dev->ownerthread.load() != GetThreadID()) return false;
  if (dev->recursion > 1) {
    dev->recursion--;
    return false;
  }
  dev->recursion = 0;
  dev->ownerthread = 0;
  dev_opunlock(dev, false);
  DeviceIOThreadLockedDefaults(dev, true);
  int32_t waited = dev->waiters.exchange(0);
  BasicEventSetEvent(dev->unlockevent.event);
  if (waited > 0) dev_notify(kCmdDeviceReleased, reinterpret_cast<intptr_t>(dev));
  return true;
}

void DeviceOpLock(device* dev, bool raise) {
  if (raise) dev->oplockcount++;
  else dev_opunlock(dev, false);
}

void dev_opunlock(device* dev, bool reset) {
  if (!reset && dev->oplockcount > 1) {
    dev->oplockcount--;
    return;
  }
  iosets& s = dev->params.init.iosets;
  s.queryioerrors_op = s.queryioerrors;
  s.querydrivenotready_op = s.querydrivenotready;
  dev->oplockcount = 0;
}

void DeviceOpReset(device* dev) { dev_opunlock(dev, true); }

void DeviceIOThreadLockedDefaults(device* dev, bool clearanswers) {
  if (clearanswers) {
    dev->dlgresult = 0;
    dev->popstatus = nullptr;
    dev->breakhookactive = 0;
    dev->abortconfirmed = 0;
    dev->errorseen = 0;
  }
  dev->dlgrunning = 0;
  dev->dlgvisible = 0;
}

// FIXME: the progress record is not attached to the device's I/O yet (no I/O error dialog).
namespace {
struct lockedcall {
  device* dev;
  TThreadRoutine routine;
  intptr_t arg;
};

int32_t lockedcall_run(intptr_t p) {
  auto* c = reinterpret_cast<lockedcall*>(p);
  DeviceThreadHold hold(c->dev, DeviceLockToThread(c->dev));
  return hold ? c->routine(c->arg) : 0;
}
}  // namespace

int32_t CallViaThreadLockingDevice(device* dev, TThreadRoutine routine, intptr_t arg,
                                   int32_t showdelay, TPopStatusVar var, uint32_t) {
  if (!dev || !routine) return 0;
  lockedcall c{dev, routine, arg};
  return _CallViaThread(lockedcall_run, reinterpret_cast<intptr_t>(&c), showdelay, var);
}

}  // namespace vorn
