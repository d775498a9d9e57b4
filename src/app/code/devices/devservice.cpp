// The OS service: transfers, the first attempt of a piece and single-sector retries.
#include "devices/devservice.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "devices/device.h"
#include "devices/devimage.h"
#include "devices/devinitopen.h"
#include "devices/devreadahead.h"
#include "devices/devio.h"
#include "devices/devservice_direct.h"
#include "devices/devcfg.h"
#include "foundation/datetime.h"

namespace vorn {
namespace {

void fillpattern(void* buffer, uint64_t bytes, const uint8_t (&pattern)[4]) {
  uint8_t* b = static_cast<uint8_t*>(buffer);
  for (uint64_t i = 0; i < bytes; i++) b[i] = pattern[i & 3];
}

uint8_t* at(void* buffer, uint64_t sectors, uint32_t ss) {
  return buffer ? static_cast<uint8_t*>(buffer) + sectors * ss : nullptr;
}

bool allzero(const uint8_t* b, uint64_t n) {
  for (uint64_t i = 0; i < n; i++)
    if (b[i]) return false;
  return true;
}

void zerofill(void* buffer, uint64_t bytes) {
  if (buffer && bytes) std::memset(buffer, 0, size_t(bytes));
}

void skipfill(device* dev, void* buffer, uint64_t bytes) {
  if (buffer && bytes) dev_buffillskipped(dev->params.init, buffer, bytes);
}

// Reads m sectors from s one at a time, each as a further attempt (attempt 1: each of them was
// tried once already, by a request that failed). Stops at the first failure, which is the last
// handled sector; with stopafterone after the first sector whatever its outcome; early when the
// waiting caller gave up. The narrowing state follows: the covered sectors read, and after a
// failure the next sector is read alone.
devio_status onebyone(device* dev, dev_iorequest& req, uint32_t m, uint64_t s, void* buffer,
                      bool stopafterone, dev_serviceresult& out) {
  dev_narrowing& nw = dev->narrowing;
  const uint32_t ss = req.sectorsize;
  const uint64_t tick = gettickcount();
  uint32_t k = 0;
  for (; k < m; k++) {
    const uint64_t x = s + k;
    bool dp = false;
    devio_status r = _dev_service_retry(dev, req, 1, tick, x, at(buffer, k, ss), out.kind, dp,
                                        out.retries, out.seekretries);
    out.datapresent = out.datapresent || dp;
    if (nw.member == req.member && x >= nw.coveredfrom && x < nw.coveredto) nw.coveredfrom = x + 1;
    if (r != kDevOk) {
      nw.member = req.member;
      nw.untilgood = x + 1;
    } else if (x == nw.untilgood) {
      nw.untilgood = UINT64_MAX;
    }
    if (r != kDevOk || stopafterone) {
      out.handled = k + 1;
      out.good = r == kDevOk ? k + 1 : k;
      return r;
    }
    if (!dev->iojob.pending) {
      k++;
      break;
    }
  }
  out.handled = out.good = k;
  return kDevOk;
}

// A failed request longer than this (in bytes) is read again in pieces of this size.
constexpr uint32_t kNarrowPieceBytes = 32768;

uint32_t piecesectors(uint32_t ss) { return std::max<uint32_t>(1, kNarrowPieceBytes / std::max<uint32_t>(ss, 1)); }

// Reads m sectors from s that a long failed request covered (all of them in the pieces range):
// a piece at a time, each as a further attempt of its sectors, so that the good runs around a
// bad sector come back in few requests. A piece that fails is read one sector at a time up to
// its unreadable sector, which ends the call as the last handled sector; the rest of the piece
// is read one sector at a time by the following requests, then the pieces go on. failend: the
// end of the sectors the failing read covered (its piece, or the sector read alone).
devio_status bypieces(device* dev, dev_iorequest& req, uint32_t m, uint64_t s, void* buffer,
                      dev_serviceresult& out, uint64_t* failend = nullptr) {
  dev_narrowing& nw = dev->narrowing;
  const uint32_t ss = req.sectorsize, size = piecesectors(ss);
  uint32_t k = 0;
  devio_status st = kDevOk;
  while (k < m) {
    const uint64_t x = s + k;
    dev_serviceresult one;
    one.kind = out.kind;
    uint32_t c = 1, h = 0;  // the sectors tried, and those read before a piece's failure
    if (x == nw.untilgood) {
      st = onebyone(dev, req, 1, x, at(buffer, k, ss), true, one);
    } else {
      c = std::min(size, m - k);
      bool dp = false, located = true;
      st = _dev_service_ex(req, 1, c, x, at(buffer, k, ss), h, one.kind, dp, &located);
      out.datapresent = out.datapresent || dp;
      if (st != kDevOk && !dp) {
        // Nothing to narrow (the image does not hold the sectors): the sectors read so far.
        out.kind = one.kind;
        if (k > 0) break;
        out.handled = 0;
        return st;
      }
      if (st == kDevOk) {
        h = 0;
        one.handled = c;
      } else {
        h = std::min(h, c - 1);
        nw.member = req.member;
        nw.coveredfrom = x + h;
        nw.coveredto = x + c;
        // After its unreadable sector the rest of the piece stays covered: read one sector at
        // a time, so no unreadable sector is covered by a third multi-sector read.
        st = onebyone(dev, req, c - h, x + h, at(buffer, k + h, ss), false, one);
      }
    }
    out.datapresent = out.datapresent || one.datapresent;
    const uint32_t got = h + one.handled;
    k += got;
    nw.piecesfrom = std::max(nw.piecesfrom, s + k);
    if (st != kDevOk) {
      out.kind = one.kind;
      out.retries = one.retries;
      out.seekretries = one.seekretries;
      out.handled = k;
      out.good = k - 1;
      if (failend) *failend = x + c;
      return st;
    }
    if (got < c || !dev->iojob.pending) break;  // the caller gave up waiting
  }
  out.handled = out.good = k;
  return kDevOk;
}

}  // namespace

[[gnu::hot]]
devio_status dev_osservice(devio_op mode, devinitparams& p, uint64_t s, uint64_t bytes,
                           void* buffer, uint64_t& done, bool* located) {
  done = 0;
  if (located) *located = true;
  const bool read = mode == devio_op::read;
  const int fd = p.handle();
  if (fd < 0) return EBADF;
  if (p.bps == 0 || s > uint64_t(INT64_MAX) / p.bps) return kDevInvalidSector;
  uint64_t pos = s * p.bps;
  if (bytes > uint64_t(INT64_MAX) - pos) return kDevInvalidSector;
  // The file holds [0, filesize); the rest of a final partial sector reads as zeros.
  uint64_t end = p.filesize;
  uint64_t tailend = end % p.bps ? end - end % p.bps + p.bps : end;
  if (pos + bytes > tailend) return kDevInvalidSector;
  uint64_t avail = pos < end ? std::min(bytes, end - pos) : 0;
  if (!read) {
    if (int32_t err = devinit_openforwrite(p)) return err;
  }
  const int direct = read && avail == bytes && p.openstate ? p.openstate->directhandle() : -1;
  if (direct >= 0) {
    int32_t err = dev_directread(direct, p.bps, pos, bytes, buffer, done);
    if (err == kDevOk) return kDevOk;
    if (done == 0 && err == EINVAL) {
      p.openstate->refusedirect(p.path8, err);  // from now on through the page cache
    } else if (done == 0 && err == ENOMEM) {
      // No aligned buffer for this read: this one goes through the page cache.
    } else {
      // A direct read that fails has transferred nothing of its own piece: where in it the bad
      // sector lies is unknown.
      if (located) *located = false;
      return err;
    }
    done = 0;
  }
  uint8_t* b = static_cast<uint8_t*>(buffer);
  // An image file read in sequence by a reader that asked for it is read ahead. A write drops
  // what was read ahead, here and (counted before and after it) in every other device.
  struct writecount {
    bool write;
    ~writecount() {
      if (write) devreadahead::notewrite();
    }
  } counted{!read};
  // A read of more than one sector that fails tells only that a sector at or after what it
  // transferred failed, not which one: the caller narrows it down a sector at a time.
  auto unlocated = [&] {
    if (located && read && bytes - done / p.bps * p.bps > p.bps) *located = false;
  };
  devreadahead* ahead = nullptr;
  if (!read) {
    devreadahead::notewrite();
    if (p.openstate) p.openstate->dropreadahead();
  } else if (p.openstate && p.openstate->readaheadon() && direct < 0 && avail == bytes &&
             bytes >= devreadahead::kMinBytes && bytes <= devreadahead::kMaxBytes) {
    ahead = p.openstate->readahead();
  }
  devreadahead::outcome o;
  const bool taken = ahead && ahead->take(fd, pos, bytes, end, b, o);
  if (!taken) {
    o = dev_filetransfer(read, fd, b, avail, pos);
    // A failed read of this file, of any size, ends its read-ahead.
    if (read && o.end != devreadahead::outcome::ok && p.openstate && direct < 0)
      if (devreadahead* r = p.openstate->readahead()) r->stop();
  }
  done = o.done;
  switch (o.end) {
    case devreadahead::outcome::ok:
      break;
    case devreadahead::outcome::failed:
      errno = o.err;
      unlocated();
      return getdeverrno();
    case devreadahead::outcome::ended:  // the file ended early: a short transfer is a failure
      errno = 0;
      return getdeverrno();
    case devreadahead::outcome::shortread:
      // The file could not give the rest (a failing sector under a file system or a FUSE file).
      unlocated();
      return EIO;
  }
  if (read && avail < bytes) std::memset(b + avail, 0, size_t(bytes - avail));
  if (ahead && !taken) ahead->note(fd, pos, bytes, end);
  done = bytes;
  return kDevOk;
}

devio_status vhd_to_ioerror(int32_t result, bool& datapresent) {
  datapresent = false;
  switch (result) {
    case 1:
      datapresent = true;
      return kDevOk;
    case 0:
      return kDevZeroRegion;
    case -2:
      return kDevSkipMissing;
    default:
      return kDevNoErrorInfo;
  }
}

int32_t dev_service_processreset() { return 0; }

[[gnu::hot]]
devio_status _dev_service_ex(dev_iorequest& req, int32_t attempt, uint32_t n, uint64_t s,
                             void* buffer, uint32_t& handled, int& errorkind, bool& datapresent,
                             bool* located) {
  handled = 0;
  if (located) *located = true;
  errorkind = kIoErrorKind;
  datapresent = false;
  devinitparams& p = *req.params;
  devio_status st = kDevOk;
  if (!buffer) {
    // Nothing to transfer: the sectors count as there.
    handled = n;
    datapresent = true;
    return kDevOk;
  }
  if (TImageReader* reader = p.imagereader()) {
    uint32_t got = 0;
    st = req.mode == devio_op::read ? reader->read(s, n, p.bps, buffer, got)
                       : reader->write(s, n, p.bps, buffer, got);
    handled = std::min(got, n);
    if (located && st != kDevOk && !reader->locatesfailures()) *located = false;
    // A reader that claims success for fewer sectors than asked transferred a short count:
    // the rest failed.
    if (st == kDevOk && handled < n) st = -9;
  } else {
    uint64_t done = 0;
    st = dev_osservice(req.mode, p, s, uint64_t(n) * p.bps, buffer, done, located);
    handled = uint32_t(std::min<uint64_t>(done / p.bps, n));
  }
  if (st == kDevOk) handled = n;
  if (req.mode == devio_op::read) datapresent = true;
  if (st == ENOMEDIUM || st == ENXIO || st == ENODEV) errorkind = kNotReadyKind;
  if (st == kDevZeroRegion || st == kDevSkipMissing || st == kDevInternal) {
    datapresent = false;
    return st;
  }
  if (req.mode == devio_op::read && datapresent) dev_updatebadsecrange(req.dev, req, attempt, s, n, st);
  return st;
}

namespace {

// Single-pass mode as the service takes it: asked for, no waiting, or no retries at all.
bool servicesinglepass(const device* dev, bool singlepass) {
  const iosets& own = dev->params.init.iosets;
  return singlepass || (dev->iojob.flags & kDioNoWait) || (own.retries == 0 && own.seekretries == 0);
}

// The count of one transfer: the transfer size bounds the requests to a device; an image file
// is read a piece at a time in one call, as a program reading the file would, and so is a
// container image, whose reader splits a piece where its blocks and grains end.
[[gnu::hot]]
uint32_t transfercount(const device* dev, const devinitparams& p, uint32_t n) {
  const TImageReader* reader = p.imagereader();
  if (!devinitparams_isimagefile(p) || (reader && !reader->readsanylength()))
    n = std::min(n, devini_iosecnum(dev, &p, nullptr));
  return n;
}

// The service's transfer of n sectors at s: the count bounded by the transfer size; a read that
// leaves a failure filled (single-pass mode, or one sector) has zeros where nothing was read: a
// one-sector read is prefilled (its retry copy is told by what the attempt left), a longer one
// is filled after it failed, from its first sector not read, so that a read that succeeds
// writes its buffer once; a one-sector read that was due there and succeeds ends that wait.
[[gnu::hot]]
void transfer(device* dev, dev_iorequest& req, uint32_t n, uint64_t s, void* buffer,
              bool singlepass, dev_transfer& t) {
  const bool read = req.mode == devio_op::read;
  t.n = transfercount(dev, *req.params, n);
  t.prefilled = read && !(dev->iojob.flags & kDioNoWait) && (singlepass || t.n == 1);
  if (t.prefilled && t.n == 1) zerofill(buffer, req.sectorsize);
  t.status = _dev_service_ex(req, 0, t.n, s, buffer, t.handled, t.kind, t.datapresent, &t.located);
  if (t.prefilled && t.n > 1 && t.status != kDevOk) {
    const uint32_t h = std::min(t.handled, t.n);
    zerofill(at(buffer, h, req.sectorsize), uint64_t(t.n - h) * req.sectorsize);
  }
  dev_narrowing& nw = dev->narrowing;
  if (read && t.status == kDevOk && s == nw.untilgood && nw.member == req.member)
    nw.untilgood = UINT64_MAX;
}

}  // namespace

[[gnu::hot]]
bool dev_plaintransfer(device* dev, dev_iorequest& req, uint32_t n, uint64_t s, void* buffer,
                       bool singlepass, dev_transfer& t) {
  if (n == 0 || !buffer || req.mode != devio_op::read) return false;
  const uint32_t flags = dev->iojob.flags;
  const iosets& io = req.params->iosets;
  // No saved result of this member, no bad range (neither the jump nor the one-sector reads
  // inside it apply).
  if (dev->savedio.sectors != 0 && dev->savedio.member == req.member) return false;
  if (io.badstart < io.badend) return false;
  singlepass = servicesinglepass(dev, singlepass);
  const dev_narrowing& nw = dev->narrowing;
  if (!singlepass && !(flags & kDioNoWait) && nw.member == req.member) {
    // No narrowing under way for these sectors: none of them was covered by a failed request
    // and the read does not start where a one-sector read is due.
    const bool clear = nw.coveredfrom >= nw.coveredto || s >= nw.coveredto || s + n <= nw.coveredfrom;
    const bool nopieces = nw.piecesfrom >= nw.piecesto || s >= nw.piecesto || s + n <= nw.piecesfrom;
    if (!clear || !nopieces || s == nw.untilgood) return false;
  }
  transfer(dev, req, n, s, buffer, singlepass, t);
  return true;
}

devio_status _dev_stdservice(device* dev, dev_iorequest& req, uint32_t n, uint64_t s, void* buffer,
                             bool singlepass, bool nofill, dev_serviceresult& out,
                             const dev_transfer* first) {
  out = dev_serviceresult{};
  if (n == 0) return kDevSkipped;
  const bool read = req.mode == devio_op::read;
  const uint32_t flags = dev->iojob.flags;
  const uint32_t ss = req.sectorsize;
  iosets& io = req.params->iosets;  // the member's settings and bad range
  singlepass = servicesinglepass(dev, singlepass);
  const uint64_t J = io.deviojump;
  dev_narrowing& nw = dev->narrowing;
  bool narrowing = false;  // outside single-pass mode, a read into a buffer
  bool narrowed = false;   // a failure without its place was narrowed down here

  devio_status st = kDevOk;
  uint32_t p = 0;  // sectors before the failing one
  bool answered = false;

  // Step 3: the saved result (none when the transfer was made already: none of the steps before
  // it applied).
  if (read && !first) {
    int32_t dataanswered = 0;
    if (dev_loadio(dev, req, n, s, buffer, dataanswered, out.kind, out.retries, out.seekretries, st,
                   singlepass)) {
      answered = true;
      if (st == kDevSkipped) {
        if (singlepass) {
          if (io.badstart < s && s + n <= io.badend && !io.badendfixed && J > 0) io.badstart = s;
          skipfill(dev, buffer, uint64_t(n) * ss);
          out.endofrequest = true;
          out.handled = n;
          return kDevSkipped;
        }
        // Step 8: the sectors after a failure, one at a time.
        devio_status r = onebyone(dev, req, n, s, buffer, flags & kDioStopAtUndelivered, out);
        if (flags & kDioStopAtUndelivered) out.endofrequest = true;
        return r;
      }
      out.datapresent = true;
      p = uint32_t(std::max(dataanswered, 0));
      drv_statusformatstr_err(dev, req, n, s, 0, st, out.kind, false);
      goto errortail;
    }
  }

  // Step 4: the jump over the active bad range.
  if (read && !first && J != 0 && io.badstart < io.badend) {
    const uint64_t A = io.badstart, B = io.badend, L = io.badlow;
    const bool F = io.badendfixed;
    if (((!F && s < B + J) || (F && s < B)) && s + n + J > A && s + n >= L) {
      if (!io.deviojumpreturn) {
        if (s + J < A) {
          n = uint32_t(A - J - s);
        } else {
          uint32_t t = uint32_t(std::min<uint64_t>(n, B + J - s));
          skipfill(dev, buffer, uint64_t(t) * ss);
          out.kind = kIoErrorKind;
          out.handled = t;
          return kDevSkipped;
        }
      } else if (s < A) {
        if (s + n > A) n = uint32_t(A - s);
      } else if (s < B) {
        uint32_t t = uint32_t(std::min<uint64_t>(n, B - s));
        skipfill(dev, buffer, uint64_t(t) * ss);
        out.kind = kIoErrorKind;
        out.handled = t;
        return kDevSkipped;
      } else {
        // Read the region back from its far end towards B, one sector at a time.
        uint32_t m = uint32_t(std::min<uint64_t>(n, B + J - s));
        for (uint32_t k = m; k-- > 0;) {
          bool dp = false;
          int32_t a = 0, b = 0;
          devio_status r = _dev_service_retry(dev, req, 0, 0, s + k, at(buffer, k, ss), out.kind,
                                              dp, a, b);
          out.datapresent = out.datapresent || dp;
          if (r == kDevOk) {
            io.badend = s + k;
            io.badendfixed = 1;
            if (!dev->iojob.pending) {
              out.kind = kIoErrorKind;
              out.handled = k + 1;
              return kDevOk;
            }
            continue;
          }
          out.kind = kIoErrorKind;
          out.retries = a;
          out.seekretries = b;
          io.badend = s + k + 1;
          if (k > 0) skipfill(dev, buffer, uint64_t(k) * ss);
          if ((flags & kDioStopAtUndelivered) && dp && !answered) {
            dev_saveio(dev, req, m - k, s + k, at(buffer, k, ss), int32_t(m - k), out.kind, a, b, r,
                       true);
            out.handled = k;
            out.endofrequest = true;
            out.datapresent = false;
            return kDevSkipped;
          }
          // The failing sector is the last handled one; the skipped ones before it are not good.
          out.handled = k + 1;
          out.good = 0;
          return r;
        }
        drv_statusformatstr_err(dev, req, m, s, 0, kDevOk, out.kind, false);
        out.handled = out.good = m;
        return kDevOk;
      }
    }
  }

  // Where a failure was: sectors covered by a failed request are read one at a time, each as a
  // retry; a request that runs into them ends before them; after an unreadable sector one
  // sector is read until one reads.
  narrowing = read && buffer && !singlepass && !(flags & kDioNoWait);
  if (narrowing && !first && nw.member == req.member) {
    if (s >= nw.coveredfrom && s < nw.coveredto)
      return onebyone(dev, req, uint32_t(std::min<uint64_t>(n, nw.coveredto - s)), s, buffer,
                      false, out);
    if (s >= nw.piecesfrom && s < nw.piecesto)
      return bypieces(dev, req, uint32_t(std::min<uint64_t>(n, nw.piecesto - s)), s, buffer, out);
    if (s < nw.coveredfrom && s + n > nw.coveredfrom && nw.coveredfrom < nw.coveredto)
      n = uint32_t(nw.coveredfrom - s);
    if (s < nw.piecesfrom && s + n > nw.piecesfrom && nw.piecesfrom < nw.piecesto)
      n = uint32_t(nw.piecesfrom - s);
    if (s == nw.untilgood) n = 1;
  }

  // Step 5: the transfer.
  {
    dev_transfer made;
    if (!first) {
      if (read && !singlepass && io.badstart < io.badend && io.badend > s && io.badstart < s + n) {
        n = 1;
        if (flags & kDioStopAtUndelivered) out.endofrequest = true;
      }
      transfer(dev, req, n, s, buffer, singlepass, made);
      first = &made;
    }
    n = first->n;
    const bool prefilled = first->prefilled;
    uint32_t handled = first->handled;
    const bool dp = first->datapresent;
    const bool located = first->located;
    out.kind = first->kind;
    st = first->status;
    out.datapresent = dp;
    if (st == kDevOk) {
      out.handled = out.good = n;
      return kDevOk;
    }
    if (!dp) {
      if (!read) drv_statusformatstr_err(dev, req, n, s, 0, st, out.kind, false);
      return st;
    }
    if (narrowing && !located && n > 1) {
      // The request failed without telling where: every sector of it was tried once. A short
      // one is read one sector at a time from the first, up to the one that fails; a long one
      // in pieces, only a failing piece one sector at a time.
      nw.member = req.member;
      dev_serviceresult one;
      one.kind = out.kind;
      devio_status r;
      if (n - handled > piecesectors(ss)) {
        nw.coveredfrom = nw.coveredto = 0;
        nw.piecesfrom = s + handled;
        nw.piecesto = s + n;
        uint64_t failend = s + n;
        r = bypieces(dev, req, n - handled, s + handled, at(buffer, handled, ss), one, &failend);
        // From here on the request ends with the read that failed: what follows it is read in
        // pieces by the next requests, not saved as covered by this failure.
        if (r != kDevOk) n = uint32_t(std::min<uint64_t>(n, failend - s));
      } else {
        nw.coveredfrom = s + handled;
        nw.coveredto = s + n;
        r = onebyone(dev, req, n - handled, s + handled, at(buffer, handled, ss), false, one);
      }
      out.datapresent = true;
      if (r == kDevOk) {  // it read after all, or the caller gave up waiting
        out.handled = out.good = handled + one.handled;
        return kDevOk;
      }
      handled += one.handled - 1;
      st = r;
      out.kind = one.kind;
      out.retries = one.retries;
      out.seekretries = one.seekretries;
      narrowed = true;
    }
    // Step 6: a read failed with data present. The transfer count tells which sector failed:
    // the sectors before it were read, the failing one is s + p.
    p = handled + 1;
    if (p > 1) {
      io.badstart = io.badlow = s + p - 1;
      if (io.badend <= io.badstart) {
        io.badend = s + n;
        io.badendfixed = 0;
      }
    }
    p--;
    if (read && narrowing && !narrowed) {
      nw.member = req.member;
      nw.untilgood = s + p + 1;
    }
    if (!singlepass && !(flags & kDioNoWait) && (io.retries || io.seekretries) && prefilled &&
        buffer && !allzero(at(buffer, p, ss), ss)) {
      out.retries = 1;
      addretrybuffer(dev, req, at(buffer, p, ss), s + p);
    }
    drv_statusformatstr_err(dev, req, n - p, s + p, 0, st, out.kind, false);
    if (nofill) {
      dev_saveio(dev, req, n, s, buffer, int32_t(p + 1), out.kind, out.retries, out.seekretries,
                 st, false);
      out.handled = 0;
      out.endofrequest = true;
      return kDevOk;
    }
  }

errortail:
  // Step 7: the error tail of a read.
  if (flags & kDioStopAtUndelivered) out.endofrequest = true;
  if ((flags & kDioStopAtUndelivered) && p > 0 && st != kDevOk && st != kDevSkipped) {
    if (!answered)
      dev_saveio(dev, req, n - p, s + p, at(buffer, p, ss), 1, out.kind, out.retries,
                 out.seekretries, st, false);
    out.handled = out.good = p;
    out.endofrequest = true;
    return kDevOk;
  }
  // The sectors after the failing one are read by the next requests: one at a time until one
  // reads (`dev_narrowing`); in single-pass mode they are skipped (the saved result answers).
  if (n > p + 1 && !answered && (singlepass || !narrowing))
    dev_saveio(dev, req, n - p - 1, s + p + 1, nullptr, 0, out.kind, out.retries, out.seekretries,
               st, false);
  out.handled = p + 1;
  out.good = st == kDevOk ? p + 1 : p;
  return st;
}

devio_status _dev_service_retry(device* dev, dev_iorequest& req, int32_t attempt,
                                uint64_t starttick, uint64_t sector, void* buffer, int& errorkind,
                                bool& datapresent, int32_t& retries, int32_t& seekretries) {
  const bool read = req.mode == devio_op::read;
  const uint32_t ss = req.sectorsize;
  if (read) zerofill(buffer, ss);
  const bool hadsaved = dev->savedio.sectors != 0;
  uint32_t handled = 0;
  devio_status st = _dev_service_ex(req, attempt, 1, sector, buffer, handled, errorkind, datapresent);
  if (st == kDevZeroRegion) {
    if (read) zerofill(buffer, ss);
    datapresent = true;
    st = kDevOk;
  }
  if (st == kDevOk) {
    if (hadsaved && dev->savedio.sectors == 0)
      drv_statusformatstr_err(dev, req, 1, sector, attempt, kDevOk, errorkind, false);
    return kDevOk;
  }
  if (read && !datapresent) {
    zerofill(buffer, ss);
    datapresent = true;
  }
  if (read && buffer && !allzero(static_cast<const uint8_t*>(buffer), ss)) {
    retries = std::max(retries + seekretries + 1, attempt + 1);
    seekretries = 0;
    addretrybuffer(dev, req, buffer, sector);
  } else if (retries != 0) {
    retries++;
  } else if (seekretries != 0) {
    seekretries++;
  } else {
    seekretries = attempt + 1;
  }
  bool popup = false;
  if (!(dev->iojob.flags & kDioErrorsBack)) {
    if (devcfg::deviopopupontry >= 0 && attempt >= devcfg::deviopopupontry) popup = true;
    if (attempt > 0 && devcfg::deviopopupdelay >= 0) {
      uint64_t now = gettickcount();
      if (now < starttick || now - starttick >= uint64_t(devcfg::deviopopupdelay)) popup = true;
    }
  }
  drv_statusformatstr_err(dev, req, 1, sector, attempt, st, errorkind, popup);
  return st;
}

void dev_buffillerror(const devinitparams& p, void* buffer, uint64_t bytes) {
  if (p.iosets.badfilleron) fillpattern(buffer, bytes, p.iosets.badfiller);
}

void dev_buffillskipped(const devinitparams& p, void* buffer, uint64_t bytes) {
  fillpattern(buffer, bytes, p.iosets.skipfiller);
}

}  // namespace vorn
