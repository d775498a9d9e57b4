// How the FAT scan module shows the FAT search's candidates in the device scan: the result group
// of a candidate, its found-volume record (position, size, check count and six values of module
// data) and the texts of the module's two list columns.
#pragma once

#include <cstdint>
#include <string>

#include "fat/fatscan.h"

namespace vorn {

// The six 32-bit values a candidate's found-volume record carries.
struct fatscan_volumedata {
  uint32_t spc = 0;
  uint32_t fs = 0;
  uint32_t flags = 0;     // kFatDataTested, kFatDataBoot ...
  uint32_t reserved = 0;  // boot (or backup) to the first FAT, 0 without a boot sector
  uint32_t fatsize = 0;   // sectors of one FAT, 0 without a copy
  uint32_t rootsize = 0;  // sectors of a FAT12/16 root, 0 otherwise
};
static_assert(sizeof(fatscan_volumedata) == 24);

enum : uint32_t {
  kFatDataBoot = 1,
  kFatDataBackup = 2,
  kFatDataCopy = 4,
  kFatDataBothCopies = 8,
  kFatDataRoot = 0x10,
  kFatDataTested = 0x100,
};

// The result group: 0 "Main Results", 1 "Additional Results", 2 "Rest Results", 3 not listed.
int32_t fatscan_volgroup(const fat_scan_info* state, const fatscan_volume& v);
// Whether another candidate with another cluster size that places the same found folder (the
// same data start, or the folder's cluster at the same sector) has more agreeing directory
// fragments, or as many and a boot sector where v has none.
bool fatscan_rivalled(const fat_scan_info* state, const fatscan_volume& v);
// Whether u and v, with different cluster sizes, both place one found folder: the same data
// start (a folder in cluster 2 fits every size), or a folder of cluster c at the sector both
// put cluster c at. Only one of them can read the folder's files from the right sectors.
bool fatscan_siblings(const fat_scan_info* state, const fatscan_volume& u, const fatscan_volume& v);
// The candidate's quality in per mille: the share of the structure checks (boot sector, FAT copy,
// root) a tested candidate passed; 0 when a better candidate contradicts it; -1 untested.
int32_t fatscan_volumepermille(const fat_scan_info* state, const fatscan_volume& v);
// The smallest size in bytes the candidate can have: from its position to the end of the
// clusters its FAT addresses, or one cluster past its data start without a FAT.
int64_t fatscan_volumeminsize(const fatscan_volume& v, uint32_t sectorsize);
// The record's data, and its position in bytes (boot, else backup, else the first FAT, else the
// data start, times the sector size).
fatscan_volumedata fatscan_volumedataof(const fatscan_volume& v);
int64_t fatscan_volumeposition(const fatscan_volume& v, uint32_t sectorsize);
// The list's column 8 (boot, FAT and root evidence) or 9 (cluster size and type) for a record's
// data; extended: with the figures; room: the characters the column's buffer holds.
std::u16string fatscan_columntext(const fatscan_volumedata& d, uint32_t sectorsize,
                                  int32_t column, bool extended, int32_t room);

}  // namespace vorn
