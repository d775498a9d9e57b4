// FAT12/16/32 and exFAT on-disk structures: field offsets and special values, and the pure
// tests that grade a buffer as a boot sector, a FAT sector or a directory of either file
// system, with the checksums and the display form of short names. Every routine is a function
// of its arguments (only `fat_testroot` reads the device); buffers are spans and every field
// read is bounds-checked, so a short or hostile buffer grades low instead of faulting.
#pragma once

#include <cstdint>
#include <span>

#include "fat/fatparams.h"
#include "partitions/parttest.h"
#include "volumes/frec.h"

namespace vorn {

struct device;

// ---- FAT types (the parameter record's type byte, fatparams.h) ----
// Cluster-count thresholds: below 4,085 FAT12, below 65,525 FAT16, else FAT32.
constexpr uint32_t kFat12MaxClusters = 0xFF5;
constexpr uint32_t kFat16MaxClusters = 0xFFF5;
uint8_t fat_typeofclusters(uint32_t clusters);

// ---- FAT boot sector ----
constexpr size_t kFbBytesPerSector = 0x0B;    // u16
constexpr size_t kFbSecPerClus = 0x0D;        // u8
constexpr size_t kFbReserved = 0x0E;          // u16
constexpr size_t kFbNumFats = 0x10;           // u8
constexpr size_t kFbRootEntries = 0x11;       // u16
constexpr size_t kFbTotal16 = 0x13;           // u16
constexpr size_t kFbFatSize16 = 0x16;         // u16
constexpr size_t kFbHidden = 0x1C;            // u32
constexpr size_t kFbTotal32 = 0x20;           // u32
constexpr size_t kFbFatSize32 = 0x24;         // u32
constexpr size_t kFbRootCluster = 0x2C;       // u32
constexpr size_t kFbBackupSector = 0x32;      // u16
constexpr size_t kFbSignature16 = 0x26;       // u8, 0x29 or 0x28
constexpr size_t kFbTypeText16 = 0x36;        // 8 bytes
constexpr size_t kFbSignature32 = 0x42;       // u8
constexpr size_t kFbTypeText32 = 0x52;        // 8 bytes
constexpr size_t kBootEndSignature = 0x1FE;   // u16 0xAA55
constexpr uint16_t kBootEndSignatureValue = 0xAA55;
constexpr uint32_t kBootSectorSize = 512;

// ---- exFAT boot sector ----
constexpr size_t kXbName = 0x03;           // "EXFAT   "
constexpr size_t kXbZero = 0x0B;           // 53 bytes that must be zero
constexpr size_t kXbZeroLength = 53;
constexpr size_t kXbPartOffset = 0x40;     // u64 sectors
constexpr size_t kXbVolLength = 0x48;      // u64 sectors
constexpr size_t kXbFatOffset = 0x50;      // u32 sectors
constexpr size_t kXbFatLength = 0x54;      // u32 sectors
constexpr size_t kXbHeapOffset = 0x58;     // u32 sectors
constexpr size_t kXbClusterCount = 0x5C;   // u32
constexpr size_t kXbRootCluster = 0x60;    // u32
constexpr size_t kXbRevision = 0x68;       // u16
constexpr size_t kXbFlags = 0x6A;          // u16, bit 0: the second FAT is active
constexpr size_t kXbSectorShift = 0x6C;    // u8
constexpr size_t kXbClusterShift = 0x6D;   // u8
constexpr size_t kXbNumFats = 0x6E;        // u8
// The backup boot region starts 12 sectors after the boot sector.
constexpr uint32_t kExFatCopySector = 12;

// ---- FAT entries, normalised to 32 bits (FAT12/16/32 reserved values widened) ----
constexpr uint32_t kFatFree = 0;
constexpr uint32_t kFatBad = 0xFFFFFFF7;
constexpr uint32_t kFatEocLow = 0xFFFFFFF8;
constexpr uint32_t kFatEoc = 0xFFFFFFFF;
// Raw FAT16 and FAT32 values.
constexpr uint32_t kFat16Reserved = 0xFFF0, kFat16Bad = 0xFFF7, kFat16EocLow = 0xFFF8,
                   kFat16Eoc = 0xFFFF;
constexpr uint32_t kFat32Mask = 0x0FFFFFFF;
constexpr uint32_t kFat32Reserved = 0x0FFFFFF0, kFat32Bad = 0x0FFFFFF7, kFat32EocLow = 0x0FFFFFF8,
                   kFat32Eoc = 0x0FFFFFFF;

// ---- FAT short directory entry, 32 bytes ----
constexpr uint32_t kDirEntrySize = 32;
constexpr size_t kDeName = 0;          // 8 bytes
constexpr size_t kDeExt = 8;           // 3 bytes
constexpr size_t kDeAttr = 11;         // u8
constexpr size_t kDeCase = 12;         // u8: 0x08 name, 0x10 extension in lower case
constexpr size_t kDeCreateMs = 13;     // u8, 10 ms units
constexpr size_t kDeCreate = 14;       // u32 time (low) and date (high)
constexpr size_t kDeAccessDate = 18;   // u16
constexpr size_t kDeClusterHigh = 20;  // u16
constexpr size_t kDeWrite = 22;        // u32 time and date
constexpr size_t kDeClusterLow = 26;   // u16
constexpr size_t kDeSize = 28;         // u32
// The directory attribute (0x10) is the panels' own (volumes/frec.h).
constexpr uint8_t kAttrReadOnly = 0x01, kAttrHidden = 0x02, kAttrSystem = 0x04,
                  kAttrVolumeLabel = 0x08, kAttrArchive = 0x20, kAttrReservedBits = 0xC0,
                  kAttrLongName = 0x0F;
constexpr uint8_t kCaseLowerName = 0x08, kCaseLowerExt = 0x10;
constexpr uint8_t kDeDeleted = 0xE5;
constexpr uint8_t kDeKanjiE5 = 0x05;  // stands for a first character 0xE5
// A directory larger than this is no directory the tests accept (40 MiB).
constexpr uint32_t kMaxDirSize = 0x2800000;

// ---- FAT long-name entry ----
constexpr size_t kLfnSequence = 0;
constexpr size_t kLfnChecksum = 13;
constexpr size_t kLfnZero = 26;  // u16 that must be 0
constexpr uint8_t kLfnLast = 0x40;
constexpr uint32_t kLfnChars = 13;
// Where the 13 UTF-16 characters of a long-name entry lie.
constexpr uint8_t kLfnCharOffsets[kLfnChars] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// ---- exFAT directory entries ----
constexpr uint8_t kXeInUse = 0x80;
constexpr uint8_t kXeBitmap = 0x81, kXeUpcase = 0x82, kXeLabel = 0x83, kXeFile = 0x85,
                  kXeStream = 0xC0, kXeName = 0xC1;
constexpr size_t kXeSecondaryCount = 1;  // File: u8
constexpr size_t kXeSetChecksum = 2;     // File: u16
constexpr size_t kXeFileAttr = 4;        // File: u16
constexpr size_t kXeCreate = 8;          // File: u32
constexpr size_t kXeModify = 12;         // File: u32
constexpr size_t kXeAccess = 16;         // File: u32
constexpr size_t kXeCreate10ms = 20, kXeModify10ms = 21;
constexpr size_t kXeCreateUtc = 22, kXeModifyUtc = 23, kXeAccessUtc = 24;
constexpr size_t kXeStreamFlags = 1;     // Stream: bit 1 no FAT chain
constexpr size_t kXeNameLength = 3;      // Stream: u8
constexpr size_t kXeValidLength = 8;     // Stream: u64
constexpr size_t kXeFirstCluster = 0x14; // Stream (and bitmap, up-case): u32
constexpr size_t kXeDataLength = 0x18;   // Stream (and bitmap, up-case): u64
constexpr uint8_t kXeNoFatChain = 0x02;
constexpr uint32_t kXeNameChars = 15;    // characters of one file-name entry
constexpr uint32_t kXeMaxSecondaries = 19;
// The most bytes an entry set gathers (a primary and 18 secondaries).
constexpr uint32_t kXeMaxSetBytes = 608;
constexpr uint32_t kMaxLongName = 255;

// ---- Boot sectors ----
// Grades 1, 3 or 4; fat32 receives whether the sector has the FAT32 layout.
testtype testfatbootsector(std::span<const uint8_t> boot, uint32_t devsectorsize, bool& fat32);
testtype testexfatbootsector(std::span<const uint8_t> boot, uint32_t devsectorsize);

// ---- FAT sectors ----
// Statistics of a buffer of FAT16 or FAT32 entries whose first entry describes cluster first:
// the good count (sequential entries plus end marks) or minus the error count. others: entries
// pointing elsewhere; sequential: entries in sequential runs.
int32_t fat_testfatsector(bool fat32, std::span<const uint8_t> buffer, uint32_t first,
                          uint32_t& others, uint32_t& sequential, uint32_t highest);
// Quick tests of one sector of a FAT32 or FAT16 table; index receives the sector's index in
// its FAT (0 for the first sector), -1 when unknown.
bool fat_fasttest_fat32_sector(std::span<const uint8_t> sector, int64_t& index);
bool fat_fasttest_fat16_sector(std::span<const uint8_t> sector, int64_t& index);
// True when fat_fasttest_fat32_sector surely answers false, told in one pass without branches
// (random data, mostly); false says nothing.
bool fat_fat32_sector_refused(std::span<const uint8_t> sector);
// The first 16-bit word equal to value among the first count words, or nil.
const uint8_t* scanword(std::span<const uint8_t> buffer, uint16_t value, size_t count);

// ---- Directory entries ----
// Grade of a short entry: -1, 0, 1 or 2. checksum: the long-name checksum of the entry before
// (0xFFFF: none); subst: the character to check in place of a deleted entry's first byte.
int32_t testentry(std::span<const uint8_t> entry, uint32_t highest, uint16_t checksum,
                  uint8_t subst);
// Whether a short entry whose first byte is c can be graded good without a long name's checksum.
bool fat_goodfirstchar(uint8_t c);
// Whether c can stand in a short name after its first byte when the entry is graded good
// without a long name's checksum.
bool fat_goodnamechar(uint8_t c);
// Whether a buffer holds FAT directory entries. errors: the error count; endmark: an entry
// beginning with 0 was seen; dotpair: the buffer begins with "." and "..".
bool _fat_fasttest_dir_sector(std::span<const uint8_t> buffer, uint32_t highest,
                              uint32_t& errors, bool& endmark, bool& dotpair, bool lenient);
// Whether more than limit entries of a buffer fail the entry test on their own bytes (a live
// short entry whose cluster has any of its top four bits set): each is an error of the buffer
// test above, so a caller that refuses more than limit errors refuses such a buffer (file data,
// mostly) without grading it. Where the processor permutes bytes across 64-byte vectors the
// entries are counted 16 at a time; fat_direrrors_over_entries counts them one by one.
bool fat_direrrors_over(std::span<const uint8_t> buffer, uint32_t limit);
bool fat_direrrors_over_entries(std::span<const uint8_t> buffer, uint32_t limit);
// Grade of a FAT12/16 fixed root or a FAT32 root cluster, read from the device in chunks of
// the cluster size; subdirgrade: the grade of the first subdirectory confirmed or refuted.
// buffer: at least one cluster (the chunk and the subdirectory's first 64 bytes go there).
testtype fat_testroot(device* dev, uint32_t rootsize, uint32_t highest, testtype& subdirgrade,
                      int32_t owner, std::span<uint8_t> buffer, uint32_t clustersize,
                      int64_t datastart, int64_t rootstart, int64_t volstart);

// exFAT entry at offset off of buffer: -1, 0 or 2. allowsys: the bitmap, up-case and label
// entries pass; limit: clusters at or above it are refused.
int32_t exfat_testentry(std::span<const uint8_t> buffer, size_t off, bool allowsys,
                        uint32_t limit);
// Grade of a buffer of exFAT directory entries (clustersize 0: not known).
testtype exfat_testdir(std::span<const uint8_t> buffer, uint32_t clustersize, bool allowsys,
                       uint32_t limit);
// True when exfat_testdir(buffer, clustersize, allowsys, any limit) surely grades the buffer
// neither good nor plausible (told from the entries' type bytes); false says nothing.
bool exfat_dirrefused(std::span<const uint8_t> buffer, uint32_t clustersize, bool allowsys);

// ---- Checksums ----
uint8_t FATEntryChecksum(std::span<const uint8_t> name, uint8_t subst);
// The checksum byte of a long-name entry (0xFFFF for any other entry); first receives its
// first character upper-cased when below 0x80, else 0.
uint16_t FATLFNEntryChecksum(std::span<const uint8_t> entry, uint8_t& first);
uint16_t ExFATEntryChecksum(std::span<const uint8_t> set);

// ---- Names and clusters ----
uint32_t fat_getentrycluster(std::span<const uint8_t> entry);
bool fat_isentryremoved(std::span<const uint8_t> entry);
// The display form of a short entry's 8.3 name (not terminated); its length.
int32_t _fat_entry2name(std::span<const uint8_t> entry, char16_t* out, int32_t max,
                        bool shorten);
// Writes the made-up 8.3 name of a cluster into bytes 0-10 ("$Root", "$F_%08lu", "$Fx%08lx").
void fat_setentryDOSname(std::span<uint8_t> entry, uint32_t cluster);
// Whether a DOS date-time (time in the low word) is a valid one.
bool fat_validdatetime(uint32_t dostime);

}  // namespace vorn
