// The sector selection dialog ("Select sectors") and the byte-count input in a chosen unit.
#pragma once

#include <cstdint>

#include "devices/devsectsel.h"
#include "uwforms/tdialogs.h"

namespace vorn {

// Asks for a byte count (an offset or a size) typed in one of seven units, with an optional
// check box (caption, initialised from *check). Sector size 0 counts as 512; mode 1 prefers
// sectors, -1 the largest unit dividing the value. True on OK with value (and *check)
// written; a product beyond 64 bits is refused like Cancel.
bool request_toffset(TUIEventTarget* owner, uint16_t title, uint16_t label, uint16_t caption,
                     uint32_t secsize, int32_t mode, int64_t& value, uint32_t* check);

}  // namespace vorn
