// The HFS Plus and HFSX on-disk layout (all fields big-endian) as named offsets, and the HFS+
// parameter record `hfs_initparams` that the driver, the partition list, the volume object and
// the scan share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vorn {

// ---- Volume header (512 bytes at volume byte 1,024; its backup 1,024 bytes before the end) ----
constexpr int64_t kHfsHeaderOffset = 1024;
constexpr uint32_t kHfsHeaderSize = 512;
constexpr size_t kHfsVhSignature = 0;
constexpr size_t kHfsVhVersion = 2;
constexpr size_t kHfsVhBlockSize = 40;
constexpr size_t kHfsVhTotalBlocks = 44;
constexpr size_t kHfsVhNextCatalogId = 64;
constexpr size_t kHfsVhAllocationFork = 112;
constexpr size_t kHfsVhExtentsFork = 192;
constexpr size_t kHfsVhCatalogFork = 272;
constexpr size_t kHfsVhAttributesFork = 352;
constexpr size_t kHfsVhStartupFork = 432;
constexpr uint16_t kHfsSigPlus = 0x482B;  // "H+"
constexpr uint16_t kHfsSigX = 0x4858;     // "HX"
constexpr uint32_t kHfsVersionPlus = 4;
constexpr uint32_t kHfsVersionX = 5;
constexpr uint32_t kHfsMinBlockSize = 512;
constexpr uint32_t kHfsDefaultBlockSize = 4096;

// ---- Fork data (80 bytes) ----
constexpr size_t kHfsForkSize = 80;
constexpr size_t kHfsForkLogicalSize = 0;  // u64
constexpr size_t kHfsForkTotalBlocks = 12;
constexpr size_t kHfsForkExtents = 16;
constexpr size_t kHfsExtentSize = 8;  // start block u32, block count u32
constexpr int kHfsForkExtentCount = 8;

// ---- B-tree nodes ----
constexpr size_t kHfsNdFLink = 0;
constexpr size_t kHfsNdBLink = 4;
constexpr size_t kHfsNdKind = 8;
constexpr size_t kHfsNdHeight = 9;
constexpr size_t kHfsNdNumRecords = 10;
constexpr size_t kHfsNdReserved = 12;
constexpr uint32_t kHfsNdSize = 14;  // the descriptor; also the offset of record 0
constexpr int8_t kHfsNodeLeaf = -1, kHfsNodeIndex = 0, kHfsNodeHeader = 1, kHfsNodeMap = 2;
constexpr uint32_t kHfsMaxLeafRecords = 1819;
constexpr uint32_t kHfsMaxIndexRecords = 2729;
constexpr uint32_t kHfsMinNodeSize = 512;
constexpr uint32_t kHfsMaxNodeSize = 32768;

// Header record (offsets in node 0).
constexpr size_t kHfsBthDepth = 14;
constexpr size_t kHfsBthRoot = 16;
constexpr size_t kHfsBthLeafRecords = 20;
constexpr size_t kHfsBthFirstLeaf = 24;
constexpr size_t kHfsBthLastLeaf = 28;
constexpr size_t kHfsBthNodeSize = 32;
constexpr size_t kHfsBthMaxKeyLength = 34;
constexpr size_t kHfsBthTotalNodes = 36;
constexpr size_t kHfsBthFreeNodes = 40;
constexpr size_t kHfsBthType = 50;
constexpr size_t kHfsBthCompareType = 51;
constexpr uint32_t kHfsHeaderCopy = 120;  // descriptor and header record, as kept by the volume
constexpr uint8_t kHfsCompareFold = 0xCF, kHfsCompareBinary = 0xBC;

// ---- Keys and records ----
constexpr uint32_t kHfsExtKeyLength = 10;
constexpr size_t kHfsEkForkType = 2;
constexpr size_t kHfsEkFileId = 4;
constexpr size_t kHfsEkStartBlock = 8;
constexpr uint32_t kHfsExtRecordSize = kHfsForkExtentCount * kHfsExtentSize;  // 64
constexpr uint8_t kHfsForkData = 0x00, kHfsForkResource = 0xFF;

constexpr uint32_t kHfsCatKeyMin = 6, kHfsCatKeyMax = 516;
constexpr size_t kHfsCkParentId = 2;
constexpr size_t kHfsCkNameLength = 6;
constexpr size_t kHfsCkName = 8;
constexpr uint32_t kHfsKeyHead = 8;  // key length, parent ID, name count

// Catalog record types and fields (offsets from the record's start).
constexpr int16_t kHfsFolderRecord = 1, kHfsFileRecord = 2, kHfsFolderThread = 3,
                  kHfsFileThread = 4;
constexpr size_t kHfsCrType = 0;
constexpr size_t kHfsCrFlags = 2;
constexpr size_t kHfsCrValence = 4;
constexpr size_t kHfsCrId = 8;  // folder ID and file ID alike
constexpr size_t kHfsCrDataFork = 88;
constexpr size_t kHfsCrResourceFork = 168;
constexpr uint32_t kHfsFileRecordSize = 248;
constexpr size_t kHfsThParentId = 4;
constexpr size_t kHfsThName = 8;  // name count, then the characters
constexpr uint32_t kHfsThreadMin = 10;

constexpr uint32_t kHfsNameMax = 255;

// Catalog node IDs.
constexpr uint32_t kHfsRootParentId = 1, kHfsRootFolderId = 2, kHfsExtentsFileId = 3,
                   kHfsCatalogFileId = 4, kHfsBadBlockFileId = 5, kHfsAllocationFileId = 6,
                   kHfsStartupFileId = 7, kHfsAttributesFileId = 8;

// ---- The parameter record ----
// A trivially copyable record copied byte for byte by the partition list and the scan. Forks
// are kept as the header holds them (big-endian). The fields up to and including the catalog
// fork identify a volume (kHfsParamsIdentity bytes).
struct hfs_initparams {
  int64_t volstart = 0;   // byte offset of the volume on the device
  uint32_t blocksize = 0; // allocation block size
  uint32_t version = 0;   // 4 HFS Plus, 5 HFSX; below 4 an old layout with 512-byte nodes
  uint8_t extentsfork[kHfsForkSize] = {};
  uint8_t catalogfork[kHfsForkSize] = {};
  uint8_t allocationfork[kHfsForkSize] = {};
  uint8_t attributesfork[kHfsForkSize] = {};
  uint8_t startupfork[kHfsForkSize] = {};
  uint32_t nextcatalogid = 0;
  uint32_t totalblocks = 0;
  uint8_t startgrade = 0;    // `testtype` of the header at the volume's start
  uint8_t backupgrade = 0;   // `testtype` of the backup header
  int64_t backuppos = 0;     // device byte offset of the backup header
  uint8_t autoreconstruct = 0;
  uint32_t readstatus = 0;   // `logerror` of the read that delivered the header
  uint32_t catnodesize = 0;  // found by the volume test, 0 until tested
  uint8_t testgrade = 0;     // `testtype` of the volume test, 0 until tested
  char16_t label[kHfsNameMax + 1] = {};  // the root folder's name found by the test
};
static_assert(std::is_trivially_copyable_v<hfs_initparams>);
constexpr size_t kHfsParamsIdentity = offsetof(hfs_initparams, allocationfork);

}  // namespace vorn
