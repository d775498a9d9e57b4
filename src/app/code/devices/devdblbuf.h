// The double buffer: every device read that the cache does not serve, and every direct write,
// passes through it as a job. The buffer keeps the sectors last read, so that a request that
// falls inside them is served without touching the device. A job of the user-interface thread
// is handed to the device's own I/O thread while the user-interface thread waits with its
// message loop running (the error dialog can be shown meanwhile); a worker runs its job itself.
// Data read moves into the sector cache and, while a recording runs, into the recording file.
//
// One job runs at a time per device: the device lock serialises the callers and the
// buffer-busy flag marks the buffer in use. A caller that gives up waiting clears the job's
// pending flag under the job lock, so that the late job delivers nothing into its buffer.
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
// error (goodbytes), the status and the engine result: 0, -0x7C00 (the device or its I/O thread
// was not obtained in time), -0x7D00 (ended early) or -0x7E00 (aborted). request: the bytes of
// the whole request the job is a piece of (0: the job is the request). gap: the read's cache
// lookup found no block in the job's sectors.
[[nodiscard]] dev_jobresult DevicePrepareBuffer(devio_op kind, device* dev, uint32_t count,
                                                int64_t first, bool flush, void* buffer,
                                                uint32_t offset, int64_t bytes, uint32_t flags,
                                                int32_t owner, uint64_t request = 0,
                                                bool gap = false);
// The jobs (on the thread that runs them, with the job's flags and pending flag set).
int32_t DevicePrepareBufferFunc(device* dev, uint32_t count, bool flush, int64_t first,
                                uint32_t offset, uint32_t flags, dev_jobresult& result,
                                int32_t owner);
int32_t DeviceWriteBufferFunc(device* dev, uint32_t count, bool flush, int64_t first,
                              uint32_t offset, dev_jobresult& result);
// Moves count sectors (0: all) from index of the buffer into the cache; true when it took them.
bool DeviceMoveBufToCache(device* dev, uint32_t index, uint32_t count, int32_t owner,
                          uint32_t flags);

// ---- The I/O thread ----
int32_t DeviceIO_ThreadFunc(intptr_t dev);
// Waits (up to timeout, -1 without limit) for the job posted to the I/O thread; false when the
// device is held by another thread than thread, the user-interface thread already waits for the
// buffer, or the wait failed.
bool _DevBuf_WaitReady(device* dev, uint32_t thread, int32_t timeout, uint32_t flags);
// The job is done: the buffer is free, the waiting caller is woken and, when nobody holds the
// device, the application is told (16437).
bool DevBuf_SetReady(device* dev);
// True when the buffer is free for the calling thread; a caller shut out by another thread's
// lock is counted as a waiter, so that it is told when the device is released.
bool _DevBuf_Ready(device* dev);
// Stops the I/O thread under the device lock (7,000 ms for the lock and the buffer, 7,000 ms for
// the thread); false when it could not be stopped (the device stays as it is). The lock taken
// here is kept: the device is being closed.
bool device_stopIOThread(device* dev);
// Stops the I/O thread and destroys the synchronisation objects; false when the device could
// not be taken from other threads or its I/O thread did not end (nothing destroyed then).
bool dev_destroythreadvars(device* dev);

// ---- Recording the device's reads ----
// Starts appending every run of sectors read to file, whose header the caller wrote; false
// when a recording runs already or the device could not be locked.
bool device_dumpstart(device* dev, int32_t file);
// Writes the record count into the file's header, closes it and ends the recording; false (and
// the recording goes on) when the header could not be read or written.
bool device_dumpcomplete(device* dev);
// Appends one record: count sectors read at first from data; false on a short write.
bool DeviceBufDump(device* dev, int64_t first, uint32_t count, const uint8_t* data,
                   int32_t owner, uint32_t flags);

}  // namespace vorn
