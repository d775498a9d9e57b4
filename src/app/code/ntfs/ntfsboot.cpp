// Grading NTFS boot sectors and the parameter block they describe.
#include "ntfs/ntfsboot.h"

#include <algorithm>

#include "foundation/bytes.h"
#include "ntfs/ntfsrec.h"

namespace vorn {
namespace {

constexpr uint32_t kMaxRecordBytes = 65536;
// The same limit as a shift: 1 << 16 is 65536.
constexpr uint32_t kMaxRecordShift = 16;
constexpr uint32_t kDefaultSectorSize = 512;
constexpr uint32_t kDefaultClusterSize = 4096;
constexpr uint32_t kDefaultMftRecord = 1024;
constexpr uint32_t kDefaultIndexRecord = 4096;

// The rule for a clusters-per-record byte: a power of two not above the cluster (bit 7 set),
// or a power-of-two count of clusters making at most 64 KiB.
bool recordbyteok(uint8_t v, uint64_t clusterbytes) {
  // With bit 7 set the byte is a negative power: 0xF6 is 246, so n is 10 and the record has 1024
  // bytes. The shift is limited before it is made.
  if (v & 0x80) {
    const uint32_t n = 256u - v;
    return n <= kMaxRecordShift && (uint64_t(1) << n) <= clusterbytes;
  }
  // With 4096-byte clusters, 16 is the largest count that passes.
  return bytes::ispow2(v) && clusterbytes * v <= kMaxRecordBytes;
}

// Grades that are already invalid or plausible stay as they are.
void demote(testtype& g) {
  if (g == kTestGood || g == kTestValid) g = kTestPlausible;
}

}  // namespace

// Fields that rule out NTFS end the grading at once; weaker disagreements only lower it to
// plausible, and only in a full check.
testtype testntfsbootsectorex(std::span<const uint8_t> s, uint32_t devsectorsize, bool full) {
  if (s.size() < kBootSectorBytes) return kTestInvalid;
  testtype grade = kTestGood;
  const uint32_t bps = bytes::le16(s, kBootBytesPerSector);
  // On a device with 4096-byte sectors, 512 or 1024 here is plausible. On one with 512, a value of
  // 256 is invalid, being below both.
  if (bps != devsectorsize) {
    if (bps == kDefaultSectorSize)
      grade = kTestPlausible;
    else if (bps < devsectorsize && bps < kDefaultSectorSize)
      return kTestInvalid;
    else if (bytes::ispow2(bps))
      grade = kTestPlausible;
    else
      return kTestInvalid;
  }
  const uint8_t spc = bytes::u8(s, kBootSecPerCluster);
  const uint32_t recfield = bytes::le32(s, kBootClusPerRecord);
  const uint32_t idxfield = bytes::le32(s, kBootClusPerIndex);
  // Both record sizes are single bytes in 32-bit fields, so the upper three bytes must be 0.
  if (!bytes::ispow2(spc) || (recfield >> 8) != 0 || (idxfield >> 8) != 0) return kTestInvalid;
  if (bytes::u8(s, kBootZeroByte) != 0 || bytes::le16(s, kBootZeroWord2) != 0 ||
      bytes::le16(s, kBootZeroWord) != 0)
    return kTestInvalid;
  if (bytes::le64(s, kBootMftCluster) == 0 || recfield == 0 || idxfield == 0 ||
      bytes::le64(s, kBootTotalSectors) == 0)
    return kTestInvalid;
  const uint64_t clusterbytes = uint64_t(bps) * spc;
  if (!recordbyteok(uint8_t(recfield), clusterbytes)) return kTestInvalid;
  // The short check ends here and leaves out a sector-size mismatch noted in grade.
  if (!full) return kTestValid;
  // A bad index-record size only lowers the grade, while a bad file-record size above rules the
  // sector out.
  if (!recordbyteok(uint8_t(idxfield), clusterbytes)) return kTestPlausible;
  if (bytes::le16(s, kBootSignature) != kBootSignatureValue) return kTestPlausible;
  if (!bytes::eq(s, kBootOem, "NTFS    ")) return kTestPlausible;
  return grade;
}

testtype testntfsbootsector(std::span<const uint8_t> sector, uint32_t devsectorsize) {
  return testntfsbootsectorex(sector, devsectorsize, true);
}

bool isntfsbootsector(std::span<const uint8_t> sector, uint32_t devsectorsize) {
  const testtype g = testntfsbootsectorex(sector, devsectorsize, false);
  return g == kTestGood || g == kTestValid;
}

// The sizes build on each other, so the order matters: the sector size gives the cluster size,
// which gives both record sizes. The grades are local copies, and the lowered ones are stored in
// out.
void _ntfs_set_initparams(std::span<const uint8_t> boot, testtype bootgrade, testtype copygrade,
                          int64_t start, int64_t copypos, initparams& out) {
  out = initparams();
  auto demoteboth = [&] {
    demote(bootgrade);
    demote(copygrade);
  };
  uint32_t ss = bytes::le16(boot, kBootBytesPerSector);
  if (ss == 0) {
    ss = kDefaultSectorSize;
    demoteboth();
  }
  // Uses the sector size after its default was applied: 512 times 8 gives 4096.
  uint32_t cs = ss * bytes::u8(boot, kBootSecPerCluster);
  if (cs == 0) {
    cs = kDefaultClusterSize;
    demoteboth();
  }
  // A record-size byte outside the legal sizes gives the default size, never a shift.
  uint32_t rec = ntfs_boot_recsize(bytes::u8(boot, kBootClusPerRecord), cs);
  if (rec == 0) {
    // A record is never smaller than a sector: with 4096-byte sectors the default becomes 4096,
    // not 1024.
    rec = std::max(ss, kDefaultMftRecord);
    demoteboth();
  }
  uint32_t idx = ntfs_boot_recsize(bytes::u8(boot, kBootClusPerIndex), cs);
  if (idx == 0) {
    idx = std::max(ss, kDefaultIndexRecord);
    demoteboth();
  }
  // The boot sector's count leaves out the backup boot sector at the volume's end.
  const uint64_t count = bytes::le64(boot, kBootTotalSectors);
  int64_t total = 0, size = 0;
  // The bound makes both the cast and the added 1 fit. A count of 2047 with 512-byte sectors gives
  // 2048 sectors and 1048576 bytes.
  if (count < uint64_t(INT64_MAX) && bytes::checked_mul(int64_t(count) + 1, int64_t(ss), size)) {
    total = int64_t(count) + 1;
  } else {
    // A count that can't be expressed leaves both the sector total and the size at 0, and the
    // block is still filled in.
    size = 0;
    demoteboth();
  }
  out.sectorsize = ss;
  out.clustersize = cs;
  out.mftrecsize = rec;
  out.indxrecsize = idx;
  out.totalsectors = total;
  out.mftcluster = int64_t(bytes::le64(boot, kBootMftCluster));
  out.mirrcluster = int64_t(bytes::le64(boot, kBootMirrCluster));
  out.volstart = start;
  out.bootgrade = bootgrade;
  out.copygrade = copygrade;
  out.copypos = copypos;
  out.mftsource = kMftSourceMft;
  out.volsize = out.largestsize = size;
}

}  // namespace vorn
