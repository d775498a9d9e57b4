// Names of partitions: the short names of MBR type bytes, the known GPT partition-type GUIDs
// with what a type GUID says about the partition's file system (`fskind`), the titles of the
// partitioning schemes and the file-system title of an item.
#pragma once

#include <cstdint>
#include <span>

#include "partitions/diskinfo.h"
#include "partitions/parttest.h"

namespace vorn {

// The known type GUIDs in their stored form; the first four have fixed places: EFI System,
// Microsoft basic data, Apple HFS+, Linux file-system data.
std::span<const GUID> gpt_type_guids();
// Parses the usual text form ("C12A7328-F81F-11D2-BA4B-00A0C93EC93B") into the stored form;
// false for anything else.
bool PCharToGUID(const char* text, GUID& guid);

// 0 for an unused entry (all zero), 13 for EFI System and Microsoft basic data, 6 for Apple
// HFS+, 11 for Linux data, 8 for any other type.
uint8_t GUID2PartStyle(const GUID& type);
bool PartGUIDKnown(const GUID& type);

// The short name of an MBR type byte ("NTFS/exFAT", "FAT32x"...), nil for a type not named.
const char16_t* GetSysId(uint8_t type);
// "MBR", "GPT", "GPT+MBR" or "Apple" for the list's scheme, nil for the others.
const char16_t* part_getschemetitle(const partitions_info& list);
// The file-system title of an item into buffer (room for kFsTitleMax units and a terminator),
// taken from the row (when given), the found record or the item's file system, "Unknown" when
// there is none; an MBR entry's type follows as " (XX)". The length.
constexpr int kFsTitleMax = 79;
int32_t getpartition_fstitle(const partitions_info& list, const part_viewrow* row,
                             const part_item& item, char16_t* buffer);

}  // namespace vorn
