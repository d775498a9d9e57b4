// The OS service's memory of failures: the bad range that the jump steers by, and the saved
// result of a read cut short at a failure.
#include <algorithm>
#include <cstring>

#include "devices/device.h"
#include "devices/devservice.h"
#include "foundation/sysfunc.h"

namespace vorn {

// Keeps two records of failed reads. dev_updatebadsecrange starts, narrows or ends the suspected
// bad range in the request's iosets from the outcome of a read, where a is 0 for the first attempt
// and higher for retries. dev_saveio stores the data and status of a read in the device, and
// dev_loadio later answers reads from that store piece by piece. A sector count of 0 means that
// nothing is saved, which is how dev_updatebadsecrange discards the record.
void dev_updatebadsecrange(device* dev, dev_iorequest& req, int32_t a, uint64_t s, uint32_t n,
                           devio_status status) {
  // The saved result: a first-attempt failure drops it; later attempts that continue it exactly
  // move its position, or drop it when they fail.
  dev_savedio& sv = dev->savedio;
  if (sv.sectors) {
    if (status != kDevOk && a == 0) {
      sv.sectors = 0;
    } else if (a > 0 && sv.member == req.member && !sv.exact &&
               s == sv.first + uint64_t(std::max(sv.position, 0))) {
      if (status == kDevOk) {
        // After 8 data sectors saved from 1000 without exact, position is 7: a good retry of
        // sector 1007 matches and moves it to 8.
        sv.position += int32_t(n);
        if (uint32_t(sv.position) >= sv.sectors) sv.sectors = 0;
      } else {
        sv.sectors = 0;
      }
    }
  }

  iosets& io = req.params->iosets;
  uint64_t& L = io.badlow;
  uint64_t& A = io.badstart;
  uint64_t& B = io.badend;
  const uint64_t J = io.deviojump;
  if (status == kDevOk) {
    // The range counts as empty unless A < B, and setting B to 0 ends it.
    if (A < B && a <= 1) {
      if (s <= A) {
        if (s + n >= B) {
          B = 0;
        } else {
          A = std::max(A, s + n);
          L = std::max(L, s + n);
        }
      } else if (s <= B && B <= s + n) {
        // A good read from inside the range across its end pulls the end back to its own start;
        // the flag then keeps failures within this range from moving it.
        B = s;
        io.badendfixed = 1;
      }
      if (A >= B) B = 0;
    }
    return;
  }
  // A failure of sectors 100 to 227 gives A = 100 and B = 228; if sector 110 then fails alone, B
  // drops to 111 while A stays.
  if (A < B && s < B && s + n > L && s + J >= A) {
    if (!(a > 0 && s + n <= A)) {
      L = std::min(L, s);
      A = std::min(A, s);
      if (!io.badendfixed && s + n < B) B = s + n;
    }
  } else if (a <= 0) {
    L = 0;
    A = s;
    B = s + n;
    io.badendfixed = 0;
  }
}

void dev_saveio(device* dev, dev_iorequest& req, uint32_t c, uint64_t f, const void* buffer,
                int32_t d, int kind, int32_t retries, int32_t seekretries, devio_status status,
                bool exact) {
  dev_savedio& sv = dev->savedio;
  const uint32_t ss = req.sectorsize;
  const uint32_t cap = std::max<uint32_t>(dev->dblbuf.capacity, 1);
  const uint64_t bytes = uint64_t(cap) * ss;
  if (!sv.buffer || sv.capacity < bytes) {
    mem::mfree(sv.buffer);
    sv.buffer = mem::malloc(size_t(bytes));
    sv.capacity = sv.buffer ? bytes : 0;
  }
  sv.member = req.member;
  sv.first = f;
  sv.sectors = c;
  if (d > 0 && buffer && sv.buffer) {
    uint32_t keep = std::min<uint32_t>(uint32_t(d), cap);
    std::memcpy(sv.buffer, buffer, size_t(keep) * ss);
    d = int32_t(keep);
  }
  // datasectors is set before d is raised to 1 below, so a read without data stays marked as
  // having none.
  sv.datasectors = sv.buffer ? d : 0;
  sv.retries = retries;
  sv.seekretries = seekretries;
  sv.kind = kind;
  sv.status = status;
  sv.exact = exact;
  // Without data the range starts one sector earlier: f = 1000 and c = 10 become first = 999 and
  // 11 sectors, with the end still at 1010.
  if (d <= 0) {
    d = 1;
    if (f > 0) {
      sv.first = f - 1;
      sv.sectors = c + 1;
    }
  }
  sv.position = exact ? d : d - 1;
  sv.retryrequested = sv.answered = 0;
  dev_onhandlerupdateio(dev, req, kind);
}

void dev_onhandlerupdateio(device* dev, dev_iorequest& req, int kind) {
  int32_t a = dev_getbreak(dev, req, kind, false, false);
  dev->savedio.retryrequested = a == kAnsRetry || a == kAnsRetryParams;
  dev->savedio.answered = a == kAnsAbort || a == kAnsIgnore;
}

bool dev_loadio(device* dev, dev_iorequest& req, uint32_t& n, uint64_t s, void* buffer,
                int32_t& dataanswered, int& kind, int32_t& retries, int32_t& seekretries,
                devio_status& status, bool& singlepass) {
  dev_savedio& sv = dev->savedio;
  dataanswered = 0;
  if (!sv.sectors || sv.member != req.member) return false;
  const uint64_t end = sv.first + sv.sectors;
  if (s < sv.first) {
    // Although nothing is answered, n is cut so that the caller's read stops where the saved range
    // begins.
    if (s + n > sv.first) n = uint32_t(sv.first - s);
    return false;
  }
  if (s >= end) return false;
  n = uint32_t(std::min<uint64_t>(n, end - s));
  const uint32_t ss = req.sectorsize;
  const uint64_t off = s - sv.first;
  // datasectors can be negative, so its sign is tested before the unsigned comparison.
  if (sv.datasectors > 0 && off < uint64_t(sv.datasectors)) {
    uint32_t k = uint32_t(std::min<uint64_t>(uint64_t(sv.datasectors) - off, n));
    if (sv.exact && off == 0) k = 1;
    if (buffer) std::memcpy(buffer, static_cast<uint8_t*>(sv.buffer) + off * ss, size_t(k) * ss);
    n = k;
    dataanswered = int32_t(k) - 1;
    // With exact the first sector carries the saved status and is answered alone; otherwise the
    // piece that reaches the last data sector carries it.
    bool failing = sv.exact ? off == 0 : off + k == uint64_t(sv.datasectors);
    status = failing ? sv.status : kDevOk;
    retries = sv.retries;
    seekretries = sv.seekretries;
    kind = sv.kind;
  } else {
    dataanswered = 0;
    retries = seekretries = 0;
    kind = kIoErrorKind;
    status = kDevSkipped;
  }
  if (sv.retryrequested) singlepass = false;
  if (sv.answered) singlepass = true;
  return true;
}

}  // namespace vorn
