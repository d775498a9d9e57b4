// The FAT and exFAT drivers: boot recognition, the parameter record's operations, labels, the
// exFAT root test and opening volumes.
#include "fat/fatdrv.h"

#include "fat/exfatscan_module.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "devices/device.h"
#include "devices/devio.h"
#include "devices/devmod.h"
#include "editor/viewt.h"
#include "fat/fatscan.h"
#include "fat/fatstruct.h"
#include "fat/fatvol.h"
#include "foundation/bytes.h"
#include "foundation/windos32.h"
#include "partitions/diskinfo.h"
#include "partitions/fsbootrecog.h"

namespace vorn {
namespace {

// A label read looks at no more entries than this.
constexpr int64_t kLabelEntries = 2048;
// FAT32 cluster numbers have 28 significant bits, so a root cluster from 2^28 up cannot be a real
// one.
constexpr uint32_t kFat32MaxRootCluster = 0x10000000;
// Serves both file systems: the width of the 8.3 name field that holds a FAT label, and the most
// characters an exFAT label entry carries.
constexpr uint32_t kLabelChars = 11;
// The largest exFAT cluster: 2^25 bytes.
constexpr uint32_t kMaxShiftSum = 25;

// Positions are worked out in 128 bits, where products of record fields cannot wrap; this test
// must pass before one is narrowed to int64_t.
bool fits64(__int128 v) { return v >= INT64_MIN && v <= INT64_MAX; }

// Chunks of the device's read buffer, in whole entries, for at most size bytes.
uint32_t labelchunk(device* dev, uint32_t bps, int64_t size) {
  // The buffer size is held between 32 bytes and 1 MiB, rounded down to whole entries (1000 gives
  // 992) and then cut to size. The label loops step by this value, so they refuse a result of 0,
  // which would never advance.
  const uint64_t b = dev ? dev_readbufsize(dev, bps) : 4096;
  const uint64_t n = std::clamp<uint64_t>(b, kDirEntrySize, uint64_t(1) << 20) / kDirEntrySize *
                     kDirEntrySize;
  return uint32_t(std::min<uint64_t>(n, uint64_t(size)));
}

// The exFAT sector size of a boot sector: 2 to its shift when that is 9..13, else fallback.
uint32_t exfatsector(std::span<const uint8_t> b, uint32_t fallback) {
  // Shifts 9 to 13 give sectors of 512 to 8192 bytes. The range test also keeps a wild shift count
  // from reaching the shift operator.
  const uint8_t s = bytes::u8(b, kXbSectorShift);
  return s >= 9 && s <= 13 ? 1u << s : fallback;
}

}  // namespace

// ---- The record's operations ----

bool fat_initparams_thesame(const fat_initparams& a, const fat_initparams& b, bool comparesize) {
  // Only the geometry and the start are compared; grades and the copy's position may differ. A
  // record with a sector size of 0 matches nothing, not even itself, which also keeps the division
  // below from dividing by zero.
  if (a.fattype != b.fattype || a.bps != b.bps || a.spc != b.spc || a.reserved != b.reserved ||
      a.nfats != b.nfats || a.spf != b.spf || a.rootcluster != b.rootcluster ||
      a.volstart != b.volstart || a.bps == 0)
    return false;
  if (a.fattype == kFat12 || a.fattype == kFat16) {
    // Root directories count as equal when they fill the same number of sectors. With 512-byte
    // sectors, 497 and 512 entries both round up to 32 sectors and match, while 496 entries need
    // only 31.
    auto rootsectors = [&](uint16_t entries) {
      return (uint64_t(entries) * kDirEntrySize + a.bps - 1) / a.bps;
    };
    if (rootsectors(a.rootentries) != rootsectors(b.rootentries)) return false;
  }
  if (comparesize && a.totalsectors != b.totalsectors) return false;
  // The size of b must lie within the limits stored in a, even when the totals were not compared.
  // The limits of b are not looked at, so swapping the arguments can change the answer.
  const __int128 size = __int128(b.totalsectors) * b.bps;
  return size >= a.minsize && size <= a.maxsize;
}

// One change per call: resize wins over setstart, and setstart over setcopy. The grade is ignored
// when resizing.
void fat_initparams_update(fat_initparams& p, bool resize, bool setstart, bool setcopy,
                           int64_t value, uint8_t grade) {
  if (resize) {
    // A size outside the record's own limits leaves the record as it was, and the caller gets no
    // sign of it.
    if (p.bps == 0 || value < p.minsize || value > p.maxsize) return;
    // C++ division truncates towards zero, so a negative remainder takes one more off to round
    // down: with 512-byte sectors, 1000 becomes 1 and -1 becomes -1.
    int64_t n = value / int64_t(p.bps);
    if (value % int64_t(p.bps) < 0) n--;
    p.totalsectors = n;
  } else if (setstart) {
    // The reading of the volume's first sector comes with the position it was found at.
    p.bootgrade = grade;
    p.volstart = value;
  } else if (setcopy) {
    p.copygrade = grade;
    p.copypos = value;
  }
}

bool fat_setinitparamsex(device* dev, bool exfat, uint32_t viewtype, int64_t position,
                         fat_initparams* p) {
  // Each file system accepts only its own view types: one set for the boot sector at the volume's
  // start, one for its copy.
  const bool boot = exfat ? viewtype == kViewExfatBoot
                          : viewtype == kViewFatBoot || viewtype == kViewFat32Boot;
  const bool copy = exfat ? viewtype == kViewExfatCopy : viewtype == kViewFat32Copy;
  if ((!boot && !copy) || position < 0) return false;
  // Without a record the call only answers whether the view type and position fit, and the device
  // is not read.
  if (!p) return true;
  std::vector<uint8_t> b(kBootSectorSize, 0);
  if (dev) (void)_readdevi(dev, b.data(), b.size(), position, nullptr, 0, 0);
  const uint32_t devss = dev && dev->sectorsize ? dev->sectorsize : 512;
  testtype g;
  int64_t start = position, copypos = 0;
  if (exfat) {
    g = testexfatbootsector(b, devss);
    // A copy lies a fixed number of sectors after the volume's start, so the start is found by
    // going back that far in the sector size the copy itself states.
    if (copy) start = position - int64_t(kExFatCopySector) * exfatsector(b, devss);
  } else {
    bool fat32 = false;
    g = testfatbootsector(b, devss, fat32);
    const uint32_t bps = bytes::le16(b, kFbBytesPerSector);
    // A sector size field of 0 counts as 512 here, so that the copy's distance does not collapse
    // to nothing.
    if (copy) start = position - int64_t(kFat32CopySector) * (bps ? bps : 512);
  }
  if (copy) copypos = position;
  // The single grade goes to the side that was read, the copy or the start, and the other side
  // gets kTestNone. True is returned whatever the grade, so callers must look at the record to
  // learn how the sector tested.
  fat_setinitparams(b, exfat, *p, copy ? g : kTestNone, copy ? kTestNone : g, copypos, start);
  return true;
}

// ---- Labels ----

int32_t fat_getvollabel(device* dev, const fat_initparams& p, char16_t* buffer, int32_t capacity,
                        uint32_t flags, bool& aborted, int32_t owner) {
  if (buffer && capacity >= 0) buffer[0] = 0;
  if (!dev || p.bps < kDirEntrySize || p.fattype == kExFat) return -1;
  const int64_t fatsectors = int64_t(p.reserved) + int64_t(p.nfats) * p.spf;
  int64_t sector, size;
  if (p.fattype == kFat32) {
    // The second test keeps the end of the root's cluster, counted in sectors from the start of
    // the data area, within 32 bits.
    if (p.rootcluster < 2 || p.rootcluster >= kFat32MaxRootCluster ||
        uint64_t(p.rootcluster - 1) * p.spc > UINT32_MAX)
      return -1;
    // Clusters are numbered from 2. With 32 reserved sectors and two FATs of 1000, root cluster 2
    // starts at sector 2032. The cluster chain is not followed, so a label beyond the root's first
    // cluster is not found.
    sector = fatsectors + int64_t(p.rootcluster - 2) * p.spc;
    size = int64_t(std::min<uint64_t>(uint64_t(p.spc) * p.bps, INT64_MAX));
  } else {
    // On FAT12 and FAT16 the root is a fixed area right after the FATs, sized by its entry count.
    sector = fatsectors;
    size = int64_t(p.rootentries) * kDirEntrySize;
  }
  if (sector == 0 || int64_t(p.firstdatasector) >= p.totalsectors || size <= 0) return -1;
  // 2048 entries of 32 bytes limit the search to 64 KiB.
  size = std::min<int64_t>(size, kLabelEntries * kDirEntrySize);
  const __int128 base = __int128(p.volstart) + __int128(sector) * p.bps;
  if (base < 0 || !fits64(base + size)) return -1;
  const uint32_t chunk = labelchunk(dev, p.bps, size);
  if (chunk == 0) return -1;
  std::vector<uint8_t> buf(chunk);
  int32_t result = -1;
  for (int64_t off = 0; off < size; off += chunk) {
    const uint32_t n = uint32_t(std::min<int64_t>(chunk, size - off));
    if (_readdevi(dev, buf.data(), n, int64_t(base) + off, nullptr, flags, owner) == kDevAborted) {
      aborted = true;
      return result;
    }
    std::span<const uint8_t> b(buf.data(), n);
    // Only the first chunk decides between 0 and -1. A dot pair speaks against a root, since "."
    // and ".." belong to subdirectories, so the result then stays -1 unless a label turns up.
    if (off == 0) {
      uint32_t errors = 0;
      bool endmark = false, dotpair = false;
      if (_fat_fasttest_dir_sector(b, UINT32_MAX, errors, endmark, dotpair, true) && !dotpair)
        result = 0;
    }
    for (uint32_t at = 0; at + kDirEntrySize <= n; at += kDirEntrySize) {
      auto e = b.subspan(at, kDirEntrySize);
      // A first byte of 0 marks the end of a FAT directory; nothing after it counts.
      if (e[0] == 0) return result;
      const uint8_t attr = e[kDeAttr];
      // Long-name entries have the volume label bit set too, so they must be dropped before that
      // bit is tested.
      if ((attr & kAttrLongName) == kAttrLongName || e[0] == kDeDeleted) continue;
      // A label owns no data, so both cluster words must be 0; an entry with a cluster is passed
      // over even if it has the label bit.
      if (!(attr & kAttrVolumeLabel) || (attr & kAttrDirectory) ||
          bytes::le16(e, kDeClusterHigh) != 0 || bytes::le16(e, kDeClusterLow) != 0)
        continue;
      // The name field is padded with spaces: "DATA" followed by seven spaces gives a length of 4,
      // and an all-blank label gives 0.
      int32_t len = int32_t(kLabelChars);
      while (len > 0 && e[size_t(len) - 1] == ' ') len--;
      len = std::min(len, std::max(capacity, 0));
      // With no buffer only the length is returned. It has already been cut to capacity, so a
      // caller asking for the length must still pass a capacity of 11 or more.
      if (!buffer) return len;
      char text[kLabelChars];
      std::memcpy(text, e.data(), size_t(len));
      const int32_t got = _OEMToCharBufW(text, buffer, len);
      buffer[got] = 0;
      return got;
    }
  }
  return result;
}

// Works to the same contract as fat_getvollabel, but 0 here means that a label entry marked as not
// in use was seen. The directory itself is not tested.
int32_t exfat_getvollabel(device* dev, const fat_initparams& p, char16_t* buffer,
                          int32_t capacity, uint32_t flags, bool& aborted, int32_t owner) {
  if (buffer && capacity >= 0) buffer[0] = 0;
  if (!dev || p.rootcluster < 2 || p.bps < kDirEntrySize || p.spc == 0) return -1;
  // Only the root's first cluster is searched, and at most 64 KiB of it.
  const int64_t size =
      int64_t(std::min<uint64_t>(uint64_t(p.spc) * p.bps, kLabelEntries * kDirEntrySize));
  // The cluster heap starts at firstdatasector with cluster 2. With 8 sectors per cluster, root
  // cluster 5 lies 24 sectors into the heap.
  const __int128 base = __int128(p.volstart) +
                        (__int128(p.firstdatasector) + __int128(p.rootcluster - 2) * p.spc) * p.bps;
  if (base < 0 || !fits64(base + size)) return -1;
  const uint32_t chunk = labelchunk(dev, p.bps, size);
  if (chunk == 0) return -1;
  std::vector<uint8_t> buf(chunk);
  int32_t result = -1;
  for (int64_t off = 0; off < size; off += chunk) {
    const uint32_t n = uint32_t(std::min<int64_t>(chunk, size - off));
    if (_readdevi(dev, buf.data(), n, int64_t(base) + off, nullptr, flags, owner) == kDevAborted) {
      aborted = true;
      return result;
    }
    for (uint32_t at = 0; at + kDirEntrySize <= n; at += kDirEntrySize) {
      std::span<const uint8_t> e(buf.data() + at, kDirEntrySize);
      if (e[0] == 0) return result;
      // A label entry with its in-use bit cleared means the volume has no label. The search still
      // goes on, because an entry in use further along takes precedence.
      if (e[0] == (kXeLabel & ~kXeInUse)) {
        result = 0;
        if (buffer && capacity >= 0) buffer[0] = 0;
        continue;
      }
      if (e[0] != kXeLabel) continue;
      // Byte 1 holds the character count. It is limited to 11 and to the capacity, so a count of
      // 200 can neither read past the 32-byte entry nor overrun the buffer.
      const int32_t len = std::min<int32_t>({e[1], int32_t(kLabelChars), std::max(capacity, 0)});
      if (!buffer) return len;
      for (int32_t i = 0; i < len; i++) buffer[i] = char16_t(bytes::le16(e, 2 + 2 * size_t(i)));
      buffer[len] = 0;
      return len;
    }
  }
  return result;
}

// ---- The exFAT root test ----

bool exfat_initparams_testfs(device* dev, const fat_initparams& p, uint8_t& rootgrade,
                             int32_t owner, bool& aborted, TPopStatusRec* progress) {
  // The return value says whether the test ran, not whether the root passed; that is in rootgrade,
  // which stays kTestInvalid when the geometry is refused or the read aborted.
  rootgrade = kTestInvalid;
  // The 2^25 byte limit also bounds the buffer allocated below, which holds a whole cluster and
  // one sector.
  if (p.rootcluster < 2 || p.spc == 0 || p.bps == 0 || !dev ||
      uint64_t(p.spc) * p.bps > (uint64_t(1) << kMaxShiftSum))
    return false;
  const uint64_t cluster = uint64_t(p.spc) * p.bps;
  // The read starts one sector before the root cluster, so that one request delivers both the
  // cluster and the sector used for the check on what precedes it.
  const __int128 pos =
      __int128(p.volstart) +
      (__int128(p.firstdatasector) + __int128(p.rootcluster - 2) * p.spc - 1) * p.bps;
  if (!fits64(pos) || !fits64(pos + cluster + p.bps)) return false;
  std::vector<uint8_t> buf(size_t(cluster + p.bps), 0);
  const devio_status st =
      readdev_ex(dev, buf.data(), buf.size(), int64_t(pos), nullptr, 0, progress, owner);
  if (st == kDevAborted) {
    aborted = true;
    return false;
  }
  std::span<const uint8_t> b(buf);
  // Numbering starts at 2, so the highest valid cluster is the count plus 1: 100 clusters run from
  // 2 to 101.
  const uint32_t limit = uint32_t(std::min<uint64_t>(uint64_t(p.clustercount) + 1, UINT32_MAX));
  testtype g = exfat_testdir(b.subspan(p.bps), p.bps, true, limit);
  if (g == kTestGood || g == kTestValid) {
    // If the sector before the root also looks like a directory, the position may be the middle of
    // one rather than its start, so the grade cannot be kTestGood.
    const testtype before = exfat_testdir(b.first(p.bps), 0, false, UINT32_MAX);
    if (before == kTestGood || before == kTestValid || before == kTestPlausible) g = kTestValid;
    // Comes last so that it overrides the grade set above: a root cluster beyond the cluster count
    // gets no more than kTestPlausible.
    if (uint64_t(p.clustercount) + 1 < p.rootcluster) g = kTestPlausible;
  }
  rootgrade = g;
  return true;
}

// ---- Boot recognition ----

bool fat_recognize_boot(bool exfat, std::span<const uint8_t> b, uint32_t sectorsize,
                        fsbootrecog& out, bool primary, int64_t position) {
  // The record in out is not touched until every check has passed, so on false it keeps its
  // earlier contents.
  testtype g;
  bool fat32 = false;
  if (exfat) g = testexfatbootsector(b, sectorsize);
  else g = testfatbootsector(b, sectorsize, fat32);
  if (g != kTestGood && g != kTestValid && g != kTestPlausible) return false;
  // FAT12 and FAT16 keep no copy of their boot sector.
  if (!exfat && !fat32 && !primary) return false;
  uint32_t bps;
  int64_t copysector;
  __int128 size;
  int64_t hidden;
  if (exfat) {
    bps = exfatsector(b, sectorsize);
    copysector = kExFatCopySector;
    size = __int128(bytes::le64(b, kXbVolLength)) * bps;
    // The 64-bit partition offset is capped rather than refused, because it is only reported and
    // takes no part in the positions below.
    hidden = int64_t(std::min<uint64_t>(bytes::le64(b, kXbPartOffset), INT64_MAX));
  } else {
    bps = bytes::le16(b, kFbBytesPerSector);
    // The FAT32 boot sector names the sector of its own copy; 0 stands for no copy, which is what
    // FAT12 and FAT16 get.
    copysector = fat32 ? bytes::le16(b, kFbBackupSector) : 0;
    // Small volumes keep their sector count in the 16-bit field; 0 there sends the reader to the
    // 32-bit one. FAT32 uses the 32-bit field in any case.
    const uint16_t total16 = bytes::le16(b, kFbTotal16);
    size = __int128(total16 == 0 || fat32 ? bytes::le32(b, kFbTotal32) : total16) * bps;
    hidden = bytes::le32(b, kFbHidden);
  }
  const __int128 copyoff = __int128(copysector) * bps;
  // A copy is traced back to the volume it belongs to: found at 1,051,648 with copy sector 6 and
  // 512-byte sectors, it gives a start of 1,048,576. A copy too near the device's start gives a
  // negative volstart, which is not refused here.
  const __int128 start = primary ? __int128(position) : position - copyoff;
  const __int128 copypos = primary ? (copysector ? position + copyoff : 0) : __int128(position);
  if (!fits64(start) || !fits64(copypos) || !fits64(size)) return false;
  out = fsbootrecog();
  out.fsystem = exfat ? kFsExfat : fat32 ? kFsFat32 : kFsFat;
  out.title = exfat ? nullptr : fat32 ? u"FAT32" : u"FAT";
  out.bps = bps;
  out.startgrade = primary ? g : kTestNone;
  out.copygrade = primary ? kTestNone : g;
  out.volstart = int64_t(start);
  out.volsize = int64_t(size);
  out.copypos = int64_t(copypos);
  out.hiddensectors = hidden;
  return true;
}

// ---- The driver objects ----

tfatdrv::tfatdrv() {
  params = &block;
  paramsize = sizeof(fat_initparams);
}

texfatdrv::texfatdrv() {
  kind = kFatDrvExFat;
  paramtest = 1;
}

// A missing block on either side counts as different. strict adds the comparison of total sectors.
bool tfatdrv::initparams_thesame(const void* a, const void* b, bool strict) const {
  return a && b &&
         fat_initparams_thesame(fat_initparams_fromblock(a), fat_initparams_fromblock(b), strict);
}

// The block is unpacked into a record, changed and packed again, so the rules of
// fat_initparams_update apply to it as they stand.
void tfatdrv::initparams_update(void* blk, bool resize, bool setstart, bool setcopy,
                                int64_t value, uint8_t grade) const {
  if (!blk) return;
  fat_initparams p = fat_initparams_fromblock(blk);
  fat_initparams_update(p, resize, setstart, setcopy, value, grade);
  fat_initparams_toblock(p, blk);
}

int32_t tfatdrv::getvollabel(device* dev, const void* blk, char16_t* buffer, int32_t capacity,
                             uint32_t flags, bool& aborted, int32_t owner) const {
  // The buffer is emptied here too, so that a caller without a block does not read an old label.
  if (!blk) {
    if (buffer && capacity >= 0) buffer[0] = 0;
    return -1;
  }
  return fat_getvollabel(dev, fat_initparams_fromblock(blk), buffer, capacity, flags, aborted,
                         owner);
}

// A missing block or a short sector leaves the block unwritten. The start and the copy position
// are set to 0 and both grades to kTestNone; the caller has to supply the real ones afterwards.
void tfatdrv::setinitparams(std::span<const uint8_t> boot, void* blk) const {
  if (!blk || boot.size() < kBootSectorSize) return;
  fat_initparams p;
  fat_setinitparams(boot, false, p, kTestNone, kTestNone, 0, 0);
  fat_initparams_toblock(p, blk);
}

void tfatdrv::setinitparams_found(std::span<const uint8_t> boot, const fsbootrecog& found,
                                  void* blk) const {
  // This must come first: it rewrites the whole block with a start of 0, and would wipe out the
  // position and grades set by the two updates.
  setinitparams(boot, blk);
  initparams_update(blk, false, true, false, found.volstart, found.startgrade);
  // With a copygrade of 0 there is no copy reading to store, and the copy position stays at the 0
  // written by setinitparams.
  if (found.copygrade) initparams_update(blk, false, false, true, found.copypos, found.copygrade);
}

bool tfatdrv::setinitparamsex(device* dev, uint32_t viewtype, int64_t position, void* blk) const {
  if (!blk) return fat_setinitparamsex(dev, false, viewtype, position, nullptr);
  fat_initparams p;
  // The record is built aside and packed only on success, so a refused view type or position
  // leaves the caller's block as it was.
  if (!fat_setinitparamsex(dev, false, viewtype, position, &p)) return false;
  fat_initparams_toblock(p, blk);
  return true;
}

bool tfatdrv::recognize_boot(std::span<const uint8_t> sector, uint32_t sectorsize,
                             fsbootrecog& out, bool primary, int64_t position) const {
  return fat_recognize_boot(false, sector, sectorsize, out, primary, position);
}

// A one-byte test that lets callers pass over most sectors without the full boot sector test;
// passing it proves nothing yet.
bool tfatdrv::boot_candidate(std::span<const uint8_t> sector) const {
  // The boot sector test refuses any count of FATs but one or two.
  const uint8_t fats = bytes::u8(sector, kFbNumFats);
  return fats == 1 || fats == 2;
}

int32_t texfatdrv::getvollabel(device* dev, const void* blk, char16_t* buffer, int32_t capacity,
                               uint32_t flags, bool& aborted, int32_t owner) const {
  if (!blk) {
    if (buffer && capacity >= 0) buffer[0] = 0;
    return -1;
  }
  return exfat_getvollabel(dev, fat_initparams_fromblock(blk), buffer, capacity, flags, aborted,
                           owner);
}

void texfatdrv::setinitparams(std::span<const uint8_t> boot, void* blk) const {
  if (!blk || boot.size() < kBootSectorSize) return;
  fat_initparams p;
  fat_setinitparams(boot, true, p, kTestNone, kTestNone, 0, 0);
  fat_initparams_toblock(p, blk);
}

bool texfatdrv::setinitparamsex(device* dev, uint32_t viewtype, int64_t position,
                                void* blk) const {
  if (!blk) return fat_setinitparamsex(dev, true, viewtype, position, nullptr);
  fat_initparams p;
  if (!fat_setinitparamsex(dev, true, viewtype, position, &p)) return false;
  fat_initparams_toblock(p, blk);
  return true;
}

bool texfatdrv::initparams_testfs(device* dev, void* blk, uint8_t& copygrade, uint8_t& startgrade,
                                  int32_t owner, bool& aborted, TPopStatusRec* progress) const {
  if (!blk) return false;
  uint8_t root = kTestNone;
  const bool ran =
      exfat_initparams_testfs(dev, fat_initparams_fromblock(blk), root, owner, aborted, progress);
  // Only the root directory is graded here. Its grade is handed back as startgrade and the copy
  // gets 0; both are written even when the test did not run, startgrade then being kTestInvalid.
  copygrade = 0;
  startgrade = root;
  return ran;
}

bool texfatdrv::recognize_boot(std::span<const uint8_t> sector, uint32_t sectorsize,
                               fsbootrecog& out, bool primary, int64_t position) const {
  return fat_recognize_boot(true, sector, sectorsize, out, primary, position);
}

bool texfatdrv::boot_candidate(std::span<const uint8_t> sector) const {
  // The boot sector test refuses any count of FATs but one or two, and sector shifts outside
  // 9 to 13.
  const uint8_t fats = bytes::u8(sector, kXbNumFats), shift = bytes::u8(sector, kXbSectorShift);
  return (fats == 1 || fats == 2) && shift >= 9 && shift <= 13;
}

namespace {

// Shared by both drivers. Open gets no flag for the file system, so the record in the block has to
// tell FAT from exFAT.
std::unique_ptr<tvolume> openfat(device* dev, void* blk) {
  if (!blk) return nullptr;
  return _tfat_volume::Open(dev, fat_initparams_fromblock(blk));
}

}  // namespace

// The scan module is not used for FAT; fat_devscan_newvolume works from the device and the
// candidate number. The block is written only on success.
bool tfatdrvex::devscan_volume_params(device* dev, tdevscan_module*, bool nocandidate,
                                      int32_t candidate, bool withparams, void* block) const {
  if (nocandidate || !block) return false;
  fat_initparams p;
  if (!fat_devscan_newvolume(dev, candidate, p, withparams)) return false;
  fat_initparams_toblock(p, block);
  return true;
}

bool texfatdrvex::devscan_volume_params(device*, tdevscan_module* module, bool nocandidate,
                                        int32_t candidate, bool withparams, void* block) const {
  // Evidence for exFAT candidates is held by the exFAT scan module. The cast yields null for no
  // module or one of another type, and the call then fails without touching the block.
  auto* m = dynamic_cast<texfatscan_module*>(module);
  if (nocandidate || !block || !m) return false;
  exfatscan_evidence e;
  if (!exfatscan_evidenceof(*m, candidate, e)) return false;
  fat_initparams p;
  if (!exfat_devscan_newvolume(e, p, withparams)) return false;
  fat_initparams_toblock(p, block);
  return true;
}

std::unique_ptr<tvolume> tfatdrvex::open_volume(device* dev, void* blk) const {
  return openfat(dev, blk);
}

std::unique_ptr<tvolume> texfatdrvex::open_volume(device* dev, void* blk) const {
  return openfat(dev, blk);
}

// The factory makes the tfatdrvex object, the class that defines scanning for volumes and opening
// them.
std::unique_ptr<tfsdrv> tfatdrv::Init() { return std::make_unique<tfatdrvex>(); }

std::unique_ptr<tfsdrv> texfatdrv::Init() { return std::make_unique<texfatdrvex>(); }

}  // namespace vorn
