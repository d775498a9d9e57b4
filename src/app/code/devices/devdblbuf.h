// The double buffer: every device read that the cache does not serve, and every direct write,
// passes through it as a job. (The I/O thread that serves the user-interface thread's jobs
// grows here; for now every job runs on the calling thread.)
#pragma once

#include <cstdint>

#include "devices/devio.h"

namespace vorn {

struct device;
struct dev_jobresult;

void dev_dblbufinit(device* dev);
void dev_dblbufdone(device* dev);
// A read job takes count sectors from first (data from offset into buffer, or into the cache
// only with a nil buffer), a write job writes them (bytes from buffer at offset); bytes are the
// bytes wanted. The result holds the bytes handled, the leading bytes read or written without
// error (goodbytes), the status and the engine result.
[[nodiscard]] dev_jobresult DevicePrepareBuffer(devio_op kind, device* dev, uint32_t count,
                                                int64_t first, bool flush, void* buffer,
                                                uint32_t offset, int64_t bytes, uint32_t flags,
                                                int32_t owner);
// Stops the I/O thread and destroys the synchronisation objects; false when the device could
// not be locked in time (nothing destroyed then).
bool dev_destroythreadvars(device* dev);

}  // namespace vorn
