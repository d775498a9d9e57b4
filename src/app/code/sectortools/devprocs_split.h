// Split images: the part names of a copy into several image files, and the JBOD description
// of the parts that the copy writes across.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorn {

struct raidparams;

// The default part size (2 GiB).
constexpr int64_t kSplitPartDefault = 0x80000000;
// The most parts of one split image.
constexpr int64_t kSplitPartsMax = 32767;

// The part size rounded down to whole sectors (at least one sector) and the number of parts of
// size bytes; false when the sector size is 0, the part size is not positive, the source is
// smaller than a part or the parts would be more than kSplitPartsMax.
bool split_partcount(int64_t size, uint32_t sectorsize, int64_t& partsize, int64_t& parts);
// The names of n parts of the base name: the base itself, then the number written at the
// extension ("image.b01" for up to 99 parts, "image.001" up to 999, then base-36 "image.a00").
std::vector<std::u16string> split_partnames(const std::u16string& base, int64_t n);
// The description file of the parts: "ini" at the extension, or ".ini" appended.
std::u16string split_descname(const std::u16string& base);
// The JBOD set of the parts of a copy of size bytes; false (r released) when a part cannot be
// added.
bool split_prepare(raidparams& r, const std::u16string& base, int64_t size, uint32_t sectorsize,
                   int64_t partsize);

// Makes the part files of the set, each at its size (sparse; an existing one is cut or grown):
// the set's members are opened only when the copy reaches them and are written within their
// files. False with the part's path in failed when one cannot be made.
bool split_createparts(const raidparams& r, std::u16string& failed);

}  // namespace vorn
