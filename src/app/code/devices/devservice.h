// The OS service: the one place where a device's descriptor or image reader is read and
// written, and where a failing read is turned into what the caller gets: the good sectors before
// the failure, copies of the failing sector collected over retries, fill patterns for unreadable
// and skipped sectors, a jump over a region around a bad spot that is read again from its far
// end later, and a saved result that lets the next request continue a request cut short at a
// failure without reading the failing sectors again. Whether to retry, to ask or to give up is
// decided above, by the per-piece service (devpiece) with the error policy (devioerr).
//
// All routines run on the thread that does the device's I/O while it holds the device lock.
#pragma once

#include <cstdint>

#include "devices/devio.h"
#include "devices/devioerr.h"

namespace vorn {

struct device;
struct devinitparams;
struct dev_iorequest;

// ---- One call of the OS or of an image reader ----

// Reads or writes bytes at sector s of p with `pread`/`pwrite`, looping over partial transfers.
// 0 or a status; done receives the bytes transferred before a failure. A transfer that ends
// short (end of file) is a failure (-9) for the bytes it did not cover; the bytes of a final
// partial sector past the end of the file read as zeros and are not written; a range past that
// fails with -256. located (when given) is cleared when a failure cannot tell where it happened
// (done is then 0).
[[nodiscard]] devio_status dev_osservice(devio_op mode, devinitparams& p, uint64_t s,
                                         uint64_t bytes, void* buffer, uint64_t& done,
                                         bool* located = nullptr);
// The status of an image reader's result: 1 read (data present), 0 not held by the image
// (-0x7900), -2 region missing (-0x7800), anything else -259.
[[nodiscard]] devio_status vhd_to_ioerror(int32_t result, bool& datapresent);
// Resetting the handle after an error: nothing to do on this platform (block devices and files
// keep their descriptor); 0.
int32_t dev_service_processreset();
// One call of the OS service or the image reader for n sectors at s (buffer nil: nothing is
// transferred, status 0). handled receives n on success, else the sectors transferred before the
// failure (an image reader that reports success for fewer sectors than asked fails with -9 for
// the rest). A read into a buffer has data present; it updates the bad range of the member.
// located (when given) is cleared when a failure cannot tell which sector failed (the source
// reads a disk directly): handled is then 0 and tells nothing.
[[nodiscard]] devio_status _dev_service_ex(dev_iorequest& req, int32_t attempt, uint32_t n,
                                           uint64_t s, void* buffer, uint32_t& handled,
                                           int& errorkind, bool& datapresent,
                                           bool* located = nullptr);

// ---- The first attempt of a piece ----

struct dev_serviceresult {
  uint32_t handled = 0;  // sectors handled, a failing one included
  uint32_t good = 0;     // leading handled sectors that hold data read without error
  int32_t retries = 0;   // retries and seek retries used so far (for the retry loop above)
  int32_t seekretries = 0;
  int kind = kIoErrorKind;
  bool datapresent = false;
  bool endofrequest = false;
};

// The first attempt on n sectors at s: the saved result, the jump over an active bad range, the
// transfer, and the outcome of a failure (the failing sector is the last handled one).
// singlepass: read each sector once, fill instead of retrying; nofill: a failing read serves
// nothing now and saves its whole outcome for the next request at s.
//
// A multi-sector read that fails without telling where (a disk read directly) is narrowed down
// at once. Up to 32 KiB it is read one sector at a time from its start, and the sectors it
// covered after the failing one are read one at a time by the following requests, each as a
// retry: no unreadable sector is read more often than the retry settings say. A longer one is
// read again in 32 KiB pieces, each a retry of its sectors, and only a piece that fails one
// sector at a time up to its unreadable sector, so the good runs around a bad spot come back in
// few requests; an unreadable sector is then read once more than the retry settings say (the
// request, its piece, the sector alone). After an unreadable sector, requests read one sector
// until a sector reads (`dev_narrowing`), so that a bad run is not covered again and again by
// full-size requests.
// first: the transfer `dev_plaintransfer` made already; the service goes on from its outcome.
[[nodiscard]] devio_status _dev_stdservice(device* dev, dev_iorequest& req, uint32_t n, uint64_t s,
                                           void* buffer, bool singlepass, bool nofill,
                                           dev_serviceresult& out,
                                           const struct dev_transfer* first = nullptr);

// The transfer of a read that nothing before it bears on: no saved result, no bad range, no
// narrowing under way. It is the transfer `_dev_stdservice` itself would make (the same count,
// the same prefill), done before the service's own steps so that a read that succeeds needs
// none of them.
struct dev_transfer {
  uint32_t n = 0;  // the sectors transferred
  devio_status status = kDevOk;
  uint32_t handled = 0;
  int kind = kIoErrorKind;
  bool datapresent = false;
  bool located = true;
  bool prefilled = false;
};
// True when the read of n sectors at s into buffer is such a read; the transfer is then made.
// singlepass as `_dev_stdservice` takes it.
bool dev_plaintransfer(device* dev, dev_iorequest& req, uint32_t n, uint64_t s, void* buffer,
                       bool singlepass, dev_transfer& t);
// One more attempt on one sector (attempt 0 for the reads of a jump return). A failure whose
// data is not all zero counts as a retry and gives a retry copy; one without data counts as a
// seek retry. Writes the status text, asking for the dialog at once by the popup settings.
[[nodiscard]] devio_status _dev_service_retry(device* dev, dev_iorequest& req, int32_t attempt,
                                              uint64_t starttick, uint64_t sector, void* buffer,
                                              int& errorkind, bool& datapresent, int32_t& retries,
                                              int32_t& seekretries);

// ---- The bad range and the saved result ----

// Moves the member's bad range (low mark L, start A, end B, end-fixed F in its `iosets`) after
// a read of n sectors at s on the given attempt, and keeps the saved result's position.
void dev_updatebadsecrange(device* dev, dev_iorequest& req, int32_t attempt, uint64_t s,
                           uint32_t n, devio_status status);
// Saves the outcome of a failed read: c sectors from f, of which the first d are in buffer (the
// last of them the failing one). d ≤ 0: no data, and the failing sector f - 1 becomes the first
// of the range. exact: the failure belongs to the first sector only.
void dev_saveio(device* dev, dev_iorequest& req, uint32_t c, uint64_t f, const void* buffer,
                int32_t d, int kind, int32_t retries, int32_t seekretries, devio_status status,
                bool exact);
// Answers a read of n sectors at s from the saved result; true when it does (n is cut to what
// the answer covers, dataanswered receives the good data sectors copied out, status the saved
// failure when the answer reaches the failing sector, -0x7B00 for the skipped rest). A request
// running into the saved range is cut to end before it.
bool dev_loadio(device* dev, dev_iorequest& req, uint32_t& n, uint64_t s, void* buffer,
                int32_t& dataanswered, int& kind, int32_t& retries, int32_t& seekretries,
                devio_status& status, bool& singlepass);
// Notes in the saved result whether the error dialog already answered (without asking).
void dev_onhandlerupdateio(device* dev, dev_iorequest& req, int kind);

// ---- Retry copies ----

void initializeretries(device* dev, int32_t member, uint64_t sector);
// Adds a copy of the failing sector (the slots exist only while the bad filler is off).
void addretrybuffer(device* dev, dev_iorequest& req, const void* copy, uint64_t sector);
// Writes the best-agreeing copy into dest: its bytes where it agreed, 0 elsewhere. False when no
// copy of that sector is held (or the bad filler is on).
bool getbestretrybuf(device* dev, int32_t member, dev_iorequest& req, uint64_t sector,
                     void* dest);
// Counts the equal bytes of a and b and sets map[i] to 1 where they are equal, else 0.
int32_t numofcoincidence(const uint8_t* a, const uint8_t* b, uint8_t* map, uint32_t n);

// ---- Fill patterns ----

// Fills whole 32-bit words (the tail of the last word too) with the bad filler when it is on.
void dev_buffillerror(const devinitparams& p, void* buffer, uint64_t bytes);
// Fills with the skip filler.
void dev_buffillskipped(const devinitparams& p, void* buffer, uint64_t bytes);

}  // namespace vorn
