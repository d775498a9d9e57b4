// The one way the device layer tells the application something: a notification command with
// a parameter (the device), queued to the main window. The shell installs the hook at start-up
// (it posts through the framework's notification delivery); without one nothing is sent.
#pragma once

#include <cstdint>

namespace vorn {

constexpr int32_t kCmdDeviceListChanged = 16400; // the list of physical disks was refreshed
constexpr int32_t kCmdDeviceModified = 16433;   // the device's modification state changed
constexpr int32_t kCmdDeviceBufferFree = 16437; // the device's buffer became free
constexpr int32_t kCmdDeviceReleased = 16438;   // released after other threads wanted it

using TDevNotifyHook = void (*)(int32_t command, intptr_t param);
void SetDevNotifyHook(TDevNotifyHook hook);
void dev_notify(int32_t command, intptr_t param);

}  // namespace vorn
