// ext2/3/4 on-disk layout: field offsets of the superblock, the group descriptor, the inode, the
// extent tree and the linear directory entry (all little-endian), and the ext parameter record
// that describes one volume before and after it is opened.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

#include "foundation/bytes.h"

namespace vorn {

// ---- Superblock: 1,024 bytes at volume byte 1,024 (the fields below lie in its first 512) ----
constexpr uint32_t kExtSbOffset = 1024;
constexpr uint32_t kExtSbReadSize = 512;
constexpr size_t kExtSbInodes = 0x00;
constexpr size_t kExtSbBlocksLo = 0x04;
constexpr size_t kExtSbLogBlockSize = 0x18;
constexpr size_t kExtSbBlocksPerGroup = 0x20;
constexpr size_t kExtSbInodesPerGroup = 0x28;
constexpr size_t kExtSbMagic = 0x38;
constexpr size_t kExtSbInodeSize = 0x58;
constexpr size_t kExtSbGroupNr = 0x5A;
constexpr size_t kExtSbCompat = 0x5C;
constexpr size_t kExtSbIncompat = 0x60;
constexpr size_t kExtSbRoCompat = 0x64;
constexpr size_t kExtSbUuid = 0x68;
constexpr size_t kExtSbLabel = 0x78;
constexpr size_t kExtSbDescSize = 0xFE;
constexpr size_t kExtSbFirstMetaBg = 0x104;
constexpr size_t kExtSbBlocksHi = 0x150;
constexpr size_t kExtSbLogFlexGroups = 0x174;
// Past the first 512 bytes: the two groups holding superblock copies under sparse_super2.
constexpr size_t kExtSbBackupBgs = 0x24C;
constexpr uint16_t kExtMagic = 0xEF53;
constexpr uint32_t kExtUuidSize = 16;
constexpr uint32_t kExtLabelSize = 16;
constexpr uint32_t kExtMaxLogBlockSize = 14;  // 16 MiB blocks

// Feature bits.
constexpr uint32_t kExtCompatJournal = 0x04;
constexpr uint32_t kExtCompatDirIndex = 0x20;
constexpr uint32_t kExtCompatSparseSuper2 = 0x200;
constexpr uint32_t kExtIncompatRecover = 0x04;
constexpr uint32_t kExtIncompatMetaBg = 0x10;
constexpr uint32_t kExtIncompatExtents = 0x40;
constexpr uint32_t kExtIncompat64Bit = 0x80;
constexpr uint32_t kExtIncompatFlexBg = 0x200;
constexpr uint32_t kExtRoCompatSparseSuper = 0x01;
constexpr uint32_t kExtRoCompatLargeFile = 0x02;
constexpr uint32_t kExtRoCompatDirNlink = 0x20;
constexpr uint32_t kExtRoCompatExtraIsize = 0x40;
constexpr uint32_t kExtRoCompatMetadataCsum = 0x400;
constexpr uint32_t kExtIncompatCsumSeed = 0x2000;  // the seed is kept in the superblock

// ---- Group descriptor: 32 bytes, or the superblock's size on 64-bit volumes ----
constexpr size_t kExtGdBlockBitmap = 0x00;
constexpr size_t kExtGdInodeBitmap = 0x04;
constexpr size_t kExtGdInodeTable = 0x08;
constexpr size_t kExtGdChecksum = 0x1E;
constexpr size_t kExtGdInodeTableHi = 0x28;
constexpr uint32_t kExtGdMinSize = 32;
constexpr uint32_t kExtGdMaxRead = 64;  // at most this much of one descriptor is read

// ---- Inode ----
constexpr size_t kExtInMode = 0x00;
constexpr size_t kExtInUid = 0x02;
constexpr size_t kExtInSizeLo = 0x04;
constexpr size_t kExtInAtime = 0x08;
constexpr size_t kExtInCtime = 0x0C;
constexpr size_t kExtInMtime = 0x10;
constexpr size_t kExtInDtime = 0x14;
constexpr size_t kExtInGid = 0x18;
constexpr size_t kExtInLinks = 0x1A;
constexpr size_t kExtInBlocksLo = 0x1C;
constexpr size_t kExtInFlags = 0x20;
constexpr size_t kExtInBlock = 0x28;  // the 60-byte block map
constexpr size_t kExtInSizeHi = 0x6C;
constexpr size_t kExtInBlocksHi = 0x74;
constexpr size_t kExtInUidHi = 0x78;
constexpr size_t kExtInGidHi = 0x7A;
constexpr size_t kExtInGeneration = 0x64;
constexpr size_t kExtInChecksumLo = 0x7C;
constexpr size_t kExtInChecksumHi = 0x82;
constexpr size_t kExtInExtraIsize = 0x80;
constexpr size_t kExtInCtimeExtra = 0x84;
constexpr size_t kExtInMtimeExtra = 0x88;
constexpr size_t kExtInAtimeExtra = 0x8C;
constexpr size_t kExtInCrtime = 0x90;
constexpr size_t kExtInCrtimeExtra = 0x94;
constexpr uint32_t kExtInodeMin = 128;   // the fixed part every inode record has
constexpr uint32_t kExtInodeCopy = 156;  // bytes of an inode kept with an object
constexpr uint32_t kExtBlockMapSize = 60;
constexpr uint32_t kExtBlockSlots = 15;
constexpr uint32_t kExtDirectSlots = 12;
constexpr uint32_t kExtInlineMax = 60;

// Mode: the type in the top four bits.
constexpr uint16_t kExtTypeMask = 0xF000;
constexpr uint16_t kExtTypeFifo = 0x1000;
constexpr uint16_t kExtTypeChar = 0x2000;
constexpr uint16_t kExtTypeDir = 0x4000;
constexpr uint16_t kExtTypeBlock = 0x6000;
constexpr uint16_t kExtTypeFile = 0x8000;
constexpr uint16_t kExtTypeLink = 0xA000;
constexpr uint16_t kExtTypeSocket = 0xC000;
constexpr uint16_t kExtModeOwnerRead = 0x100;

// Inode flags.
constexpr uint32_t kExtFlCompressed = 0x04;
constexpr uint32_t kExtFlImmutable = 0x10;
constexpr uint32_t kExtFlAppend = 0x20;
constexpr uint32_t kExtFlDirty = 0x100;
constexpr uint32_t kExtFlComprBlocks = 0x200;
constexpr uint32_t kExtFlIndex = 0x1000;
constexpr uint32_t kExtFlHugeFile = 0x40000;
constexpr uint32_t kExtFlExtents = 0x80000;
constexpr uint32_t kExtFlInlineData = 0x10000000;

// ---- Extent tree: a 12-byte header, then 12-byte entries ----
constexpr uint16_t kExtExtentMagic = 0xF30A;
constexpr size_t kExtEhMagic = 0x00;
constexpr size_t kExtEhEntries = 0x02;
constexpr size_t kExtEhMax = 0x04;
constexpr size_t kExtEhDepth = 0x06;
constexpr size_t kExtEntrySize = 12;
constexpr size_t kExtEiBlock = 0x00;
constexpr size_t kExtEiLeafLo = 0x04;
constexpr size_t kExtEiLeafHi = 0x08;
constexpr size_t kExtEeBlock = 0x00;
constexpr size_t kExtEeLen = 0x04;
constexpr size_t kExtEeStartHi = 0x06;
constexpr size_t kExtEeStartLo = 0x08;
constexpr uint32_t kExtMaxDepth = 10;
constexpr uint32_t kExtInitMaxLen = 32768;  // lengths above mark an uninitialised extent

// ---- Linear directory entry ----
constexpr size_t kExtDeInode = 0x00;
constexpr size_t kExtDeRecLen = 0x04;
constexpr size_t kExtDeNameLen = 0x06;
constexpr size_t kExtDeFileType = 0x07;
constexpr size_t kExtDeName = 0x08;
constexpr uint32_t kExtDeHeader = 8;
constexpr uint32_t kExtDirTailSize = 12;  // the checksum entry ending a directory block
constexpr uint8_t kExtDirTailType = 0xDE;
constexpr uint8_t kExtFtDir = 2;
constexpr uint8_t kExtFtMax = 7;

// ---- The ext parameter record ----
// One volume as the driver, the partition list, the open dialog, the volume object and the
// manager see it. The partition list copies it byte for byte, and `initparams_thesame` compares
// its leading fields byte for byte (padding included): make it zero-filled as a whole
// (`extfs_initparams{}` or memset), never field by field.
constexpr uint32_t kExtLabelChars = 32;
struct extfs_initparams {
  int64_t volstart = 0;  // bytes on the device
  uint32_t blocksize = 0;
  uint32_t blockspergroup = 0;
  uint32_t inodespergroup = 0;
  uint32_t inodecount = 0;
  uint32_t inodesize = 0;
  uint8_t is64 = 0;  // 64-bit block numbers (incompatible 0x80)
  uint8_t pad0[3] = {};
  uint32_t descsize = 0;
  uint32_t pad1 = 0;
  int64_t gdtblock = 0;  // first block of the group-descriptor table
  uint32_t incompat = 0;  // without 0x04 (needs recovery)
  uint32_t rocompat = 0;
  uint32_t flexgroups = 0;  // groups per flexible group
  uint32_t firstmetabg = 0;
  uint32_t uuidcrc32c = 0;
  uint16_t uuidcrc16 = 0;
  // ---- compared by initparams_thesame up to here ----
  uint8_t primarygrade = 0;  // `testtype` of the superblock at the primary position
  uint8_t backupgrade = 0;   // `testtype` of a backup superblock
  int64_t backuppos = 0;     // device byte offset of the backup superblock
  int64_t volsize = 0;       // block count x block size: the smallest size allowed
  int64_t largestsize = 0;   // the largest size the volume may be given
  char16_t label[kExtLabelChars + 1] = {};
  uint16_t pad2[3] = {};
  int64_t blockcount = 0;
  uint8_t testgrade = 0;  // grade of the last initparams_testfs
  uint8_t scanflag = 0;   // made from a scan candidate without the parameters dialog
  uint8_t pad3[6] = {};
};
static_assert(std::is_trivially_copyable_v<extfs_initparams>);
// Bytes of the record's leading part that identifies a volume.
constexpr size_t kExtParamsIdentity = offsetof(extfs_initparams, primarygrade);

// The record of a parameter block as the driver slots pass it.
inline extfs_initparams extfs_params_of(const void* block) {
  extfs_initparams p;
  std::memcpy(&p, block, sizeof p);
  return p;
}

// ---- Inode helpers ----
inline uint16_t extfs_inodemode(std::span<const uint8_t> in) { return bytes::le16(in, kExtInMode); }
inline uint32_t extfs_inodeflags(std::span<const uint8_t> in) {
  return bytes::le32(in, kExtInFlags);
}
inline bool extfs_inodeisdir(std::span<const uint8_t> in) {
  return (extfs_inodemode(in) & kExtTypeMask) == kExtTypeDir;
}
// In use: a type, a link and no deletion time (a removed inode keeps its links on some tools
// but always gets a deletion time, or the orphan chain's next inode there).
inline bool extfs_inodelive(std::span<const uint8_t> in) {
  return extfs_inodemode(in) != 0 && bytes::le16(in, kExtInLinks) != 0 &&
         bytes::le32(in, kExtInDtime) == 0;
}
// The 48-bit block count (512-byte units, or blocks with the huge-file flag).
inline uint64_t extfs_inodeblocks(std::span<const uint8_t> in) {
  return bytes::le32(in, kExtInBlocksLo) | (uint64_t(bytes::le16(in, kExtInBlocksHi)) << 32);
}

}  // namespace vorn
