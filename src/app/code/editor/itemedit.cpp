// The edit item's formats and the conversion of its text into its value.
#include "editor/itemedit.h"

#include <algorithm>
#include <cstring>

#include "editor/codetables.h"
#include "editor/hexcells.h"
#include "foundation/_utf8.h"
#include "foundation/codepages.h"
#include "foundation/datetime.h"
#include "foundation/scanblock.h"
#include "foundation/scanner.h"
#include "foundation/sysfunc.h"

namespace vorn {
namespace {

// Derives the formats of the edit item and turns its typed text back into value bytes.
// edititem_texttovalue first copies the start value over the value, then picks a converter by the
// item's format; the flag, date and scan converters rely on that copy, because they change only
// what the text covers. Dates are scanned over the fields of the start value, so a partly typed
// date keeps the rest. Printed numbers go through scanfmt, which edititem_formats has to fill
// beforehand. The factor 3 is the most UTF-8 bytes one UTF-16 unit can need.
constexpr int kWorkMax = kEditTextMax * 3 + 1;  // the text as UTF-8
constexpr int kDateFields = 7;
constexpr uint64_t kTicksPerMs = 10000;       // FILETIME units in a millisecond
constexpr char16_t kDateFmt[] = u"%04hu-%02hu-%02hu";
constexpr char16_t kDateTimeFmt[] = u"%04hu-%02hu-%02hu %02hu:%02hu:%02hu";
constexpr char16_t kFileTimeFmt[] = u"%04hu-%02hu-%02hu %02hu:%02hu:%02hu.%03hu";

bool isscanletter(char16_t c) {
  return c == u'X' || c == u'b' || c == u'd' || c == u'i' || c == u'o' || c == u'u' || c == u'x';
}
bool issizeletter(char16_t c) { return c == u'I' || c == u'b' || c == u'h' || c == u'l'; }

// Appends a character to a format being built; false when it is full.
bool append(char16_t* f, int& n, char16_t c) {
  // The arrays hold kEditFormatMax characters and a terminator, so the terminator written below
  // still fits when n reaches the limit.
  if (n >= kEditFormatMax) return false;
  f[n++] = c;
  f[n] = 0;
  return true;
}

int valuesize(const edititem& e) { return std::clamp(e.item.size, 0, kItemValueMax); }

// Lets scandate index the date by number, which needs the seven 16-bit fields to lie one after
// another from year on, in the order of the patterns.
uint16_t* fields(TDateRec& d) { return &d.year; }

// Scans a date text with the pattern into d; the fields read (0 to 7). Fields not read keep
// what d held.
int scandate(const edititem& e, const char16_t* pattern, TDateRec& d) {
  ScanArgs out(2 * kDateFields);
  char work[kWorkMax];
  int r = ScanfC(e.text, work, kWorkMax, pattern, &out, false);
  int n = 0;
  for (const char16_t* p = pattern; *p; p++)
    if (*p == u'%') n++;
  // A negative result counts as nothing read, 0 as the whole pattern read, and a positive one as
  // the number of fields read. Only those fields are stored: with two read, year and month change
  // and the day stays.
  if (r < 0) return 0;
  if (r > 0) n = std::min(r, n);
  for (int i = 0; i < n; i++) fields(d)[i] = uint16_t(out.readUnsigned(size_t(2 * i), 2));
  return n;
}

// Writes the low n bytes, lowest first; n must not exceed 8, since a shift by 64 bits is
// undefined.
void putle(uint8_t* value, uint64_t v, int n) {
  for (int i = 0; i < n; i++) value[i] = uint8_t(v >> (8 * i));
}

uint64_t getle(const uint8_t* value, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; i--) v = v << 8 | value[i];
  return v;
}

// Returns false so that a failing converter can undo and report in one statement.
bool restorestart(edititem& e) {
  std::memcpy(e.value, e.startvalue, sizeof e.value);
  return false;
}

bool flagstovalue(edititem& e) {
  const char16_t* pairs = e.item.format + 2;
  const int chars = WideStrLen(pairs, kItemValueMax);
  const int size = valuesize(e);
  for (int i = 0; 2 * i < chars && i / 8 < size; i++) {
    // A bit is set only by its own set character; another character, or text that ends earlier,
    // clears it. With "F:R-W-" the text "-W" clears bit 0 and sets bit 1. Bits without a pair keep
    // their start value.
    const bool set = i < e.textlen && e.text[i] == pairs[2 * i];
    uint8_t& b = e.value[i / 8];
    b = set ? uint8_t(b | 1u << (i % 8)) : uint8_t(b & ~(1u << (i % 8)));
  }
  return true;
}

bool datetovalue(edititem& e) {
  const char16_t* f = e.item.format;
  const int size = valuesize(e);
  TDateRec d{};
  if (itemformat_isfiletime(f)) {
    const uint64_t start = getle(e.startvalue, 8);
    // Fills the fields from the start value before the scan, so those the text leaves out keep
    // their old content.
    timest(d, start);
    if (scandate(e, kFileTimeFmt, d) == 0) return restorestart(e);
    uint64_t ft = tofiletime(d);
    if (ft == 0) return restorestart(e);
    // The text shows milliseconds; the units below them stay as they were.
    ft += start % kTicksPerMs;
    putle(e.value, ft, std::min(size, 8));
    return true;
  }
  if (itemformat_isunixdate(f)) {
    UnixSt2date(uint32_t(getle(e.startvalue, 4)), d);
    if (scandate(e, kDateTimeFmt, d) == 0) return restorestart(e);
    const int64_t s = date2sec(1970, d);
    // The value has 32 unsigned bits; cutting a larger result to fit would store a different date.
    if (s < 0 || s > int64_t(UINT32_MAX)) return restorestart(e);
    putle(e.value, uint64_t(s), std::min(size, 4));
    return true;
  }
  // DOSDATE: the date alone below 4 bytes.
  const bool dateonly = e.item.size < 4;
  // A short value is only the date half, which the packed form keeps in its upper 16 bits: 0x5821
  // becomes 0x58210000 here and is shifted down again before it is stored.
  UnpackTime(dateonly ? uint32_t(getle(e.startvalue, 2)) << 16 : uint32_t(getle(e.startvalue, 4)), d);
  if (scandate(e, dateonly ? kDateFmt : kDateTimeFmt, d) == 0) return restorestart(e);
  const uint32_t dos = PackTime(d);
  if (dateonly) putle(e.value, dos >> 16, std::min(size, 2));
  else putle(e.value, dos, std::min(size, 4));
  return true;
}

bool scantovalue(edititem& e) {
  if (!e.scanfmt[0]) return false;
  ScanArgs out(kItemValueBuf);
  // The block starts as a copy of the value, so bytes the conversion does not write come back
  // unchanged.
  out.write(0, e.value, kItemValueBuf);
  char work[kWorkMax];
  const int consumed = ScanfC(e.text, work, kWorkMax, e.scanfmt, &out, true);
  // The scan must use up the whole text, so "12Z" fails for a decimal number. The value is written
  // only after this test.
  if (consumed < 0 || consumed != int(strlenmaxansi(work, kWorkMax))) return false;
  std::memcpy(e.value, out.data(), kItemValueMax);
  return true;
}

}  // namespace

bool edititem_formats(const char16_t* format, char16_t* dispfmt, char16_t* scanfmt) {
  dispfmt[0] = scanfmt[0] = 0;
  if (!format) return false;
  int nd = 0, ns = 0;
  const char16_t* p = format;
  if (*p == u'-') p++;
  // The text before the conversion stays in the display format.
  while (*p && !(p[0] == u'%' && p[1] != u'%')) {
    // A doubled percent sign is copied as a pair, so that it still prints as one sign and is not
    // taken for the conversion.
    if (p[0] == u'%') {
      if (!append(dispfmt, nd, *p++)) return false;
    }
    if (!append(dispfmt, nd, *p++)) return false;
  }
  if (!*p) return false;
  p++;  // '%'
  // The blanks put around numbers in the scan format are left out for a character, because a typed
  // space may be the value itself.
  if (p[0] == u'c') {
    append(dispfmt, nd, u'%');
    append(dispfmt, nd, u'c');
    append(scanfmt, ns, u'%');
    append(scanfmt, ns, u'c');
    return true;
  }
  append(dispfmt, nd, u'%');
  while (*p == u'-') p++;
  // A zero-padded width is kept, while a plain width, a minus and a precision are dropped so that
  // the edit text has no padding blanks. "%-8hu" gives "%hu" for display and "% hu " for scanning.
  if (*p == u'0') {
    while (*p >= u'0' && *p <= u'9') append(dispfmt, nd, *p++);
  } else {
    while (*p >= u'0' && *p <= u'9') p++;
  }
  if (*p == u'.') {
    p++;
    while (*p >= u'0' && *p <= u'9') p++;
  }
  char16_t conv[2] = {};
  int nconv = 0;
  if (issizeletter(p[0]) && isscanletter(p[1])) {
    conv[0] = p[0];
    conv[1] = p[1];
    nconv = 2;
  } else if (p[0]) {
    conv[0] = p[0];
    nconv = 1;
  }
  if (nconv == 0) {
    dispfmt[0] = 0;
    return false;
  }
  for (int i = 0; i < nconv; i++) append(dispfmt, nd, conv[i]);
  append(scanfmt, ns, u'%');
  if (isscanletter(conv[nconv - 1])) {
    append(scanfmt, ns, u' ');
    for (int i = 0; i < nconv; i++) append(scanfmt, ns, conv[i]);
    append(scanfmt, ns, u' ');
  } else {
    for (int i = 0; i < nconv; i++) append(scanfmt, ns, conv[i]);
  }
  return true;
}

void edititem_valuetotext(edititem& e) {
  bool istext = false;
  // An empty dispfmt makes the item's own format apply. The text is also limited to the item's
  // width.
  e.textlen = itemformat_getstr(e.item, e.dispfmt[0] ? e.dispfmt : nullptr, e.value, istext,
                                kEditTextMax, e.text);
  e.textlen = std::clamp(e.textlen, 0, kEditTextMax);
  e.text[e.textlen] = 0;
  e.textflag = istext;
}

bool edititem_texttovalue(edititem& e) {
  if (e.item.kind == kItemExpander) return true;
  if (e.item.size <= 0) return false;
  e.textlen = std::clamp(e.textlen, 0, kEditTextMax);
  e.text[e.textlen] = 0;
  // Empty text is valid input and means zero in every byte.
  if (e.textlen == 0) {
    std::memset(e.value, 0, sizeof e.value);
    return true;
  }
  std::memcpy(e.value, e.startvalue, sizeof e.value);
  const char16_t* f = e.item.format;
  const int size = valuesize(e);
  if (itemformat_isunicode(f)) {
    // Only the characters typed are replaced: "AB" in an 8-byte value changes bytes 0 to 3 and
    // leaves 4 to 7 at the start value.
    const int n = std::min(e.textlen, size / 2);
    for (int i = 0; i < n; i++) putle(e.value + 2 * i, e.text[i], 2);
    return true;
  }
  if (itemformat_isansi(f)) {
    char bytes[kItemValueMax];
    const int n = _UTF16_to_CP_buf_ex(e.text, bytes, e.textlen, size, Views_CodeTable(), "_");
    std::memset(e.value, 0, size_t(size));
    std::memcpy(e.value, bytes, size_t(std::clamp(n, 0, size)));
    return true;
  }
  if (itemformat_isutf8(f)) {
    char bytes[kItemValueMax + 1];
    const int n = wc_to_utf8(e.text, bytes, e.textlen, size);
    std::memset(e.value, 0, size_t(size));
    std::memcpy(e.value, bytes, size_t(std::clamp(n, 0, size)));
    return true;
  }
  if (itemformat_ishex(f)) {
    uint8_t bytes[kItemValueMax];
    const int n = hexv_str_to_data(e.text, bytes, size);
    // Bytes not typed become zero: "1F 2A" in a 4-byte value gives 1F 2A 00 00.
    std::memset(e.value, 0, size_t(size));
    std::memcpy(e.value, bytes, size_t(n));
    return true;
  }
  if (itemformat_isflags(f)) return flagstovalue(e);
  if (itemformat_isfiletime(f) || itemformat_isunixdate(f) || itemformat_isDOSdate(f))
    return datetovalue(e);
  return scantovalue(e);
}

}  // namespace vorn
