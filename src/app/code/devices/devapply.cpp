// Applying the journal, and the extent locks around writes.
#include "devices/devapply.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "devices/devcache_internal.h"
#include "devices/devcache_mod.h"
#include "devices/device.h"
#include "devices/devio.h"
#include "devices/devlock.h"
#include "devices/devmod.h"
#include "devices/devmodfile.h"
#include "devices/devmount.h"
#include "foundation/driverex_progress.h"
#include "foundation/uihooks.h"

namespace vorn {
namespace {

constexpr uint16_t kStrErrReadSector = 1433, kStrErrWriteSector = 1435;
constexpr uint16_t kStrSaveRollback = 1548;
constexpr uint16_t kStrChangedOutside = 1551;
constexpr uint16_t kStrRollbackOption = 1554;
constexpr uint16_t kStrWriteChanges = 1560;
constexpr uint16_t kStrInUse = 3680;
constexpr uint32_t kIconError = 2;

// The devices that hold a device's data: itself, or the members of a RAID set.
template <typename F>
void forholders(device* dev, F f) {
  if (!dev_israid(dev)) {
    f(dev->params.init);
    return;
  }
  for (raidmember& m : dev->params.raid.members) f(m.params);
}

bool inuse(device* dev, std::string& refusal) {
  bool used = false;
  forholders(dev, [&](devinitparams& p) {
    std::string what;
    if (!used && !p.isnull && devmount_inuse(p.path8, what)) {
      refusal = std::string(p.path8) + ": " + what;
      used = true;
    }
  });
  return used;
}

// Written data reaches the medium and the page cache forgets it, so that the read-back comes
// from the device itself. Only the written sectors are dropped (all of a RAID member's, whose
// sectors lie elsewhere): dropping the whole file's cache for every block made an apply of many
// blocks cost as much as rereading the device each time.
void syncanddrop(device* dev, const std::vector<modindex>& written) {
  const bool raid = dev_israid(dev);
  forholders(dev, [&](devinitparams& p) {
    const int fd = p.handle();
    if (fd < 0) return;
    ::fdatasync(fd);
    if (raid || p.bps == 0) {
      ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
      return;
    }
    for (const modindex& m : written) {
      if (m.start > uint64_t(INT64_MAX) / p.bps ||
          m.count > (uint64_t(INT64_MAX) - m.start * p.bps) / p.bps) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        return;
      }
      ::posix_fadvise(fd, off_t(m.start * p.bps), off_t(uint64_t(m.count) * p.bps),
                      POSIX_FADV_DONTNEED);
    }
  });
}

// The most blocks and bytes written before one sync and their read-back.
constexpr size_t kBatchBlocks = 4096;
constexpr uint64_t kBatchBytes = 64ull << 20;

struct applyctx {
  device* dev = nullptr;
  const std::vector<modindex>* list = nullptr;
  bool checkpass = false;
  std::vector<uint8_t> a, b;
  TPopStatusRec* progress = nullptr;
  bool begun = false;
  bool readerror = false, outside = false, writeerror = false;
  int64_t sector = 0;
  // The buffers grow when a block is larger than the largest listed one.
  void fit(size_t bytes) {
    if (a.size() < bytes) a.resize(bytes);
    if (b.size() < bytes) b.resize(bytes);
  }
};

// The modified blocks with current data that now lie in a listed range. The list was taken
// before the worker started, and a read meanwhile may have split a listed block (its parts keep
// their versions), so each range is matched against the cache again when its turn comes.
std::vector<modindex> pendingparts(device* dev, const modindex& m) {
  std::vector<modindex> out;
  CriticalSectionLock lock(dev->cachelock, dev->cachelock != nullptr);
  devcache& c = dev->cache;
  const uint64_t end = m.start + m.count;
  uint64_t s = m.start;
  while (s < end) {
    int32_t pos = cacheint::holding(c, s);
    if (pos < 0) {
      pos = c.index.after(s, end, [](const cacheindex::entry&) { return true; });
      if (pos < 0) break;
    }
    const cacheblock& b = c.pool[size_t(pos)];
    if (b.count == 0 || b.start + b.count <= s) break;  // an index that does not move on
    if (b.owner != 0 && b.applied != b.current && devcache_secbuf(c, b, false) != nullptr)
      out.push_back({b.start, b.count, 1, 0, 0});
    s = b.start + b.count;
  }
  return out;
}

// The block's current view, taken from the journal itself; false when the block is gone or
// changed shape since the parts were listed.
bool currentdata(device* dev, const modindex& m, uint8_t* into) {
  CriticalSectionLock lock(dev->cachelock, dev->cachelock != nullptr);
  devcache& c = dev->cache;
  const int32_t pos = cacheint::holding(c, m.start);
  if (pos < 0) return false;
  const cacheblock& b = c.pool[size_t(pos)];
  const uint8_t* cur = devcache_secbuf(c, b, false);
  if (!b.owner || b.start != m.start || b.count != m.count || !cur) return false;
  std::memcpy(into, cur, size_t(m.count) * c.sectorsize);
  return true;
}

bool hasdiskdata(device* dev, const modindex& m) {
  CriticalSectionLock lock(dev->cachelock, dev->cachelock != nullptr);
  devcache& c = dev->cache;
  const int32_t pos = cacheint::holding(c, m.start);
  return pos >= 0 && devcache_secbuf(c, c.pool[size_t(pos)], true) != nullptr;
}

// A block made for sectors never read keeps the device content read now as its base data, so
// that an undo after the apply still shows what was there before.
void storedisk(device* dev, const modindex& m, const uint8_t* data) {
  CriticalSectionLock lock(dev->cachelock, dev->cachelock != nullptr);
  devcache& c = dev->cache;
  const int32_t pos = cacheint::holding(c, m.start);
  if (pos < 0) return;
  cacheblock& b = c.pool[size_t(pos)];
  if (b.owner && b.start == m.start && b.count == m.count && !devcache_secbuf(c, b, true))
    devcache_blksetorgbuf(c, b, 0, uint64_t(m.count) * c.sectorsize, data, false);
}

// The read-back equalled the block's current view: that version is on the device now.
void markapplied(device* dev, const modindex& m, const uint8_t* data) {
  CriticalSectionLock lock(dev->cachelock, dev->cachelock != nullptr);
  devcache& c = dev->cache;
  const int32_t pos = cacheint::holding(c, m.start);
  if (pos < 0) return;
  cacheblock& b = c.pool[size_t(pos)];
  const uint8_t* cur = devcache_secbuf(c, b, false);
  if (b.owner && b.start == m.start && b.count == m.count && cur &&
      std::memcmp(cur, data, size_t(m.count) * c.sectorsize) == 0)
    devcache_onblkapplied(c, b);
}

constexpr uint32_t kWriteFlags = kDioWriteWithChanges | kDioAbortAllowed | kDioNoCachePut;
// Reads of the device itself: past the sector cache and past the double buffer, which still
// holds what was just written.
constexpr uint32_t kDeviceRead =
    kDioBypassCache | kDioResetBuffer | kDioNoCachePut | kDioAbortAllowed;

bool written(device* dev, const modindex& m, const uint8_t* data) {
  const uint64_t bytes = uint64_t(m.count) * dev->sectorsize;
  const devio_status st = flushdev(dev, 0, data, int64_t(m.start), bytes, kWriteFlags);
  return st == 0 && dev->lastwriteerror == 0;
}

int32_t applyworker(intptr_t arg) {
  applyctx& x = *reinterpret_cast<applyctx*>(arg);
  device* dev = x.dev;
  const uint32_t ss = dev->sectorsize;
  auto read = [&](const modindex& m, uint8_t* into, uint32_t flags) {
    return _readdev(dev, 0, into, int64_t(m.start), uint64_t(m.count) * ss, nullptr, nullptr,
                    flags, 0);
  };
  auto fail = [&](bool& what, const modindex& m) {
    what = true;
    x.sector = int64_t(m.start);
    return 0;
  };
  // The worker's own reads of the disk view put nothing into the cache: they would split the
  // blocks being applied.
  constexpr uint32_t kDiskView = kDioDiskView | kDioNoCachePut | kDioAbortAllowed;
  if (x.checkpass) {
    // Every block is read and written back unchanged before any data changes: a device changed
    // from outside, a write-protected or failing device stops the apply here.
    for (const modindex& listed : *x.list) {
      for (const modindex& m : pendingparts(dev, listed)) {
        const size_t bytes = size_t(m.count) * ss;
        x.fit(bytes);
        if (read(m, x.b.data(), kDiskView) != 0) continue;
        const uint8_t* back = x.b.data();
        const bool cached = hasdiskdata(dev, m);
        storedisk(dev, m, x.b.data());
        if (cached) {
          if (read(m, x.a.data(), kDeviceRead) != 0) return fail(x.readerror, m);
          if (std::memcmp(x.a.data(), x.b.data(), bytes) != 0) {
            x.outside = true;
            return 0;
          }
          back = x.a.data();
        }
        if (!written(dev, m, back)) return fail(x.writeerror, m);
      }
    }
  }
  uint64_t total = 0, done = 0;
  for (const modindex& m : *x.list) total += m.count;
  // Blocks are written a batch at a time; one sync makes the batch reach the medium, then each
  // block of it is read back from the device and marked applied when it equals its current view.
  // Every block of a batch is checked, also after one that failed, so that no block written to
  // the device stays unapplied in the journal when it reads back right; the first failure ends
  // the apply. A write that fails ends it after the blocks written before it were checked.
  std::vector<modindex> batch;
  uint64_t batchbytes = 0;
  auto verify = [&]() -> bool {
    if (batch.empty()) return true;
    syncanddrop(dev, batch);
    bool ok = true;
    for (const modindex& m : batch) {
      bool* failure = nullptr;
      if (!currentdata(dev, m, x.a.data())) failure = &x.readerror;
      else if (read(m, x.b.data(), kDeviceRead) != 0 ||
               std::memcmp(x.a.data(), x.b.data(), size_t(m.count) * ss) != 0)
        failure = &x.writeerror;
      if (!failure) {
        markapplied(dev, m, x.a.data());
      } else if (ok) {
        fail(*failure, m);
        ok = false;
      }
    }
    batch.clear();
    batchbytes = 0;
    return ok;
  };
  for (const modindex& listed : *x.list) {
    for (const modindex& m : pendingparts(dev, listed)) {
      const size_t bytes = size_t(m.count) * ss;
      x.fit(bytes);
      if (!x.checkpass && read(m, x.b.data(), kDiskView) == 0) storedisk(dev, m, x.b.data());
      if (!currentdata(dev, m, x.a.data())) {
        if (!verify()) return 0;
        return fail(x.readerror, m);
      }
      x.begun = true;
      if (!written(dev, m, x.a.data())) {
        if (!verify()) return 0;
        return fail(x.writeerror, m);
      }
      batch.push_back(m);
      batchbytes += bytes;
      if ((batch.size() >= kBatchBlocks || batchbytes >= kBatchBytes) && !verify()) return 0;
    }
    done += listed.count;
    if (x.progress && total)
      PopStatusStr(x.progress, kKeepText, nullptr, int32_t(done * 100 / total));
  }
  return verify() ? 1 : 0;
}

// The first sector of a block still modified with current data, or -1. (A block without current
// data was skipped with the user's consent when the list was taken.)
int64_t firstunapplied(device* dev) {
  CriticalSectionLock lock(dev->cachelock, dev->cachelock != nullptr);
  int32_t modcount = 0;
  for (const modindex& m : devcache_modindexes(dev->cache, modcount, true, 0, 0))
    if (!m.nocurrentdata) return int64_t(m.start);
  return -1;
}

}  // namespace

// ---- Extent locks ----

void dev_preparelockextents(devextents& list) {
  list.list.clear();
  list.refusal.clear();
}

bool dev_lvi_addextent(devextents& list, device* dev, int64_t bytes, int64_t offset) {
  if (!dev) return false;
  list.list.push_back({dev, offset, bytes});
  return true;
}

bool dev_lvi_lockextents(devextents& list, bool) {
  for (const devextent& e : list.list) {
    std::string refusal;
    if (!dev_lockextent_ex(e.dev, e.bytes, e.offset, refusal)) {
      list.refusal = refusal;
      return false;
    }
  }
  return true;
}

bool dev_lockextent_ex(device* dev, int64_t, int64_t, std::string& refusal) {
  // Partitions are not told apart from the whole device: a device of which any part is mounted
  // or held is not written at all.
  return dev && !inuse(dev, refusal);
}

bool dev_lockextent_(device* dev, int64_t bytes, int64_t offset) {
  std::string refusal;
  return dev_lockextent_ex(dev, bytes, offset, refusal);
}

bool dev_unlockextents(device*, devextents& list, bool) {
  list.list.clear();
  return true;
}

void dev_lockrefused_msg(TUIObjectCtrl* parent, const std::string& refusal) {
  std::u16string where(refusal.begin(), refusal.end());
  devmod_message(parent, kStrInUse, where.c_str(), nullptr, kMbOk | kIconError);
}

// ---- Applying ----

bool dev_applymodified(device* dev, TUIObjectCtrl* parent, bool saverollback, bool& notfinished) {
  notfinished = false;
  if (!dev || dev->sectorsize == 0) return false;
  int32_t modcount = 0;
  bool refused = false;
  const std::vector<modindex> list =
      devmod_modindexes(dev, parent, modcount, true, 0, 0, false, refused);
  if (list.empty()) return false;
  if (saverollback &&
      !diskserv_modbackup(dev, parent, TextArg::id(kStrSaveRollback), true, &list, true, 0, 0))
    return false;
  const uint32_t ss = dev->sectorsize;
  devextents extents;
  dev_preparelockextents(extents);
  uint64_t largest = 0;
  for (const modindex& m : list) {
    if (!m.modified || m.nocurrentdata) continue;
    dev_lvi_addextent(extents, dev, int64_t(m.count) * ss, int64_t(m.start) * ss);
    largest = std::max<uint64_t>(largest, uint64_t(m.count) * ss);
  }
  if (!dev_lvi_lockextents(extents, true)) {
    dev_lockrefused_msg(parent, extents.refusal);
    notfinished = true;
    return false;
  }
  applyctx x;
  x.dev = dev;
  x.list = &list;
  x.a.resize(size_t(largest));
  x.b.resize(size_t(largest));
  x.checkpass = modcount >= 2 || largest > dev_readbufsize(dev, 0);
  x.progress = _PopStatusInitialize(TextArg::id(kStrWriteChanges), nullptr);
  CallViaThreadLockingDevice(dev, applyworker, reinterpret_cast<intptr_t>(&x), 500,
                             TPopStatusVar::of(x.progress), 0);
  if (x.progress) PopStatusClear(x.progress);
  dev_unlockextents(dev, extents, true);
  // A change left unapplied is never reported as success, and never without a message: when
  // no error stopped the apply, the first sector still unapplied is named.
  if (!x.readerror && !x.outside && !x.writeerror) {
    const int64_t left = firstunapplied(dev);
    if (left >= 0) {
      x.writeerror = true;
      x.sector = left;
    }
  }
  if (x.readerror)
    devmod_message(parent, kStrErrReadSector, nullptr, &x.sector, kMbOk | kIconError);
  else if (x.outside)
    devmod_message(parent, kStrChangedOutside, nullptr, nullptr, kMbOk | kIconError);
  else if (x.writeerror)
    devmod_message(parent, kStrErrWriteSector, nullptr, &x.sector, kMbOk | kIconError);
  if (!x.begun) {
    notfinished = true;
    return false;
  }
  {
    CriticalSectionLock lock(dev->cachelock, dev->cachelock != nullptr);
    notfinished = devcache_modified_(dev->cache);
  }
  dev->modcounter++;
  dev_cachechanged(dev);
  return !notfinished;
}

int32_t dev_applyconfirmed(TUIObjectCtrl* parent, device* dev) {
  bool warn = false;
  const uint16_t note = devmod_msgnote(dev, warn);
  uint32_t checks = warn ? 1 : 0;
  const devmod_ui& ui = devmod_getui();
  for (;;) {
    static const uint16_t checkids[] = {kStrRollbackOption};
    const int32_t r = ui.writequestion
                          ? ui.writequestion(parent, kStrWriteChanges, note, nullptr, 0, checkids,
                                             1, checks)
                          : kIdNo;
    if (r != kIdYes) return r;
    bool notfinished = false;
    if (dev_applymodified(dev, parent, (checks & 1) != 0, notfinished)) return 0;
    if (notfinished) return 2;
  }
}

}  // namespace vorn
