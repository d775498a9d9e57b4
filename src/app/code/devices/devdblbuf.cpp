// The double buffer and its read and write jobs.
#include "devices/devdblbuf.h"

#include <algorithm>
#include <cstring>

#include "devices/devcache.h"
#include "devices/devcfg.h"
#include "devices/device.h"
#include "devices/devio.h"
#include "devices/devlock.h"
#include "devices/devservice_direct.h"
#include "foundation/sysfunc.h"

namespace vorn {
namespace {

// A read of at least this much (or a piece of a request of at least this much, cut by cached
// blocks) into a destination that takes whole sectors, run on the calling thread, goes straight
// into the destination: the buffer then keeps nothing of it.
constexpr uint64_t kDirectReadBytes = 65536;

// A read of any size from a device read with `O_DIRECT` into a destination at the alignment
// such reads need: the kernel transfers straight into the destination, so the buffer would only
// add a copy. Not with a good-byte count, whose unread bytes must stay as they were.
bool directtocaller(const device* dev, const void* buffer, uint32_t flags) {
  if ((flags & kDioKeepUnread) || reinterpret_cast<uintptr_t>(buffer) % kDirectAlign != 0 ||
      dev_israid(dev))
    return false;
  const devinitparams& p = dev->params.init;
  return p.openstate && !p.imagereader() && p.openstate->directhandle() >= 0;
}

// Whether a small read that went straight into the caller's memory and came back whole and
// good is kept in the cache. Random small reads into aligned memory are mostly never read again,
// and the copy into a cold cache block and its index entry cost a large part of such a read; so
// the first read of a sector is only noted, and a second read of it (metadata read again) is
// kept, so that the reads after it come from the cache. Errors and every other read are kept as
// before.
// Two sectors with the same tag in the same slot only make a read kept early.
bool keepdirect(device* dev, int64_t s) {
  const uint64_t h = uint64_t(s) * 0x9E3779B97F4A7C15ull;
  const uint32_t tag = uint32_t(h >> 32) | 1;
  uint32_t& slot = dev->readonce[size_t(h >> 24) % dev->readonce.size()];
  if (slot == tag) {
    slot = 0;
    return true;
  }
  slot = tag;
  return false;
}

// Statuses of sectors that were not read (filled, never good).
bool unread(devio_status st) {
  return st == kDevSkipped || st == kDevZeroRegion || st == kDevSkipMissing || st == kDevInternal;
}

// Puts count sectors at first (data) into the cache under the cache lock; the status of the
// sector after them goes with them (stopped: the read ended there). False when the cache
// refused an owner's sectors.
[[gnu::hot]]
bool movetocache(device* dev, int64_t first, uint32_t count, const uint8_t* data, int32_t owner,
                 uint32_t flags, devio_status status, bool stopped) {
  if (count == 0 || !data) return true;
  uint32_t put = 0;
  if (flags & kDioResetBuffer) put |= kPutRefresh;
  if ((flags & kDioNoCachePut) && !(flags & kDioResetBuffer)) put |= kPutUpdateOnly;
  if (flags & kDioReadBack) put |= kPutReadBack;
  CriticalSectionLock lock(dev->cachelock);
  const uint64_t stamp = dev->cache.stamp;
  int32_t pos = devcache_addblock(dev->cache, count, uint32_t(owner), uint64_t(first), data,
                                  stopped ? kBlkStopped : 0, status, put);
  if (dev->cache.stamp != stamp) dev_cachechanged(dev);
  return pos >= 0 || owner == 0 || (put & kPutUpdateOnly);
}

// The data of the sector at index i of the buffer.
uint8_t* slot(const dev_dblbuf& b, uint64_t i, uint32_t ss) { return b.data + i * ss; }

// Reads n sectors at s into target; the buffer then holds them when target lies in its data.
[[gnu::hot]]
dev_ioresult readsectors(device* dev, uint32_t n, int64_t s, uint8_t* target) {
  dev_dblbuf& b = dev->dblbuf;
  const bool inbuffer = target >= b.data && target < b.end;
  b.first = inbuffer ? s : -1;
  b.base = inbuffer ? uint32_t((target - b.data) / dev->sectorsize) : 0;
  b.valid = 0;
  b.error = 0;
  b.stopped = 0;
  dev_ioresult r = _DiskIO(devio_op::read, dev, n, s, target);
  if (r.done == 0 && r.result != kDevAborted) {
    r.done = 1;  // the engine counts one sector; it never carries stale data
    std::memset(target, 0, dev->sectorsize);
  }
  b.stopped = r.result == kDevAborted || (r.status != 0 && r.errorreported);
  if (inbuffer) {
    // Valid are the good sectors; the error is the status of the sector after them.
    b.valid = r.good;
    b.error = r.good < r.done ? (unread(r.status) ? 0 : r.status) : r.status;
  }
  return r;
}

}  // namespace

void dev_dblbufinit(device* dev) {
  dev_dblbuf& b = dev->dblbuf;
  if (b.alloc) return;
  const uint32_t ss = dev->sectorsize;
  uint32_t cap = uint32_t((uint64_t(devcfg::dblbuffer) + ss - 1) / ss);
  // A stripe set of a member count that is not a power of two reads whole stripes together.
  const raidparams& r = dev->params.raid;
  const uint32_t members = uint32_t(r.members.size());
  if (dev_israid(dev) && r.raidtype == kRaidStripe && (members & (members - 1)) != 0 && r.stripe &&
      (r.stripe & (r.stripe - 1)) == 0) {
    uint32_t m = members;
    while (m < cap) m *= 2;
    cap = m;
  }
  b.capacity = cap + 1;
  b.data = static_cast<uint8_t*>(memallocio(b.alloc, uint64_t(b.capacity) * ss + 4096));
  b.end = b.data + uint64_t(b.capacity) * ss;
  b.first = -1;
  b.base = 0;
  b.valid = 0;
  b.error = 0;
  b.stopped = 0;
}

void dev_dblbufdone(device* dev) {
  void* data = dev->dblbuf.data;
  memfreeio(dev->dblbuf.alloc, data);
  dev->dblbuf = dev_dblbuf{};
}

bool DeviceMoveBufToCache(device* dev, uint32_t index, uint32_t count, int32_t owner,
                          uint32_t flags) {
  dev_dblbuf& b = dev->dblbuf;
  if (b.error == kDevSkipped || index >= b.valid || b.first < 0) return false;
  if (count == 0 || count > b.valid - index) count = b.valid - index;
  const bool toend = index + count == b.valid;
  return movetocache(dev, b.first + index, count, slot(b, uint64_t(b.base) + index, dev->sectorsize),
                     owner, flags, toend ? b.error : 0, toend && b.stopped);
}

[[gnu::hot]]
int32_t DevicePrepareBufferFunc(device* dev, uint32_t n, bool flush, int64_t s, uint32_t o,
                                uint32_t flags, dev_jobresult& R, int32_t owner) {
  dev_dblbuf& b = dev->dblbuf;
  const uint32_t ss = dev->sectorsize;
  dev->readjobs++;
  if (flush) DeviceMoveBufToCache(dev, 0, 0, 0, flags);
  if (flags & kDioResetBuffer) {
    b.valid = 0;
    b.error = 0;
    b.stopped = 0;
  }
  n = std::min(n, b.capacity);
  dev_ioresult r;
  const uint8_t* src = nullptr;  // the data of sector s
  // A large whole-sector read on the calling thread skips the copy through the buffer, and so
  // does a direct read of any size into an aligned destination; a job of the I/O thread never
  // writes into a caller's memory outside the job lock. A caller that keeps its unread bytes (a
  // good-byte count) may find the sectors after the good ones of a large read filled there: it
  // takes only the good ones.
  const uint64_t bytes = uint64_t(n) * ss;
  const bool candirect = R.buffer && o == 0 && uint64_t(R.bytes) >= bytes &&
                         (bytes >= kDirectReadBytes || dev->iojob.request >= kDirectReadBytes ||
                          directtocaller(dev, R.buffer, flags)) &&
                         dev->iojob.ownthread && GetThreadID() == dev->ownerthread.load();
  bool direct = false;
  if (!(flags & kDioResetBuffer) && b.valid > 0 && b.first >= 0) {
    const int64_t F = b.first, V = b.valid;
    if (s >= F && s < F + V) {
      // Served from the buffer: the good sectors it holds from s.
      r.done = r.good = uint32_t(F + V - s);
      src = slot(b, uint64_t(b.base) + uint64_t(s - F), ss);
    } else if (s < F && F - s <= int64_t(n) && F - s < int64_t(b.capacity) &&
               !(candirect && F - s == int64_t(n))) {
      // A read just before what the buffer holds: only the gap is read, into the room below
      // the held sectors. Without room there, the held sectors move to the top of the buffer,
      // as many as the request reaches or an eighth of the buffer (the others are given up),
      // so that a run of backward reads fills the buffer downward and moves little.
      const uint32_t g = uint32_t(F - s);
      uint32_t keep = uint32_t(V);
      if (g > b.base) {
        const int64_t wanted = std::max<int64_t>(int64_t(n) - g, b.capacity / 8);
        keep = uint32_t(std::min<int64_t>({V, b.capacity - g, wanted}));
        const uint32_t top = b.capacity - keep;
        if (keep > 0) std::memmove(slot(b, top, ss), slot(b, b.base, ss), uint64_t(keep) * ss);
        b.base = top;
      }
      const devio_status E = keep == V ? b.error : 0;
      const bool stopped = keep == V && b.stopped;
      const uint32_t below = b.base - g;
      r = readsectors(dev, g, s, slot(b, below, ss));
      if (r.status == 0 && (r.result == 0 || r.result == kDevEndedEarly) && r.good == g) {
        r.done = r.good = g + keep;
        r.result = 0;
        b.valid = g + keep;
        b.error = E;
        b.stopped = stopped;
      }
      src = slot(b, below, ss);
    }
  }
  if (!src) {
    direct = candirect;
    uint8_t* target = direct ? static_cast<uint8_t*>(R.buffer) : b.data;
    r = readsectors(dev, n, s, target);
    src = target;
  }
  // Delivery: the sectors wanted from s.
  uint32_t d = n;
  if (d <= r.good) {
    r.result = 0;
    r.status = 0;
  } else if (d > r.done) {
    // Fewer sectors than wanted: a read that failed ends the request early; a part served from
    // the buffer only leaves the rest to the next job.
    if (r.result == 0 && (r.status != 0 || r.done > r.good)) r.result = kDevEndedEarly;
    d = r.done;
  }
  // A small read into the caller's memory, whole and good, of a plain reader.
  const bool once = direct && dev->iojob.gap && bytes < kDirectReadBytes && dev->iojob.request < kDirectReadBytes &&
                    owner == 0 && !dev->cacheforced &&
                    !(flags & (kDioResetBuffer | kDioReadBack | kDioNoCachePut)) &&
                    r.result == 0 && r.status == 0 && r.done == n && r.good == n;
  if (d > 0 && r.good > 0 && ((flags & kDioResetBuffer) || !(flags & kDioNoCachePut)) &&
      (!once || keepdirect(dev, s))) {
    const uint32_t moved = std::min(d, r.good);
    const devio_status err = moved == r.good && r.done > r.good && !unread(r.status) ? r.status : 0;
    if (!movetocache(dev, s, moved, src, owner, flags, err, err != 0 && b.stopped) && owner &&
        (flags & kDioPinRefusedStatus) && r.status == 0)
      r.status = kDevPinRefused;
  }
  if (dev->dumpactive && d > 0 && r.good > 0)
    DeviceBufDump(dev, s, std::min(d, r.good), src, owner, flags);
  if (r.status == kDevZeroRegion) r.status = 0;
  CriticalSectionLock lock(dev->joblock, !dev->iojob.ownthread);
  if (dev->iojob.pending) {
    const int64_t wanted = R.bytes;
    const int64_t bytes = std::clamp<int64_t>(int64_t(d) * ss - o, 0, wanted);
    const int64_t good = std::clamp<int64_t>(int64_t(r.good) * ss - o, 0, bytes);
    if (R.buffer && !direct) {
      // The layers below filled every sector handled; with a good-byte count only the good
      // bytes are delivered and the rest of the destination stays untouched.
      const int64_t copy = (flags & kDioKeepUnread) ? good : bytes;
      std::memcpy(R.buffer, src + o, size_t(copy));
    }
    R.bytes = bytes;
    R.goodbytes = good;
    R.status = r.status;
    R.result = r.result;
  }
  return r.result;
}

int32_t DeviceWriteBufferFunc(device* dev, uint32_t n, bool flush, int64_t s, uint32_t o,
                              dev_jobresult& R) {
  dev_dblbuf& b = dev->dblbuf;
  const uint32_t ss = dev->sectorsize;
  const uint32_t flags = dev->iojob.flags;
  const int32_t owner = dev->iojob.owner;
  if (flush) DeviceMoveBufToCache(dev, 0, 0, 0, flags);
  n = std::min(n, b.capacity);
  const int64_t bytes = std::clamp<int64_t>(R.bytes, 0, int64_t(n) * ss - o);
  const bool head = o > 0, tail = (o + uint64_t(bytes)) % ss != 0;
  if (head || tail) {
    // A sector that is only partly written keeps the rest of its content: it is read first.
    const uint32_t rn = head && tail ? n : 1;
    const int64_t rs = head ? s : s + n - 1;
    dev_jobresult rr{nullptr, 0, int64_t(rn) * ss, 0, 0};
    const int32_t res = DevicePrepareBufferFunc(dev, rn, false, rs, 0, flags, rr, 0);
    if (rr.status != 0 || res != 0 || rr.goodbytes != int64_t(rn) * ss || b.first < 0) {
      CriticalSectionLock lock(dev->joblock);
      R.bytes = R.goodbytes = 0;
      R.status = rr.status ? rr.status : kDevInternal;
      R.result = res ? res : kDevEndedEarly;
      return R.result;
    }
    // Line the buffer up so that its first sector is s.
    const uint64_t from = (uint64_t(b.base) + uint64_t(rs - b.first)) * ss;
    const uint64_t to = uint64_t(rs - s) * ss;
    if (from != to) std::memmove(b.data + to, b.data + from, uint64_t(rn) * ss);
  }
  b.first = s;
  b.base = 0;
  b.valid = 0;
  b.error = 0;
  b.stopped = 0;
  {
    CriticalSectionLock lock(dev->joblock);
    if (!dev->iojob.pending) return kDevDoubleAccess;
    std::memcpy(b.data + o, R.buffer, size_t(bytes));
  }
  b.valid = n;
  const dev_ioresult io = _DiskIO(devio_op::write, dev, n, s, b.data);
  const uint32_t done = io.done, good = io.good;
  devio_status st = io.status;
  const int32_t res = io.result;
  if (st != 0) {
    b.first = -1;
    b.valid = 0;
  }
  dev_cachechanged(dev);
  // The written sectors go into the cache; a write that asked not to fill the cache still
  // updates the blocks that hold those sectors, so that no stale data is served.
  if (st == 0 && good > 0 &&
      !movetocache(dev, s, std::min(good, n), b.data, owner, flags & ~kDioReadBack, 0, false) &&
      owner && (flags & kDioPinRefusedStatus))
    st = kDevPinRefused;
  CriticalSectionLock lock(dev->joblock);
  R.bytes = std::clamp<int64_t>(int64_t(done) * ss - o, 0, bytes);
  R.goodbytes = std::clamp<int64_t>(int64_t(good) * ss - o, 0, R.bytes);
  R.status = st;
  R.result = res;
  return res;
}

[[gnu::hot]]
dev_jobresult DevicePrepareBuffer(devio_op kind, device* dev, uint32_t count, int64_t first,
                                  bool flush, void* buffer, uint32_t offset, int64_t bytes,
                                  uint32_t flags, int32_t owner, uint64_t request, bool gap) {
  // Time-outs: with 0x20 only tries; with 0x1 a bounded wait for an earlier job and our own.
  const bool nowait = flags & kDioNoWait, errorsback = flags & kDioErrorsBack;
  const int32_t t1 = nowait ? 0 : 300;
  const int32_t t2 = nowait ? 0 : errorsback ? 7000 : -1;
  const int32_t tjob = nowait ? 300 : errorsback ? 7000 : -1;
  const dev_jobresult busy{buffer, 0, 0, kDevDoubleAccess, kDevDoubleAccess};
  DeviceThreadHold hold(dev, DeviceLockToThreadEx(dev, t1, t2, true, flags));
  if (!hold) return busy;
  // The user-interface thread hands its job to the device's I/O thread (started on first use);
  // when that thread cannot run, the job runs here.
  bool viathread = false;
  if (IsMainThread() && dev->threadrun) {
    if (!IsThreadParamsReady(dev->iothread))
      _BeginNewThread(DeviceIO_ThreadFunc, reinterpret_cast<intptr_t>(dev), true, dev->iothread);
    viathread = IsThreadParamsReady(dev->iothread);
  }
  dev->bufbusy = 1;
  if (!(flags & kDioStopAtUndelivered)) flags &= ~kDioKeepUnread;
  if (dev->params.init.iosets.retries == 0) flags |= kDioSinglePass;
  dev_iojob& job = dev->iojob;
  {
    // The device lock and the finished buffer keep every other thread off the job; the I/O
    // thread reads it only after the job event, which the lock below orders.
    CriticalSectionLock lock(dev->joblock, viathread);
    job.ownthread = !viathread;
    job.dev = dev;
    job.kind = kind;
    job.first = first;
    job.count = count;
    job.owner = owner;
    job.flush = flush;
    job.flags = flags;
    job.offset = offset;
    job.request = request;
    job.gap = gap;
    job.abortallowed = (flags & kDioAbortAllowed) || dev->breakhookactive;
    job.result = dev_jobresult{buffer, 0, bytes, kDevDoubleAccess, kDevDoubleAccess};
    // A job run here is this thread's alone (the device lock keeps every other thread off it):
    // its flag needs no locked store. The I/O thread's job is ordered by the job lock.
    job.pending.store(1, viathread ? std::memory_order_seq_cst : std::memory_order_relaxed);
  }
  if (viathread) {
    BasicEventResetEventManual(dev->jobdoneevent.event);
    dev->jobposted = 1;
    BasicEventSetEvent(dev->jobevent);
    if (!_DevBuf_WaitReady(dev, GetThreadID(), tjob, flags)) {
      // Given up: the late job finds its pending flag cleared and delivers nothing.
      CriticalSectionLock lock(dev->joblock);
      job.pending = 0;
      return busy;
    }
  } else {
    if (kind == devio_op::read)
      DevicePrepareBufferFunc(dev, count, flush, first, offset, flags, job.result, owner);
    else
      DeviceWriteBufferFunc(dev, count, flush, first, offset, job.result);
    DevBuf_SetReady(dev);
    job.pending.store(0, std::memory_order_relaxed);
    job.ownthread = 0;
    return job.result;
  }
  CriticalSectionLock lock(dev->joblock);
  job.pending = 0;
  return job.result;
}

}  // namespace vorn
