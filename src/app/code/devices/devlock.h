// The device lock: a device is used by one thread at a time. Recursive, with time-outs
// (0 only tries, -1 waits without limit); the last release after other threads wanted the
// device tells the application (16438).
#pragma once

#include <cstdint>

namespace vorn {

struct device;

bool DeviceLockToThreadEx(device* dev, int32_t t1, int32_t t2, bool waitbuffer, uint32_t flags);
bool DeviceLockToThread(device* dev);     // 7,000 ms
bool DeviceTryLockToThread(device* dev);  // only tries
// True when this call released the device completely.
bool DeviceUnlockFromThread(device* dev);
void DeviceOpLock(device* dev, bool raise);
void dev_opunlock(device* dev, bool reset);
void DeviceOpReset(device* dev);
void DeviceIOThreadLockedDefaults(device* dev, bool clearanswers);

}  // namespace vorn
