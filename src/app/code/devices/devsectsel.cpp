/*
 * Does the number work for choosing sectors and typing byte counts, apart from any screen code. A
 * byte range becomes first, count and last sector in ofssize2sectors, and a typed address becomes
 * an LBA in sectsel_addrtolba. sectsel_validate judges the final numbers and sectsel_focus pulls a
 * stray focus back into the range. toffset_initial picks a unit to show a value in, and
 * toffset_value multiplies the typed number back. The only state is the number base.
 */
#include "devices/devsectsel.h"

#include "foundation/bytes.h"

namespace vorn {
using bytes::checked_add;
using bytes::checked_mul;
using bytes::checked_sub;

uint8_t sectdlg_decimal = 1;

namespace {

constexpr int64_t kMiB = 1048576;

int64_t floordiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// floor((a + b) / s) with a + b done in 128 bits so that no input overflows.
int64_t floordiv_sum(int64_t a, int64_t b, int64_t s) {
  // The rounding below looks only at the sign of the sum, so s must be positive.
  const __int128 sum = __int128(a) + b;
  __int128 q = sum / s;
  if (sum % s != 0 && sum < 0) --q;
  return int64_t(q);
}

}  // namespace

void ofssize2sectors(uint32_t secsize, int64_t& first, int64_t& count, int64_t offset,
                     int64_t size, int64_t& last, uint32_t& firstofs) {
  const int64_t s = secsize ? secsize : 512;
  first = floordiv(offset, s);
  // Floor division keeps this within 0 to s - 1 even for negative offsets: offset -1 with 512-byte
  // sectors gives first -1 and firstofs 511.
  firstofs = uint32_t(offset - first * s);
  count = floordiv_sum(size, s - 1, s);
  const __int128 end = __int128(offset) + size + (s - 1);
  __int128 q = end / s;
  if (end % s != 0 && end < 0) --q;
  last = int64_t(q - 1);
}

devgeometry sectsel_geometry(const device* dev, uint8_t chsdisplay) {
  if (dev) return dev->geometry;
  devgeometry g;
  g.heads = 255;
  g.sectors = 63;
  g.bps = 512;
  g.chsdisplay = chsdisplay;
  return g;
}

int64_t sectsel_addrtolba(const devgeometry& g, bool havec, int64_t c, bool haveh, int64_t h,
                          bool haves, int64_t s) {
  int64_t heads = 0, secs = 0;
  if (g.chsdisplay) {
    heads = g.heads;
    secs = g.sectors;
    h = uint16_t(h);  // the head field is 16 bits wide
    s = uint16_t(s);
  } else {
    // Sectors per MiB, 2048 at 512 bytes. With secs and s fixed at 1, the formula below reduces to
    // c * 2048 + h, so 2 MiB and 5 sectors give 4101.
    heads = kMiB / (g.bps ? g.bps : 512);
    secs = 1;
    s = 1;
    haves = true;
    h = int32_t(h);  // the remainder field is 32 bits wide, signed
  }
  if (!havec || !haveh || !haves) return 0;
  if (h < 0 || h >= heads || s < 1 || s > secs) return 0;
  // With 255 heads and 63 sectors, address 1/2/3 gives (1 * 255 + 2) * 63 + 2 = 16193; sectors
  // count from 1, hence s - 1.
  int64_t lba = 0;
  if (!checked_mul(c, heads, lba) || !checked_add(lba, h, lba) || !checked_mul(lba, secs, lba) ||
      !checked_add(lba, s - 1, lba))
    return 0;
  return lba;
}

int64_t sectsel_count(bool havefirst, int64_t first, bool havelast, int64_t last) {
  if (!havefirst || !havelast || first > last) return 0;
  int64_t n = 0;
  if (!checked_sub(last, first, n) || !checked_add(n, int64_t(1), n)) return 0;
  return n;
}

sectsel_check sectsel_validate(int64_t first, int64_t number, int64_t last, int64_t size) {
  // A reversed range or negative count is invalid even without a known size; the bounds below
  // apply only when size is not negative.
  if (last < first || number < 0) return sectsel_check::invalid;
  if (size < 0) return sectsel_check::ok;
  int64_t end = 0;
  if (last >= size || first >= size || !checked_add(first, number, end) || end > size ||
      number == 0 || first < 0)
    return sectsel_check::outside;
  return sectsel_check::ok;
}

int64_t sectsel_focus(int64_t focus, int64_t first, int64_t number) {
  int64_t end = 0;
  if (!checked_add(first, number, end)) end = INT64_MAX;
  return (focus < first || focus >= end) ? first : focus;
}

int64_t toffset_multiplier(int32_t unit, uint32_t secsize) {
  switch (unit) {
    case tou_lba: return secsize ? secsize : 512;
    case tou_kib: return 1024;
    case tou_mib: return int64_t(1) << 20;
    case tou_gib: return int64_t(1) << 30;
    case tou_mb: return 1000000;
    case tou_gb: return 1000000000;
    default: return 1;
  }
}

void toffset_initial(uint32_t secsize, int32_t mode, int64_t v, int32_t& unit, int64_t& shown) {
  const int64_t s = secsize ? secsize : 512;
  unit = tou_bytes;
  shown = v;
  if (mode == 1) {
    if (v % s == 0) {
      unit = tou_lba;
      shown = v / s;
    }
  } else if (mode == -1 && v != 0) {
    // Binary units are tried before decimal ones, so 1024000000 shows as 1000000 KiB and not as
    // 1024 MB.
    if (v % 1024 == 0) {
      unit = tou_kib;
      shown = v / 1024;
      // Stepping the unit relies on KiB, MiB and GiB being neighbours in toffset_unit. 3145728
      // starts as 3072 KiB and becomes 3 MiB.
      while (unit < tou_gib && shown % 1024 == 0 && shown != 0) {
        ++unit;
        shown /= 1024;
      }
    } else if (v % 1000000 == 0) {
      unit = tou_mb;
      shown = v / 1000000;
      if (shown % 1000 == 0) {
        unit = tou_gb;
        shown /= 1000;
      }
    }
  }
}

bool toffset_value(int32_t unit, uint32_t secsize, int64_t number, int64_t& v) {
  return checked_mul(number, toffset_multiplier(unit, secsize), v);
}

}  // namespace vorn
