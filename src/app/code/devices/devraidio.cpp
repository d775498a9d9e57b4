// The per-piece service.
#include "devices/devraidio.h"

#include <algorithm>
#include <cstring>

#include "devices/device.h"
#include "devices/devservice.h"
#include "foundation/datetime.h"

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
  const uint32_t flags = dev->iojob.flags;
  const bool read = mode == 2;
  uint8_t* b = static_cast<uint8_t*>(buffer);
  bool aborted = false;
  uint32_t t = 0;
  int kind = kIoErrorKind;
  dev_serviceresult r;

  // A pending Abort of an attached progress record stops before anything is read.
  if (!dev->breakhookactive) {
    dev->dlgresult = 0;
    dev->errorseen = 0;
  } else if (dev->dlgresult && DevDlgResultConfirmed(dev, true, false) == kAnsAbort) {
    aborted = true;
  }

  if (!aborted) {
    status = _dev_stdservice(dev, req, n, uint64_t(y), buffer, osflag, nofill, r);
    t = r.handled;
    kind = r.kind;
    datapresent = r.datapresent;
    endofrequest = r.endofrequest;
    if (t == 0 && nofill && endofrequest && status == kDevOk) {
      if (req.dlgshown) drviodlg_hide(dev);
      return kDevEndedEarly;
    }
    if (t == 0) {
      t = 1;
      if (status == kDevOk) status = kDevInternal;
    }
    if (status != kDevOk && datapresent && t > 1) {
      // The sectors before the failing one are handled (good as far as the service says).
      done = t - 1;
      good = std::min(r.good, done);
      y += t - 1;
      if (b) b += size_t(t - 1) * bps;
      t = 1;
    }
    int32_t a = r.retries, sr = r.seekretries;
    bool retryreq = false, ended = false;
    // The answer already given decides first.
    int32_t ans = dev_getbreak(dev, req, kind, false, true);
    if (ans == kAnsAbort) aborted = true;
    else if (ans == kAnsRetry || ans == kAnsRetryParams) retryreq = true;
    else if (ans == kAnsIgnore && (status != kDevOk || (flags & 0x100))) ended = true;
    if (!aborted && !ended && status == kDevOk) {
      done += t;
      good += std::min(r.good, t);
      if (req.dlgshown) drviodlg_hide(dev);
      return 0;
    }
    if (!aborted && !ended) {
      errorreported = !datapresent || ((flags & 0x1) && !devio_iserrorignored(req, kind));
      const iosets& io = params.iosets;
      uint32_t R1 = io.retries, R2 = io.seekretries;
      // Retry extends a used-up budget by the settings.
      auto extend = [&] {
        if (a > int32_t(R1)) R1 = io.retries ? uint32_t(a + sr) + io.retries - 1 : uint32_t(a + sr);
        if (sr > int32_t(R2)) R2 = io.seekretries ? uint32_t(sr) + io.seekretries - 1 : uint32_t(sr);
      };
      if (ans == kAnsRetry) extend();
      // Flag 0x1 sends errors back at once: no retry loop either.
      const bool noretry = status == kDevInternal || status == kDevSkipped || !datapresent ||
                           (flags & 0x11);
      bool dialogfirst =
          !retryreq && (osflag || (devio_muststopnotready(req, kind) && !(flags & 0x11)) ||
                        (R1 == 0 && R2 == 0));
      while (!noretry && !aborted && !ended) {
        if (!dialogfirst) {
          const uint64_t tick = gettickcount();
          bool todialog = false;
          for (;;) {
            if (!retryreq && ((a > 0 && uint32_t(a + sr) > R1) || uint32_t(sr) > R2)) {
              todialog = true;
              break;
            }
            bool dp = false;
            status = _dev_service_retry(dev, req, std::max(a + sr, 1), tick, uint64_t(y), b, kind,
                                        dp, a, sr);
            if (status == kDevOk && read && !dp) status = kDevInternal;
            datapresent = datapresent || dp;
            t = 1;
            retryreq = false;
            ans = dev_getbreak(dev, req, kind, false, true);
            if (ans == kAnsAbort) {
              aborted = true;
              break;
            }
            if (ans == kAnsIgnore) {
              ended = true;
              break;
            }
            if (ans == kAnsRetry || ans == kAnsRetryParams) {
              retryreq = true;
              if (ans == kAnsRetry) extend();
            }
            if (status == kDevOk) {
              done += t;
              if (good == done - t) good += t;
              if (req.dlgshown) drviodlg_hide(dev);
              return 0;
            }
            if (!retryreq && devio_muststopnotready(req, kind)) {
              todialog = true;
              break;
            }
          }
          if (!todialog) break;
        }
        dialogfirst = false;
        // The question.
        if ((flags & 0x1) || devio_iserrorignored(req, kind) ||
            ((flags & 0x2) && kind == kIoErrorKind))
          break;
        ans = dev_getbreak(dev, req, kind, true, true);
        if (ans == kAnsAbort) {
          aborted = true;
        } else if (ans == kAnsRetry || ans == kAnsRetryParams) {
          retryreq = true;
          if (ans == kAnsRetry) extend();
        } else {
          break;
        }
      }
    }
  }

  // The end of a piece that was not served: the failing sectors never carry what an attempt
  // left behind, and never count as good.
  if (read && b && t > 0 && status != kDevOk && status != kDevSkipped) {
    const uint64_t bytes = uint64_t(t) * bps;
    if (datapresent && params.iosets.badfilleron) dev_buffillerror(params, b, bytes);
    else if (!(datapresent && dev->retrycopies > 1 && t == 1 &&
               getbestretrybuf(dev, i, req, uint64_t(y), b)))
      std::memset(b, 0, size_t(bytes));
  }
  if (status == kDevOk && good == done) good += std::min(r.good, t);
  done += t;
  endofrequest = true;
  if (req.dlgshown) drviodlg_hide(dev);
  if (status != kDevOk && status != kDevZeroRegion && dev->breakhookactive) dev->errorseen = 1;
  return aborted ? kDevAborted : kDevEndedEarly;
}

}  // namespace vorn
