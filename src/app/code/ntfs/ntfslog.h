// The file-system result codes that the NTFS parsers produce (the `logerror` code space of the
// volume layer; 0 is success). FIXME: these become the volume layer's own table of codes once
// it is built; the values must stay as they are.
#pragma once

#include <cstdint>

namespace vorn {

enum : int32_t {
  kNtfsErrNoMemory = 32769,  // a block could not be grown
  kNtfsErrRead = 32772,      // device read error
  kNtfsErrNoData = 32773,    // no data: malformed, unmapped, out of range, not non-resident
  kNtfsErrDamaged = 32774,   // a record that needed repair, or damaged compressed data
  kNtfsErrNoAttr = 32786,    // the file has no such attribute
  kNtfsErrAborted = 32787,   // the user broke off
};

}  // namespace vorn
