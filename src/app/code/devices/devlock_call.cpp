// Progress records attached to a device's I/O, and the device-locked worker call.
#include "devices/device.h"
#include "devices/devioerr_dlg.h"
#include "devices/devlock.h"
#include "foundation/driverex_progress.h"
#include "foundation/sysfunc.h"

namespace vorn {

void device_setiopopstatus(device* dev, TPopStatusRec* rec) {
  if (!rec || IsMainThread()) return;
  {
    CriticalSectionLock lock(dev->dlglock);
    dev->popstatus = rec;
    dev->popthread = GetThreadID();
    dev->dlgresult = 0;
    BasicEventResetEventManual(dev->dlgresultevent);
    dev->abortconfirmed = 0;
    dev->errorseen = 0;
    dev->breakhookactive = popstatus_cancelenabled(rec);
  }
  // Outside the dialog lock: a stop already requested reaches the hook at once.
  TPopStatusConfirmation* description = nullptr;
  popstatus_sethook(rec, description, devpopstatus_hookaction, reinterpret_cast<intptr_t>(dev));
  CriticalSectionLock lock(dev->dlglock);
  if (dev->popstatus == rec) dev->breakhookdata = description;
}

void device_unsetiopopstatus(device* dev) {
  TPopStatusRec* rec;
  bool stop, forced;
  {
    CriticalSectionLock lock(dev->dlglock);
    rec = dev->popstatus;
    if (!rec) return;
    forced = dev->breakhookactive && dev->abortconfirmed;
    stop = forced || dev->dlgresult == kAnsAbort;
    dev->popstatus = nullptr;
    dev->popthread = 0;
    dev->breakhookdata = nullptr;
    dev->breakhookactive = 0;
    dev->abortconfirmed = 0;
    dev->errorseen = 0;
    dev->dlgresult = 0;
    BasicEventResetEventManual(dev->dlgresultevent);
  }
  // The Abort of the error dialog goes on to the operation as its stop request.
  if (stop) popstatus_setbreakex(rec, false, forced);
  TPopStatusConfirmation* none = nullptr;
  popstatus_sethook(rec, none, nullptr, 0);
}

void devpopstatus_hookaction(intptr_t data, int32_t action, intptr_t arg) {
  device* dev = reinterpret_cast<device*>(data);
  switch (action) {
    case kHookConfirmChanged: {
      CriticalSectionLock lock(dev->dlglock);
      dev->breakhookdata = reinterpret_cast<TPopStatusConfirmation*>(arg);
      dev->dlgresult = 0;
      BasicEventResetEventManual(dev->dlgresultevent);
      dev->abortconfirmed = 0;
      dev->errorseen = 0;
      dev->breakhookactive = 1;
      break;
    }
    case kHookPollClear:
    case kHookPoll:
      if (dev->popthread != GetThreadID()) break;
      if (DevDlgResultConfirmed(dev, false, action == kHookPollClear) == kAnsAbort)
        *reinterpret_cast<int32_t*>(arg) |= kBreakForced;
      break;
    case kHookAbortPressed:
      drviodlg_setresult(dev, kAnsAbort, false);
      break;
    case kHookPending: {
      // A stop requested before the record was attached: forced means confirmed.
      {
        CriticalSectionLock lock(dev->dlglock);
        if (arg != 0 && dev->breakhookactive) dev->abortconfirmed = 1;
      }
      drviodlg_setresult(dev, kAnsAbort, false);
      break;
    }
    default:
      break;
  }
}

namespace {

// The call record of CallViaThreadLockingDevice.
struct lockedcall {
  device* dev;
  TThreadRoutine routine;
  intptr_t arg;
  TPopStatusRec* rec;  // attached to the device's I/O when set
  uint32_t flags;
};

int32_t lockedcall_run(intptr_t p) {
  const lockedcall& c = *reinterpret_cast<const lockedcall*>(p);
  const bool locked = (c.flags & kCallAttachProgress) && c.rec
                          ? DeviceLockToThreadWithPopstatus(c.dev, c.rec)
                          : DeviceLockToThread(c.dev);
  if (!locked) return 0;
  // Whether the routine returns or raises, the device is unlocked.
  struct unlock {
    device* dev;
    ~unlock() { DeviceUnlockFromThread(dev); }
  } guard{c.dev};
  if (c.flags & kCallKeepAwake) EnterAwayState();
  const int32_t r = c.routine(c.arg);
  if (c.rec) PopStatusCancelMode(c.rec);
  return r;
}

}  // namespace

int32_t CallViaThreadLockingDevice(device* dev, TThreadRoutine routine, intptr_t arg,
                                   int32_t showdelay, TPopStatusVar var, uint32_t flags) {
  if (!dev || !routine) return 0;
  const bool ui = IsMainThread();
  if (!ui) var = TPopStatusVar::none();  // a worker reports through its own record
  // The progress record: a shared one made for the call, or the caller's switched to shared use.
  TPopStatusRec* local = nullptr;
  TPopStatusRec** slot = nullptr;
  bool created = false, wasshared = false;
  if (var.kind == TPopStatusVar::Kind::Temp || (var.kind == TPopStatusVar::Kind::Var && var.var)) {
    flags |= kCallAttachProgress;
    slot = var.kind == TPopStatusVar::Kind::Temp ? &local : var.var;
    if (!*slot) {
      *slot = PopStatusInitializeRemote(TextArg(), nullptr);
      created = true;
    } else {
      wasshared = PopStatusSetRemoteUse(*slot, true);
    }
  }
  lockedcall c{dev, routine, arg, slot ? *slot : nullptr, flags};
  struct release {
    TPopStatusRec** slot;
    bool created, wasshared;
    ~release() {
      if (!slot) return;
      if (created) PopStatusClear(*slot);
      else PopStatusSetRemoteUse(*slot, wasshared);
    }
  } done{slot, created, wasshared};
  // A new thread could not take a device that this thread holds.
  if (!ui || dev->ownerthread.load() == GetThreadID())
    return lockedcall_run(reinterpret_cast<intptr_t>(&c));
  return _CallViaThread(lockedcall_run, reinterpret_cast<intptr_t>(&c), showdelay,
                        slot ? TPopStatusVar::of(*slot) : TPopStatusVar::none());
}

}  // namespace vorn
