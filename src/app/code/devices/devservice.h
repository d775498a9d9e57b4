// The OS service: the one place where a device's descriptor or image reader is read and
// written. `pread`/`pwrite` at 64-bit offsets, looping over short transfers; a transfer that
// ends short is a failure, and the part not read is never handed out as data. (Retries, the
// saved result, jumps over bad regions and retry copies grow here.)
#pragma once

#include <cstdint>

#include "devices/devioerr.h"

namespace vorn {

struct device;
struct devinitparams;
struct dev_iorequest;

// Mode 2 reads, 3 writes bytes at sector s of p. 0 or a status; done receives the bytes
// transferred before a failure. The bytes of a final partial sector that lie past the end of
// the file read as zeros and are not written; anything else past the end fails with -256.
devio_status dev_osservice(int mode, devinitparams& p, uint64_t s, uint64_t bytes, void* buffer,
                           uint64_t& done);
// One call of the OS service or the image reader for n sectors at s: handled receives the
// sectors transferred before a failure; data-present is set when a read was attempted into the
// buffer.
devio_status _dev_service_ex(dev_iorequest& req, int32_t attempt, uint32_t n, uint64_t s,
                             void* buffer, uint32_t& handled, int& errorkind, bool& datapresent);
// The first attempt of a piece: t receives the sectors handled, the failing one included.
devio_status _dev_stdservice(device* dev, dev_iorequest& req, uint32_t n, uint64_t s, void* buffer,
                             bool singlepass, bool nofill, uint32_t& t, int& errorkind,
                             bool& datapresent, bool& endofrequest);
// Fill patterns over whole 32-bit words (the tail of the last word too).
void dev_buffillerror(const devinitparams& p, void* buffer, uint64_t bytes);
void dev_buffillskipped(const devinitparams& p, void* buffer, uint64_t bytes);

}  // namespace vorn
