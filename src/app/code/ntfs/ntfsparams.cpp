// The NTFS parameter block's fields at their offsets in the block, the block built from a boot
// sector and the comparison of two blocks; the confirmation is not built yet and reports that
// nothing was tested.
#include "ntfs/ntfsparams.h"

#include <algorithm>
#include <climits>

#include "foundation/bytes.h"

namespace vorn {

namespace {

// Offsets in the parameter block.
constexpr size_t kIpSectorSize = 0;
constexpr size_t kIpClusterSize = 4;
constexpr size_t kIpMftRecSize = 8;
constexpr size_t kIpIndexRecSize = 12;
constexpr size_t kIpMftCluster = 16;
constexpr size_t kIpMirrCluster = 24;
constexpr size_t kIpVolumeStart = 32;
constexpr size_t kIpTotalSectors = 40;
constexpr size_t kIpMftPath = 48;  // 254 UTF-16 units
constexpr size_t kIpMftPathBytes = 508;
constexpr size_t kIpBootGrade = 556;
constexpr size_t kIpBootCopyGrade = 557;
constexpr size_t kIpMftSource = 558;
constexpr size_t kIpMftGrade = 559;
constexpr size_t kIpMirrGrade = 560;
constexpr size_t kIpBootCopyPos = 564;
constexpr size_t kIpVolumeSize = 572;
constexpr size_t kIpLargestSize = 580;
// The first bytes that two blocks of one volume share: sizes, clusters and the volume start.
constexpr size_t kIpCompared = 40;

// NTFS boot sector fields.
constexpr size_t kBootBytesPerSector = 0x0B;
constexpr size_t kBootSectorsPerCluster = 0x0D;
constexpr size_t kBootTotalSectors = 0x28;
constexpr size_t kBootMftCluster = 0x30;
constexpr size_t kBootMirrCluster = 0x38;
constexpr size_t kBootMftRecord = 0x40;
constexpr size_t kBootIndexRecord = 0x44;
constexpr uint32_t kDefaultSectorSize = 512, kDefaultClusterSize = 4096;

bool valid(uint8_t grade) { return grade == 1 || grade == 2 || grade == 4; }

// A record size byte: negative values give 2^-v bytes, others v clusters; 0 for a shift out of
// range or a product that overflows.
uint32_t recsize(uint8_t v, uint32_t cluster) {
  if (v & 0x80) {
    const uint32_t shift = 256u - v;
    return shift < 31 ? uint32_t(1) << shift : 0;
  }
  const uint64_t r = uint64_t(v) * cluster;
  return r <= UINT32_MAX ? uint32_t(r) : 0;
}

int64_t i64(std::span<const uint8_t> b, size_t off) { return int64_t(bytes::le64(b, off)); }

}  // namespace

ntfs_bootgrades ntfs_initparams_grades(std::span<const uint8_t> block) {
  return {bytes::u8(block, kIpBootGrade), bytes::u8(block, kIpBootCopyGrade)};
}

void ntfs_initparams_setgrades(std::span<uint8_t> block, ntfs_bootgrades grades) {
  bytes::put8(block, kIpBootGrade, grades.start);
  bytes::put8(block, kIpBootCopyGrade, grades.copy);
}

ntfs_extent ntfs_initparams_extent(std::span<const uint8_t> block) {
  ntfs_extent e;
  e.start = int64_t(bytes::le64(block, kIpVolumeStart));
  e.size = int64_t(bytes::le64(block, kIpVolumeSize));
  e.copypos = int64_t(bytes::le64(block, kIpBootCopyPos));
  e.bps = bytes::le32(block, kIpSectorSize);
  return e;
}

void _ntfs_set_initparams(std::span<const uint8_t> boot, uint8_t bootgrade, uint8_t copygrade,
                          int64_t start, int64_t copypos, std::span<uint8_t> block) {
  std::fill(block.begin(), block.end(), uint8_t(0));
  auto demote = [&] {
    if (bootgrade == 1 || bootgrade == 2) bootgrade = 4;
    if (copygrade == 1 || copygrade == 2) copygrade = 4;
  };
  uint32_t bps = bytes::le16(boot, kBootBytesPerSector);
  if (bps == 0) {
    bps = kDefaultSectorSize;
    demote();
  }
  uint32_t cluster = bps * bytes::u8(boot, kBootSectorsPerCluster);
  if (cluster == 0) {
    cluster = kDefaultClusterSize;
    demote();
  }
  const uint64_t count = bytes::le64(boot, kBootTotalSectors);
  const int64_t total = count >= uint64_t(INT64_MAX) ? INT64_MAX : int64_t(count) + 1;
  bytes::putle32(block, kIpSectorSize, bps);
  bytes::putle32(block, kIpClusterSize, cluster);
  bytes::putle32(block, kIpMftRecSize, recsize(bytes::u8(boot, kBootMftRecord), cluster));
  bytes::putle32(block, kIpIndexRecSize, recsize(bytes::u8(boot, kBootIndexRecord), cluster));
  bytes::putle64(block, kIpMftCluster, bytes::le64(boot, kBootMftCluster));
  bytes::putle64(block, kIpMirrCluster, bytes::le64(boot, kBootMirrCluster));
  bytes::putle64(block, kIpVolumeStart, uint64_t(start));
  bytes::putle64(block, kIpTotalSectors, uint64_t(total));
  bytes::put8(block, kIpBootGrade, bootgrade);
  bytes::put8(block, kIpBootCopyGrade, copygrade);
  bytes::putle64(block, kIpBootCopyPos, uint64_t(copypos));
  int64_t size;
  if (!bytes::checked_mul(total, int64_t(bps), size)) size = INT64_MAX;
  bytes::putle64(block, kIpVolumeSize, uint64_t(size));
  bytes::putle64(block, kIpLargestSize, uint64_t(size));
}

bool ntfs_initparams_thesame(std::span<const uint8_t> a, std::span<const uint8_t> b, bool strict) {
  if (a.size() < kNtfsInitParamsSize || b.size() < kNtfsInitParamsSize) return false;
  // b's $MFTMirr cluster is taken as a's where a's boot sector is not trusted, or where only a's
  // is and the two agree on $MFT.
  const bool av = valid(bytes::u8(a, kIpBootGrade)), bv = valid(bytes::u8(b, kIpBootGrade));
  const bool mftvalid = valid(bytes::u8(a, kIpMftGrade)) || valid(bytes::u8(b, kIpMftGrade));
  const bool alignmirr =
      !av || (!bv && mftvalid && i64(a, kIpMftCluster) == i64(b, kIpMftCluster));
  for (size_t k = 0; k < kIpCompared; k++) {
    const bool mirr = k >= kIpMirrCluster && k < kIpMirrCluster + 8;
    if (mirr && alignmirr) continue;
    if (a[k] != b[k]) return false;
  }
  if (!std::equal(a.begin() + kIpMftPath, a.begin() + kIpMftPath + kIpMftPathBytes,
                  b.begin() + kIpMftPath))
    return false;
  const int64_t at = i64(a, kIpTotalSectors), bt = i64(b, kIpTotalSectors);
  const int64_t abps = bytes::le32(a, kIpSectorSize), bbps = bytes::le32(b, kIpSectorSize);
  const __int128 abytes = __int128(at) * abps, bbytes = __int128(bt) * bbps;
  const int64_t asize = i64(a, kIpVolumeSize), blargest = i64(b, kIpLargestSize);
  if (at != 0 && bt != 0 && at != bt) {
    if (strict) return false;
    const bool bothgood = (av || valid(bytes::u8(a, kIpBootCopyGrade))) &&
                          (bv || valid(bytes::u8(b, kIpBootCopyGrade)));
    if (bothgood) return false;
    if (bbytes < asize && bt < at) return false;
    if (abytes > blargest && at > bt) return false;
  }
  return bt == 0 || bbytes >= asize;
}

ntfs_layout ntfs_initparams_layout(std::span<const uint8_t> block) {
  ntfs_layout l;
  l.bps = bytes::le32(block, kIpSectorSize);
  l.clustersize = bytes::le32(block, kIpClusterSize);
  l.mftrecsize = bytes::le32(block, kIpMftRecSize);
  l.indexrecsize = bytes::le32(block, kIpIndexRecSize);
  l.mftcluster = i64(block, kIpMftCluster);
  l.mirrcluster = i64(block, kIpMirrCluster);
  l.totalsectors = i64(block, kIpTotalSectors);
  return l;
}

void ntfs_initparams_setlayout(std::span<uint8_t> block, const ntfs_layout& l) {
  bytes::putle32(block, kIpSectorSize, l.bps);
  bytes::putle32(block, kIpClusterSize, l.clustersize);
  bytes::putle32(block, kIpMftRecSize, l.mftrecsize);
  bytes::putle32(block, kIpIndexRecSize, l.indexrecsize);
  bytes::putle64(block, kIpMftCluster, uint64_t(l.mftcluster));
  bytes::putle64(block, kIpMirrCluster, uint64_t(l.mirrcluster));
  bytes::put8(block, kIpMftSource, 0);
  bytes::put8(block, kIpMftGrade, 0);
  bytes::put8(block, kIpMirrGrade, 0);
  int64_t size;
  if (!bytes::checked_mul(i64(block, kIpTotalSectors), int64_t(l.bps), size)) size = INT64_MAX;
  bytes::putle64(block, kIpVolumeSize, uint64_t(size));
  bytes::putle64(block, kIpLargestSize, uint64_t(size));
}

bool ntfs_initparams_testfs(device*, std::span<uint8_t>, bool, bool, std::span<uint8_t>, uint32_t,
                            bool&, int32_t) {
  return false;
}

}  // namespace vorn
