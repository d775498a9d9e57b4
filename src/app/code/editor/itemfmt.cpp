// Item formats: the format tests, the default widths and the text of a value.
#include "editor/itemfmt.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "editor/codetables.h"
#include "editor/hexcells.h"
#include "foundation/_utf8.h"
#include "foundation/argblock.h"
#include "foundation/codepages.h"
#include "foundation/datetime.h"
#include "foundation/sysfunc.h"
#include "foundation/sysfunc_format.h"

namespace vorn {
namespace {

// Recognises item formats, gives the default column width for each and turns value bytes into
// text. itemformat_getstr tests for the fixed formats one after another and hands whatever is left
// to FormatStrC as a printf-like format. The width limits the text, so itemformat_defwidth has to
// agree with what itemformat_getstr prints. Format "T" changes its meaning with unicodetext, so a
// result holds only while that mode stays the same.
constexpr int kFormatScanMax = 1024;  // a format is measured up to this

// Only a full match counts, and a null format matches nothing. A shorter format differs at its
// terminator, so the loop does not read past it.
bool equals(const char16_t* f, const char16_t* word) {
  if (!f) return false;
  while (*word)
    if (*f++ != *word++) return false;
  return *f == 0;
}

int fmtlen(const char16_t* f) { return f ? WideStrLen(f, kFormatScanMax) : 0; }

bool isdigit16(char16_t c) { return c >= u'0' && c <= u'9'; }

// The value's size: the item's, within the value buffer.
int valuesize(const itemformat& item) { return std::clamp(item.size, 0, kItemValueMax); }

// Copied bytewise because a value has no guaranteed alignment.
uint32_t le32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// One reusable argument block per thread, so that formatting a value allocates nothing once
// the block has grown to the largest value.
FmtArgs& valueargs(const uint8_t* value, int size) {
  thread_local FmtArgs args;
  // Passes 8 bytes beyond the size, so a conversion wider than the value still finds its argument:
  // "%u" on a 1-byte value takes 4 bytes. The caller's buffer must be that long, and itemdata_get
  // fills the bytes after a plain value with zeros. The block is reused, so the reference is good
  // only until the next call on the same thread.
  args.assignraw(std::span<const uint8_t>(value, size_t(size) + 8));
  return args;
}

int formatdate(char16_t* buffer, int max, const char16_t* fmt, const TDateRec& d) {
  uint8_t block[14];
  // Seven packed 16-bit values match the "%hu" conversions in order; the shorter date patterns
  // simply leave the last ones unused.
  const uint16_t fields[7] = {d.year, d.month, d.day, d.hour, d.minute, d.second, d.fraction};
  std::memcpy(block, fields, sizeof block);
  thread_local FmtArgs args;
  args.assignraw(std::span<const uint8_t>(block, sizeof block));
  return FormatStrC(buffer, fmt, &args, max);
}

// The flags text: one character per bit while the format has a pair for it.
int flagsstr(const itemformat& item, const uint8_t* value, int max, char16_t* buffer) {
  const char16_t* pairs = item.format + 2;
  const int chars = fmtlen(pairs);
  const int size = valuesize(item);
  int len = 0;
  // A pair whose clear character is the terminator is the last.
  for (int i = 0; i < max && 2 * i < chars && i / 8 < size; i++) {
    const char16_t set = pairs[2 * i], clear = pairs[2 * i + 1];
    const bool bit = value[i / 8] >> (i % 8) & 1;
    char16_t c;
    // The clear character is used only if it differs from the set one; otherwise both states would
    // look alike, so a dash stands for clear, or a blank if the set character is itself a dash.
    // With "F:R-W-" the value 2 prints as "-W".
    if (bit) c = set;
    else if (clear != 0 && clear != set) c = clear;
    else c = set == u'-' ? u' ' : u'-';
    buffer[len++] = c;
    if (clear == 0) break;
  }
  buffer[len] = 0;
  return len;
}

}  // namespace

itemformat itemformat_make(int32_t kind, int32_t offset, int32_t size, int32_t column, int32_t width,
                           const char16_t* format) {
  itemformat it;
  it.kind = kind;
  it.offset = offset;
  it.size = size;
  it.column = column;
  it.width = width;
  it.format = format;
  return it;
}

bool itemformat_isunicode(const char16_t* f) {
  // "T" is matched either here or in itemformat_isansi, depending on the mode, but never in both.
  return equals(f, u"U") || (unicodetext && equals(f, u"T"));
}
bool itemformat_isansi(const char16_t* f) {
  return equals(f, u"C") || (!unicodetext && equals(f, u"T"));
}
bool itemformat_isutf8(const char16_t* f) { return equals(f, u"u"); }
bool itemformat_ishex(const char16_t* f) { return equals(f, u"CX") || equals(f, u"Cx"); }
// At least one character must follow the colon, so a bare "F:" is not a flags format.
bool itemformat_isflags(const char16_t* f) { return f && f[0] == u'F' && f[1] == u':' && f[2]; }
bool itemformat_isfiletime(const char16_t* f) { return equals(f, u"FILETIME"); }
bool itemformat_isunixdate(const char16_t* f) { return equals(f, u"UNIXDATE"); }
bool itemformat_isDOSdate(const char16_t* f) { return equals(f, u"DOSDATE"); }

bool itemformat_isfixed(const itemformat& item) {
  const char16_t* f = item.format;
  return item.kind == kItemExpander || itemformat_ishex(f) || itemformat_isflags(f) ||
         itemformat_isfiletime(f) || itemformat_isunixdate(f) || itemformat_isDOSdate(f);
}

int32_t itemformat_szwidth(const itemformat& item) {
  if (item.flags & kItemNumbered) {
    int32_t n;
    // A numbered item keeps a cell count in bytes 4 to 7 of its value area. A positive count
    // replaces the size, so a short line is laid out like a full one: with 5 bytes and a count of
    // 16, the other 11 cells are blank and the text still starts at column 50.
    std::memcpy(&n, item.value + 4, 4);
    if (n > 0) return n;
  }
  return item.size;
}

int32_t itemformat_defwidth(const itemformat& item) {
  const char16_t* f = item.format;
  const int32_t size = item.size;
  // Three characters for the sign, and with a caption one more for the blank before it.
  if (item.kind == kItemExpander) return f ? fmtlen(f) + 4 : 3;
  if (!f) return 0;
  if (item.kind == kItemLabel) return fmtlen(f);
  if (size > 0) {
    if (itemformat_isunicode(f)) return size / 2;
    // "T" gets here only in code-page mode, since the test above takes it in UTF-16 mode.
    if (equals(f, u"C") || equals(f, u"T") || equals(f, u"u")) return size;
    if (itemformat_ishex(f)) return hexv_maxlen(itemformat_szwidth(item));
  }
  if (equals(f, u"C") || equals(f, u"U") || equals(f, u"T")) return 255;
  // Two format characters make one shown: "F:R-W-" has 6, less the prefix 2, which leaves 2
  // columns.
  if (itemformat_isflags(f)) return (fmtlen(f) - 2) / 2;
  if (itemformat_isfiletime(f)) return 23;
  if (itemformat_isunixdate(f)) return 19;
  if (itemformat_isDOSdate(f)) return size < 4 ? 10 : 19;
  if (f[0] != u'%' || equals(f, u"%c")) return 1;
  // '%', an optional decimal width, optional "l" or "ll", a letter.
  const char16_t* p = f + 1;
  int32_t w = 0;
  while (isdigit16(*p)) {
    // Capping at each digit keeps a long digit string from overflowing.
    w = std::min(w * 10 + (*p - u'0'), int32_t(kHexLineMax));
    p++;
  }
  // "l" and "ll" only name the argument's size, which the value's size already gives.
  for (int k = 0; k < 2 && *p == u'l'; k++) p++;
  const char16_t c = *p;
  const int64_t s = size;  // 64-bit: a template's size may be anything
  auto atleast = [&](int64_t v) { return int32_t(std::clamp<int64_t>(std::max<int64_t>(w, v), 0, INT32_MAX)); };
  // Two digits a byte, unless the format asks for more: "%08X" on 2 bytes gives 8. The "I" forms
  // with X must be tested here, before the decimal case below takes any "I".
  if (c == u'X' || c == u'x' || (c == u'I' && (p[1] == u'X' || p[1] == u'x'))) return atleast(2 * s);
  // The formula estimates decimal digits from the size: 4 bytes give 1 + 68 / 7 = 10, as
  // 4294967295 needs. For 2 bytes it would give 6 where 65535 needs 5, hence the separate case.
  if (c == u'u' || c == u'h') return size == 2 ? atleast(5) : atleast(1 + (16 * s + 4) / 7);
  // One column more than the unsigned case, for the minus sign: 4 bytes give 11.
  if (c == u'I' || c == u'd' || c == u'D') return size == 2 ? atleast(6) : atleast(2 + (16 * s + 4) / 7);
  return w;
}

int itemformat_getstr(const itemformat& item, const char16_t* override, const uint8_t* value,
                      bool& istext, int max, char16_t* buffer) {
  istext = true;
  // The buffer must hold this many characters and a terminator. A width of zero or less gives
  // empty text.
  max = std::min(max, item.width);
  if (!buffer) return 0;
  buffer[0] = 0;
  if (max <= 0) return 0;
  const char16_t* f = override ? override : item.format;
  const int size = valuesize(item);
  if (item.kind == kItemExpander) {
    int len = 0;
    // The first 32 bits of the value choose the sign, and the text is cut at max: width 6 with the
    // caption "Data" gives "[+] Da".
    const char16_t* sign = le32(value) == 0 ? u"[+]" : u"[-]";
    for (int i = 0; sign[i] && len < max; i++) buffer[len++] = sign[i];
    if (f && len < max) {
      buffer[len++] = u' ';
      for (int i = 0; f[i] && len < max && i < kFormatScanMax; i++) buffer[len++] = f[i];
    }
    buffer[len] = 0;
    return len;
  }
  if (!f) return 0;
  if (itemformat_isunicode(f)) {
    const int n = std::min(max, size / 2);
    for (int i = 0; i < n; i++) buffer[i] = char16_t(value[2 * i] | value[2 * i + 1] << 8);
    buffer[n] = 0;
    return n;
  }
  if (itemformat_isansi(f)) {
    const int n = CP_to_UTF16_buf_ex(reinterpret_cast<const char*>(value), buffer,
                                     std::min(max, size), max, Views_CodeTable());
    buffer[n] = 0;
    return n;
  }
  if (itemformat_isutf8(f))
    return utf8_to_wc(reinterpret_cast<const char*>(value), buffer, size, max);
  if (itemformat_ishex(f)) {
    int laid;
    // Cells come from the numbered count but only size bytes are valid, so the cells past them
    // stay blank.
    return hexv_data_to_str(value, buffer, std::min(itemformat_szwidth(item), kItemValueMax), laid,
                            false, max, size, size);
  }
  if (itemformat_isflags(f)) return flagsstr(item, value, max, buffer);
  TDateRec d{};
  if (itemformat_isfiletime(f)) {
    uint64_t ft;
    // Reads 8 bytes whatever the item's size, so the buffer must hold them even for a shorter
    // value.
    std::memcpy(&ft, value, 8);
    timest(d, ft);
    return formatdate(buffer, max, u"%04hu-%02hu-%02hu %02hu:%02hu:%02hu.%03hu", d);
  }
  if (itemformat_isunixdate(f)) {
    UnixSt2date(le32(value), d);
    return formatdate(buffer, max, u"%04hu-%02hu-%02hu %02hu:%02hu:%02hu", d);
  }
  if (itemformat_isDOSdate(f)) {
    if (item.size >= 4) {
      UnpackTime(le32(value), d);
      return formatdate(buffer, max, u"%04hu-%02hu-%02hu %02hu:%02hu:%02hu", d);
    }
    // The two date bytes go into the upper half of the packed form, which leaves the time half
    // zero.
    UnpackTime(uint32_t(value[0] | value[1] << 8) << 16, d);
    return formatdate(buffer, max, u"%04hu-%02hu-%02hu", d);
  }
  // A leading minus is a mark and not part of the printed text; edititem_formats skips it in the
  // same way.
  if (f[0] == u'-') f++;
  return FormatStrC(buffer, f, &valueargs(value, size), max);
}

}  // namespace vorn
