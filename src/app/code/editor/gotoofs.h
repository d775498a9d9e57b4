// The arithmetic of the go-to-offset dialog, without the dialog: one position of an object shown
// three ways (record and offset in it, sector and offset in it, byte offset), entered from the
// start or end (negative values) or relative to the cursor, and checked against the object.
#pragma once

#include <cstdint>

namespace vorn {

// Whether the dialog shows its numbers in hexadecimal; kept for as long as the program runs.
extern uint8_t gotoofs_hex;

struct gotoofs_data {
  int64_t record = 0, recofs = 0;
  int64_t sector = 0, secofs = 0;
  int64_t offset = 0;  // the value used on OK
  int32_t mode = 0;    // 0 from the start or end, 1 from the cursor
  int32_t hex = 0;
  int64_t target = 0;  // the absolute position the entry stands for
  int32_t sectorsize = 512;
  int64_t size = 0;     // of the object
  int64_t current = 0;  // the cursor's byte in the object
  int32_t recsize = 512;
};

// Floor division and the non-negative remainder (unit > 0).
void gotoofs_split(int64_t v, int64_t unit, int64_t& quotient, int64_t& remainder);
// a × unit + b, false when it does not fit 64 bits.
bool gotoofs_compose(int64_t a, int64_t unit, int64_t b, int64_t& v);
// The data for a cursor at byte p of an object.
gotoofs_data gotoofs_init(int64_t p, int64_t size, int32_t recsize, int32_t sectorsize);
// The absolute position of an entered offset v in a mode (may lie outside the object).
int64_t gotoofs_target(const gotoofs_data& d, int64_t v);
// Whether v may be accepted: mode 0 needs -size < v < size, mode 1 0 <= current + v < size.
bool gotoofs_valid(const gotoofs_data& d, int64_t v);
// Sets record and sector fields from an offset entered in the current mode.
void gotoofs_fromoffset(gotoofs_data& d, int64_t v);
// The range a label shows for a unit (1 for byte offsets): lo and hi.
void gotoofs_range(const gotoofs_data& d, int64_t unit, int64_t& lo, int64_t& hi);

}  // namespace vorn
