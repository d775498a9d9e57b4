// The sector copy engine.
#include "sectortools/devprocs_copy.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "devices/devcfg.h"
#include "devices/device.h"
#include "devices/devio.h"
#include "devices/devlock.h"
#include "devices/devmod.h"
#include "foundation/argblock.h"
#include "foundation/dlgstr.h"
#include "foundation/driverex_progress.h"
#include "foundation/uihooks.h"
#include "foundation/uthreads.h"
#include "sectortools/devprocs_log.h"
#include "volumes/logerror.h"
#include "volumes/volhost.h"

namespace vorn {

namespace {

// One buffer of the hand-over between the worker and the writer thread.
struct copyslot {
  PBasicEvent free = nullptr;   // the buffer may be filled
  PBasicEvent ready = nullptr;  // the buffer holds a block to write
  int64_t position = 0;
  std::vector<uint8_t> buffer;
  uint32_t length = 0;  // 0 ends the writer
  bool pending = false;  // handed to the writer and not yet written (set by the worker, cleared
                         // by the writer; read after the writer ended)
  bool downward = false, reverse = false, nomerge = false, flushnow = false, seek = false;
  int64_t key1 = 0, key2 = 0;
  int32_t status = 0;
};

// The working state of one copy.
struct copywork {
  devcopyparams& rec;
  devcopylog log;
  int64_t position = 0;
  uint32_t step = 0, bufsize = 0, iosize = 0, ss = 0;
  bool seek = true, nomerge = false, firstwritten = false, reverseerror = false;
  uint32_t lastiobuffer = 0;
  uint32_t writeflags = 0;
  // The statistics; the writer thread changes them too.
  std::atomic<int64_t> bytesread{0}, bytesreaderr{0}, bytesskipped{0}, byteswriteerr{0};
  // The write failure.
  std::atomic<int32_t> failcode{0};
  int64_t failpos = 0, faillen = 0;
  std::atomic<bool> filewritefailed{false};
  // The sector of the source file whose read failed last while a block was narrowed, and the
  // error: the next read, which starts there, reports it without reading it again.
  int64_t knownbad = -1;
  int32_t knownbaderr = 0;
  // After a bad sector of the source file the next sector is read alone, until one reads.
  int64_t untilgood = -1;
  // A long failed read of the source file: its bytes not read since are read in pieces; the
  // rest of a failed piece after its bad sector a sector at a time (each was read twice).
  int64_t piecesfrom = 0, piecesto = 0, singlefrom = 0, singleto = 0;
  // Leading bytes of the last read that came without error (the rest of it carries the status).
  uint32_t good = 0;
  // The source ended before the copy did: its length.
  bool sourceended = false;
  int64_t sourceend = 0;
  // Threads.
  bool threads = false;
  copyslot slots[2];
  std::atomic<bool> writerfailed{false};
  int lastfilled = -1, nextfill = 0;
  TThreadParams writer;
  std::vector<uint8_t> single;
  bool dstlocked = false;
  iosets saved;
  bool installed = false;

  explicit copywork(devcopyparams& r) : rec(r) { log.rec = &r; }
};

void message(int32_t id, const FmtArgs* args = nullptr, const char16_t* path = nullptr) {
  if (!path) {
    vhost().messagebox(nullptr, TextArg::id(id), args, kMbOk | 1);
    return;
  }
  std::u16string text = DlgTextW(TextArg::id(id));
  text += u"\n";
  text += path;
  vhost().messagebox(nullptr, TextArg(text.c_str()), nullptr, kMbOk | 1);
}

void lognotwritten(copywork& w) { message(kStrCouldNotWrite, nullptr, w.rec.copylog); }

// A stop request, polled with its confirmation.
bool stoprequested(copywork& w) {
  TPopStatusRec* p = w.rec.progress;
  if (!p) return false;
  return w.log.logdev ? devpopstatus_getbreak(w.log.logdev, p) : popstatus_getbreak(p);
}

// A failed read of the source file is read again in pieces of this size.
constexpr uint32_t kFilePiece = 32768;

ssize_t preadfull(int fd, uint8_t* buffer, uint32_t n, int64_t pos) {
  ssize_t r;
  do r = ::pread(fd, buffer, n, off_t(pos));
  while (r < 0 && errno == EINTR);
  return r;
}

// Reads length bytes at pos that a failed read covered: in pieces, a piece that fails a sector
// at a time up to its bad sector, which is remembered with its error (true). tried: the failed
// read was this one, so a length of one piece is read a sector at a time at once. done: the
// bytes read before the bad sector or the file's end.
bool narrowfile(copywork& w, int64_t pos, uint8_t* buffer, uint32_t length, bool tried,
                uint32_t& done, int& failed) {
  const int fd = w.rec.srcfile;
  const uint32_t ss = w.ss, size = std::max(ss, kFilePiece / ss * ss);
  done = 0;
  while (done < length) {
    const uint32_t n = std::min(size, length - done);
    if (n > ss && !(tried && length <= size)) {
      const ssize_t r = preadfull(fd, buffer + done, n, pos + done);
      if (r == ssize_t(n)) {
        done += n;
        continue;
      }
      if (r < 0) failed = errno;
    }
    for (uint32_t end = done + n; done < end; done += ss) {
      const uint32_t one = std::min(ss, end - done);
      const ssize_t r = preadfull(fd, buffer + done, one, pos + done);
      if (r == ssize_t(one)) continue;
      if (r < 0) {
        failed = errno;
        w.knownbad = pos + int64_t(done);
        w.knownbaderr = failed;
        // The rest of the piece was covered twice: a sector at a time.
        w.singlefrom = w.knownbad + ss;
        w.singleto = pos + int64_t(end);
        return true;
      }
      return false;
    }
  }
  return false;
}

// A read of the source file at pos. A failing read of several sectors is narrowed down to the
// sectors before the first that fails, so no good sector beside a bad one is lost: an exact
// (reverse) read returns them with the error, and the caller reads the rest; otherwise they
// come back alone, or, when the first sector is the bad one, that sector (filled with zeros)
// carries the error. The sector found bad is remembered, so that the read starting there does
// not read it again; after a bad sector one sector is read at a time until one reads. A long
// failed read is narrowed in pieces (`narrowfile`), and what it covered is read in pieces by
// the reads that follow. 0 bytes and no error: the file ended.
void readfile(copywork& w, int64_t pos, uint8_t* buffer, uint32_t length, bool exact,
              uint32_t& done, int32_t& status) {
  const uint32_t ss = w.ss;
  done = 0;
  w.good = 0;
  if (pos == w.knownbad) {
    status = w.knownbaderr;
    if (exact && length > ss) return;
    w.knownbad = -1;
    const uint32_t n = std::min(ss, length);
    std::memset(buffer, 0, n);
    done = n;
    w.untilgood = pos + n;
    return;
  }
  bool pieces = false;
  if (pos == w.untilgood) {
    w.untilgood = -1;
    if (!exact) length = std::min(length, ss);
  } else if (!exact && pos >= w.singlefrom && pos < w.singleto) {
    length = std::min(length, ss);
  } else if (!exact && pos >= w.piecesfrom && pos < w.piecesto) {
    length = uint32_t(std::min<int64_t>(length, w.piecesto - pos));
    pieces = length > ss;
  }
  int failed = EIO;
  if (!pieces) {
    const ssize_t r = preadfull(w.rec.srcfile, buffer, length, pos);
    if (r >= 0) {
      done = w.good = uint32_t(r);
      if (exact && r > 0 && uint32_t(r) < length) {
        std::memset(buffer + r, 0, length - uint32_t(r));
        done = length;
        status = -1;
      }
      return;
    }
    failed = errno;
    if (length > std::max(ss, kFilePiece)) {
      w.piecesfrom = pos;
      w.piecesto = pos + length;
    }
  }
  if (length > ss && !narrowfile(w, pos, buffer, length, !pieces, done, failed) &&
      (pieces || done == length || (done > 0 && !exact))) {
    // It read after all, or the file ended.
    w.good = done;
    return;
  }
  if (exact || done > 0) {
    status = exact ? failed : 0;
    w.good = done;
    return;
  }
  // The first sector is the bad one.
  w.knownbad = -1;
  const uint32_t n = std::min(ss, length);
  std::memset(buffer, 0, n);
  done = n;
  status = failed;
  w.untilgood = pos + n;
}

// Reads the block at the copy position; false when the copy must stop.
bool _devcopy_read(copywork& w, bool seek, int64_t position, uint8_t* buffer, uint32_t length,
                   bool exact, uint32_t& done, int32_t& status) {
  (void)seek;  // every read gives its position
  devcopyparams& rec = w.rec;
  for (;;) {
    done = 0;
    status = 0;
    const int64_t pos = rec.srcofs + position;
    if (rec.srcfilename) {
      readfile(w, pos, buffer, length, exact, done, status);
      if (done == 0 && status == 0) {
        // The file ends before the copy does: nothing more will come.
        w.sourceended = true;
        w.sourceend = pos;
        return false;
      }
      return true;
    } else if (rec.srcobj) {
      uint32_t flags = kCopyReadFlags | (rec.srcobjfiledata ? 0 : kCopyObjectNotFile);
      uint32_t d = 0;
      status = int32_t(read_disk_data(*rec.srcobj, length, buffer, 0, d, flags, pos));
      done = d;
      w.good = status ? 0 : done;
    } else {
      uint64_t d = 0, g = 0;
      const devio_status st =
          _readdeviex(rec.srcdev, buffer, length, pos, &d, &g, kCopyReadFlags, 0);
      status = st ? int32_t(drv_to_logerror(st, kCopyReadFlags)) : 0;
      done = uint32_t(std::min<uint64_t>(d, length));
      w.good = status ? uint32_t(std::min<uint64_t>(g, done)) : done;
      // What follows the good lead was not delivered: it is written as zeros, as the device
      // fills sectors it cannot read.
      if (w.good < done) std::memset(buffer + w.good, 0, done - w.good);
    }
    device* dev = rec.srcdev;
    if (dev && status == int32_t(kLeAborted)) {
      if (dev->breakhookactive && dev->abortconfirmed) {
        stoprequested(w);
        return false;
      }
      if (dev->errorseen) {
        done = done > w.ss ? done - w.ss : 0;
        w.good = done;
        status = 0;
        if (rec.progress) popstatus_setbreak(rec.progress);
      }
    }
    if (done > 0) return true;
    if (stoprequested(w)) return false;
  }
}

uint8_t* devcopy_getbufptr(copywork& w) {
  if (!w.threads) return w.single.data();
  copyslot& s = w.slots[w.nextfill];
  if (BasicEventWaitFor(kWaitInfinite, s.free) != kWaitSignalled || w.writerfailed) return nullptr;
  return s.buffer.data();
}

bool _devcopy_get(copywork& w, bool seek, int64_t position, uint8_t*& buffer, uint32_t length,
                  bool exact, uint32_t& done, int32_t& status) {
  buffer = devcopy_getbufptr(w);
  if (!buffer) return false;
  return _devcopy_read(w, seek, position, buffer, length, exact, done, status);
}

// Takes a block whose write failed out of the read counts: it stays a gap of the log that a
// continued copy writes again, and the copy's "Left" counts it.
void uncount(copywork& w, int32_t status, uint32_t length) {
  if (status == 0) w.bytesread -= length;
  else if (status == int32_t(kLeSkipped)) w.bytesskipped -= length;
  else w.bytesreaderr -= length;
}

bool DevCopy_Write(copywork& w, const uint8_t* buffer, uint32_t length, int64_t position,
                   bool downward, int64_t key1, int64_t key2, bool reverse, int32_t status,
                   bool nomerge, bool flushnow, bool seek) {
  (void)seek;
  devcopyparams& rec = w.rec;
  const int64_t pos = rec.dstofs + position;
  bool written = true;
  if (rec.dstdev) {
    int32_t code;
    for (;;) {
      devio_status st = _writedevi(rec.dstdev, buffer, length, pos, w.writeflags, 0);
      if (st == 0) st = rec.dstdev->lastwriteerror;
      code = st ? int32_t(drv_to_logerror(st, w.writeflags)) : 0;
      if (code != int32_t(kLeAborted) || w.threads) break;
      if (vhost().messagebox(nullptr, TextArg::id(kStrAskAbort), nullptr, kMbYes | kMbNo | 3) ==
          kIdYes)
        return false;
    }
    if (code != 0) {
      w.failcode = code;
      w.failpos = position;
      w.faillen = length;
      w.byteswriteerr += length;
      uncount(w, status, length);
      written = false;
      if (code == int32_t(kLeWriteNotPossible)) {
        message(kStrWriteNotSupported);
        return false;
      }
    }
  } else {
    size_t done = 0;
    while (done < length) {
      const ssize_t r = ::pwrite(rec.dstfile, buffer + done, length - done, off_t(pos + int64_t(done)));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      done += size_t(r);
    }
    if (done < length) {
      w.failcode = -1;
      w.failpos = position;
      w.faillen = length;
      w.filewritefailed = true;
      w.byteswriteerr += length;
      uncount(w, status, length);
      if (!w.threads) message(kStrCantWriteMore);
      return false;
    }
  }
  // A block that was not written is not logged: it stays a gap.
  if (written && !_DevCopy_Log(w.log, kLogRange, length, flushnow, nomerge, status, reverse,
                               key2, key1, downward, position)) {
    if (!w.threads) lognotwritten(w);
    w.failcode = -1;
    return false;
  }
  return true;
}

// Hands on length bytes at data, which lie in the buffer taken last: written at once, or given
// to the writer thread in the slot being filled (a later piece of a block whose first piece
// went already is copied into the next slot).
bool _devcopy_put(copywork& w, const uint8_t* data, uint32_t length, bool downward,
                  int64_t position, int64_t key1, int64_t key2, bool reverse, int32_t status,
                  bool nomerge, bool flushnow, bool seek) {
  if (status == 0) w.bytesread += length;
  else if (status == int32_t(kLeSkipped)) w.bytesskipped += length;
  else w.bytesreaderr += length;
  if (!w.threads)
    return DevCopy_Write(w, data, length, position, downward, key1, key2, reverse, status,
                         nomerge, flushnow, seek);
  if (data != w.slots[w.nextfill].buffer.data()) {
    uint8_t* b = devcopy_getbufptr(w);
    if (!b) return false;
    std::memmove(b, data, length);
  }
  copyslot& s = w.slots[w.nextfill];
  s.position = position;
  s.length = length;
  s.downward = downward;
  s.key1 = key1;
  s.key2 = key2;
  s.reverse = reverse;
  s.status = status;
  s.nomerge = nomerge;
  s.flushnow = flushnow;
  s.seek = seek;
  s.pending = true;
  BasicEventSetEvent(s.ready);
  w.lastfilled = w.nextfill;
  w.nextfill ^= 1;
  return true;
}

// The writer thread: writes the slots in turn until one of length 0.
int32_t DevCopyThreadsWrite_ThreadFunc(intptr_t arg) {
  copywork& w = *reinterpret_cast<copywork*>(arg);
  device* dst = w.rec.dstdev;
  auto fail = [&] {
    w.writerfailed = true;
    // Whatever the worker waits for is free now: it sees the failure.
    for (copyslot& s : w.slots) BasicEventSetEvent(s.free);
  };
  if (dst && !DeviceLockToThread(dst)) {
    fail();
    return 0;
  }
  for (int k = 0;; k ^= 1) {
    copyslot& s = w.slots[k];
    if (BasicEventWaitFor(kWaitInfinite, s.ready) != kWaitSignalled) {
      fail();
      break;
    }
    if (s.length == 0) break;
    const bool ok = DevCopy_Write(w, s.buffer.data(), s.length, s.position, s.downward, s.key1,
                                  s.key2, s.reverse, s.status, s.nomerge, s.flushnow, s.seek);
    s.pending = false;
    if (!ok || w.failcode != 0) {
      fail();
      break;
    }
    BasicEventSetEvent(s.free);
  }
  if (dst) DeviceUnlockFromThread(dst);
  return 1;
}

bool DevCopyThreadsPrepare(copywork& w, uint32_t bufsize) {
  for (copyslot& s : w.slots) {
    s.free = BasicEventCreate(false, true);
    s.ready = BasicEventCreate(false, false);
    if (!s.free || !s.ready) return false;
    try {
      s.buffer.resize(bufsize);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  return _BeginNewThread(DevCopyThreadsWrite_ThreadFunc, reinterpret_cast<intptr_t>(&w), true,
                         w.writer);
}

void freeslots(copywork& w) {
  for (copyslot& s : w.slots) {
    BasicEventDestroy(s.free);
    BasicEventDestroy(s.ready);
    s.buffer = {};
  }
}

bool devcopy_waitlastput(copywork& w) {
  if (w.threads && w.lastfilled >= 0) {
    copyslot& s = w.slots[w.lastfilled];
    if (BasicEventWaitFor(kWaitInfinite, s.free) != kWaitSignalled) return false;
    BasicEventSetEvent(s.free);
  }
  return !(w.threads && w.writerfailed);
}

void DevCopyThreadsDone(copywork& w, bool waited) {
  if (waited) {
    copyslot& s = w.slots[w.nextfill];
    BasicEventWaitFor(kWaitInfinite, s.free);  // the writer is not using it
    s.length = 0;
    BasicEventSetEvent(s.ready);
  } else {
    message(w.filewritefailed ? kStrCantWriteMore : kStrErrorWritingDest);
  }
  WaitThreadParams(w.writer, kWaitInfinite);
  CloseThreadParams(w.writer);
  // A block handed over that the writer, having failed, never wrote is left to copy.
  for (copyslot& s : w.slots)
    if (s.pending) {
      uncount(w, s.status, s.length);
      s.pending = false;
    }
  freeslots(w);
}

void showprogress(copywork& w) {
  devcopyparams& rec = w.rec;
  if (!rec.progress) return;
  const int64_t size = std::max<int64_t>(rec.srcsize, 1), ss = std::max<uint32_t>(w.ss, 1);
  const int64_t traversed = rec.copyback ? rec.srcsize - w.position : w.position;
  FmtArgs a;
  a.I(w.position / ss).I(w.position);
  a.l(int32_t(traversed * 100 / size)).l(int32_t((w.bytesread + w.bytesreaderr) * 100 / size));
  a.I(w.bytesread / ss).I(w.bytesreaderr / ss).I(w.bytesskipped / ss).I(w.byteswriteerr / ss);
  PopStatusStr(rec.progress, TextArg::id(kStrCopyProgress), &a, int32_t(w.position * 100 / size));
}

// The sizes: sector size, buffer size and I/O size; false when there is nothing to copy with.
bool sizes(copywork& w) {
  devcopyparams& rec = w.rec;
  uint64_t buf;
  if (rec.srcdev || rec.dstdev) {
    device* d = rec.srcdev ? rec.srcdev : rec.dstdev;
    w.ss = std::max<uint32_t>(d->sectorsize, 1);
    buf = dev_readbufsize(d, 0);
  } else if (rec.srcfilename) {
    w.ss = 512;
    buf = (uint64_t(devcfg::dblbuffer ? devcfg::dblbuffer : 2097152) + 511) / 512 * 512;
  } else {
    return false;
  }
  buf = std::min<uint64_t>(buf / w.ss * w.ss, 0x40000000u / w.ss * w.ss);
  w.bufsize = uint32_t(std::max<uint64_t>(buf, w.ss));
  w.iosize = w.bufsize;
  w.log.logdev = rec.srcdev ? rec.srcdev : rec.dstdev;
  return true;
}

// The step of a reverse copy and the position it moves to.
void reversestep(copywork& w) {
  devcopyparams& rec = w.rec;
  device* dev = rec.srcdev;
  uint64_t step;
  if (dev && dev->params.init.iosets.buffer != w.lastiobuffer) {
    w.lastiobuffer = dev->params.init.iosets.buffer;
    w.iosize = uint32_t(std::min<uint64_t>(uint64_t(_dev_iosecnum(dev)) * w.ss, w.bufsize));
    w.iosize = std::max(w.iosize, w.ss);
  }
  if (dev && w.reverseerror && dev->params.init.iosets.deviojump != 0) {
    step = std::min<uint64_t>(uint64_t(dev->params.init.iosets.deviojump) * w.ss, w.bufsize);
  } else if (w.position == rec.srcsize && rec.srcsize > int64_t(w.iosize)) {
    step = uint64_t(rec.srcsize) % w.iosize;
    if (step == 0) step = w.iosize;
  } else {
    step = w.iosize;
  }
  step = std::min<uint64_t>(step, uint64_t(w.position));
  w.step = uint32_t(step);
  w.position -= int64_t(step);
  w.seek = true;
}

// A reverse block that came back short: the part read (its good lead, then what carries the
// read's status), then the rest going upward, each read's good lead and failing rest with
// their own status (the reads narrow a failure down); false when the copy must stop.
bool splitreverse(copywork& w, const uint8_t* buf, uint32_t done, int32_t status) {
  devcopyparams& rec = w.rec;
  const int64_t blockstart = w.position, blockend = w.position + w.step;
  const uint32_t good = std::min(w.good, done);
  if (good > 0 && !_devcopy_put(w, buf, good, false, blockstart, blockstart, blockend,
                                rec.copyback, 0, w.nomerge, false, w.seek))
    return false;
  if (done > good && !_devcopy_put(w, buf + good, done - good, false, blockstart + good,
                                   blockstart, blockend, rec.copyback, status, false, false, true))
    return false;
  for (int64_t at = blockstart + done; at < blockend;) {
    const uint32_t n = uint32_t(blockend - at);
    uint8_t* piece;
    uint32_t got;
    int32_t st;
    if (!_devcopy_get(w, true, at, piece, n, false, got, st)) return false;
    got = std::min(got, n);
    const uint32_t lead = st ? std::min(w.good, got) : got;
    if (lead > 0 && !_devcopy_put(w, piece, lead, false, at, blockstart, blockend, rec.copyback,
                                  0, false, at + lead >= blockend, true))
      return false;
    if (got > lead && !_devcopy_put(w, piece + lead, got - lead, false, at + lead, blockstart,
                                    blockend, rec.copyback, st, false, at + got >= blockend, true))
      return false;
    at += got;
    if (stoprequested(w)) return false;
  }
  w.nomerge = true;
  return true;
}

void copyloop(copywork& w) {
  devcopyparams& rec = w.rec;
  const bool back = rec.copyback;
  for (;;) {
    const int64_t traversed = back ? rec.srcsize - w.position : w.position;
    if (traversed >= rec.srcsize) return;
    if (back) {
      reversestep(w);
    } else {
      w.step = uint32_t(std::min<int64_t>(w.bufsize, rec.srcsize - w.position));
    }
    showprogress(w);
    if (w.step == 0) {
      if (stoprequested(w)) return;
      continue;
    }
    uint8_t* buf;
    uint32_t done;
    int32_t status;
    if (!_devcopy_get(w, w.seek, w.position, buf, w.step, back, done, status)) return;
    done = std::min(done, w.step);
    if (back && rec.srcdev) w.reverseerror = status == int32_t(kLeReadError);
    if (!w.firstwritten && rec.dstfilename && rec.dstofs + w.position > 0 && rec.progress)
      ForcePopStatusStr(rec.progress, TextArg::id(kStrAllocating), nullptr, -1);
    // A short reverse block from a device, or one from a file that met a bad sector, is split.
    if (back && (rec.srcdev || (rec.srcfilename && status > 0)) && done < w.step) {
      if (!splitreverse(w, buf, done, status)) return;
    } else if (status != 0 && w.good > 0 && w.good < done) {
      // The read failed after a good lead: the lead is copied data, only the rest carries the
      // read's status.
      if (!_devcopy_put(w, buf, w.good, back, w.position, 0, rec.srcsize, rec.copyback, 0,
                        w.nomerge, false, w.seek) ||
          !_devcopy_put(w, buf + w.good, done - w.good, back, w.position + w.good, 0,
                        rec.srcsize, rec.copyback, status, true, false, true))
        return;
      w.nomerge = back;
    } else {
      const bool shortread = status == 0 && done < w.step;
      if (!_devcopy_put(w, buf, done, back, w.position, 0, rec.srcsize, rec.copyback, status,
                        w.nomerge, shortread, w.seek))
        return;
      w.nomerge = false;
    }
    if (stoprequested(w)) return;
    if (!back) {
      w.position += done;
      w.seek = false;
    }
    w.firstwritten = true;
  }
}

}  // namespace

void CopySectors_Func(devcopyparams& rec) {
  copywork w(rec);
  if (!sizes(w)) return;
  w.bytesread = rec.bytesread;
  w.bytesreaderr = rec.bytesreaderr;
  w.bytesskipped = rec.bytesskipped;
  w.byteswriteerr = rec.byteswriteerr;
  bool run = true, logfailed = false;
  if (rec.copythreads && DevCopyThreadsPrepare(w, w.bufsize)) {
    w.threads = true;
    w.writeflags = kCopyWriteFlagsThreads;
  } else {
    freeslots(w);
    try {
      w.single.resize(w.bufsize);
    } catch (const std::bad_alloc&) {
      return;
    }
    // Nothing is written to a destination device that cannot be held.
    if (rec.dstdev && !(w.dstlocked = DeviceLockToThread(rec.dstdev))) return;
    w.writeflags = kCopyWriteFlagsSingle;
  }
  device* src = rec.srcdev;
  if (src) w.saved = src->params.init.iosets;
  if (devcopylog_enabled(rec)) {
    const off_t at = ::lseek(rec.loghandle, 0, SEEK_CUR);
    w.log.filepos = at > 0 ? at : 0;
    w.log.linelen = 0;
    w.log.pass = 1;
    if (!_DevCopy_Log(w.log, kLogStart, 0, true, true, 0, false, 0, 0, false, 0)) {
      lognotwritten(w);
      run = false;
      logfailed = true;
    }
  }
  if (run) {
    if (src) {
      src->params.init.iosets = rec.copyiosets;
      w.installed = true;
    }
    w.position = rec.continuefrom != 0 ? rec.continuefrom : rec.copyback ? rec.srcsize : 0;
    w.position = std::clamp<int64_t>(w.position, 0, rec.srcsize);
    copyloop(w);
  }
  // The end, however the loop ended.
  const bool waited = devcopy_waitlastput(w);
  if (waited && !logfailed && !DevCopy_LogFlush(w.log)) {
    lognotwritten(w);
    logfailed = true;
  }
  if (w.threads) {
    DevCopyThreadsDone(w, waited);
  } else {
    w.single = {};
    if (w.dstlocked) DeviceUnlockFromThread(rec.dstdev);
  }
  if (w.sourceended) {
    FmtArgs a;
    a.I(w.sourceend);
    message(kStrSourceEnds, &a);
  }
  if (!logfailed && devcopylog_enabled(rec) && !_DevCopy_Log(w.log, kLogStop, 0, true, true, 0, false, 0, 0,
                                               false, 0))
    lognotwritten(w);
  if (src) {
    if (w.installed) rec.copyiosets = src->params.init.iosets;
    src->params.init.iosets = w.saved;
  }
  rec.bytesread = w.bytesread;
  rec.bytesreaderr = w.bytesreaderr;
  rec.bytesskipped = w.bytesskipped;
  rec.byteswriteerr = w.byteswriteerr;
}

int32_t CopySectors_ThreadFunc(devcopyparams& rec) {
  device* src = rec.srcdev;
  DeviceThreadHold hold(src, src ? DeviceLockToThreadWithPopstatus(src, rec.progress) : false);
  if (src && !hold) return 0;
  if (rec.dstdev) dev_clearcache(rec.dstdev);
  CopySectors_Func(rec);
  return 1;
}

int32_t CopySectors_ThreadRoutine(intptr_t arg) {
  return CopySectors_ThreadFunc(*reinterpret_cast<devcopyparams*>(arg));
}

}  // namespace vorn
