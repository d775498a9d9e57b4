// The special-sector search: the sector tests and the window walk in both directions.
#include "sectortools/sectorkind.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "devices/device.h"
#include "devices/devioerr.h"
#include "devices/devmod.h"
#include "fat/fatstruct.h"
#include "foundation/argblock.h"
#include "ntfs/ntfsrec.h"
#include "partitions/diskinfo.h"
#include "partitions/partboot.h"
#include "partitions/parttest.h"
#include "unixfs/extfsdrv_tests.h"

namespace vorn {

uint8_t editorsearchback = 0;

namespace {

constexpr uint16_t kStrProgress = 1460;  // "Sector: %~I (%l%%)"
constexpr uint32_t kMagicFile = 0x454C4946, kMagicIndx = 0x58444E49;
constexpr uint32_t kWindowMax = 65536;
constexpr size_t kLookAhead = 4096;  // bytes the exFAT and ext descriptor tests see at most
constexpr uint32_t kExtDescSize = 32, kExtDescSize64 = 64, kExtDescChecksum = 0x1E;
constexpr viewt kViewExtGroupDesc = 130, kViewExtDirBlock = 133, kViewExfatDir = 136;
constexpr uint32_t kReadForward = 0x106180, kReadBackward = 0x106000;

bool hasany(uint32_t mask, uint32_t bits) { return (mask & bits) != 0; }

bool testboot(device* dev, std::span<const uint8_t> data, uint32_t ss, uint32_t mask,
              int64_t position, viewt& view) {
  const std::span<const uint8_t> sector = data.first(ss);
  if ((mask & kSpecPartTable) && TestPTableSector(sector, true, false)) {
    view = kViewMbr;
    return true;
  }
  int32_t fslist[6];
  size_t n = 0;
  if (mask & kSpecFatBoot) fslist[n++] = kFsFat;
  if (mask & kSpecNtfsBoot) fslist[n++] = kFsNtfs;
  if (mask & kSpecExfatBoot) fslist[n++] = kFsExfat;
  if (mask & kSpecExtSuper) fslist[n++] = kFsExt;
  if (mask & kSpecHfsHeader) fslist[n++] = kFsHfs;
  if (mask & kSpecRefsHeader) fslist[n++] = kFsRefs;
  bootbuftype t;
  if (n && dev && get_buf_boot_type_fs(dev, data, std::span<const int32_t>(fslist, n), false, position, t)) {
    view = get_fsboot_viewtype(t.fs, t.iscopy);
    if (view == 0) view = defviewtype;
    return true;
  }
  if ((mask & kSpecBootSignature) && ss >= 512 && sector[510] == 0x55 && sector[511] == 0xAA) {
    view = defviewtype;
    return true;
  }
  return false;
}

bool testfat(std::span<const uint8_t> data, uint32_t ss, uint32_t mask, int64_t position,
             viewt& view) {
  const std::span<const uint8_t> sector = data.first(ss);
  int64_t index = -1;
  // A table sector's index within its FAT cannot put the FAT's start before the device's.
  auto fits = [&] { return index >= 0 && index <= position / int64_t(ss); };
  if ((mask & kSpecFat16Table) && fat_fasttest_fat16_sector(sector, index) && fits()) {
    view = kViewFat16;
    return true;
  }
  if ((mask & kSpecFat32Table) && !fat_fat32_sector_refused(sector) &&
      fat_fasttest_fat32_sector(sector, index) && fits()) {
    view = kViewFat32;
    return true;
  }
  // A directory sector with as many errors as a quarter of its entries is refused unless it
  // opens with the dot pair; entries that are errors on their own bytes are counted first,
  // without grading (random sectors hold many).
  const uint32_t most = ss / 128;
  if ((mask & kSpecFatDir) &&
      (most == 0 || sector[0] == '.' || !fat_direrrors_over(sector, most - 1))) {
    uint32_t errors = 0;
    bool endmark = false, dotpair = false;
    if (_fat_fasttest_dir_sector(sector, UINT32_MAX, errors, endmark, dotpair, false) &&
        (dotpair || errors < ss / 128)) {
      view = kViewFatDir;
      return true;
    }
  }
  return false;
}

bool testntfs(std::span<const uint8_t> data, uint32_t mask, viewt& view) {
  uint32_t size = uint32_t(std::min<size_t>(data.size(), UINT32_MAX));
  if ((mask & kSpecMftRecord) && ntfs_test_record(data, kMagicFile, size)) {
    view = kViewMftRecord;
    return true;
  }
  size = uint32_t(std::min<size_t>(data.size(), UINT32_MAX));
  if ((mask & kSpecIndxRecord) && ntfs_test_record(data, kMagicIndx, size)) {
    view = kViewIndex;
    return true;
  }
  return false;
}

bool testext(std::span<const uint8_t> data, uint32_t mask, viewt& view, extgdsigmemo* memo) {
  if (mask & kSpecExtGroupDesc) {
    // 32-byte descriptors first; volumes with 64-bit block numbers (mke2fs's default for
    // ext4) have 64-byte ones, whose high halves read as 32-byte descriptors end the table at
    // the second entry, so those tables are tried as such when the first reading fails. Such
    // tables carry checksums: without one in the first descriptor a block of consecutive
    // numbers (the resize inode's) would pass as a table of 64-byte descriptors.
    const std::span<const uint8_t> b = data.first(std::min(data.size(), kLookAhead));
    for (uint32_t descsize : {kExtDescSize, kExtDescSize64}) {
      if (descsize == kExtDescSize64 &&
          (b.size() < kExtDescSize64 || (b[kExtDescChecksum] | b[kExtDescChecksum + 1]) == 0))
        break;
      if (extfs_gentries_found(b, descsize, memo)) {
        view = kViewExtGroupDesc;
        return true;
      }
    }
  }
  if (mask & kSpecExtDirEntries) {
    uint32_t dot = 0, dotdot = 0;
    if (extfs_test_direntries(data, 0, dot, dotdot)) {
      view = kViewExtDirBlock;
      return true;
    }
  }
  return false;
}

// True when exfat_testdir surely grades no entry 2: only a file entry followed by its stream
// entry in the buffer does, and none comes after the first end mark. Told from the type bytes.
bool exfatnofile(std::span<const uint8_t> b) {
  for (size_t off = 0; b.size() - off >= 2 * kDirEntrySize; off += kDirEntrySize) {
    const uint8_t raw = b[off];
    if (raw == 0) return true;
    if ((raw | kXeInUse) == kXeFile && (b[off + kDirEntrySize] | kXeInUse) == kXeStream)
      return false;
  }
  return true;
}

bool testexfat(std::span<const uint8_t> data, uint32_t mask, viewt& view, specsecmemo* memo) {
  if (!(mask & kSpecExfatDir)) return false;
  const std::span<const uint8_t> b = data.first(std::min(data.size(), kLookAhead));
  const int known = memo ? memo->exfatnofile(b) : -1;
  if (known == 1 || (known < 0 && exfatnofile(b))) return false;
  const testtype g = exfat_testdir(b, 0, true, UINT32_MAX);
  if (g == kTestGood || g == kTestPlausible) {
    view = kViewExfatDir;
    return true;
  }
  return false;
}

}  // namespace

void specsecmemo::reset(const uint8_t* window, size_t bytes) {
  gd.reset(window, bytes);
  base = window;
  size = bytes;
  exfatready = false;
}

int specsecmemo::exfatnofile(std::span<const uint8_t> b) {
  const uintptr_t at = uintptr_t(b.data()) - uintptr_t(base);
  if (!base || b.data() < base || at % kDirEntrySize != 0 || at > size || b.size() > size - at)
    return -1;
  const size_t m = size / kDirEntrySize;
  if (!exfatready) {
    exfatnext.resize(m + 1);
    exfatnext[m] = uint32_t(m);
    for (size_t e = m; e-- > 0;) {
      const uint8_t raw = base[e * kDirEntrySize];
      const bool file = e + 1 < m && (raw | kXeInUse) == kXeFile &&
                        (base[(e + 1) * kDirEntrySize] | kXeInUse) == kXeStream;
      exfatnext[e] = raw == 0 || file ? uint32_t(e) : exfatnext[e + 1];
    }
    exfatready = true;
  }
  // As the walk over b's type bytes: the first end mark or file set decides, if it lies where
  // the walk looks (a whole entry after it still in b).
  const size_t first = at / kDirEntrySize, e = exfatnext[first];
  if (e >= m || (e - first) * kDirEntrySize + 2 * kDirEntrySize > b.size()) return 1;
  return base[e * kDirEntrySize] == 0 ? 1 : 0;
}

bool specsec_testsector(device* dev, std::span<const uint8_t> data, uint32_t ss, uint32_t mask,
                        int64_t position, viewt& view, specsecmemo* memo) {
  view = 0;
  if (ss == 0 || data.size() < ss) return false;
  if (hasany(mask, kSpecBootKinds) && testboot(dev, data, ss, mask, position, view)) return true;
  if (hasany(mask, kSpecFat16Table | kSpecFat32Table | kSpecFatDir) &&
      testfat(data, ss, mask, position, view))
    return true;
  if (hasany(mask, kSpecMftRecord | kSpecIndxRecord) && testntfs(data, mask, view)) return true;
  if (hasany(mask, kSpecExtGroupDesc | kSpecExtDirEntries) &&
      testext(data, mask, view, memo ? &memo->gd : nullptr))
    return true;
  return testexfat(data, mask, view, memo);
}

namespace {

// The walk's state: the window, the reference sector and the progress.
struct specwalk {
  device* dev;
  const specsecreader& read;
  int64_t devsectors;
  uint32_t ss;
  uint32_t mask;
  bool backward;
  TPopStatusRec* progress;
  std::vector<uint8_t> window, reference;
  specsecmemo memo;  // what the window's sectors share
  specsecresult r;

  // The progress line; false when the user stopped.
  bool show(int64_t sector) {
    if (!progress) return true;
    int64_t pct = devsectors > 0 ? sector * 100 / devsectors : 0;
    pct = std::clamp<int64_t>(backward ? 100 - pct : pct, 0, 100);
    FmtArgs a;
    a.I(sector).l(uint32_t(pct));
    PopStatusStr(progress, TextArg::id(kStrProgress), &a, int32_t(pct));
    if (popstatus_getbreak(progress)) r.stopped = true;
    return !r.stopped;
  }

  // Reads sectors [lo, hi) into the window's start; false on a stop.
  bool fill(int64_t lo, int64_t hi) {
    memo.reset(window.data(), size_t((hi - lo) * ss));
    const devio_status st = read(lo * ss, uint32_t((hi - lo) * ss), window.data());
    if (st == kDevAborted) {
      if (progress) popstatus_setbreak(progress);
      r.stopped = true;
      return false;
    }
    return true;
  }

  // Sector s of the window [lo, hi); true on a hit.
  bool test(int64_t s, int64_t lo, int64_t hi) {
    const std::span<const uint8_t> data(window.data() + (s - lo) * ss, size_t((hi - s) * ss));
    viewt view = 0;
    bool hit;
    if (searchDifferentData(mask))
      hit = std::memcmp(data.data(), reference.data(), ss) != 0;
    else
      hit = specsec_testsector(dev, data, ss, mask, s * int64_t(ss), view, &memo);
    if (!hit) return false;
    r.found = true;
    r.sector = s;
    r.view = view ? view : defviewtype;
    return true;
  }
};

}  // namespace

specsecresult specsec_run(device* dev, const specsecreader& read, int64_t devsectors,
                          uint32_t ss, uint32_t window, uint32_t mask, int64_t startsector,
                          bool backward, TPopStatusRec* progress) {
  specwalk w{dev, read, devsectors, ss, mask & kSpecKindsMask, backward, progress, {}, {}, {}, {}};
  if (ss == 0 || devsectors <= 0 || w.mask == 0) return w.r;
  // "Different Sector" alone decides: its reference is the start sector.
  if (searchDifferentData(w.mask)) w.mask = kSpecDifferent;
  const int64_t W = std::max<int64_t>(std::min<uint32_t>(window, kWindowMax) / ss, 1);
  startsector = std::clamp<int64_t>(startsector, 0, devsectors);
  try {
    w.window.resize(size_t(W * ss));
    if (searchDifferentData(w.mask)) {
      if (startsector >= devsectors) return w.r;
      w.reference.resize(ss);
      if (!w.fill(startsector, startsector + 1)) return w.r;
      std::memcpy(w.reference.data(), w.window.data(), ss);
    }
  } catch (const std::bad_alloc&) {
    return w.r;
  }
  if (!backward) {
    for (int64_t lo = startsector + 1; lo < devsectors;) {
      if (!w.show(lo)) return w.r;
      const int64_t hi = std::min(lo + W, devsectors);
      if (!w.fill(lo, hi)) return w.r;
      for (int64_t s = lo; s < hi; s++)
        if (w.test(s, lo, hi)) return w.r;
      lo = hi;
    }
    return w.r;
  }
  // Backward: the first window reaches past the start so that its sectors see what follows
  // them; each later window keeps the lowest sector of the one before at its top. A window of
  // one sector has no room for that sector and simply moves down (it kept none and never moved).
  const int64_t keep = W > 1 ? 1 : 0;
  int64_t next = startsector - 1;  // the next sector to test
  int64_t hi = std::min(startsector + W, devsectors);
  while (next >= 0) {
    if (!w.show(next)) return w.r;
    const int64_t lo = std::max<int64_t>(hi - W, 0);
    if (!w.fill(lo, hi)) return w.r;
    for (int64_t s = std::min(next, hi - 1); s >= lo; s--)
      if (w.test(s, lo, hi)) return w.r;
    next = lo - 1;
    hi = lo + keep;
  }
  return w.r;
}

specsecresult searchSpecSector_dev(device* dev, uint32_t mask, int64_t startsector, bool backward,
                                   TPopStatusRec* progress) {
  if (!dev || dev->sectorsize == 0) return {};
  const uint32_t ss = dev->sectorsize;
  const uint32_t window = uint32_t(std::min<uint64_t>(dev_readbufsize(dev, ss) / ss * ss, kWindowMax));
  const uint32_t flags = backward ? kReadBackward : kReadForward;
  specsecreader read = [&](int64_t position, uint32_t count, uint8_t* buf) {
    return readdev_ex(dev, buf, count, position, nullptr, flags, progress, 0);
  };
  const int64_t sectors = int64_t(std::min<uint64_t>(dev->geometry.lbasize, INT64_MAX));
  return specsec_run(dev, read, sectors, ss, std::max(window, ss), mask, startsector, backward,
                     progress);
}

}  // namespace vorn
