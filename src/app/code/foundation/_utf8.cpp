// UTF-16 <-> UTF-8 conversion.
#include "foundation/_utf8.h"

namespace vorn {

// Converts text between UTF-16 and UTF-8, one code point per loop pass; with a null dst the same
// loops only measure. Going to UTF-8, a surrogate pair merges into four bytes and a lone surrogate
// is encoded as three. Coming back, decodeOne judges each sequence and utf8_to_wc puts '_' for a
// bad one, so a lone surrogate does not survive a round trip. A given dst needs room for limit
// elements plus the terminator.
int wc_to_utf8(const char16_t* src, char* dst, int count, int limit) {
  int out = 0;
  if (dst && limit < 0) limit = 0;
  for (int i = 0; count < 0 ? src[i] != 0 : i < count; i++) {
    uint32_t u = src[i];
    // A counted input also ends at an embedded zero unit.
    if (count >= 0 && u == 0) break;
    uint8_t seq[4];
    int len;
    if (u < 0x80) {
      seq[0] = uint8_t(u);
      len = 1;
    } else if (u < 0x800) {
      seq[0] = uint8_t(0xC0 | (u >> 6));
      seq[1] = uint8_t(0x80 | (u & 0x3F));
      len = 2;
    } else if (u >= 0xD800 && u <= 0xDBFF && (count < 0 || i + 1 < count) && src[i + 1] >= 0xDC00 &&
               src[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written as F0 9F 98 80.
      uint32_t cp = 0x10000 + ((u - 0xD800) << 10) + (uint32_t(src[i + 1]) - 0xDC00);
      seq[0] = uint8_t(0xF0 | (cp >> 18));
      seq[1] = uint8_t(0x80 | ((cp >> 12) & 0x3F));
      seq[2] = uint8_t(0x80 | ((cp >> 6) & 0x3F));
      seq[3] = uint8_t(0x80 | (cp & 0x3F));
      len = 4;
      i++;
    } else {  // every other unit, lone surrogates included
      seq[0] = uint8_t(0xE0 | (u >> 12));
      seq[1] = uint8_t(0x80 | ((u >> 6) & 0x3F));
      seq[2] = uint8_t(0x80 | (u & 0x3F));
      len = 3;
    }
    if (dst) {
      // Ends the whole conversion, so no sequence is split and no shorter later one slips in.
      if (out + len > limit) break;
      for (int k = 0; k < len; k++) dst[out + k] = char(seq[k]);
    }
    out += len;
  }
  if (dst) dst[out] = 0;
  return out;
}

// Decodes one sequence at s[0..avail). Returns the bytes it takes and sets *cp, or -1 (after
// setting *skip) for a bad sequence: the lead byte and the continuation bytes that follow it.
static int decodeOne(const uint8_t* s, int avail, uint32_t* cp, int* skip) {
  uint8_t b0 = s[0];
  int need;
  uint32_t v, min;
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  } else if (b0 >= 0xC0 && b0 <= 0xDF) {
    need = 1, v = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, v = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, v = b0 & 0x07, min = 0x10000;
  } else {
    need = -1, v = 0, min = 0;
  }
  bool bad = need < 0;
  int k = 1;
  if (!bad) {
    for (; k <= need; k++) {
      if (k >= avail || (s[k] & 0xC0) != 0x80) {
        bad = true;
        break;
      }
      v = (v << 6) | (s[k] & 0x3F);
    }
    // The lead ranges admit C0 80, which yields 0, below min 0x80, and F4 90 80 80, which yields
    // 0x110000.
    if (!bad && (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))) bad = true;
  }
  if (bad) {
    // Starts at 1 so the caller's loop advances; in C3 28 only C3 is dropped and 28 decodes next.
    int j = 1;
    while (j < avail && (s[j] & 0xC0) == 0x80) j++;
    *skip = j;
    return -1;
  }
  *cp = v;
  return need + 1;
}

int utf8_to_wc(const char* src, char16_t* dst, int count, int limit) {
  const auto* s = reinterpret_cast<const uint8_t*>(src);
  int avail = count;
  if (count < 0) {
    avail = 0;
    while (s[avail]) avail++;
  }
  int in = 0, out = 0, chars = 0;
  bool measureBytes = !dst && limit < 0;
  while (in < avail) {
    // Characters are code points here: one needing a surrogate pair counts once, as does a bad
    // sequence.
    if (measureBytes && chars >= -limit) break;
    uint32_t cp = 0;
    int skip = 0;
    int used = decodeOne(s + in, avail - in, &cp, &skip);
    if (used < 0) {
      cp = '_';
      used = skip;
    }
    int units = cp >= 0x10000 ? 2 : 1;
    if (dst && out + units > limit) break;
    if (dst) {
      if (units == 2) {
        // 0x1F600 less 0x10000 is 0xF600: the top ten bits, 0x3D, give D83D and the low ten,
        // 0x200, give DE00.
        dst[out] = char16_t(0xD800 + ((cp - 0x10000) >> 10));
        dst[out + 1] = char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        dst[out] = char16_t(cp);
      }
    }
    out += units;
    in += used;
    chars++;
    if (dst && out >= limit) break;
  }
  if (measureBytes) return in;
  if (dst) dst[out] = 0;
  return out;
}

int utfchar_to_utf8(const char16_t* src, char* dst, int n) { return wc_to_utf8(src, dst, -1, n); }
int utf8_to_utfchar(const char* src, char16_t* dst, int n) { return utf8_to_wc(src, dst, -1, n); }

}  // namespace vorn
