// NTFS boot sectors: their grading on the shared `testtype` scale, and the parameter block one
// describes.
#pragma once

#include <cstdint>
#include <span>

#include "ntfs/ntfsparams.h"
#include "partitions/parttest.h"

namespace vorn {

// NTFS boot sector fields.
constexpr size_t kBootOem = 0x03;             // 8 bytes, "NTFS    "
constexpr size_t kBootBytesPerSector = 0x0B;  // u16
constexpr size_t kBootSecPerCluster = 0x0D;   // u8
constexpr size_t kBootZeroByte = 0x10;        // u8, 0
constexpr size_t kBootZeroWord = 0x11;        // u16, 0
constexpr size_t kBootZeroWord2 = 0x16;       // u16, 0
constexpr size_t kBootHiddenSectors = 0x1C;   // u32
constexpr size_t kBootTotalSectors = 0x28;    // u64, without the backup boot sector
constexpr size_t kBootMftCluster = 0x30;      // u64
constexpr size_t kBootMirrCluster = 0x38;     // u64
constexpr size_t kBootClusPerRecord = 0x40;   // u32 field, signed byte value
constexpr size_t kBootClusPerIndex = 0x44;    // u32 field, signed byte value
constexpr size_t kBootSignature = 0x1FE;      // u16, 0xAA55
constexpr uint16_t kBootSignatureValue = 0xAA55;
constexpr uint32_t kBootSectorBytes = 512;

// Grades a sector as an NTFS boot sector against the device's sector size: 1 valid and
// consistent, 2 valid by the basic checks (always the answer when not full), 3 not NTFS, 4
// plausible (a field disagrees with the device, the signature or the OEM name is missing).
testtype testntfsbootsectorex(std::span<const uint8_t> sector, uint32_t devsectorsize, bool full);
testtype testntfsbootsector(std::span<const uint8_t> sector, uint32_t devsectorsize);
// The sector passes the basic checks (grade 1 or 2 when not full).
bool isntfsbootsector(std::span<const uint8_t> sector, uint32_t devsectorsize);

// The parameter block a boot sector describes. Sizes the sector cannot describe (a sector or
// cluster size of 0, a record-size byte outside the legal sizes) become the defaults and demote
// grades 1 and 2 to 4.
void _ntfs_set_initparams(std::span<const uint8_t> boot, testtype bootgrade, testtype copygrade,
                          int64_t start, int64_t copypos, initparams& out);

}  // namespace vorn
