// Device ids: every open device gets a small positive id, unique for the life of the process,
// by which layers and panels name the device they belong to (0 names none). open_device
// registers the device, _close_device drops it; lookups are safe from any thread.
#pragma once

#include <cstdint>

namespace vorn {

struct device;

// The device's id; 0 for none.
int32_t dev_getid(const device* dev);
// The open device with that id; nil for 0 or an id no open device has.
device* dev_fromid(int32_t id);

// True when dev is an open device; for a pointer that travelled in a queued notification and
// may have been closed meanwhile (it is compared, never read).
bool dev_isopen(const device* dev);

// Called by open_device and _close_device only.
void dev_registerid(device* dev);
void dev_unregisterid(device* dev);

}  // namespace vorn
