// The device lock and the operation lock counter.
#include "devices/devlock.h"

#include "devices/devdblbuf.h"
#include "devices/device.h"
#include "devices/devioerr_dlg.h"
#include "devices/devnotify.h"
#include "foundation/sysfunc.h"

namespace vorn {
namespace {

// The user-interface thread shows a progress window while it waits longer than this.
constexpr int32_t kUIWaitWindowDelay = 300;

// Waits for the unlock event: the user-interface thread keeps its message loop running.
bool waitunlock(device* dev, int32_t t) {
  if (!IsMainThread()) return MsgEventWaitFor(dev->unlockevent, t) == kWaitSignalled;
  // Never a second wait for the lock from a message handler of the first.
  if (dev->uiwaitlock) return false;
  dev->uiwaitlock = 1;
  int32_t r = (t < 0 || t > kUIWaitWindowDelay)
                  ? SysMsgWaitEvent(dev->unlockevent, kUIWaitWindowDelay, t, TPopStatusVar::temp())
                  : BasicEventMsgWaitFor(dev->unlockevent, t);
  dev->uiwaitlock = 0;
  return r == kWaitSignalled;
}

}  // namespace

[[gnu::hot]]
bool DeviceLockToThreadEx(device* dev, int32_t t1, int32_t t2, bool waitbuffer, uint32_t flags) {
  const uint32_t me = GetThreadID();
  bool first = false;
  auto take = [&] {  // the released device becomes this thread's
    dev->uiwaitbuf = 0;
    dev->ownerthread = me;
    dev->recursion = 1;
    dev->oplockcount++;
    first = true;
  };
  // A free device is taken at once, without counting this thread as a waiter to be told of the
  // release (never by a second wait of the user-interface thread from a message handler of the
  // first).
  if (dev->ownerthread.load() == 0 && !(IsMainThread() && dev->uiwaitlock) &&
      MsgEventWaitFor(dev->unlockevent, 0) == kWaitSignalled) {
    take();
  } else {
    dev->waiters++;
    if (dev->ownerthread.load() == me) {
      if (IsMainThread() && dev->uiwaitbuf) return false;
      dev->recursion++;
      dev->waiters--;
    } else {
      if (dev->ownerthread.load() != 0 && t1 == 0) return false;  // the owner will notify
      if (!waitunlock(dev, t1)) return false;
      take();
      dev->waiters--;
    }
  }
  if (waitbuffer && !_DevBuf_WaitReady(dev, me, t2, flags)) {
    dev->waiters++;
    DeviceUnlockFromThread(dev);
    return false;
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

bool DeviceLockToThreadWithPopstatus(device* dev, TPopStatusRec* rec) {
  if (!DeviceLockToThread(dev)) return false;
  if (rec) device_setiopopstatus(dev, rec);
  return true;
}

[[gnu::hot]]
bool DeviceUnlockFromThread(device* dev) {
  if (dev->ownerthread.load() != GetThreadID()) return false;
  if (dev->recursion > 1) {
    dev->recursion--;
    return false;
  }
  if (dev->popstatus) device_unsetiopopstatus(dev);
  dev->recursion = 0;
  dev->ownerthread = 0;
  dev_opunlock(dev, false);
  DeviceIOThreadLockedDefaults(dev, true);
  int32_t waited = dev->waiters.exchange(0);
  MsgEventSetEvent(dev->unlockevent);
  if (waited > 0 || dev->waiters.load() > 0)
    dev_notify(kCmdDeviceReleased, reinterpret_cast<intptr_t>(dev));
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

[[gnu::hot]]
void DeviceIOThreadLockedDefaults(device* dev, bool clearanswers) {
  // Nothing to clear (the common case on every lock and unlock): no lock taken. What another
  // thread sets after this look is as if it were set after the clearing.
  if (!dev->dlgrunning.load() && !dev->dlgvisible.load() &&
      (!clearanswers || (dev->dlgresult.load() == 0 && !dev->popstatus &&
                         !dev->breakhookactive.load() && !dev->abortconfirmed.load() &&
                         !dev->errorseen.load()))) {
    if (clearanswers) BasicEventResetEventManual(dev->dlgresultevent);
    return;
  }
  CriticalSectionLock lock(dev->dlglock);
  if (clearanswers) {
    dev->dlgresult = 0;
    BasicEventResetEventManual(dev->dlgresultevent);
    dev->popstatus = nullptr;
    dev->breakhookactive = 0;
    dev->abortconfirmed = 0;
    dev->errorseen = 0;
  }
  dev->dlgrunning = 0;
  dev->dlgvisible = 0;
}

}  // namespace vorn
