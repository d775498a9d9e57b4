// Grades of the structures found on a disk (`testtype`) and the two table tests of the
// partition code: the MBR/EBR sector test and the GPT header test, with the default GPT header,
// the text form of a GUID and a random GUID. File-system drivers return the same grades from
// their boot-sector tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vorn {

// The grade of a structure test.
using testtype = uint8_t;
constexpr testtype kTestNone = 0;       // not tested, or nothing found
constexpr testtype kTestGood = 1;       // valid and consistent with the device
constexpr testtype kTestValid = 2;      // valid by the basic checks; consistency not established
constexpr testtype kTestInvalid = 3;    // not this structure
constexpr testtype kTestPlausible = 4;  // signature and checksum right, some field inconsistent

// 1, 2 and 4 count as a found structure.
inline bool testtype_good(testtype t) {
  return t == kTestGood || t == kTestValid || t == kTestPlausible;
}
// 1 and 2: found and not contradicted.
inline bool testtype_valid(testtype t) { return t == kTestGood || t == kTestValid; }

testtype bool2testtype(bool condition, testtype a, testtype b);
// An untested grade (0) agrees with anything.
bool testtype_equal(testtype a, testtype b);
// True when a ranks above b: 1 above anything but 1, 2 above 0, 3 and 4, 4 above 0 only.
bool testtype_preferable(testtype a, testtype b);
bool boottest_preferable(testtype a, testtype b);

// A GUID as stored on disk (the first three groups little-endian).
using GUID = std::array<uint8_t, 16>;

// The MBR/EBR sector test: the 0xAA55 signature and up to four entries that neither overlap
// nor carry a bad boot indicator (tolerant: up to four irregularities, overlaps of up to 4,096
// sectors allowed); requirechs (strict only) asks one entry with a consistent starting CHS.
// False for a sector shorter than 512 bytes.
bool TestPTableSector(std::span<const uint8_t> sector, bool tolerant, bool requirechs);

// Bytes of the GPT header fields that the partition code reads.
constexpr uint32_t kGptHeaderBytes = 92;
// The GPT header test over the sector that holds the header (the CRC covers the header size
// the header declares, which must fit the sector and the span). Grades 1, 3 or 4 against a
// device of devsectors sectors of sectorsize bytes. A header read at another LBA than its own
// is moved there (my LBA and entry array LBA rewritten) and grades 4, unless strict.
testtype TestGPTHeader(std::span<uint8_t> header, uint32_t sectorsize, bool strict,
                       int64_t devsectors, int64_t readlba);
// Fills the first 92 bytes with a default header at lba (primary near the start, else
// backup) for 128 entries of 128 bytes; the disk GUID and both CRCs stay 0.
void SetDefGPTHeader(std::span<uint8_t> header, uint32_t sectorsize, int64_t devsectors,
                     int64_t lba);

// The usual 36-character text form of a GUID, upper case, into buffer (room for 37 units);
// the length.
int GUID2PChar(const GUID& guid, char16_t* buffer);
// A new random GUID (version 4, RFC 4122 variant).
void generateUUID(GUID& guid);
// Random bytes for GUIDs and disk signatures: the kernel's getrandom(), or the source a test
// installs (nil: getrandom again).
using part_randomsource = void (*)(void* buffer, size_t length);
void part_setrandom(part_randomsource source);
void part_randombytes(void* buffer, size_t length);

}  // namespace vorn
