// The per-piece service of a plain device or of one RAID member: the first attempt through the
// OS service, then the retries and the question of the error policy, and the filling of what
// stayed unreadable.
#include "devices/devpiece.h"

#include <algorithm>
#include <cstring>

#include "devices/device.h"
#include "devices/devservice.h"
#include "foundation/datetime.h"

namespace vorn {

[[gnu::hot]]
dev_ioresult _dev_stdsubservice_ex(devio_op mode, device* dev, int32_t i, devinitparams& params,
                                   int64_t y, uint32_t n, void* buffer, bool osflag, bool nofill) {
  dev_ioresult out;
  uint32_t bps = params.bps;
  if (params.isnull) {
    if (!nofill) {
      if (mode == devio_op::read && buffer) std::memset(buffer, 0, size_t(n) * bps);
      out.done = n;
      out.status = kDevZeroRegion;
    }
    out.endofrequest = true;
    out.result = kDevEndedEarly;
    return out;
  }
  dev_iorequest& req = dev->iorequest;
  req.mode = mode;
  req.dev = dev;
  req.member = i;
  req.params = &params;
  req.sectorsize = bps;
  req.dlgshown = req.textchanged = 0;
  const uint32_t flags = dev->iojob.flags;
  const bool read = mode == devio_op::read;
  uint8_t* b = static_cast<uint8_t*>(buffer);
  bool aborted = false;
  uint32_t t = 0;
  int kind = kIoErrorKind;
  dev_serviceresult r;

  // A pending Abort of an attached progress record stops before anything is read.
  if (!dev->breakhookactive) {
    // Cleared only when set: a locked store per piece is not free.
    if (dev->dlgresult.load(std::memory_order_relaxed)) dev->dlgresult = 0;
    if (dev->errorseen.load(std::memory_order_relaxed)) dev->errorseen = 0;
  } else if (dev->dlgresult && DevDlgResultConfirmed(dev, true, false) == kAnsAbort) {
    aborted = true;
  }

  if (!aborted) {
    // A read that nothing before it bears on is transferred at once; when it succeeds and no
    // answer is waiting, the piece is served (what the steps below do for a success).
    dev_transfer first;
    const bool plain = read && dev_plaintransfer(dev, req, n, uint64_t(y), buffer, osflag, first);
    const bool noanswer = dev->dlgresult.load() == 0 &&
                          !(dev->breakhookactive.load() && dev->abortconfirmed.load());
    if (plain && first.status == kDevOk &&
        ((flags & kDioErrorsBack) || (dev->iojob.pending && noanswer))) {
      out.datapresent = first.datapresent;
      out.done = out.good = first.n;
      if (req.dlgshown) drviodlg_hide(dev);
      return out;
    }
    out.status = _dev_stdservice(dev, req, n, uint64_t(y), buffer, osflag, nofill, r,
                                 plain ? &first : nullptr);
    t = r.handled;
    kind = r.kind;
    out.datapresent = r.datapresent;
    out.endofrequest = r.endofrequest;
    if (t == 0 && nofill && out.endofrequest && out.status == kDevOk) {
      if (req.dlgshown) drviodlg_hide(dev);
      out.result = kDevEndedEarly;
      return out;
    }
    if (t == 0) {
      t = 1;
      if (out.status == kDevOk) out.status = kDevInternal;
    }
    if (out.status != kDevOk && out.datapresent && t > 1) {
      // The sectors before the failing one are handled (good as far as the service says).
      out.done = t - 1;
      out.good = std::min(r.good, out.done);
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
    else if (ans == kAnsIgnore && (out.status != kDevOk || (flags & kDioStopAtUndelivered)))
      ended = true;
    if (!aborted && !ended && out.status == kDevOk) {
      out.done += t;
      out.good += std::min(r.good, t);
      if (req.dlgshown) drviodlg_hide(dev);
      return out;
    }
    if (!aborted && !ended) {
      out.errorreported =
          !out.datapresent || ((flags & kDioErrorsBack) && !devio_iserrorignored(req, kind));
      const iosets& io = params.iosets;
      uint32_t R1 = io.retries, R2 = io.seekretries;
      // Retry extends a used-up budget by the settings.
      auto extend = [&] {
        if (a > int32_t(R1)) R1 = io.retries ? uint32_t(a + sr) + io.retries - 1 : uint32_t(a + sr);
        if (sr > int32_t(R2))
          R2 = io.seekretries ? uint32_t(sr) + io.seekretries - 1 : uint32_t(sr);
      };
      if (ans == kAnsRetry) extend();
      // Errors sent back at once: no retry loop either.
      const bool noretry = out.status == kDevInternal || out.status == kDevSkipped ||
                           !out.datapresent || (flags & (kDioErrorsBack | kDioNoRetry));
      bool dialogfirst =
          !retryreq &&
          (osflag ||
           (devio_muststopnotready(req, kind) && !(flags & (kDioErrorsBack | kDioNoRetry))) ||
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
            out.status = _dev_service_retry(dev, req, std::max(a + sr, 1), tick, uint64_t(y), b,
                                            kind, dp, a, sr);
            if (out.status == kDevOk && read && !dp) out.status = kDevInternal;
            out.datapresent = out.datapresent || dp;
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
            if (out.status == kDevOk) {
              out.done += t;
              if (out.good == out.done - t) out.good += t;
              if (req.dlgshown) drviodlg_hide(dev);
              return out;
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
        if ((flags & kDioErrorsBack) || devio_iserrorignored(req, kind) ||
            ((flags & kDioNoErrorDialog) && kind == kIoErrorKind))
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
  if (read && b && t > 0 && out.status != kDevOk && out.status != kDevSkipped) {
    const uint64_t bytes = uint64_t(t) * bps;
    if (out.datapresent && params.iosets.badfilleron) dev_buffillerror(params, b, bytes);
    else if (!(out.datapresent && dev->retrycopies > 1 && t == 1 &&
               getbestretrybuf(dev, i, req, uint64_t(y), b)))
      std::memset(b, 0, size_t(bytes));
  }
  if (out.status == kDevOk && out.good == out.done) out.good += std::min(r.good, t);
  out.done += t;
  out.endofrequest = true;
  if (req.dlgshown) drviodlg_hide(dev);
  if (out.status != kDevOk && out.status != kDevZeroRegion && dev->breakhookactive)
    dev->errorseen = 1;
  out.result = aborted ? kDevAborted : kDevEndedEarly;
  return out;
}

}  // namespace vorn
