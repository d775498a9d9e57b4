// Directory time: a coarse 16-bit time (0: none) that dates a directory's content without
// reading it, and its conversions from and to the file systems' own time stamps.
#pragma once

#include <cstdint>

#include "foundation/datetime.h"

namespace vorn {

// From FILETIME: units of 2^39 x 100 ns (about 15 hours) since 1980-01-01; 0 for earlier times
// and for times that do not fit 16 bits.
uint16_t tm2dir(uint64_t filetime);
// 0 converts to 1980-01-01.
void dir2tm(uint16_t d, TDateRec& rec);
// From Unix seconds: units of 65,536 s since 1980-01-01; 0 for earlier times.
uint16_t unixtm2dir(uint32_t t);
// 0 gives an all-zero record.
void unixdir2tm(uint16_t d, TDateRec& rec);
// From an HFS+ time as stored (big-endian seconds since 1904): units of 65,536 s since
// 1989-12-10; 0 for earlier times.
uint16_t hfs_tm2dir(uint32_t stored);
// 0 converts to 1989-12-10.
void hfs_dir2tm(uint16_t d, TDateRec& rec);

}  // namespace vorn
