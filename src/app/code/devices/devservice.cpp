// The OS service.
#include "devices/devservice.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "devices/device.h"
#include "devices/devimage.h"
#include "devices/devinitopen.h"

namespace vorn {
namespace {

void fillpattern(void* buffer, uint64_t bytes, const uint8_t (&pattern)[4]) {
  uint8_t* b = static_cast<uint8_t*>(buffer);
  for (uint64_t i = 0; i < bytes; i++) b[i] = pattern[i & 3];
}

}  // namespace

devio_status dev_osservice(int mode, devinitparams& p, uint64_t s, uint64_t bytes, void* buffer,
                           uint64_t& done) {
  done = 0;
  if (mode != 2 && mode != 3) return kDevInternal;
  if (p.handle < 0) return EBADF;
  if (p.bps == 0 || s > uint64_t(INT64_MAX) / p.bps) return kDevInvalidSector;
  uint64_t pos = s * p.bps;
  if (bytes > uint64_t(INT64_MAX) - pos) return kDevInvalidSector;
  // The file holds [0, filesize); the rest of a final partial sector reads as zeros.
  uint64_t end = p.filesize;
  uint64_t tailend = end % p.bps ? end - end % p.bps + p.bps : end;
  if (pos + bytes > tailend) return kDevInvalidSector;
  uint64_t avail = pos < end ? std::min(bytes, end - pos) : 0;
  if (mode == 3) {
    if (int32_t err = devinit_openforwrite(p)) return err;
  }
  uint8_t* b = static_cast<uint8_t*>(buffer);
  while (done < avail) {
    size_t want = size_t(std::min<uint64_t>(avail - done, 0x7FFFF000));
    ssize_t r = mode == 2 ? ::pread(p.handle, b + done, want, off_t(pos + done))
                          : ::pwrite(p.handle, b + done, want, off_t(pos + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return getdeverrno();
    }
    if (r == 0) {  // the file ended early: a short transfer is a failure
      errno = 0;
      return getdeverrno();
    }
    done += uint64_t(r);
  }
  if (mode == 2 && avail < bytes) std::memset(b + avail, 0, size_t(bytes - avail));
  done = bytes;
  return kDevOk;
}

devio_status _dev_service_ex(dev_iorequest& req, int32_t, uint32_t n, uint64_t s, void* buffer,
                             uint32_t& handled, int& errorkind, bool& datapresent) {
  handled = 0;
  errorkind = kIoErrorKind;
  datapresent = false;
  devinitparams& p = *req.params;
  devio_status st;
  if (p.imagereader) {
    st = req.mode == 2 ? p.imagereader->read(s, n, p.bps, buffer, handled)
                       : p.imagereader->write(s, n, p.bps, buffer, handled);
    handled = std::min(handled, n);
  } else {
    uint64_t done = 0;
    st = dev_osservice(req.mode, p, s, uint64_t(n) * p.bps, buffer, done);
    handled = uint32_t(done / p.bps);
  }
  if (st == 0) handled = n;
  if (st != 0 && req.mode == 2 && buffer) datapresent = true;
  if (st == ENOMEDIUM || st == ENXIO || st == ENODEV) errorkind = kNotReadyKind;
  return st;
}

devio_status _dev_stdservice(device*, dev_iorequest& req, uint32_t n, uint64_t s, void* buffer,
                             bool, bool, uint32_t& t, int& errorkind, bool& datapresent,
                             bool& endofrequest) {
  endofrequest = false;
  uint32_t handled = 0;
  devio_status st = _dev_service_ex(req, 1, n, s, buffer, handled, errorkind, datapresent);
  // On a failure t counts the failing sector too.
  t = st == 0 ? handled : std::min(handled + 1, n);
  return st;
}

void dev_buffillerror(const devinitparams& p, void* buffer, uint64_t bytes) {
  fillpattern(buffer, bytes, p.iosets.badfiller);
}

void dev_buffillskipped(const devinitparams& p, void* buffer, uint64_t bytes) {
  fillpattern(buffer, bytes, p.iosets.skipfiller);
}

}  // namespace vorn
