// The NTFS parameter block's layout in its 592 bytes, and the block forms of the builder, the
// comparison and the layout values that the partition search uses.
#include "ntfs/ntfsparams.h"

#include <algorithm>

#include "foundation/bytes.h"
#include "ntfs/ntfsboot.h"
#include "ntfs/ntfsdrv.h"

namespace vorn {

namespace {

// Offsets in the parameter block.
constexpr size_t kIpSectorSize = 0;
constexpr size_t kIpClusterSize = 4;
constexpr size_t kIpMftRecSize = 8;
constexpr size_t kIpIndxRecSize = 12;
constexpr size_t kIpMftCluster = 16;
constexpr size_t kIpMirrCluster = 24;
constexpr size_t kIpVolumeStart = 32;
constexpr size_t kIpTotalSectors = 40;
constexpr size_t kIpMftPath = 48;
// The path before it takes 254 x 2 = 508 bytes, and 48 + 508 = 556.
constexpr size_t kIpBootGrade = 556;
constexpr size_t kIpBootCopyGrade = 557;
constexpr size_t kIpMftSource = 558;
constexpr size_t kIpMftGrade = 559;
constexpr size_t kIpMirrGrade = 560;
// Bytes 561 to 563 belong to no field. The three 64-bit values from here on start at multiples of
// four but not of eight, so they must not be accessed through an int64_t pointer.
constexpr size_t kIpBootCopyPos = 564;
constexpr size_t kIpVolumeSize = 572;
constexpr size_t kIpLargestSize = 580;
constexpr size_t kIpHidden = 588;
// The last field; bytes 590 and 591 fill the block up to 592.
constexpr size_t kIpScanOrigin = 589;

}  // namespace

void initparams_load(std::span<const uint8_t> b, initparams& p) {
  p.sectorsize = bytes::le32(b, kIpSectorSize);
  p.clustersize = bytes::le32(b, kIpClusterSize);
  p.mftrecsize = bytes::le32(b, kIpMftRecSize);
  p.indxrecsize = bytes::le32(b, kIpIndxRecSize);
  p.mftcluster = int64_t(bytes::le64(b, kIpMftCluster));
  p.mirrcluster = int64_t(bytes::le64(b, kIpMirrCluster));
  p.volstart = int64_t(bytes::le64(b, kIpVolumeStart));
  p.totalsectors = int64_t(bytes::le64(b, kIpTotalSectors));
  for (uint32_t i = 0; i < kNtfsMftPathUnits; i++)
    p.mftpath[i] = char16_t(bytes::le16(b, kIpMftPath + 2 * i));
  // A block from elsewhere may fill all 254 units, so the terminator is forced here.
  p.mftpath[kNtfsMftPathUnits - 1] = 0;
  p.bootgrade = bytes::u8(b, kIpBootGrade);
  p.copygrade = bytes::u8(b, kIpBootCopyGrade);
  p.mftsource = bytes::u8(b, kIpMftSource);
  p.mftgrade = bytes::u8(b, kIpMftGrade);
  p.mirrgrade = bytes::u8(b, kIpMirrGrade);
  p.copypos = int64_t(bytes::le64(b, kIpBootCopyPos));
  p.volsize = int64_t(bytes::le64(b, kIpVolumeSize));
  p.largestsize = int64_t(bytes::le64(b, kIpLargestSize));
  p.hidden = bytes::u8(b, kIpHidden);
  p.scanorigin = bytes::u8(b, kIpScanOrigin);
}

void initparams_store(const initparams& p, std::span<uint8_t> b) {
  // Clearing first gives the unused bytes a fixed value, so equal records with properly ended
  // paths yield identical blocks. A span longer than 592 bytes keeps its tail.
  for (uint8_t& x : b.first(std::min<size_t>(b.size(), kNtfsInitParamsSize))) x = 0;
  bytes::putle32(b, kIpSectorSize, p.sectorsize);
  bytes::putle32(b, kIpClusterSize, p.clustersize);
  bytes::putle32(b, kIpMftRecSize, p.mftrecsize);
  bytes::putle32(b, kIpIndxRecSize, p.indxrecsize);
  bytes::putle64(b, kIpMftCluster, uint64_t(p.mftcluster));
  bytes::putle64(b, kIpMirrCluster, uint64_t(p.mirrcluster));
  bytes::putle64(b, kIpVolumeStart, uint64_t(p.volstart));
  bytes::putle64(b, kIpTotalSectors, uint64_t(p.totalsectors));
  // The last unit is written as 0 whatever the record holds, so a stored path is terminated even
  // if the record's is not.
  for (uint32_t i = 0; i < kNtfsMftPathUnits; i++)
    bytes::putle16(b, kIpMftPath + 2 * i, i + 1 < kNtfsMftPathUnits ? p.mftpath[i] : 0);
  bytes::put8(b, kIpBootGrade, p.bootgrade);
  bytes::put8(b, kIpBootCopyGrade, p.copygrade);
  bytes::put8(b, kIpMftSource, p.mftsource);
  bytes::put8(b, kIpMftGrade, p.mftgrade);
  bytes::put8(b, kIpMirrGrade, p.mirrgrade);
  bytes::putle64(b, kIpBootCopyPos, uint64_t(p.copypos));
  bytes::putle64(b, kIpVolumeSize, uint64_t(p.volsize));
  bytes::putle64(b, kIpLargestSize, uint64_t(p.largestsize));
  bytes::put8(b, kIpHidden, p.hidden);
  bytes::put8(b, kIpScanOrigin, p.scanorigin);
}

initparams initparams_fromblock(const void* block) {
  initparams p;
  // The span's length is assumed, not checked: the caller must pass a pointer to at least 592
  // readable bytes.
  initparams_load({static_cast<const uint8_t*>(block), kNtfsInitParamsSize}, p);
  return p;
}

void initparams_toblock(const initparams& p, void* block) {
  // As when reading, the caller vouches for the size, here 592 writable bytes.
  initparams_store(p, {static_cast<uint8_t*>(block), kNtfsInitParamsSize});
}

ntfs_bootgrades ntfs_initparams_grades(std::span<const uint8_t> block) {
  return {bytes::u8(block, kIpBootGrade), bytes::u8(block, kIpBootCopyGrade)};
}

void ntfs_initparams_setgrades(std::span<uint8_t> block, ntfs_bootgrades grades) {
  // Only these two bytes change, which spares loading and storing the whole block.
  bytes::put8(block, kIpBootGrade, grades.start);
  bytes::put8(block, kIpBootCopyGrade, grades.copy);
}

ntfs_extent ntfs_initparams_extent(std::span<const uint8_t> block) {
  ntfs_extent e;
  e.start = int64_t(bytes::le64(block, kIpVolumeStart));
  // The size is the stored byte count, not recomputed from the total sectors and the sector size.
  e.size = int64_t(bytes::le64(block, kIpVolumeSize));
  e.copypos = int64_t(bytes::le64(block, kIpBootCopyPos));
  e.bps = bytes::le32(block, kIpSectorSize);
  return e;
}

void _ntfs_set_initparams(std::span<const uint8_t> boot, uint8_t bootgrade, uint8_t copygrade,
                          int64_t start, int64_t copypos, std::span<uint8_t> block) {
  initparams p;
  // The record as last argument selects the overload of ntfsboot.h, so this is not a recursion.
  _ntfs_set_initparams(boot, bootgrade, copygrade, start, copypos, p);
  // Clears the entire span, including bytes past 592 that initparams_store would leave alone.
  std::fill(block.begin(), block.end(), uint8_t(0));
  initparams_store(p, block);
}

bool ntfs_initparams_thesame(std::span<const uint8_t> a, std::span<const uint8_t> b, bool strict) {
  // Loading reads missing bytes as zeros, so two truncated blocks could otherwise pass for the
  // same volume.
  if (a.size() < kNtfsInitParamsSize || b.size() < kNtfsInitParamsSize) return false;
  initparams pa, pb;
  initparams_load(a, pa);
  initparams_load(b, pb);
  return ntfs_initparams_thesame(pa, pb, strict);
}

ntfs_layout ntfs_initparams_layout(std::span<const uint8_t> block) {
  initparams p;
  initparams_load(block, p);
  ntfs_layout l;
  l.bps = p.sectorsize;
  l.clustersize = p.clustersize;
  l.mftrecsize = p.mftrecsize;
  l.indexrecsize = p.indxrecsize;
  l.mftcluster = p.mftcluster;
  l.mirrcluster = p.mirrcluster;
  l.totalsectors = p.totalsectors;
  return l;
}

void ntfs_initparams_setlayout(std::span<uint8_t> block, const ntfs_layout& l) {
  initparams p;
  // Load, change and store keeps what the layout does not cover, such as the volume start, the MFT
  // path and the boot grades.
  initparams_load(block, p);
  p.sectorsize = l.bps;
  p.clustersize = l.clustersize;
  p.mftrecsize = l.mftrecsize;
  p.indxrecsize = l.indexrecsize;
  p.mftcluster = l.mftcluster;
  p.mirrcluster = l.mirrcluster;
  // The earlier source and grades were found for the old cluster positions and say nothing about
  // the new ones.
  p.mftsource = kMftSourceMft;
  p.mftgrade = p.mirrgrade = 0;
  int64_t size;
  // The count comes from the block, not from l.totalsectors. 2048 sectors of 512 bytes give
  // 1048576; 2^55 sectors of 512 would be 2^64, which does not fit, so the size is capped at
  // INT64_MAX.
  if (!bytes::checked_mul(p.totalsectors, int64_t(l.bps), size)) size = INT64_MAX;
  p.volsize = p.largestsize = size;
  initparams_store(p, block);
}

}  // namespace vorn
