// A quick look at every 512-byte unit of a scanned block, shared by the FAT and exFAT modules of
// the device scan: one pass over the block tells which units any of their sector tests could
// accept, so that the modules touch only those.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vorn {

constexpr size_t kFlagUnitSize = 512;

// One bit per test. A clear bit proves that the test answers no for the unit; a set bit says
// nothing (the test itself decides).
enum : uint8_t {
  kUnitFirstZero = 0x01,  // byte 0 is zero: a unit of zeros is possible
  kUnitFat32 = 0x02,      // a 16-bit word 0xFFFF: `fat_fasttest_fat32_sector` may accept
  kUnitFatBoot = 0x04,    // the FAT count is 1 or 2: `testfatbootsector` may accept
  kUnitFatDir = 0x08,     // `fat_dirsector_possible`
  kUnitExfatBoot = 0x10,  // the boot signature at byte 510
  kUnitExfatDir = 0x20,   // `exfat_testdir` (cluster size 512) may grade the unit good or plausible
};

// The flags of each whole unit of data into flags (at least data.size() / 512 bytes). The exFAT
// bit of the last unit assumes the most of the unit after it.
void fatscan_unitflags(std::span<const uint8_t> data, std::span<uint8_t> flags);
// The same without vector instructions (the fallback; the tests compare both).
void fatscan_unitflags_plain(std::span<const uint8_t> data, std::span<uint8_t> flags);
// The instruction sets of the quick look: `fatscan_unitflags` uses the best the processor runs.
enum class fatscan_flagcode : uint8_t { plain, avx2, avx512 };
bool fatscan_flagcode_runs(fatscan_flagcode code);
// The flags made by code (plain when the processor does not run it; the tests compare them).
void fatscan_unitflags_by(fatscan_flagcode code, std::span<const uint8_t> data,
                          std::span<uint8_t> flags);

// Bit k set when flags[k] holds flag (a single bit), for the first count (at most 64) units.
uint64_t fatscan_flagbits(const uint8_t* flags, size_t count, uint8_t flag);

// Whether the FAT and exFAT modules look at their blocks through the unit flags (on; the tests
// turn it off to compare the modules' results with and without them).
extern bool fatscan_quicklook;

// False only when `_fat_fasttest_dir_sector(sector, 0x0FFFFFFF, ..., false)` answers false: no
// "." first entry, and no entry that can be graded good.
bool fat_dirsector_possible(std::span<const uint8_t> sector);

}  // namespace vorn
