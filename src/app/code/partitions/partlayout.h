// Field offsets of the on-disk table formats the partition code reads: the MBR/EBR sector,
// the GPT header and partition entry, and the Apple driver descriptor and map entry.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn::partlayout {

// MBR or EBR sector: four 16-byte entries at 446 and the signature at 510.
constexpr size_t kMbrEntries = 446;
constexpr size_t kMbrEntrySize = 16;
constexpr int kMbrSlots = 4;
constexpr size_t kMbrSignature = 510;
constexpr uint16_t kMbrSignatureValue = 0xAA55;
constexpr size_t kMbrBytes = 512;
// Within an entry.
constexpr size_t kMbrBoot = 0;
constexpr size_t kMbrStartHead = 1;
constexpr size_t kMbrStartSector = 2;  // low six bits; high two bits belong to the cylinder
constexpr size_t kMbrStartCylSec = 2;  // u16: the starting sector and cylinder word
constexpr size_t kMbrEndHead = 5;
constexpr size_t kMbrEndSector = 6;
constexpr size_t kMbrEndCylSec = 6;
constexpr size_t kMbrType = 4;
constexpr size_t kMbrStartLba = 8;
constexpr size_t kMbrCount = 12;
// MBR type bytes the partition code treats specially.
constexpr uint8_t kTypeExtended = 0x05, kTypeExtendedLba = 0x0F, kTypeGptProtective = 0xEE;
// The type with which a GPT table is entered as the child of its protective slot.
constexpr int32_t kTypeGptTable = 0x1EE;

// GPT header.
constexpr char kGptSignature[] = "EFI PART";
constexpr size_t kGptRevision = 8;
constexpr size_t kGptHeaderSize = 12;
constexpr size_t kGptHeaderCrc = 16;
constexpr size_t kGptMyLba = 24;
constexpr size_t kGptAlternateLba = 32;
constexpr size_t kGptFirstUsable = 40;
constexpr size_t kGptLastUsable = 48;
constexpr size_t kGptDiskGuid = 56;
constexpr size_t kGptArrayLba = 72;
constexpr size_t kGptEntryCount = 80;
constexpr size_t kGptEntrySize = 84;
constexpr size_t kGptArrayCrc = 88;
constexpr uint32_t kGptRevision1 = 0x00010000;
// GPT partition entry (only the first 128 bytes are read, whatever the entry size).
constexpr size_t kGptEntryTypeGuid = 0;
constexpr size_t kGptEntryUniqueGuid = 16;
constexpr size_t kGptEntryFirstLba = 32;
constexpr size_t kGptEntryLastLba = 40;
constexpr size_t kGptEntryAttributes = 48;
constexpr size_t kGptEntryName = 56;
constexpr size_t kGptEntryNameUnits = 36;
constexpr size_t kGptEntryBytes = 128;
constexpr uint64_t kGptAttrLegacyBoot = 1u << 2;

// Apple driver descriptor (block 0) and partition map entry, big-endian.
constexpr char kAppleDdmSignature[] = "ER";
constexpr size_t kAppleDdmBlockSize = 2;
constexpr size_t kAppleDdmBlockCount = 4;
constexpr char kApplePmSignature[] = "PM";
constexpr size_t kApplePmEntryCount = 4;
constexpr size_t kApplePmFirstBlock = 8;
constexpr size_t kApplePmBlockCount = 12;
constexpr size_t kApplePmName = 16;
constexpr size_t kApplePmType = 48;
constexpr size_t kApplePmTextBytes = 32;
constexpr size_t kAppleBlockRead = 512;  // bytes read of a descriptor or map entry

}  // namespace vorn::partlayout
