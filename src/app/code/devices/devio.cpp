// The sector I/O engine.
#include "devices/devio.h"

#include <algorithm>
#include <cstring>

#include "devices/devcache_mod.h"
#include "devices/devdblbuf.h"
#include "devices/device.h"
#include "devices/devlock.h"
#include "devices/devpiece.h"
#include "devices/devraidio.h"
#include "devices/devservice.h"
#include "foundation/driverex_progress.h"

namespace vorn {
namespace {

// Splits a byte offset into a sector and an offset within it (floor division).
void splitoffset(int64_t offset, uint32_t ss, int64_t& sector, uint32_t& within) {
  int64_t q = offset / int64_t(ss), r = offset % int64_t(ss);
  if (r < 0) {
    r += ss;
    q--;
  }
  sector = q;
  within = uint32_t(r);
}

void zero(void* buffer, uint64_t at, uint64_t n) {
  if (buffer && n) std::memset(static_cast<uint8_t*>(buffer) + at, 0, size_t(n));
}

bool nogood(devio_status st) {
  return st == kDevSkipped || st == kDevSkipMissing || st == kDevZeroRegion || st == kDevInternal;
}

// The engine's own hold of the cache lock: given up for a device read and taken again only
// when the request goes on with the cache (a request served by one read never takes it again).
class cachehold {
 public:
  cachehold(PCriticalSection cs, bool take) : cs_(take ? cs : nullptr) { ensure(); }
  ~cachehold() { release(); }
  cachehold(const cachehold&) = delete;
  cachehold& operator=(const cachehold&) = delete;
  void ensure() {
    if (cs_ && !held_) {
      EnterCriticalSection(cs_);
      held_ = true;
    }
  }
  void release() {
    if (held_) {
      LeaveCriticalSection(cs_);
      held_ = false;
    }
  }

 private:
  PCriticalSection cs_;
  bool held_ = false;
};

}  // namespace

bool devpar_writesupported(const devinitparams& p) { return p.imagetype == 0; }

bool dev_writesupported(const device* dev) {
  if (!dev_israid(dev)) return devpar_writesupported(dev->params.init);
  const raidparams& r = dev->params.raid;
  if ((r.raidflags & 0x100) || r.configuration > 0) return false;
  if (r.raidtype != 0 && r.raidtype != 12) return false;
  for (const raidmember& m : r.members)
    if (devpar_writesupported(m.params)) return true;
  return false;
}

void dev_resetchanges(device* dev) {
  CriticalSectionLock lock(dev->cachelock);
  if (devcache_freemodblocks(dev->cache)) dev->modcounter++;
  dev_cachechanged(dev);
}

// The functions every read passes through, here and in the cache, the double buffer, the
// device lock and the service, are marked hot: the compiler places them together, so a read
// touches few code pages (on machines where each system call drops the address
// translations, every page touched after it costs a table walk).
[[gnu::hot]]
devio_status _readdev(device* dev, uint32_t offset, void* buffer, int64_t start, uint64_t length,
                      uint64_t* doneout, uint64_t* goodout, uint32_t f, int32_t owner) {
  // A worker asked to stop leaves here, before the read starts.
  if (ThreadAbortTakePending()) [[unlikely]] ThreadAbortThrow();
  if (dev->cacheforced) {
    if (!(f & kDioResetBuffer)) f &= ~kDioBypassCache;
    f &= ~kDioNoCachePut;
  }
  if (owner) f &= ~kDioNoCachePut;
  if (f & kDioNoRetry) f |= kDioErrorsBack | kDioNoWait;
  if (f & (kDioErrorsBack | kDioNoWait)) f |= kDioNoErrorDialog;
  if (goodout) f |= kDioKeepUnread | kDioStopAtUndelivered;
  else f &= ~kDioKeepUnread;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  const uint32_t ss = dev->sectorsize;
  const uint64_t size = dev->geometry.lbasize;
  if (offset >= ss && start != -1) {
    if (start > INT64_MAX - int64_t(offset / ss)) start = -1;  // beyond any device
    else start += offset / ss;
    offset %= ss;
  }
  uint64_t done = 0, good = 0;
  devio_status status = 0;
  // The request must be addressable as bytes on the device.
  bool invalid = start == -1 || start < 0 || uint64_t(start) >= size;
  if (!invalid && (length > uint64_t(INT64_MAX) || uint64_t(start) > uint64_t(INT64_MAX) / ss))
    invalid = true;
  if (invalid) {
    uint64_t n = length;
    // A range that reaches sector 0: only the bytes before it are answered.
    if (start < 0 && start != INT64_MIN && doneout && uint64_t(-start) <= uint64_t(INT64_MAX) / ss) {
      uint64_t before = uint64_t(-start) * ss - offset;
      if (before < length) n = before;
    }
    if (!goodout) zero(out, 0, n);
    if (doneout) *doneout = n;
    if (goodout) *goodout = 0;
    devio_statuserrstr(&dev->params.init, kDevInvalidSector);
    dev->lastreadstatus = kDevInvalidSector;
    return kDevInvalidSector;
  }
  const bool locked = !(f & (kDioCacheLocked | kDioBypassCache));
  const bool callerlocked = f & kDioCacheLocked;
  cachehold lock(dev->cachelock, locked);
  uint64_t remaining = length;
  bool aborted = false;
  while (remaining > 0) {
    lock.ensure();
    if (uint64_t(start) >= size) {
      if (doneout && done > 0 && (f & kDioStopAtUndelivered)) break;
      if (!goodout) zero(out, done, remaining);
      status = kDevInvalidSector;
      devio_statuserrstr(&dev->params.init, status);
      done += remaining;
      remaining = 0;
      break;
    }
    uint64_t wanted = (offset + std::min<uint64_t>(remaining, UINT64_MAX - ss) + ss - 1) / ss;
    uint64_t k = wanted;
    int32_t hit = -1;
    bool overlay = false;
    overlayblocks changed;
    uint64_t hitat = 0, hitavail = 0;
    bool refused = false;
    if (!(f & kDioBypassCache)) {
      bool lockheld = (f & (kDioSinglePass | kDioNoWait | kDioNoDeviceRead)) ||
                      (dev_iserrorignored(dev, kIoErrorKind) &&
                       dev->ownerthread.load() == GetThreadID());
      // A read of the current view goes through the journal's changed blocks in one device
      // read; their changes are laid over the data afterwards. The lookup takes the reach of
      // that read in the same walk.
      const bool through = out && !goodout && !(f & (kDioDiskView | kDioNoDeviceRead));
      changed.limit = dev->dblbuf.capacity;
      hit = devcache_getcacheblock(dev->cache, wanted, lockheld, uint64_t(start),
                                   !(f & kDioRereadErrors), f & kDioDiskView, false, hitat,
                                   hitavail, uint32_t(owner), owner != 0, refused,
                                   through ? &changed : nullptr);
      if (hit < 0) k = std::max<uint64_t>(1, std::min(hitavail, wanted));
      if (hit < 0 && through && changed.reach > k) {
        k = changed.reach;
        overlay = true;
      }
    }
    if (hit >= 0) {
      // Served by the cache: done and good.
      uint64_t piece = std::min(hitavail * ss - offset, remaining);
      devio_status bst = devcache_getblock(dev->cache, hit, hitat * ss + offset, piece,
                                           f & kDioDiskView, out ? out + done : nullptr);
      if (bst != 0) status = bst;
      else if (refused && (f & kDioPinRefusedStatus)) status = kDevPinRefused;
      if (good == done) good += piece;
      done += piece;
      remaining -= piece;
      if (status != 0 && doneout) {
        if (f & kDioStopAtUndelivered) break;
        if (f & kDioStopAtError) break;
      }
      start += int64_t((offset + piece + ss - 1) / ss);
      offset = 0;
      continue;
    }
    if (doneout && done > 0) {
      if (f & kDioStopAtUndelivered) break;
      if ((f & kDioStopAtError) && status != 0) break;
    }
    uint64_t piece, piecegood = 0;
    bool ends = false;
    if (f & kDioNoDeviceRead) {
      piece = std::min(k * ss - offset, remaining);
      if (!goodout) zero(out, done, piece);
      status = kDevDoubleAccess;
      ends = true;
    } else {
      uint32_t pf = f;
      uint64_t cap = dev->dblbuf.capacity;
      // A long read does not go into the cache: one of the buffer's nominal size or more (the
      // capacity without its extra sector), which is what `dev_readbufsize` hands out to
      // callers that read in chunks.
      const uint64_t longread = cap > 1 ? cap - 1 : cap;
      if (!(pf & (kDioNoCachePut | kDioResetBuffer)) && !owner && remaining >= longread * ss)
        pf |= kDioNoCachePut;
      k = std::min({k, cap, size - uint64_t(start)});
      const int64_t wanted = int64_t(std::min(k * ss - offset, remaining));
      dev_jobresult job;
      {
        // The job never runs under the cache lock: the I/O path takes it itself. A caller's
        // hold is given back at once.
        lock.release();
        CriticalSectionRelease unlocked(dev->cachelock, callerlocked);
        job = DevicePrepareBuffer(devio_op::read, dev, uint32_t(k), start, false,
                                  out ? out + done : nullptr, offset, wanted, pf, owner, length,
                                  hit < 0 && !overlay && !(f & kDioBypassCache));
      }
      const devio_status st = job.status;
      const int32_t res = job.result;
      if (overlay && job.bytes > 0) {
        lock.ensure();
        devcache_overlay(dev->cache, uint64_t(start), offset, out + done, uint64_t(job.bytes),
                         &changed);
      }
      if (st == kDevDoubleAccess || st == kDevAborted) {
        piece = std::min(k * ss - offset, remaining);
        if (!goodout) zero(out, done, piece);
        status = kDevDoubleAccess;
        ends = true;
      } else {
        piece = uint64_t(std::max<int64_t>(job.bytes, 0));
        piecegood = uint64_t(std::max<int64_t>(job.goodbytes, 0));
        if (piece == 0 && res != kDevAborted) {
          piece = std::min<uint64_t>(ss - offset, remaining);
          if (!goodout) zero(out, done, piece);
          piecegood = 0;
          ends = true;
        }
        if (st != 0) status = st;
        if (res == kDevAborted) aborted = true;
        if (res == kDevEndedEarly) ends = true;
      }
    }
    if (good == done) good += std::min(piecegood, piece);  // the good bytes are the leading ones
    done += piece;
    remaining -= piece;
    if (aborted) {
      if (doneout && !(f & kDioStopAtUndelivered)) {
        done = done > ss ? done - ss : 0;
        good = std::min(good, done);
      } else if (!doneout && !goodout) {
        zero(out, done, remaining);
      }
      break;
    }
    if ((ends || status != 0) && doneout) {
      if (f & kDioStopAtUndelivered) break;
      if ((f & kDioStopAtError) && status != 0) break;
    }
    start += int64_t((offset + piece + ss - 1) / ss);
    offset = 0;
  }
  if (doneout) *doneout = done;
  if (goodout) *goodout = good;
  dev->lastreadstatus = status;
  return aborted ? kDevAborted : status;
}

[[gnu::hot]]
devio_status _readdevi(device* dev, void* buffer, uint64_t length, int64_t offset,
                       uint64_t* done, uint32_t flags, int32_t owner) {
  int64_t sector;
  uint32_t within;
  splitoffset(offset, dev->sectorsize, sector, within);
  return _readdev(dev, within, buffer, sector, length, done, nullptr, flags, owner);
}

devio_status _readdeviex(device* dev, void* buffer, uint64_t length, int64_t offset,
                         uint64_t* done, uint64_t* good, uint32_t flags, int32_t owner) {
  int64_t sector;
  uint32_t within;
  splitoffset(offset, dev->sectorsize, sector, within);
  return _readdev(dev, within, buffer, sector, length, done, good, flags, owner);
}

devio_status _writedevi(device* dev, const void* buffer, uint64_t length, int64_t offset,
                        uint32_t flags, int32_t owner) {
  int64_t sector;
  uint32_t within;
  splitoffset(offset, dev->sectorsize, sector, within);
  return _writedev(dev, within, buffer, sector, length, flags, owner);
}

devio_status _writedev(device* dev, uint32_t offset, const void* buffer, int64_t start,
                       uint64_t length, uint32_t flags, int32_t) {
  return flushdev(dev, offset, buffer, start, length, flags);
}

devio_status flushdev(device* dev, uint32_t offset, const void* buffer, int64_t start,
                      uint64_t length, uint32_t f) {
  bool keepchanges = (f & kDioWriteWithChanges) && !(f & kDioResetBuffer);
  if (!keepchanges && devcache_modified_(dev->cache)) return kDevInternal;
  if (!dev_writesupported(dev)) return kDevWriteNotSupported;
  if (dev->params.init.isnull) {
    dev->lastwriteerror = 0;
    return 0;
  }
  if (!(f & kDioWriteWithChanges)) dev_resetchanges(dev);
  const uint32_t ss = dev->sectorsize;
  if (start < 0) return kDevInvalidSector;
  if (offset >= ss) {
    start += offset / ss;
    offset %= ss;
  }
  // The whole range must lie on the device: nothing is written otherwise.
  const uint64_t size = dev->geometry.lbasize;
  if (uint64_t(start) >= size || length > (size - uint64_t(start)) * ss - offset)
    return kDevInvalidSector;
  if (length == 0) return 0;
  if (!buffer) return kDevInternal;
  DeviceThreadHold hold(dev, DeviceLockToThread(dev));
  if (!hold) return kDevDoubleAccess;
  dev->lastwriteerror = 0;
  devio_status status = 0;
  const uint8_t* src = static_cast<const uint8_t*>(buffer);
  uint64_t remaining = length;
  while (remaining > 0) {
    uint64_t capbytes = dev->dblbuf.capacity ? uint64_t(dev->dblbuf.capacity) * ss : ss;
    uint64_t chunk = std::min(capbytes - offset, remaining);
    uint64_t k = (offset + chunk + ss - 1) / ss;
    if (k > 1 && (offset + chunk) % ss != 0) {  // a partial last sector gets a chunk of its own
      k--;
      chunk = k * ss - offset;
    }
    const dev_jobresult job = DevicePrepareBuffer(devio_op::write, dev, uint32_t(k), start, false,
                                                  const_cast<uint8_t*>(src), offset,
                                                  int64_t(chunk), f, 0);
    const devio_status st = job.status;
    const int32_t res = job.result;
    if (st != 0 && (f & kDioErrorsBack)) {
      status = st;
      break;
    }
    if (res == kDevAborted) {
      status = kDevAborted;
      break;
    }
    if (res != 0 || st != 0) dev->lastwriteerror = st ? st : res;
    start += int64_t(k);
    src += chunk;
    remaining -= chunk;
    offset = 0;
  }
  // A chunk that failed is reported even though the later chunks were written.
  if (status == 0) status = dev->lastwriteerror;
  dev->writecounter++;
  dev_cachechanged(dev);
  return status;
}

[[gnu::hot]]
dev_ioresult _DiskIO(devio_op op, device* dev, uint32_t count, int64_t start, void* buffer) {
  dev_ioresult out;
  const bool read = op == devio_op::read;
  const uint32_t f = dev->iojob.flags;
  const uint32_t ss = dev->sectorsize;
  const int64_t size = int64_t(dev->geometry.lbasize);
  uint8_t* b = static_cast<uint8_t*>(buffer);
  auto ended = [&out](int32_t result) {
    out.result = result;
    return out;
  };
  // The break hook of an attached progress record: a confirmed Abort ends the request before
  // anything is read or written (a read comes back zero-filled); without a hook no stale
  // answer is kept.
  if (!dev->breakhookactive.load()) {
    if (dev->dlgresult.load(std::memory_order_relaxed)) dev->dlgresult = 0;
  } else if ((dev->dlgresult.load() || dev->abortconfirmed.load()) &&
             DevDlgResultConfirmed(dev, true, false) == kAnsAbort) {
    out.status = kDevZeroRegion;
    if (read && !(f & kDioStopAtUndelivered) && b && count > 0) {
      std::memset(b, 0, size_t(count) * ss);
      out.done = count;
      out.status = kDevSkipped;
    }
    return ended(kDevAborted);
  }
  while (out.done < count) {
    int64_t s = start + out.done;
    uint32_t n = count - out.done;
    if (s < 0 || s >= size) {
      if (out.done > 0 && (f & kDioStopAtUndelivered)) return ended(kDevEndedEarly);
      if (start < 0 && start + int64_t(count) > 0) n = uint32_t(std::min<int64_t>(-s, n));
      if (read) zero(b, uint64_t(out.done) * ss, uint64_t(n) * ss);
      devio_statuserrstr(&dev->params.init, kDevInvalidSector);
      out.status = kDevSkipped;
      out.done += n;
      return ended(kDevEndedEarly);
    }
    n = uint32_t(std::min<int64_t>(n, size - s));
    bool nofill = read && out.done > 0 && (f & kDioStopAfterDelivered);
    uint8_t* pb = b ? b + uint64_t(out.done) * ss : nullptr;
    dev_ioresult piece = dev_israid(dev) ? dev_raid_piece(op, dev, s, n, pb, nofill, out.done == 0)
                                         : _dev_stdsubservice_ex(op, dev, 0, dev->params.init, s,
                                                                 n, pb, f & kDioSinglePass, nofill);
    out.errorreported = out.errorreported || piece.errorreported;
    out.status = piece.status;
    if (piece.done == 0 && out.done > 0 && piece.result == kDevEndedEarly &&
        (f & kDioStopAfterDelivered))
      return ended(kDevEndedEarly);
    if (piece.result != kDevAborted && piece.done == 0) {
      piece.done = 1;  // at least one sector counts as processed; it never carries stale data
      piece.good = 0;
      if (read) zero(pb, 0, ss);
    }
    if (read && piece.result == kDevEndedEarly && piece.status == kDevZeroRegion &&
        !(f & kDioStopAtUndelivered)) {
      zero(pb, 0, uint64_t(piece.done) * ss);
      out.done += piece.done;
      if (out.good + piece.done == out.done) out.good += piece.done;
      out.status = 0;
      continue;
    }
    if (out.good == out.done && !nogood(piece.status)) out.good += piece.good;
    out.done += piece.done;
    if ((f & kDioSkipOnError) && piece.status != 0 && !nogood(piece.status) && piece.done < n) {
      if (read && pb)
        dev_buffillskipped(dev->params.init, pb + uint64_t(piece.done) * ss,
                           uint64_t(n - piece.done) * ss);
      out.done += n - piece.done;
    }
    if (piece.endofrequest) return ended(piece.result);
  }
  return ended(out.status);
}

uint64_t dev_readbufsize(const device* dev, uint64_t u) {
  const uint64_t ss = dev->sectorsize;
  uint64_t k = u <= ss ? 1 : (u + ss - 1) / ss;
  const raidparams& r = dev->params.raid;
  if (dev_israid(dev) && r.stripe && (k & (k - 1)) == 0 && (r.stripe & (r.stripe - 1)) == 0 &&
      k < r.stripe)
    k = r.stripe;
  uint64_t cap = dev->dblbuf.capacity;
  uint64_t m = cap > 0 ? (cap - 1) / k : 0;
  if (m < 1) m = 1;
  const iosets& s = dev->params.init.iosets;
  if (m * k < s.deviojump && s.deviojumpreturn) m = (s.deviojump + k - 1) / k;
  return m * k * ss;
}

uint32_t devini_iosecnum(const device* dev, const devinitparams* params, const iosets* sets) {
  if (!params) params = dev ? &dev->params.init : nullptr;
  if (!params || params->bps == 0) return 1;
  if (!sets) sets = &params->iosets;
  uint32_t buf = sets->buffer ? sets->buffer : 2097152;
  return std::max<uint32_t>(1, buf / params->bps);
}

uint32_t _dev_iosecnum(const device* dev) { return devini_iosecnum(dev, nullptr, nullptr); }

uint32_t devparams_maxsecnum(const devinitparams&, uint32_t n) { return n; }

}  // namespace vorn
