// The sides of a copy as device sectors: whether the source or destination range of the copy
// record falls on whole sectors of its device (an object of a volume only when it shows the
// device's own sectors), the conversion of such an object into a plain device range, and the
// titles of the sides.
#pragma once

#include <cstdint>

#include "sectortools/devprocs.h"

namespace vorn {

constexpr int32_t kStrSectorsRange = 2002;  // "Sectors %~I~-~%~I"
constexpr int32_t kStrOnDisk = 1506;        // "~on disk~"

// The side (source when source is true) as first sector and sector count of its device: the
// source must start and end on sectors, the destination start on one (its count rounded up).
// With a title buffer the sector title goes there. With convert an object becomes a device
// range: its start is saved, the side's offset made absolute, the object released (never the
// editor's own) and the side's name text set to the title.
bool CopyDataObjectToSectorsEx(devcopyparams& rec, bool source, bool convert, int64_t& first,
                               int64_t& count, char16_t* title, int titlesize);
bool CopyDataObjectToSectors(devcopyparams& rec, bool source, bool convert, int64_t& first,
                             int64_t& count);
// "Sectors a - b on disk <device title>", cut to fit.
void CopyDataSectorsGetTitle(const devcopyparams& rec, bool source, char16_t* buf, int size,
                             int64_t count, int64_t first);
// The title of the copy source; false without a source file or device.
bool CopyDataSrcObjectGetTitle(devcopyparams& rec, char16_t* buf, int size);
// The extent on its device of the side's object; false unless it shows the device's sectors.
bool CopyDataObjectToRange(const devcopyparams& rec, bool source, int64_t& start, int64_t& size);

}  // namespace vorn
