// The per-piece service.
#include "devices/devraidio.h"

#include <cstring>

#include "devices/device.h"
#include "devices/devservice.h"

namespace vorn {

int32_t _dev_stdsubservice_ex(int mode, device* dev, int32_t i, devinitparams& params, int64_t y,
                              uint32_t n, void* buffer, bool osflag, bool nofill, uint32_t& done,
                              uint32_t& good, bool& endofrequest, devio_status& status,
                              bool& datapresent, bool& errorreported) {
  errorreported = datapresent = false;
  done = good = 0;
  endofrequest = false;
  status = 0;
  uint32_t bps = params.bps;
  if (params.isnull) {
    if (!nofill) {
      if (mode == 2 && buffer) std::memset(buffer, 0, size_t(n) * bps);
      done = n;
      status = kDevZeroRegion;
    }
    endofrequest = true;
    return kDevEndedEarly;
  }
  dev_iorequest& req = dev->iorequest;
  req.mode = uint8_t(mode);
  req.dev = dev;
  req.member = i;
  req.params = &params;
  req.sectorsize = bps;
  req.dlgshown = req.textchanged = 0;

  // FIXME: no retries, error dialog or break polling yet: the first attempt decides.
  uint32_t t = 0;
  int kind = kIoErrorKind;
  bool eor = false;
  status = _dev_stdservice(dev, req, n, uint64_t(y), buffer, osflag, nofill, t, kind, datapresent,
                           eor);
  if (status == 0) {
    done = good = t;
    return 0;
  }
  if (t == 0) t = 1;
  uint8_t* b = static_cast<uint8_t*>(buffer);
  if (datapresent && t > 1) {  // the sectors before the failing one are good
    done = good = t - 1;
    if (b) b += size_t(t - 1) * bps;
    t = 1;
  }
  errorreported = !datapresent || ((dev->iojob.flags & 0x1) && !dev_iserrorignored(dev, kind));
  endofrequest = true;
  if (nofill && done > 0) return kDevEndedEarly;  // delivered sectors end the request unfilled
  // The failing sector never carries what an attempt left in the buffer.
  if (mode == 2 && b && status != kDevSkipped) {
    if (params.iosets.badfilleron) dev_buffillerror(params, b, uint64_t(t) * bps);
    else std::memset(b, 0, size_t(t) * bps);
  }
  done += t;
  return kDevEndedEarly;
}

int32_t dev_raid_piece(int mode, device* dev, int64_t, uint32_t n, void* buffer, bool,
                       uint32_t& done, uint32_t& good, bool& endofrequest, devio_status& status,
                       bool& errorreported) {
  // FIXME: the RAID path is not written yet; a RAID set reads nothing (zeros, not good).
  if (mode == 2 && buffer) std::memset(buffer, 0, size_t(n) * dev->sectorsize);
  done = n;
  good = 0;
  endofrequest = true;
  status = kDevInternal;
  errorreported = true;
  return kDevEndedEarly;
}

}  // namespace vorn
