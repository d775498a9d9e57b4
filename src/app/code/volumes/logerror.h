// The file-system layer's result codes (`logerror`) and their mapping from device I/O statuses.
// 0 is success; every code has one meaning. Messages show a code as "Error 0x%04hx.".
#pragma once

#include <cstdint>

#include "devices/devioerr.h"

namespace vorn {

using logerror = uint32_t;

constexpr logerror kLeOk = 0;
constexpr logerror kLeNoMemory = 32769;        // 0x8001 out of memory
constexpr logerror kLeWriteNotPossible = 32771;  // 0x8003 volume, device or object not writable
constexpr logerror kLeReadError = 32772;       // 0x8004 device error, error run, before byte 0
constexpr logerror kLeNoData = 32773;          // 0x8005 hole, unrecorded run, past the end
constexpr logerror kLeDamaged = 32774;         // 0x8006 damaged record or compressed data
constexpr logerror kLeNoFreeSpace = 32775;     // 0x8007 no free cluster run or record
constexpr logerror kLeNoRoom = 32776;          // 0x8008 the attribute does not fit its record
constexpr logerror kLeExists = 32784;          // 0x8010 the name or attribute exists
constexpr logerror kLeNotInIndex = 32785;      // 0x8011 the name is not in the index
constexpr logerror kLeNoAttribute = 32786;     // 0x8012 attribute not found
constexpr logerror kLeAborted = 32787;         // 0x8013 aborted by the user
constexpr logerror kLeDoubleAccess = 32788;    // 0x8014 device in use by another operation
constexpr logerror kLeSkipped = 32789;         // 0x8015 sectors skipped by the error policy
constexpr logerror kLePastEnd = 32790;         // 0x8016 the transfer reaches past the volume end

// The file-system code of a device status under the request's flags: the skip statuses count
// as skipped sectors only when the caller asked for delivered bytes (0x100) or for skip reports
// (0x20000000); otherwise they are read errors like any other failure.
logerror drv_to_logerror(devio_status status, uint32_t flags);

}  // namespace vorn
