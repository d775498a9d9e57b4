// FILE and INDX records: their sizes, the update sequence ("fixups") that guards the last two
// bytes of every 512-byte sector, the repair of a damaged FILE header, and the structural check
// of an index node. Every routine works on a caller's buffer and never reads the device; the
// buffer's span is the hard bound of every access, whatever the header claims.
#pragma once

#include <cstdint>
#include <span>

#include "volumes/logerror.h"

namespace vorn {

constexpr uint32_t kNtfsMagicFILE = 0x454C4946;  // "FILE"
constexpr uint32_t kNtfsMagicINDX = 0x58444E49;  // "INDX"

// The stride of the update sequence, whatever the device's sector size.
constexpr uint32_t kNtfsUsaStride = 512;
constexpr uint32_t kNtfsMaxRecord = 65536;

// FILE record header.
constexpr uint32_t kFileMagic = 0x00;
constexpr uint32_t kFileUsaOffset =
    0x04;  // u16: 42 in older records, 48 in records that carry their number
constexpr uint32_t kFileUsaCount = 0x06;     // u16: 512-byte sectors + 1
constexpr uint32_t kFileLsn = 0x08;          // u64
constexpr uint32_t kFileSeqNo = 0x10;        // u16
constexpr uint32_t kFileLinks = 0x12;        // u16
constexpr uint32_t kFileAttrsOffset = 0x14;  // u16: the first attribute
constexpr uint32_t kFileFlags = 0x16;        // u16
constexpr uint32_t kFileBytesInUse = 0x18;   // u32
constexpr uint32_t kFileBytesAlloc = 0x1C;   // u32: the record size
constexpr uint32_t kFileBaseRef = 0x20;      // u32: base record number, bits 0-31
constexpr uint32_t kFileBaseRefHigh = 0x24;  // u16: bits 32-47
constexpr uint32_t kFileBaseSeq = 0x26;      // u16
constexpr uint32_t kFileNextAttrId = 0x28;   // u16
constexpr uint32_t kFileMftNo =
    0x2C;  // u32: own number, when the update sequence offset is 48 or more
constexpr uint16_t kFileInUse = 0x1;
constexpr uint16_t kFileDirectory = 0x2;
constexpr uint32_t kFileUsaOffsetOld = 42;
constexpr uint32_t kFileUsaOffsetNew = 48;
// Plausibility limits of a FILE header.
constexpr uint32_t kFileMaxLinks = 255;
constexpr uint32_t kFileMaxFlags = 15;
constexpr uint32_t kFileMinBytesInUse = 48;

// INDX record header; the index node header follows at kIndxNode.
constexpr uint32_t kIndxVcn = 0x10;
constexpr uint32_t kIndxNode = 0x18;
// Index node header (at 0x18 of an INDX record, at 0x10 of an $INDEX_ROOT value).
constexpr uint32_t kNodeFirstEntry = 0;
constexpr uint32_t kNodeLength = 4;
constexpr uint32_t kNodeAllocated = 8;
constexpr uint32_t kNodeFlags = 12;
constexpr uint32_t kNodeHeaderSize = 16;
constexpr uint8_t kNodeHasChildren = 0x1;
// $INDEX_ROOT value.
constexpr uint32_t kRootIndexedType = 0x00;
constexpr uint32_t kRootCollation = 0x04;
constexpr uint32_t kRootBlockSize = 0x08;
constexpr uint32_t kRootClustersPerBlock = 0x0C;
constexpr uint32_t kRootNode = 0x10;
// Index entry.
constexpr uint32_t kEntryFileRef = 0x00;
constexpr uint32_t kEntryLength = 0x08;
constexpr uint32_t kEntryKeyLength = 0x0A;
constexpr uint32_t kEntryFlags = 0x0C;
constexpr uint32_t kEntryKey = 0x10;
constexpr uint8_t kEntryHasChild = 0x1;
constexpr uint8_t kEntryLast = 0x2;
constexpr uint32_t kEntryMinLength = 16;
constexpr uint32_t kEntryMinKeyed = 24;

// Repair flags of ntfs_mftrec_force_fixup.
constexpr uint32_t kFixMagic = 0x1;      // the magic differs (it is never rewritten)
constexpr uint32_t kFixUsaOffset = 0x2;  // the update sequence offset was replaced
constexpr uint32_t kFixAllocSize = 0x4;  // the allocated size was replaced
constexpr uint32_t kFixUsaCount = 0x8;   // the update sequence count was replaced
constexpr uint32_t kFixTail =
    0x10;  // a sector tail matched neither the sequence number nor its saved word
constexpr uint32_t kFixAttrsOffset = 0x20;  // the first-attribute offset was replaced

// The size of a record from its header, or 0 when the header tells none. Magic 0: the record's
// own first four bytes.
uint32_t ntfs_recsize(std::span<const uint8_t> rec, uint32_t magic);

// The record size that a boot sector's clusters-per-record byte describes (values with bit 7
// set are a power of two, the others a cluster count), or 0 when it lies outside the legal
// record sizes (powers of two from 512 to 65,536 bytes): a hostile byte never becomes an
// oversized shift.
uint32_t ntfs_boot_recsize(uint8_t value, uint32_t clustersize);

// Restores the sector tails of a record in place. False when the header does not describe the
// record of `recsize` bytes (which must lie inside the buffer) or a tail inside the used part
// holds a foreign value; the sectors before it are then already restored. Applying it twice
// gives the same bytes.
bool _ntfs_fixup_record_ex(std::span<uint8_t> rec, uint32_t magic, uint32_t recsize);

// Tests a record as it lies on disk, without changing it: on success `size` (the caller's room)
// becomes the record's size.
bool ntfs_test_record(std::span<const uint8_t> rec, uint32_t magic, uint32_t& size);

// Repairs the header of a FILE record in place so that it can still be read, and restores the
// sector tails that hold the sequence number. Sector size 0 means 512; magic 0 the record's own;
// record size 0 lets the header decide. Returns the repair flags; 0: header and tails sound.
uint32_t ntfs_mftrec_force_fixup(uint32_t sectorsize, std::span<uint8_t> rec, uint32_t magic,
                                 uint32_t recsize);

// The check of every FILE record read from the MFT: repairs the header, and answers whether the
// record is usable. `err` becomes 32774 when it needed repair or its own number differs from the
// expected one (-1: none expected), else 0. A damaged record's base reference is cleared when it
// is implausible; `preverr` is the read's error (32772 makes the check stricter).
bool ntfs_check_mft_record_ex(uint32_t sectorsize, uint32_t recsize, int64_t expected,
                              logerror preverr, std::span<uint8_t> rec, logerror& err);

// Mode of ntfs_checkdir_record.
constexpr int32_t kCheckIndexRoot = -1;  // the span is an $INDEX_ROOT value
constexpr int32_t kCheckIndxRecord = 0;  // the span is an INDX record, fixups applied

// Checks the entry chain of an index node. `parent` is -1 on entry to learn it from the first
// entry that carries a key, else the number every entry must name.
bool ntfs_checkdir_record(std::span<const uint8_t> node, int32_t mode, int64_t& parent);

// An index entry (the span starts at the entry).
bool ntfs_entry_is_used(std::span<const uint8_t> entry);
bool ntfs_entry_has_subnodes(std::span<const uint8_t> entry);

}  // namespace vorn
