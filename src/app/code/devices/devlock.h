// The device lock: a device is used by one thread at a time. The lock is recursive and waits
// with time-outs (0 only tries, -1 waits without limit); the user-interface thread waits with
// its message loop running and never waits for the lock twice. The last release after other
// threads wanted the device tells the application (16438).
//
// Long operations run through CallViaThreadLockingDevice: a worker holds the device for the
// whole operation while the user-interface thread waits and shows a progress window. A
// progress record attached to the device's I/O makes its Cancel button and the error dialog's
// Abort one decision. Every first acquisition opens an operation (the operation lock counter),
// which scopes the "Ignore all" answers of the error dialog.
#pragma once

#include <cstdint>

#include "foundation/driverex_wait.h"
#include "foundation/uthreads.h"

namespace vorn {

struct device;
struct TPopStatusRec;

// t1 for the lock, t2 for the double buffer's job (with waitbuffer). True when the calling
// thread holds the device.
[[nodiscard]] bool DeviceLockToThreadEx(device* dev, int32_t t1, int32_t t2, bool waitbuffer,
                                        uint32_t flags);
// 7,000 ms; also forgets the saved I/O result.
[[nodiscard]] bool DeviceLockToThread(device* dev);
[[nodiscard]] bool DeviceTryLockToThread(device* dev);  // only tries
// DeviceLockToThread, then the record (when given) is attached to the device's I/O.
[[nodiscard]] bool DeviceLockToThreadWithPopstatus(device* dev, TPopStatusRec* rec);
// Only the owner unlocks. True when this call released the device completely.
bool DeviceUnlockFromThread(device* dev);

// One hold of the device lock by the calling thread, released at the end of the scope, also
// when an exception passes. Constructed with the outcome of a lock call: false holds nothing.
class DeviceThreadHold {
 public:
  DeviceThreadHold(device* dev, bool locked) : dev_(locked ? dev : nullptr) {}
  ~DeviceThreadHold() {
    if (dev_) DeviceUnlockFromThread(dev_);
  }
  DeviceThreadHold(const DeviceThreadHold&) = delete;
  DeviceThreadHold& operator=(const DeviceThreadHold&) = delete;
  explicit operator bool() const { return dev_ != nullptr; }

 private:
  device* dev_;
};
// The operation lock counter: raise opens a nested operation, otherwise dev_opunlock (false).
void DeviceOpLock(device* dev, bool raise);
// Without reset a counter above 1 shrinks; otherwise the operation's question switches are
// reloaded from the settings and the counter becomes 0.
void dev_opunlock(device* dev, bool reset);
void DeviceOpReset(device* dev);  // forgets the operation's "Ignore all" answers
// With clearanswers a pending answer, the attached record and the break flags are cleared;
// the dialog-running and dialog-visible flags are cleared in any case.
void DeviceIOThreadLockedDefaults(device* dev, bool clearanswers);

// Attaching a progress record to the device's I/O (only on a worker, with a record).
void device_setiopopstatus(device* dev, TPopStatusRec* rec);
void device_unsetiopopstatus(device* dev);
// The record's break hook (data is the device).
void devpopstatus_hookaction(intptr_t dev, int32_t action, intptr_t data);

// Flags of CallViaThreadLockingDevice.
constexpr uint32_t kCallKeepAwake = 0x1;      // keep the computer awake (nothing on Linux)
constexpr uint32_t kCallAttachProgress = 0x4;  // attach the progress record to the device's I/O
// Runs routine(arg) on a worker that holds the device for the whole call while the
// user-interface thread waits (the progress window after showdelay ms). On a worker, or on the
// user-interface thread that holds the device itself, the routine runs inline. A progress
// variable (an empty one, or a temporary record) gets a shared record for the call and attaches
// it to the device's I/O. The routine's result, or 0 when it was not run (the device could not
// be locked or the thread did not start); a worker abort raised by the routine goes on to the
// thread's handler, with the device unlocked.
int32_t CallViaThreadLockingDevice(device* dev, TThreadRoutine routine, intptr_t arg,
                                   int32_t showdelay, TPopStatusVar var, uint32_t flags);

}  // namespace vorn
