// The double buffer and its read and write jobs.
#include "devices/devdblbuf.h"

#include <algorithm>
#include <cstring>

#include "devices/devcache.h"
#include "devices/devcfg.h"
#include "devices/device.h"
#include "devices/devio.h"
#include "devices/devlock.h"

namespace vorn {
namespace {

// Moves count sectors read or written at first (from data) into the cache under the cache lock;
// the error status goes with the block that ends the range (flag 0x1 when the read stopped).
// False when the cache refused (an owner's pinned-sector limit).
bool movetocache(device* dev, int64_t first, uint32_t count, const uint8_t* data, int32_t owner,
                 uint32_t flags, devio_status status, bool stopped) {
  if (count == 0 || !data) return true;
  uint32_t put = 0;
  if (flags & kDioResetBuffer) put |= kPutRefresh;
  if ((flags & kDioNoCachePut) && !(flags & kDioResetBuffer)) put |= kPutUpdateOnly;
  if (flags & kDioReadBack) put |= kPutReadBack;
  CriticalSectionLock lock(dev->cachelock);
  uint64_t stamp = dev->cache.stamp;
  int32_t pos = devcache_addblock(dev->cache, count, uint32_t(owner), uint64_t(first), data,
                                  stopped ? kBlkStopped : 0, status, put);
  if (dev->cache.stamp != stamp) dev_cachechanged(dev);
  return pos >= 0 || owner == 0 || (put & kPutUpdateOnly);
}

// A read job: n sectors from s, delivered from offset o. A destination that takes whole
// sectors is read into directly; anything else passes through the buffer.
void readjob(device* dev, uint32_t n, int64_t s, uint32_t o, uint32_t flags, int32_t owner,
             dev_jobresult& r) {
  dev_dblbuf& b = dev->dblbuf;
  const uint32_t ss = dev->sectorsize;
  dev->readjobs++;
  if (flags & kDioResetBuffer) {
    b.valid = 0;
    b.error = 0;
    b.stopped = 0;
  }
  n = std::min(n, b.capacity);
  const int64_t wanted = r.bytes;
  bool direct = r.buffer && o == 0 && !(flags & kDioKeepUnread) && wanted >= int64_t(n) * ss;
  uint8_t* target = direct ? static_cast<uint8_t*>(r.buffer) : b.data;
  b.first = direct ? -1 : s;
  b.valid = 0;
  b.error = 0;
  b.stopped = 0;
  dev_ioresult io = _DiskIO(devio_op::read, dev, n, s, target);
  uint32_t done = io.done;
  const uint32_t good = io.good;
  devio_status st = io.status;
  const bool er = io.errorreported;
  int32_t res = io.result;
  if (done == 0 && res != kDevAborted) {
    done = 1;
    std::memset(target, 0, ss);
  }
  b.stopped = res == kDevAborted || (st != 0 && er);
  if (!direct) {
    b.valid = good;
    bool real = st != kDevSkipped && st != kDevZeroRegion && st != kDevSkipMissing && st != kDevInternal;
    b.error = good < done ? (real ? st : 0) : st;
  }
  uint32_t d = n;
  if (d > done) {
    if (res == 0) res = kDevEndedEarly;
    d = done;
  }
  int64_t bytes = std::clamp<int64_t>(int64_t(d) * ss - o, 0, wanted);
  int64_t gb = std::clamp<int64_t>(int64_t(good) * ss - o, 0, bytes);
  if (r.buffer && !direct) {
    // Every processed sector was filled by the layers below; with a good-byte count only the
    // good bytes are delivered and the rest of the destination stays untouched.
    int64_t copy = (flags & kDioKeepUnread) ? gb : bytes;
    std::memcpy(r.buffer, b.data + o, size_t(copy));
  }
  // The good sectors delivered go into the cache, the status of the sector after them with the
  // block that ends before it.
  if (d > 0 && good > 0 && ((flags & kDioResetBuffer) || !(flags & kDioNoCachePut))) {
    uint32_t moved = std::min(d, good);
    bool real = st != kDevSkipped && st != kDevZeroRegion && st != kDevSkipMissing && st != kDevInternal;
    devio_status err = moved == good && done > good && real ? st : 0;
    bool stopped = err != 0 && (res == kDevAborted || er);
    if (!movetocache(dev, s, moved, target, owner, flags, err, stopped) && owner &&
        (flags & kDioPinRefusedStatus) && st == 0)
      st = kDevPinRefused;
  }
  if (st == kDevZeroRegion) st = 0;
  r.bytes = bytes;
  r.goodbytes = gb;
  r.status = st;
  r.result = res;
}

// A write job: the bytes from offset o over n sectors from s. A sector that is only partly
// written is first read, so that the rest of it keeps its content.
void writejob(device* dev, uint32_t n, int64_t s, uint32_t o, uint32_t flags, int32_t owner,
              dev_jobresult& r) {
  dev_dblbuf& b = dev->dblbuf;
  const uint32_t ss = dev->sectorsize;
  n = std::min(n, b.capacity);
  int64_t bytes = std::min<int64_t>(r.bytes, int64_t(n) * ss - o);
  b.first = -1;
  b.valid = 0;
  uint64_t end = o + uint64_t(bytes);
  struct Part {
    uint32_t at;
    bool need;
  } parts[2] = {{0, o > 0}, {n - 1, end % ss != 0 && (n > 1 || o == 0)}};
  for (const Part& p : parts) {
    if (!p.need) continue;
    dev_ioresult io = _DiskIO(devio_op::read, dev, 1, s + p.at, b.data + uint64_t(p.at) * ss);
    if (io.status != 0 || io.good != 1) {
      r.bytes = r.goodbytes = 0;
      r.status = io.status ? io.status : kDevInternal;
      r.result = io.result ? io.result : kDevEndedEarly;
      return;
    }
  }
  std::memcpy(b.data + o, r.buffer, size_t(bytes));
  dev_ioresult io = _DiskIO(devio_op::write, dev, n, s, b.data);
  r.bytes = std::clamp<int64_t>(int64_t(io.done) * ss - o, 0, bytes);
  r.goodbytes = std::clamp<int64_t>(int64_t(io.good) * ss - o, 0, r.bytes);
  r.status = io.status;
  r.result = io.result;
  dev_cachechanged(dev);
  // The written sectors go into the cache; a write that asked not to fill the cache still
  // updates the blocks that hold those sectors, so that no stale data is served.
  if (io.status == 0 && io.good > 0) {
    const uint32_t moved = std::min(io.good, n);
    if (!movetocache(dev, s, moved, b.data, owner, flags & ~kDioReadBack, 0, false) && owner &&
        (flags & kDioPinRefusedStatus))
      r.status = kDevPinRefused;
  }
}

}  // namespace

void dev_dblbufinit(device* dev) {
  dev_dblbuf& b = dev->dblbuf;
  if (b.alloc) return;
  const uint32_t ss = dev->sectorsize;
  b.capacity = (devcfg::dblbuffer + ss - 1) / ss + 1;
  b.data = static_cast<uint8_t*>(memallocio(b.alloc, uint64_t(b.capacity) * ss + 4096));
  b.end = b.data + uint64_t(b.capacity) * ss;
  b.first = -1;
  b.valid = 0;
  b.error = 0;
  b.stopped = 0;
}

void dev_dblbufdone(device* dev) {
  void* data = dev->dblbuf.data;
  memfreeio(dev->dblbuf.alloc, data);
  dev->dblbuf = dev_dblbuf{};
}

dev_jobresult DevicePrepareBuffer(devio_op kind, device* dev, uint32_t count, int64_t first, bool,
                                  void* buffer, uint32_t offset, int64_t bytes, uint32_t flags,
                                  int32_t owner) {
  int32_t t1 = (flags & kDioNoWait) ? 0 : 300;
  int32_t t2 = (flags & kDioNoWait) ? 0 : (flags & kDioErrorsBack) ? 7000 : -1;
  DeviceThreadHold hold(dev, DeviceLockToThreadEx(dev, t1, t2, true, flags));
  if (!hold) return dev_jobresult{buffer, 0, 0, kDevDoubleAccess, kDevDoubleAccess};
  dev->bufbusy = 1;
  if (!(flags & kDioStopAtUndelivered)) flags &= ~kDioKeepUnread;
  if (dev->params.init.iosets.retries == 0) flags |= kDioSinglePass;
  // FIXME: the user-interface thread should hand the job to the device's I/O thread; every
  // job runs on the calling thread for now.
  dev_iojob& job = dev->iojob;
  job.dev = dev;
  job.kind = kind;
  job.first = first;
  job.count = count;
  job.owner = owner;
  job.flags = flags;
  job.offset = offset;
  job.abortallowed = (flags & kDioAbortAllowed) || dev->breakhookactive;
  job.pending = 1;
  job.result = dev_jobresult{buffer, 0, bytes, kDevDoubleAccess, kDevDoubleAccess};
  if (kind == devio_op::read) readjob(dev, count, first, offset, flags, owner, job.result);
  else writejob(dev, count, first, offset, flags, owner, job.result);
  job.pending = 0;
  dev->bufbusy = 0;
  return job.result;
}

bool dev_destroythreadvars(device* dev) {
  // No I/O thread runs yet; the device must still be free of other threads before anything
  // goes. The lock taken here is not released: the device is being closed.
  if (dev->unlockevent.event && !DeviceLockToThreadEx(dev, 7000, 7000, false, 0)) return false;
  dev->threadrun = 0;
  BasicEventDestroy(dev->dlgfinished);
  BasicEventDestroy(dev->dlgresultevent);
  DoneCriticalSection(dev->dlglock);
  DoneCriticalSection(dev->cachelock);
  DoneCriticalSection(dev->joblock);
  MsgEventDestroy(dev->unlockevent);
  MsgEventDestroy(dev->jobdoneevent);
  BasicEventDestroy(dev->jobevent);
  return true;
}

}  // namespace vorn
