// The NTFS driver: boot-sector recognition and the parameter block's operations.
#include "ntfs/ntfsdrv.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "devices/device.h"
#include "devices/devio.h"
#include "foundation/bytes.h"
#include "ntfs/ntfsattr.h"
#include "ntfs/ntfsboot.h"
#include "ntfs/ntfsload.h"
#include "ntfs/ntfsopen.h"
#include "ntfs/ntfsrec.h"
#include "partitions/diskinfo.h"
#include "partitions/fsbootrecog.h"
#include "partitions/parttest.h"

namespace vorn {
namespace {

// The MFT record that holds the volume's name.
constexpr uint32_t kMftVolume = 3;

// A 64-bit count times a 32-bit size always fits in 128 bits, so sizes can be compared without
// wrapping.
__int128 bytesof(int64_t sectors, uint32_t sectorsize) { return __int128(sectors) * sectorsize; }

}  // namespace

tntfsdrv::tntfsdrv() {
  // params points into this object's own array, so it is good only as long as the object lives.
  params = block.data();
  paramsize = kNtfsInitParamsSize;
}

// The two sides are not interchangeable: the volume size comes from a, while the sector total
// measured against it and the upper bound come from b. The work is done on a copy of b so that its
// mirror position can be adjusted.
bool ntfs_initparams_thesame(const initparams& a, const initparams& bin, bool strict) {
  initparams b = bin;
  // Takes the mirror position out of the comparison when a has no good boot sector, or when b has
  // none but one side has a good $MFT and both agree where it starts.
  if (!testtype_good(a.bootgrade) ||
      (!testtype_good(b.bootgrade) && (testtype_good(a.mftgrade) || testtype_good(b.mftgrade)) &&
       a.mftcluster == b.mftcluster))
    b.mirrcluster = a.mirrcluster;
  if (a.sectorsize != b.sectorsize || a.clustersize != b.clustersize ||
      a.mftrecsize != b.mftrecsize || a.indxrecsize != b.indxrecsize ||
      a.mftcluster != b.mftcluster || a.mirrcluster != b.mirrcluster ||
      a.volstart != b.volstart ||
      std::memcmp(a.mftpath, b.mftpath, sizeof a.mftpath) != 0)
    return false;
  const __int128 bbytes = bytesof(b.totalsectors, b.sectorsize);
  // A total of zero counts as unknown and skips these checks. Otherwise differing totals are
  // tolerated only when not strict and when at least one side has neither a good boot sector nor a
  // good copy.
  if (a.totalsectors != 0 && b.totalsectors != 0 && a.totalsectors != b.totalsectors) {
    if (strict) return false;
    if ((testtype_good(a.bootgrade) || testtype_good(a.copygrade)) &&
        (testtype_good(b.bootgrade) || testtype_good(b.copygrade)))
      return false;
    if (bbytes < a.volsize && b.totalsectors < a.totalsectors) return false;
    // The larger total must still fit b's bound: if a has 1000 sectors of 512 bytes, b has 700 and
    // b.largestsize is 400000, then 512000 exceeds it and the blocks differ.
    if (bytesof(a.totalsectors, a.sectorsize) > b.largestsize && a.totalsectors > b.totalsectors)
      return false;
  }
  return b.totalsectors == 0 || bbytes >= a.volsize;
}

// Acts on one request per call, resize before setstart before setcopy. The value is a size in
// bytes for a resize and the copy's position for setcopy; setstart uses only the grade.
void ntfs_initparams_update(initparams& p, bool resize, bool setstart, bool setcopy,
                            int64_t value, uint8_t grade) {
  if (resize) {
    // A new size below the known volume size is refused, and a zero sector size would make the
    // division below fail.
    if (p.volsize > value || p.sectorsize == 0) return;
    // The upper bound is binding only while the $MFT grade is good or valid.
    if (p.largestsize != 0 && (p.mftgrade == kTestGood || p.mftgrade == kTestValid) &&
        p.largestsize < value)
      return;
    // A partial sector is dropped: 1000000 bytes at 512 give 1953 sectors.
    p.totalsectors = value / p.sectorsize;
    return;
  }
  if (setstart) {
    p.bootgrade = grade;
  } else if (setcopy) {
    p.copygrade = grade;
    p.copypos = value;
  }
}

// Reads the volume record from the copy named by mftsource, falls back to the other one, and takes
// the first resident, unnamed volume name attribute. Returns the label's length in UTF-16 units,
// or -1 when none is found. A buffer needs room for capacity + 1 units because of the closing
// zero; with a null buffer only the length, still cut at capacity, is returned.
int32_t ntfs_getvollabel(device* dev, const initparams& p, char16_t* buffer, int32_t capacity,
                         uint32_t flags, bool& aborted, int32_t owner) {
  if (buffer && capacity >= 0) buffer[0] = 0;
  if (p.mftsource == kMftSourceNone || !dev || p.mftrecsize == 0 ||
      p.mftrecsize > kNtfsMaxRecord)
    return -1;
  const int64_t first = p.mftsource == kMftSourceMirr ? p.mirrcluster : p.mftcluster;
  const int64_t other = p.mftsource == kMftSourceMirr ? p.mftcluster : p.mirrcluster;
  if (first == 0) return -1;
  std::vector<uint8_t> rec(p.mftrecsize);
  auto readat = [&](int64_t cluster, logerror& err) {
    // For cluster 4 of 4096 bytes, a volume at 1048576 and 1024-byte records: 16384 + 1048576 +
    // 3072 = 1068032. The sum is kept in 128 bits until its range has been checked.
    const __int128 pos = __int128(cluster) * p.clustersize + p.volstart +
                         __int128(kMftVolume) * p.mftrecsize;
    if (cluster <= 0 || pos < 0 || pos > INT64_MAX) {
      err = kLeNoData;
      return false;
    }
    return _ntfs_read_mftsec_record(kMftVolume, dev, rec, int64_t(pos), flags, err, owner,
                                    nullptr);
  };
  logerror err = kLeOk;
  bool ok = readat(first, err);
  if (!ok && other != 0) ok = readat(other, err);
  if (err == kLeAborted) aborted = true;
  if (!ok) return -1;
  ntfs_attrcursor c(rec, rec.size());
  for (mftattr a = ntfs_firstmftattr(c); c.valid(); a = ntfs_nextmftattr(c)) {
    if (!a || a.type() != kAttrVolumeName || a.nonresident() || a.namelength() != 0) continue;
    std::span<const uint8_t> v = a.value();
    // An odd last byte is dropped: 11 bytes give 5 units.
    const int32_t n = int32_t(std::min<size_t>(v.size() / 2, size_t(std::max(capacity, 0))));
    if (!buffer) return n;
    for (int32_t i = 0; i < n; i++) buffer[i] = char16_t(bytes::le16(v, 2 * size_t(i)));
    buffer[n] = 0;
    return n;
  }
  return -1;
}

bool ntfs_setinitparamsex(device* dev, uint32_t viewtype, int64_t position, initparams* p) {
  if ((viewtype != kViewTypeNtfsBoot && viewtype != kViewTypeNtfsCopy) || position < 0)
    return false;
  if (!p) return true;
  // Zeroed beforehand, so without a device the test and the field reads below still work on
  // defined bytes.
  std::vector<uint8_t> sector(kBootSectorBytes, 0);
  const uint32_t devss = dev && dev->sectorsize ? dev->sectorsize : 512;
  if (dev) (void)_readdevi(dev, sector.data(), sector.size(), position, nullptr, 0, 0);
  const testtype g = testntfsbootsectorex(sector, devss, true);
  if (viewtype == kViewTypeNtfsBoot) {
    _ntfs_set_initparams(sector, g, kTestNone, position, 0, *p);
    return true;
  }
  // The backup boot sector lies in the volume's last sector.
  uint32_t s = bytes::le16(sector, kBootBytesPerSector);
  // The sector's own size is used only if the sector tested good and the size is a plausible power
  // of two; otherwise the device's size stands in.
  if (!testtype_good(g) || !(s >= devss || s >= 512) || !bytes::ispow2(s)) s = devss;
  const uint64_t count = bytes::le64(sector, kBootTotalSectors);
  // The total does not count the backup sector itself, so going back by it lands on the start:
  // 1048064 - 2047 * 512 = 0. A count read from a bad sector can go far below zero, hence the
  // clamp; the result cannot exceed position.
  const __int128 start = __int128(position) - __int128(count) * s;
  _ntfs_set_initparams(sector, kTestNone, g, start < INT64_MIN ? INT64_MIN : int64_t(start),
                       position, *p);
  return true;
}

bool tntfsdrv::initparams_thesame(const void* a, const void* b, bool strict) const {
  return a && b &&
         ntfs_initparams_thesame(initparams_fromblock(a), initparams_fromblock(b), strict);
}

void tntfsdrv::initparams_update(void* blk, bool resize, bool setstart, bool setcopy,
                                 int64_t value, uint8_t grade) const {
  if (!blk) return;
  // The caller's block is unpacked into a record, changed and packed again, so callers never see
  // the record form.
  initparams p = initparams_fromblock(blk);
  ntfs_initparams_update(p, resize, setstart, setcopy, value, grade);
  initparams_toblock(p, blk);
}

int32_t tntfsdrv::getvollabel(device* dev, const void* blk, char16_t* buffer, int32_t capacity,
                              uint32_t flags, bool& aborted, int32_t owner) const {
  if (!blk) {
    if (buffer && capacity >= 0) buffer[0] = 0;
    return -1;
  }
  return ntfs_getvollabel(dev, initparams_fromblock(blk), buffer, capacity, flags, aborted, owner);
}

bool tntfsdrv::setinitparamsex(device* dev, uint32_t viewtype, int64_t position,
                               void* blk) const {
  if (!blk) return ntfs_setinitparamsex(dev, viewtype, position, nullptr);
  initparams p;
  // The block is written only after success, so a refused view type or position leaves it as it
  // was.
  if (!ntfs_setinitparamsex(dev, viewtype, position, &p)) return false;
  initparams_toblock(p, blk);
  return true;
}

// Turns one good boot sector into a volume's place and size. A primary sector marks the start; a
// copy marks the end, so the start is found by going back. On refusal, out is left untouched.
bool tntfsdrv::recognize_boot(std::span<const uint8_t> sector, uint32_t sectorsize,
                              fsbootrecog& out, bool primary, int64_t position) const {
  const testtype g = testntfsbootsectorex(sector, sectorsize, true);
  if (!testtype_good(g)) return false;
  const uint32_t bps = bytes::le16(sector, kBootBytesPerSector);
  const uint64_t count = bytes::le64(sector, kBootTotalSectors);
  const __int128 span = __int128(count) * bps;
  const __int128 start = primary ? __int128(position) : position - span;
  // The extra sector is the backup at the end: 2047 sectors of 512 span 1048064 bytes and the
  // volume takes 1048576.
  const __int128 size = span + bps;
  if (start < INT64_MIN || start > INT64_MAX || size > INT64_MAX) return false;
  out = fsbootrecog();
  out.fsystem = kFsNtfs;
  out.bps = bps;
  out.startgrade = primary ? g : kTestNone;
  out.copygrade = primary ? kTestNone : g;
  out.volstart = int64_t(start);
  out.volsize = int64_t(size);
  out.copypos = primary ? 0 : position;
  out.hiddensectors = bytes::le32(sector, kBootHiddenSectors);
  return true;
}

bool tntfsdrv::boot_candidate(std::span<const uint8_t> sector) const {
  // The boot sector test refuses any of the fields that must be zero set.
  return sector.size() >= kBootSectorBytes && bytes::u8(sector, kBootZeroByte) == 0 &&
         bytes::le16(sector, kBootZeroWord) == 0 && bytes::le16(sector, kBootZeroWord2) == 0;
}

std::unique_ptr<tfsdrv> tntfsdrv::Init() { return std::make_unique<tntfsdrvex>(); }

}  // namespace vorn
