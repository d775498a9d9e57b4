// The known GPT partition-type GUIDs and what a type GUID says about the partition's file
// system (`fskind`).
#pragma once

#include <cstdint>
#include <span>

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

}  // namespace vorn
