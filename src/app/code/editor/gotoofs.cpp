// The go-to-offset arithmetic.
#include "editor/gotoofs.h"

#include <algorithm>

namespace vorn {

// Splits byte offsets into unit number and remainder, and resolves offsets typed from the start,
// the end or the cursor. gotoofs_init fills a gotoofs_data from one position; gotoofs_fromoffset
// recomputes it after an edit, relying on the mode, sizes and current already stored there.
uint8_t gotoofs_hex = 0;

void gotoofs_split(int64_t v, int64_t unit, int64_t& q, int64_t& r) {
  if (unit <= 0) {
    q = v;
    r = 0;
    return;
  }
  q = v / unit;
  r = v % unit;
  // C++ division truncates toward zero, so a negative remainder is moved up one unit: -1 by 512
  // gives 0 and -1, then -1 and 511.
  if (r < 0) {
    r += unit;
    q--;
  }
}

bool gotoofs_compose(int64_t a, int64_t unit, int64_t b, int64_t& v) {
  int64_t m;
  return !__builtin_mul_overflow(a, unit, &m) && !__builtin_add_overflow(m, b, &v);
}

gotoofs_data gotoofs_init(int64_t p, int64_t size, int32_t recsize, int32_t sectorsize) {
  gotoofs_data d;
  d.recsize = std::max(recsize, 1);
  d.sectorsize = std::max(sectorsize, 1);
  d.size = std::max<int64_t>(size, 0);
  gotoofs_split(p, d.recsize, d.record, d.recofs);
  gotoofs_split(p, d.sectorsize, d.sector, d.secofs);
  d.offset = p;
  d.hex = gotoofs_hex;
  d.target = p;
  d.current = p;
  return d;
}

int64_t gotoofs_target(const gotoofs_data& d, int64_t v) {
  int64_t t;
  if (d.mode == 1) return __builtin_add_overflow(v, d.current, &t) ? -1 : t;
  if (v >= 0) return v;
  return __builtin_add_overflow(v, d.size, &t) ? -1 : t;
}

bool gotoofs_valid(const gotoofs_data& d, int64_t v) {
  // Both bounds are strict, so -size is refused, and an empty object accepts nothing.
  if (d.mode == 0) return -d.size < v && v < d.size;
  int64_t t;
  return !__builtin_add_overflow(d.current, v, &t) && t >= 0 && t < d.size;
}

void gotoofs_fromoffset(gotoofs_data& d, int64_t v) {
  d.offset = v;
  d.target = gotoofs_target(d, v);
  gotoofs_split(v, d.recsize, d.record, d.recofs);
  gotoofs_split(v, d.sectorsize, d.sector, d.secofs);
}

void gotoofs_range(const gotoofs_data& d, int64_t unit, int64_t& lo, int64_t& hi) {
  unit = std::max<int64_t>(unit, 1);
  const int64_t count = d.size / unit + (d.size % unit != 0);  // rounded up
  if (d.mode == 0) {
    lo = -(count - 1);
    hi = count - 1;
    return;
  }
  int64_t r, rest;
  gotoofs_split(d.current, unit, r, rest);
  // Size 1000, unit 512 and cursor 600 give count 2 and r 1, hence -1 .. 0.
  lo = -r;
  hi = count - 1 - r;
}

}  // namespace vorn
