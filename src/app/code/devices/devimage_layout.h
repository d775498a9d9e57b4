// The on-disk layouts that the image readers decode: field offsets, sizes, signatures and
// enumerated values of the VHD footer and dynamic header, the VHDX file identifier, headers,
// region table, metadata table and block allocation table, and the VMDK sparse extent headers.
// Offsets are in bytes from the start of their structure.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn {

// ---- VHD (big-endian) ----
namespace vhdfooter {
constexpr size_t kSize = 512;          // the file's last 512 bytes
constexpr size_t kCookie = 0;          // "conectix"
constexpr size_t kDataOffset = 16;     // u64: where the dynamic header is
constexpr size_t kCurrentSize = 48;    // u64: bytes of the virtual disk
constexpr size_t kCylinders = 56;      // u16
constexpr size_t kHeads = 58;          // u8
constexpr size_t kSectors = 59;        // u8: sectors per track
constexpr size_t kDiskType = 60;       // u32
constexpr size_t kChecksum = 64;       // u32: one's complement of the byte sum, this field as 0
constexpr uint64_t kFixedDisk = UINT64_MAX;  // the data offset of a fixed disk
constexpr uint32_t kTypeDynamic = 3;
constexpr uint32_t kTypeDifferencing = 4;
}  // namespace vhdfooter

namespace vhddynamic {
constexpr size_t kSize = 1024;
constexpr size_t kCookie = 0;        // "cxsparse"
constexpr size_t kTableOffset = 16;  // u64: the block allocation table
constexpr size_t kMaxEntries = 28;   // u32: entries of the table
constexpr size_t kBlockSize = 32;    // u32: bytes of a block
constexpr size_t kChecksum = 36;     // u32: as the footer's
constexpr size_t kEntrySize = 4;     // u32 per table entry: the block's sector, or unallocated
constexpr uint32_t kUnallocated = 0xFFFFFFFF;
constexpr uint32_t kSectorSize = 512;  // sectors of the file and of the virtual disk
constexpr uint64_t kMinBlock = 4096, kMaxBlock = 256ull << 20;
constexpr uint64_t kMaxSize = 1ull << 48;  // bytes of a virtual disk beyond reason
}  // namespace vhddynamic

// ---- VHDX (little-endian) ----
namespace vhdx {
constexpr uint64_t kKiB = 1024, kMiB = kKiB * 1024;
// The file identifier's signature at 0, and the smallest file that holds the identifier, both
// headers and both region tables.
constexpr size_t kIdentSignature = 0;  // "vhdxfile"
constexpr uint64_t kMinFileSize = 320 * kKiB;

// The two headers.
constexpr uint64_t kHeaderAt[2] = {64 * kKiB, 128 * kKiB};
constexpr size_t kHeaderSize = 4096;
constexpr size_t kSignature = 0;  // of headers and region tables: "head", "regi"
constexpr size_t kChecksum = 4;   // u32 CRC-32C of the structure with this field as zero
constexpr size_t kHeaderSequence = 8;  // u64: the current header has the higher one
constexpr size_t kHeaderLogGuid = 48;  // 16 bytes: not all zero while a log awaits replay
constexpr size_t kGuidSize = 16;

// The two region tables.
constexpr uint64_t kRegionTableAt[2] = {192 * kKiB, 256 * kKiB};
constexpr size_t kRegionTableSize = 64 * kKiB;
constexpr size_t kRegionCount = 8;     // u32
constexpr size_t kRegionEntries = 16;  // the first entry
constexpr size_t kRegionEntrySize = 32;
constexpr size_t kRegionGuid = 0;
constexpr size_t kRegionOffset = 16;  // u64: in the file
constexpr size_t kRegionLength = 24;  // u32

// The metadata table at the start of the metadata region, and its items.
constexpr size_t kMetaHeaderSize = 32;
constexpr size_t kMetaSignature = 0;  // "metadata"
constexpr size_t kMetaCount = 10;     // u16
constexpr size_t kMetaEntrySize = 32;
constexpr uint64_t kMetaMaxEntries = 2047;
constexpr size_t kMetaItemGuid = 0;
constexpr size_t kMetaItemOffset = 16;  // u32: from the region's start
constexpr size_t kMetaItemLength = 20;  // u32
// File parameters: block size (u32) and flags (u32); the virtual disk size (u64); the logical
// sector size (u32).
constexpr size_t kParamsBlockSize = 0, kParamsFlags = 4, kParamsSize = 8;
constexpr uint32_t kFlagHasParent = 0x2;
constexpr size_t kDiskSizeSize = 8, kSectorSizeSize = 4;
constexpr uint64_t kMinBlock = 1 * kMiB, kMaxBlock = 256 * kMiB;
constexpr uint64_t kMaxSize = 64ull << 40;
constexpr uint32_t kSector512 = 512, kSector4K = 4096;

// Block allocation table entries: a state in the low bits, a file offset in 1 MiB units above.
constexpr size_t kBatEntrySize = 8;
constexpr uint64_t kStateMask = 7;
constexpr uint64_t kOffsetMask = ~uint64_t(kMiB - 1);
constexpr uint64_t kChunkBits = 1ull << 23;  // sectors covered by one sector-bitmap block
enum : uint64_t {
  // Payload blocks.
  kNotPresent = 0,
  kUndefined = 1,
  kZero = 2,
  kUnmapped = 3,
  kFullyPresent = 6,
  kPartiallyPresent = 7,  // its sector bitmap tells which sectors are present
  // Sector bitmap blocks.
  kBitmapPresent = 6,
};
}  // namespace vhdx

// ---- VMDK sparse extents (little-endian) ----
namespace vmdk {
constexpr size_t kHeaderSize = 512;
constexpr size_t kMagic = 0;          // "KDMV" (hosted) or "COWD" (ESX)
constexpr uint32_t kSectorSize = 512;  // every offset and size below counts these

// "COWD"
constexpr size_t kCowdCapacity = 12;   // u32
constexpr size_t kCowdGrainSize = 16;  // u32
constexpr size_t kCowdDirectory = 20;  // u32
constexpr uint32_t kCowdTableEntries = 4096;

// "KDMV"
constexpr size_t kFlags = 8;              // u32
constexpr size_t kCapacity = 12;          // u64
constexpr size_t kGrainSize = 20;         // u64
constexpr size_t kDescriptorOffset = 28;  // u64
constexpr size_t kDescriptorSize = 36;    // u64
constexpr size_t kTableEntries = 44;      // u32: must be 512
constexpr size_t kRedundantDirectory = 48;  // u64
constexpr size_t kDirectory = 56;           // u64
constexpr size_t kLineChars = 73;  // 4 bytes: "\n \r\n", to detect a transfer that altered them
constexpr uint32_t kFlagRedundantDirectory = 1u << 1;  // the redundant directory is the one used
constexpr uint32_t kFlagCompressed = 1u << 16;
constexpr uint32_t kKdmvTableEntries = 512;
constexpr uint64_t kMaxDescriptorSectors = 2048;
constexpr uint64_t kMaxGrainSectors = 65536;
constexpr size_t kEntrySize = 4;  // u32 entries of grain directories and tables
// Grain table entries below 2 hold no data.
constexpr uint32_t kGrainUnallocated = 0, kGrainZero = 1;
}  // namespace vmdk

}  // namespace vorn
