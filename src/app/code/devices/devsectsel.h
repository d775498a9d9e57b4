// The arithmetic behind the sector selection and offset dialogs: byte offsets and sizes in
// sectors, addresses (CHS or MiB and remainder) to LBA, the range checks, and the units in
// which a byte count is typed.
#pragma once

#include <cstdint>

#include "devices/device.h"

namespace vorn {

// The number base of the "Select sectors" dialog for this run: 1 decimal, 0 hexadecimal.
extern uint8_t sectdlg_decimal;

// First sector, sector count and last sector of the bytes [offset, offset + size), and the
// offset inside the first sector; floor division throughout. Sector size 0 counts as 512.
void ofssize2sectors(uint32_t secsize, int64_t& first, int64_t& count, int64_t offset,
                     int64_t size, int64_t& last, uint32_t& firstofs);

// The geometry the dialog works with: the device's, or 255 heads, 63 sectors and 512 bytes
// with the given address mode when there is no device.
devgeometry sectsel_geometry(const device* dev, uint8_t chsdisplay);
// An address typed into a row: c cylinders (MiB), h head (remainder), s sector (CHS mode
// only). The LBA, or 0 when a field is empty or out of the geometry.
int64_t sectsel_addrtolba(const devgeometry& g, bool havec, int64_t c, bool haveh, int64_t h,
                          bool haves, int64_t s);
// The number of sectors from first to last: 0 when either is missing or first > last.
int64_t sectsel_count(bool havefirst, int64_t first, bool havelast, int64_t last);

// The OK check of the dialog's numbers.
enum class sectsel_check { ok, invalid, outside };
// size: the device's sector count, or negative when no bounds apply (no device, null device).
sectsel_check sectsel_validate(int64_t first, int64_t number, int64_t last, int64_t size);
// The focus returned on OK: first when it lies outside [first, first + number).
int64_t sectsel_focus(int64_t focus, int64_t first, int64_t number);

// The units of request_toffset, in the order of its radio group.
enum toffset_unit : int32_t {
  tou_bytes, tou_lba, tou_kib, tou_mib, tou_gib, tou_mb, tou_gb, tou_count
};
// The multiplier of a unit; secsize 0 counts as 512.
int64_t toffset_multiplier(int32_t unit, uint32_t secsize);
// The unit and shown number the input starts with for value v (modes 1, -1, or bytes).
void toffset_initial(uint32_t secsize, int32_t mode, int64_t v, int32_t& unit, int64_t& shown);
// number × the unit's multiplier; false when it does not fit in 64 bits.
bool toffset_value(int32_t unit, uint32_t secsize, int64_t number, int64_t& v);

}  // namespace vorn
