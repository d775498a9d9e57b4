// The formatter's number writers (decimal, hexadecimal, binary with group separators and fill)
// and the byte-count text of SizeStri. Everything is written in place into the caller's
// buffer; nothing is allocated.
#include <cstring>

#include "foundation/sysfunc_format.h"
#include "foundation/sysfunc_format_impl.h"

namespace vorn {

using fmtimpl::getUnit;
using fmtimpl::kNbsp;
using fmtimpl::moveUnits;
using fmtimpl::putSep;
using fmtimpl::putUnit;
using fmtimpl::sepUnits;
using fmtimpl::unitPtr;

namespace {

constexpr char kUpper[] = "0123456789ABCDEF";
constexpr char kLower[] = "0123456789abcdef";

inline int failAt(void* dst, int n, bool wide) {
  if (n >= 0) putUnit(dst, wide, 0, 0);
  return 0;
}

// Digits of one 32-bit word in base 2^bits: from the first non-zero digit, or all total digits
// when pad is set; the group character goes between groups of four digits.
int wordDigits(void* dst, int n, uint32_t value, bool pad, char16_t group, bool wide, int bits, int total,
               const char* table) {
  const uint32_t mask = (1u << bits) - 1;
  int cnt = total;
  if (!pad) {
    cnt = 1;
    for (int j = total - 1; j > 0; --j)
      if ((value >> (j * bits)) & mask) {
        cnt = j + 1;
        break;
      }
  }
  const int sl = sepUnits(group, wide);
  int i = 0;
  for (int j = cnt - 1; j >= 0; --j) {
    if (group && j != cnt - 1 && (j + 1) % 4 == 0) {
      if (i + sl > n) return failAt(dst, n, wide);
      i += putSep(dst, wide, i, group);
    }
    if (i + 1 > n) return failAt(dst, n, wide);
    putUnit(dst, wide, i++, char16_t(table[(value >> (j * bits)) & mask]));
  }
  putUnit(dst, wide, i, 0);
  return i;
}

// A 64-bit value in hexadecimal or binary: a non-zero high half without leading zeros, then the
// low half with all its digits (a separator between the halves when grouping); else the low
// half alone.
int halvesDigits(void* dst, int n, uint64_t v, bool is64, char16_t group, bool wide, bool hex, const char* table) {
  auto word = [&](int at, uint32_t w, bool pad) {
    return hex ? wordDigits(unitPtr(dst, wide, at), n - at, w, pad, group, wide, 4, 8, table)
               : wordDigits(unitPtr(dst, wide, at), n - at, w, pad, group, wide, 1, 32, table);
  };
  uint32_t hi = is64 ? uint32_t(v >> 32) : 0;
  uint32_t lo = uint32_t(v);
  if (!hi) return word(0, lo, false);
  int i = word(0, hi, false);
  if (!i) return 0;
  if (group) {
    if (i + sepUnits(group, wide) > n) return 0;
    i += putSep(dst, wide, i, group);
  }
  int k = word(i, lo, true);
  return k ? i + k : 0;
}

}  // namespace

int uint64ToStr(void* dst, char16_t group, int n, uint64_t value, bool wide) {
  const int sl = sepUnits(group, wide);
  // The digits from the lowest (one division each), then written from the highest with a
  // separator before each digit of a power of ten 2 mod 3 but the first; all or nothing.
  char digits[20];
  int d = 0;
  do {
    digits[d++] = char('0' + value % 10);
    value /= 10;
  } while (value != 0);
  const int seps = group ? (d - 1) / 3 : 0;
  if (d + seps * sl > n) return failAt(dst, n, wide);
  int i = 0;
  for (int pw = d - 1; pw >= 0; --pw) {
    if (group && pw < d - 1 && pw % 3 == 2) i += putSep(dst, wide, i, group);
    putUnit(dst, wide, i++, char16_t(digits[pw]));
  }
  putUnit(dst, wide, i, 0);
  return i;
}

int dwtohex(void* dst, int n, uint32_t value, bool pad, char16_t group, bool upper, bool wide) {
  return wordDigits(dst, n, value, pad, group, wide, 4, 8, upper ? kUpper : kLower);
}

int dwtobin(void* dst, int n, uint32_t value, bool pad, char16_t group, bool wide) {
  return wordDigits(dst, n, value, pad, group, wide, 1, 32, kUpper);
}

int _IntToStrI(char conv, void* dst, int n, int width, const void* value, bool is64, bool zeropad, bool left,
               bool plus, char16_t group, bool wide) {
  if (n < 1) return failAt(dst, n, wide);
  const bool decimal = conv == 'd' || conv == 'i' || conv == 'u';
  const int g = decimal ? 3 : 4;  // digits per group
  const char16_t pad = (width >= 1 && zeropad && !left) ? u'0' : u' ';
  const int sl = sepUnits(group, wide);

  // Widths count positions; a separator takes sl units of room.
  int wpos = 0, wunits = 0;
  if (width >= 1) {
    int seps = group ? (width - 1) / g : 0;
    wpos = width + seps;
    wunits = width + seps * sl;
  }
  if (wunits > n) return failAt(dst, n, wide);

  uint64_t v64 = 0;
  uint32_t v32 = 0;
  if (is64)
    std::memcpy(&v64, value, 8);
  else
    std::memcpy(&v32, value, 4);

  int t = 0;  // units of the text
  if (decimal) {
    uint64_t mag;
    bool neg = false, withPlus;
    if (conv == 'u') {
      mag = is64 ? v64 : v32;
      withPlus = plus && (is64 || v32 < 0x80000000u);
    } else {
      int64_t s = is64 ? int64_t(v64) : int64_t(int32_t(v32));
      neg = s < 0;
      mag = neg ? 0 - uint64_t(s) : uint64_t(s);  // the smallest value keeps its magnitude
      withPlus = plus && !neg;
    }
    if (neg || withPlus) putUnit(dst, wide, t++, neg ? u'-' : u'+');
    int k = uint64ToStr(unitPtr(dst, wide, t), group, n - t, mag, wide);
    if (!k) return failAt(dst, n, wide);
    t += k;
  } else {
    const bool hex = conv != 'b';
    const char* table = (conv == 'X' || wide) ? kUpper : kLower;
    t = halvesDigits(dst, n, is64 ? v64 : v32, is64, group, wide, hex, table);
    if (!t) return failAt(dst, n, wide);
  }

  // Positions of the text: each two-byte separator counts once.
  int tpos = t;
  if (sl == 2)
    for (int i = 0; i < t; i++)
      if (getUnit(dst, wide, i) == 0xA0) tpos--;

  int total = t;
  if (wpos > tpos) {
    const int f = wpos - tpos;  // positions to fill
    if (left) {
      if (t + f > n) return failAt(dst, n, wide);
      for (int i = 0; i < f; i++) putUnit(dst, wide, t + i, pad);
      total = t + f;
    } else {
      // A zero fill continues the grouping: every (g+1)-th position from the right end is a
      // separator.
      const bool grouped = pad == u'0' && group;
      int fu = f;
      if (grouped) {
        fu = 0;
        for (int p = tpos + 1; p <= wpos; p++) fu += (p % (g + 1) == 0) ? sl : 1;
      }
      if (t + fu > n) return failAt(dst, n, wide);
      moveUnits(dst, wide, 0, fu, t);
      int i = 0;
      for (int p = wpos; p > tpos; p--) {
        if (grouped && p % (g + 1) == 0)
          i += putSep(dst, wide, i, group);
        else
          putUnit(dst, wide, i++, pad);
      }
      total = t + fu;
    }
  }
  putUnit(dst, wide, total, 0);
  return total;
}

namespace fmtimpl {

namespace {
// Decimal digits of v into p; returns the count.
int decimalText(char* p, uint64_t v) {
  char tmp[20];
  int k = 0;
  do {
    tmp[k++] = char('0' + v % 10);
    v /= 10;
  } while (v);
  for (int i = 0; i < k; i++) p[i] = tmp[k - 1 - i];
  return k;
}
}  // namespace

SizeText sizeText(char* buf, int m, uint64_t mag, int nbspExtra) {
  if (mag == 0) {
    buf[0] = '0';
    buf[1] = 0;
    return {1, 1};
  }
  using u128 = unsigned __int128;
  // A base below 2 would never scale; treat it as the default.
  const uint64_t kb = kilobyte >= 2 ? uint64_t(kilobyte) : 1000;
  char num[24];
  int nl = 0;
  char unit = 0;
  if (mag < kb) {
    nl = decimalText(num, mag);
  } else {
    u128 v;
    int k = 1;
    if (u128(mag) <= u128(kb) * 10000)
      v = u128(mag) * 10000 / kb;
    else if (u128(mag) <= u128(kb) * kb * 10000)
      v = u128(mag / kb) * 10000;
    else {
      v = u128(mag / (u128(kb) * kb)) * 10000;
      k = 2;
    }
    while (v >= u128(kb) * 10000 - 5000 && k < 8) {
      v /= kb;
      k++;
    }
    unit = k == 1 ? (kb == 1000 ? 'k' : 'K') : " KMGTPEZY"[k];
    if (v < 99950) {
      unsigned h = unsigned((v / 10 + 5) / 10);
      nl = decimalText(num, h / 100);
      num[nl++] = '.';
      num[nl++] = char('0' + h % 100 / 10);
      num[nl++] = char('0' + h % 10);
    } else if (v < 999500) {
      unsigned t = unsigned((v / 100 + 5) / 10);
      nl = decimalText(num, t / 10);
      num[nl++] = '.';
      num[nl++] = char('0' + t % 10);
    } else {
      u128 w = (v / 1000 + 5) / 10;
      // The number is formatted with room 9: a longer one does not fit and stays empty.
      nl = w < 1000000000 ? decimalText(num, uint64_t(w)) : 0;
    }
  }

  const bool withNbsp = m >= 6 + nbspExtra;
  const bool withSuffix = m >= 8 + nbspExtra;
  const char* suffix = (unit && kb == 1024) ? "iB" : "B";
  int b = 0, pos = 0;
  auto add = [&](const char* s, int len) {
    std::memcpy(buf + b, s, size_t(len));
    b += len;
    pos += len;
  };
  auto addNbsp = [&] {
    buf[b++] = char(0xC2);
    buf[b++] = char(0xA0);
    pos++;
  };
  if (!sizeunitfirst) {
    add(num, nl);
    if (withNbsp) addNbsp();
    if (unit) add(&unit, 1);
    if (withSuffix) add(suffix, int(std::strlen(suffix)));
  } else {
    if (unit) add(&unit, 1);
    if (withSuffix) add(suffix, int(std::strlen(suffix)));
    if (withNbsp) addNbsp();
    add(num, nl);
  }
  buf[b] = 0;
  return {b, pos};
}

}  // namespace fmtimpl

int SizeStri(char* dst, int m, int64_t value) {
  if (m < 0) m = 0;
  int i = 0;
  uint64_t mag = value < 0 ? 0 - uint64_t(value) : uint64_t(value);
  int tm = m;
  if (value < 0) {
    if (m < 1) {
      dst[0] = 0;
      return 0;
    }
    dst[i++] = '-';
    tm--;
  }
  char buf[32];
  // m counts bytes here: the two-byte no-break space needs one more byte of room.
  fmtimpl::SizeText st = fmtimpl::sizeText(buf, tm, mag, 1);
  int take = st.bytes < tm ? st.bytes : tm;
  if (take > 0 && take < st.bytes && uint8_t(buf[take - 1]) == 0xC2) take--;  // whole characters
  std::memcpy(dst + i, buf, size_t(take));
  i += take;
  dst[i] = 0;
  return i;
}

}  // namespace vorn
