// Exports of a loaded copy log: a GNU ddrescue mapfile, the bad and skipped ranges as a range
// list, and a new copy log sorted by position. Positions are absolute source byte positions
// (range position + the copy's source offset).
#pragma once

#include <cstdint>
#include <string>

#include "sectortools/devprocs.h"

namespace vorn {

enum class copyexport { mapfile, badranges, sortedlog };

// The default file names of the exports.
const char16_t* copyexport_defaultname(copyexport kind);
// The mapfile header's current position (absolute).
int64_t copyexport_curpos(const devcopyparams& rec);
// The unit of a range line of the range exports: the source device's sector size, else the log
// unit when it is at least 2, else 1; a unit of at least 2 only when both absolute ends are
// multiples of it.
uint32_t copyexport_unit(const devcopyparams& rec, int64_t start, int64_t end);

// Writes the export of the record's range list to fd, updating progress every 100 ranges;
// false at the first failed or short write (errno tells why).
bool CopySec_export(const devcopyparams& rec, copyexport kind, int fd, TPopStatusRec* progress);

}  // namespace vorn
