// The device scan as the layers below it see it: the per-device scan context, which a device
// holds (device::devscan) and the scan engine creates. The scan engine is not built yet.
#pragma once

namespace vorn {

// The scan context of one device.
struct devscan_info;

}  // namespace vorn
