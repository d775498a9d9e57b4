// The sector I/O engine: the single road by which the system reads and writes a device. Every
// bounds check (negative positions, positions at or past the end, length overflow) is made
// here, once; the layers below may assume them.
#pragma once

#include <cstdint>

#include "devices/devioerr.h"
#include "devices/devparams.h"

namespace vorn {

struct device;
struct devinitparams;

// The direction of a transfer, everywhere in the engine.
enum class devio_op : uint8_t { read, write };

// What the sector loop (`_DiskIO`) and the piece services report. Counts are in sectors.
struct [[nodiscard]] dev_ioresult {
  int32_t result = 0;          // 0, -0x7D00 (the request ended early) or -0x7E00 (aborted)
  uint32_t done = 0;           // sectors processed, failing ones included (filled)
  uint32_t good = 0;           // leading sectors transferred without error
  devio_status status = 0;     // the status of the last piece
  bool endofrequest = false;   // a piece service ended the request
  bool datapresent = false;    // the plain piece service read data of the failing sector
  bool errorreported = false;  // a failure was handed to the error policy
};

// `devio_flags`: the flag word of a request.
enum : uint32_t {
  kDioErrorsBack = 0x1,        // errors go back at once: no retries, no dialog; implies 0x2
  kDioNoErrorDialog = 0x2,     // a read error ends without the error dialog
  kDioSinglePass = 0x4,        // set by the engine when the retry count is 0
  kDioStopAfterDelivered = 0x8,  // once sectors were delivered, a failing piece ends the request
  kDioNoRetry = 0x10,          // implies 0x1 and 0x20
  kDioNoWait = 0x20,           // locks only tried; implies 0x2
  kDioSkipOnError = 0x40,      // the rest of a failing piece gets the skip filler, counted done
  kDioStopAtError = 0x80,      // with bytes done: stop at the first piece with an error status
  kDioStopAtUndelivered = 0x100,  // with bytes done: stop at the first piece not delivered
  kDioKeepUnread = 0x200,      // set for a good-byte count: unread bytes stay as they were
  kDioCacheLocked = 0x800,     // the caller holds the cache lock
  kDioNoDeviceRead = 0x1000,   // what the cache lacks is zeros with status -0x7C00
  kDioBypassCache = 0x2000,
  kDioNoCachePut = 0x4000,
  kDioResetBuffer = 0x8000,
  kDioDiskView = 0x10000,
  kDioRereadErrors = 0x20000,
  kDioReadBack = 0x80000,
  kDioAbortAllowed = 0x100000,
  kDioWriteWithChanges = 0x10000000,
  kDioPinRefusedStatus = 0x40000000,
};

// Byte-addressed entry points: the offset is split by floor division into a sector and an
// offset within it.
[[nodiscard]] devio_status _readdevi(device* dev, void* buffer, uint64_t length, int64_t offset,
                                     uint64_t* done, uint32_t flags, int32_t owner);
[[nodiscard]] devio_status _readdeviex(device* dev, void* buffer, uint64_t length, int64_t offset,
                                       uint64_t* done, uint64_t* good, uint32_t flags,
                                       int32_t owner);
[[nodiscard]] devio_status _writedevi(device* dev, const void* buffer, uint64_t length,
                                      int64_t offset, uint32_t flags, int32_t owner);

// Sector-addressed. Without a bytes-done output the caller always gets the whole range, with
// the parts that were not read filled; with a good-bytes output the bytes after the good ones
// hold nothing the caller may use (untouched, or filled where a large read went straight into
// the caller's buffer).
[[nodiscard]] devio_status _readdev(device* dev, uint32_t offset, void* buffer, int64_t start,
                                    uint64_t length, uint64_t* done, uint64_t* good, uint32_t flags,
                                    int32_t owner);
[[nodiscard]] devio_status _writedev(device* dev, uint32_t offset, const void* buffer,
                                     int64_t start, uint64_t length, uint32_t flags, int32_t owner);
// Direct write. Refused while changes are pending (unless 0x10000000), for read-only images
// and outside the device; a chunk that fails does not stop the others, but the result is then
// the last failure (also kept as the device's last write error).
[[nodiscard]] devio_status flushdev(device* dev, uint32_t offset, const void* buffer, int64_t start,
                                    uint64_t length, uint32_t flags);
void dev_resetchanges(device* dev);
bool dev_writesupported(const device* dev);
bool devpar_writesupported(const devinitparams& p);

// The central sector loop over count sectors from start: the RAID path or the plain piece
// service, piece by piece.
dev_ioresult _DiskIO(devio_op op, device* dev, uint32_t count, int64_t start, void* buffer);

uint64_t dev_readbufsize(const device* dev, uint64_t unitsize);
uint32_t devini_iosecnum(const device* dev, const devinitparams* params, const iosets* sets);
uint32_t _dev_iosecnum(const device* dev);
uint32_t devparams_maxsecnum(const devinitparams& p, uint32_t n);

}  // namespace vorn
