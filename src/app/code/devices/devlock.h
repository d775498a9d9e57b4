// The device lock: a device is used by one thread at a time. Recursive, with time-outs
// (0 only tries, -1 waits without limit); the last release after other threads wanted the
// device tells the application (16438).
#pragma once

#include <cstdint>

#include "foundation/driverex_wait.h"
#include "foundation/uthreads.h"

namespace vorn {

struct device;

bool DeviceLockToThreadEx(device* dev, int32_t t1, int32_t t2, bool waitbuffer, uint32_t flags);
bool DeviceLockToThread(device* dev);     // 7,000 ms
bool DeviceTryLockToThread(device* dev);  // only tries
// True when this call released the device completely.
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
void DeviceOpLock(device* dev, bool raise);
void dev_opunlock(device* dev, bool reset);
void DeviceOpReset(device* dev);
void DeviceIOThreadLockedDefaults(device* dev, bool clearanswers);

// Flags of CallViaThreadLockingDevice.
constexpr uint32_t kCallKeepAwake = 0x1;      // keep the computer awake (nothing on Linux)
constexpr uint32_t kCallAttachProgress = 0x4;  // attach the progress record to the device's I/O
// Runs routine(arg) on a new worker thread that holds the device for the whole call, while the
// calling thread waits (showing the progress window after showdelay ms). The routine's result,
// or 0 when it was not run (the device could not be locked or the thread did not start).
int32_t CallViaThreadLockingDevice(device* dev, TThreadRoutine routine, intptr_t arg,
                                   int32_t showdelay, TPopStatusVar var, uint32_t flags);

}  // namespace vorn
