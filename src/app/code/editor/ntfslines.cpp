// NTFS structure text lines: bounded reads of the structures and the texts of their lines.
#include "editor/ntfslines.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "editor/codetables.h"
#include "foundation/datetime.h"
#include "foundation/sysfunc_format.h"
#include "foundation/windos32.h"
#include "ntfs/ntfsruns.h"

namespace vorn {
namespace {

// Widest row these functions fill; wider requests are cut to it in `rowout`, and the buffer for a
// fitted name in `putname` is sized from it.
constexpr int kRowMax = 512;
constexpr int kTextMax = 1023;
// The label columns plus the two characters of ": " give 38, the column where values start, so the
// label text and `kLineValueColumn` have to change together.
constexpr int32_t kLabelWidth = 36;

// Bytes [p, p + n): every read outside gives 0.
struct area {
  // A null p fails every test in `has`, so an area without bytes can be read with `u` like any
  // other and gives zeros.
  const uint8_t* p = nullptr;
  uint64_t n = 0;
  // off is compared with n first, so n - off cannot wrap, however large an offset read from disk
  // is. With bytes 0 it accepts off == n.
  bool has(uint64_t off, uint64_t bytes) const { return p && off <= n && bytes <= n - off; }
  // Builds a little-endian value from the highest byte down, so unaligned fields are fine: bytes
  // 34 12 give 0x1234. A field that lies partly outside gives 0 as a whole, not its readable half.
  uint64_t u(uint64_t off, int bytes) const {
    if (!has(off, uint64_t(bytes))) return 0;
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; i--) v = v << 8 | p[off + uint64_t(i)];
    return v;
  }
  // Does no range check, unlike `u`: the caller has to have tested the offset with `has` or an
  // equal comparison first.
  const uint8_t* at(uint64_t off) const { return p + off; }
};

// The bytes of an attribute header within the record (n 0 when it lies outside).
area attrarea(const uint8_t* data, uint32_t size, const uint8_t* attr) {
  // The area runs to the end of the record, not of the attribute. Callers that must stay inside
  // the attribute cut it further with the length field at 0x04.
  area a;
  if (!data || !attr || attr < data || attr >= data + size) return a;
  a.p = attr;
  a.n = uint64_t(data + size - attr);
  return a;
}

// Clipped output into one row. The constructor blanks the whole row, so a draw function that
// returns early leaves an empty line, and creating a second `rowout` on the same row erases what
// was written before.
struct rowout {
  TVChar* row;
  int32_t width;
  uint16_t attr;
  rowout(TVChar* r, int32_t w, uint16_t a) : row(r), width(std::clamp(w, 0, kRowMax)), attr(a) {
    if (row) FillVChar(row, u'\t', attr, uint32_t(width));
  }
  // Writes n characters of text at column col; the column after them.
  int32_t put(int32_t col, const char16_t* text, int32_t n) {
    // The result is col + n even when the text was clipped at the right edge, so later pieces keep
    // the columns they would have on a wider row.
    if (!row || col < 0) return col;
    for (int32_t i = 0; i < n && col + i < width; i++) row[col + i] = TVChar{text[i], attr};
    return col + n;
  }
  // The text is limited to `kTextMax` characters here, with one more place for the terminator;
  // `put` then clips it to the row.
  int32_t fmt(int32_t col, const char16_t* format, const FmtArgs& a) {
    char16_t text[kTextMax + 1];
    const int n = FormatStrW(text, format, &a, kTextMax);
    return put(col, text, n);
  }
  // A labelled line: the label right-aligned in 36 columns, ": ", the value from column 38.
  void label(const char16_t* label) {
    // `ntfsrec_tit` may write its terminator at index max, hence the one extra character.
    char16_t text[kLineValueColumn + 1];
    const int32_t n = ntfsrec_tit(label, text, kLineValueColumn);
    put(0, text, n);
  }
};

// The limit of 63 is above the 32 that `ntfs_timetext` asks for, so this takes its path without
// the formatter.
void puttime(rowout& r, int32_t col, uint64_t ft) {
  char16_t text[64];
  const int32_t n = ntfs_timetext(ft, text, 63);
  r.put(col, text, n);
}

void putflags(rowout& r, int32_t col, uint32_t value, int32_t width) {
  char16_t text[40];
  const int32_t n = NTFSFileFlagsToStr(value, text, width);
  r.put(col, text, n);
}

// A UTF-16 name of count characters at off, fitted to width columns.
int32_t putname(rowout& r, int32_t col, const area& a, uint64_t off, uint32_t count, int32_t width,
                bool keepext) {
  // The count comes from the structure and may be too large, so it is cut to the whole characters
  // left in the area. With n 0x60 and off 0x42, 30 bytes remain and a count of 20 becomes 15; an
  // offset past the end gives 0.
  count = uint32_t(std::min<uint64_t>(count, a.has(off, 0) ? (a.n - off) / 2 : 0));
  char16_t fitted[kRowMax + 1];
  const int32_t n = ntfs_fitname(count ? a.at(off) : nullptr, count, fitted, width, keepext);
  return r.put(col, fitted, n);
}

}  // namespace

// Appends until `kCapacity` characters are held and drops the rest. The terminator goes to t[n],
// so t needs one place beyond the capacity. A null s adds nothing, and returning the object lets
// calls be chained.
ntfstext& ntfstext::lit(const char16_t* s) {
  for (; s && *s && n < kCapacity; s++) t[n++] = *s;
  t[n] = 0;
  return *this;
}

// The converter takes a pointer to a number of the size named by is64, so a 32-bit value is first
// copied to v32 rather than read through a pointer to the 64-bit one. The capacity passed is what
// remains after the text already held.
ntfstext& ntfstext::num(uint64_t value, bool is64, char conv, int32_t width, bool zeropad) {
  const uint32_t v32 = uint32_t(value);
  const void* v = is64 ? static_cast<const void*>(&value) : static_cast<const void*>(&v32);
  n += _IntToStrI(conv, t + n, kCapacity - n, width, v, is64, zeropad, false, false, 0, true);
  t[n] = 0;
  return *this;
}

// Formats an NTFS time as date, time and milliseconds and returns the length. A buffer of fewer
// than 32 characters goes through `FormatStrW`, which is given the limit; the direct path below
// does not check max again and relies on that 32.
int32_t ntfs_timetext(uint64_t ft, char16_t* out, int32_t max) {
  TDateRec d{};
  timest(d, ft);
  if (!out || max < 32) {
    FmtArgs a;
    a.h(d.year).h(d.month).h(d.day).h(d.hour).h(d.minute).h(d.second).h(d.fraction);
    return FormatStrW(out, u"%04hu-%02hu-%02hu %02hu:%02hu:%02hu.%03hu", &a, max);
  }
  // "%04hu-%02hu-%02hu %02hu:%02hu:%02hu.%03hu" without the parsing: drawn on many lines.
  ntfstext s;
  // The pieces must give the same text as the format string above, or the result would depend on
  // the buffer size. A four-digit year makes 23 characters.
  s.num(d.year, false, 'u', 4, true).lit(u"-").num(d.month, false, 'u', 2, true).lit(u"-");
  s.num(d.day, false, 'u', 2, true).lit(u" ").num(d.hour, false, 'u', 2, true).lit(u":");
  s.num(d.minute, false, 'u', 2, true).lit(u":").num(d.second, false, 'u', 2, true).lit(u".");
  s.num(d.fraction, false, 'u', 3, true);
  // Copies s.n + 1 characters so that the terminator goes along.
  std::copy(s.t, s.t + s.n + 1, out);
  return s.n;
}

// Copies the name into aligned characters and lets `fitnameW` shorten it to width. A null name
// counts as empty. Callers give out room for more than width characters, and the result is clamped
// to 0..width so that it can be used directly as a count for `put`.
int32_t ntfs_fitname(const uint8_t* name, uint32_t count, char16_t* out, int32_t width,
                     bool keepext) {
  if (!out || width <= 0) return 0;
  char16_t units[256];
  count = name ? std::min<uint32_t>(count, 255) : 0;
  // Characters are put together from two bytes because a name inside a record need not be aligned
  // for char16_t.
  for (uint32_t i = 0; i < count; i++) units[i] = char16_t(name[2 * i] | name[2 * i + 1] << 8);
  const int n = fitnameW(units, int(count), out, keepext, width);
  return std::clamp(n, 0, width);
}

// Writes the left part of an attribute line, columns 0 to 37. Id 3 with type 0x30 gives "[    3]
// 0x30" in columns 0 to 11, then "$FILE_NAME" ending at column 35, then ": ". It blanks the row
// first, so anything else on the line has to be drawn afterwards.
void ntfs_attrtitle(TVChar* row, int32_t width, uint16_t colour, uint32_t id, uint32_t type,
                    const uint8_t* name, uint32_t namelen) {
  rowout r(row, width, colour);
  // "[%5lu] 0x%lX", then " %*s" for the type name, written without the formatter: every
  // attribute line drawn comes here.
  char16_t text[48];
  int32_t n = 0;
  char16_t digits[10];
  int32_t nd = 0;
  text[n++] = u'[';
  // Digits come out lowest first and are copied back in reverse. The nd == 0 test makes a zero
  // value give one "0". The copying loop leaves nd at 0, which the loop for the type below depends
  // on.
  for (uint32_t v = id; nd == 0 || v != 0; v /= 10) digits[nd++] = char16_t(u'0' + v % 10);
  for (int32_t i = nd; i < 5; i++) text[n++] = u' ';
  while (nd > 0) text[n++] = digits[--nd];
  for (char16_t c : {u']', u' ', u'0', u'x'}) text[n++] = c;
  for (uint32_t v = type; nd == 0 || v != 0; v >>= 4) digits[nd++] = u"0123456789ABCDEF"[v & 15];
  while (nd > 0) text[n++] = digits[--nd];
  int32_t col = r.put(0, text, n);
  // The attribute's own name follows the type number after a colon, in at most 22 columns; the + 1
  // leaves a blank column behind it.
  if (namelen && name) {
    col = r.put(col, u":", 1);
    char16_t fitted[kRowMax + 1];
    col = r.put(col, fitted, ntfs_fitname(name, namelen, fitted, 22, false)) + 1;
  }
  // The type name is right-aligned to end at column 35: with col 12 and 10 letters, pad is 13 and
  // the name starts at 26. After a long attribute name col may reach 35 or more, and then the type
  // name is left out.
  if (const char16_t* tn = ntfs_typename(type); col < 35 && tn) {
    const int32_t len = int32_t(std::char_traits<char16_t>::length(tn)), pad = 35 - col - len;
    col = r.put(col, u" ", 1);
    for (int32_t i = 0; i < pad; i++) col = r.put(col, u" ", 1);
    r.put(col, tn, len);
  }
  // Written last at a fixed column, so it overwrites the tail of a type name that had too little
  // room and keeps the separators of all lines aligned.
  r.put(36, u": ", 2);
}

// Right-aligns a label: "flags" gets 31 spaces and ends at column 35. A label longer than 36
// characters keeps its last 36. The terminator may land at out[max], so the buffer needs max + 1
// places. The result is the value column even if max cut the text short.
int32_t ntfsrec_tit(const char16_t* label, char16_t* out, int32_t max) {
  if (!out || max <= 0) return 0;
  const int32_t len = label ? int32_t(std::char_traits<char16_t>::length(label)) : 0;
  const int32_t shown = std::min(len, kLabelWidth);
  int32_t n = 0;
  for (int32_t i = 0; i < kLabelWidth - shown && n < max; i++) out[n++] = u' ';
  for (int32_t i = 0; i < shown && n < max; i++) out[n++] = label[len - shown + i];
  if (n < max) out[n++] = u':';
  if (n < max) out[n++] = u' ';
  if (n <= max) out[std::min(n, max)] = 0;
  return kLineValueColumn;
}

// Writes the attribute bits as text with bit 31 at the left: a clear bit is "-", a set bit its
// letter, or "1" when it has none. Widths below 32 leave out bits in the middle. The buffer needs
// width + 1 characters, and a width of 0 or less gives an empty text.
int32_t NTFSFileFlagsToStr(uint32_t value, char16_t* out, int32_t width) {
  if (!out) return 0;
  static constexpr struct {
    int bit;
    char16_t letter;
  } kLetters[] = {{0, u'R'},  {1, u'H'},  {2, u'S'},  {5, u'A'},  {6, u'd'},
                  {7, u'N'},  {8, u'T'},  {9, u's'},  {10, u'r'}, {11, u'C'},
                  {12, u'O'}, {13, u'n'}, {14, u'E'}, {28, u'D'}, {29, u'I'}};
  char16_t all[32];
  for (int i = 0; i < 32; i++) all[i] = (value >> (31 - i) & 1) ? u'1' : u'-';
  for (const auto& l : kLetters)
    if (value >> l.bit & 1) all[31 - l.bit] = l.letter;
  width = std::min(width, 32);
  int32_t n = 0;
  if (width <= 0) {
    n = 0;
  } else if (width == 32 || width < 4 || width - (width >= 21 ? width - 17 : 4) - 1 < 0) {
    for (; n < width; n++) out[n] = all[n];
  } else {
    // k bits from the left end, a space, then the lowest bits. Width 22 gives k 5 and rest 16, so
    // bits 31 to 27 and 15 to 0 are shown: 0x10000020 becomes "---D- ----------A-----". From width
    // 21 on, the low part keeps all 16 bits.
    const int32_t k = width >= 21 ? width - 17 : 4;
    for (int32_t i = 0; i < k; i++) out[n++] = all[i];
    out[n++] = u' ';
    const int32_t rest = width - k - 1;
    for (int32_t i = 32 - rest; i < 32; i++) out[n++] = all[i];
  }
  out[n] = 0;
  return n;
}

// Type codes go from 0x10 to 0x100 in steps of 0x10, so type / 0x10 - 1 is the table index: 0x30
// gives 2, "$FILE_NAME". Other values, the end mark 0xFFFFFFFF among them, give nil, which callers
// have to test.
const char16_t* ntfs_typename(uint32_t type) {
  static constexpr const char16_t* kNames[] = {u"$STANDARD_INFORMATION",
                                               u"$ATTRIBUTE_LIST",
                                               u"$FILE_NAME",
                                               u"$OBJECT_ID",
                                               u"$SECURITY_DESCRIPTOR",
                                               u"$VOLUME_NAME",
                                               u"$VOLUME_INFORMATION",
                                               u"$DATA",
                                               u"$INDEX_ROOT",
                                               u"$INDEX_ALLOCATION",
                                               u"$BITMAP",
                                               u"$REPARSE_POINT",
                                               u"$EA_INFORMATION",
                                               u"$EA",
                                               u"$PROPERTY_SET",
                                               u"$LOGGED_UTILITY_STREAM"};
  if (type < 0x10 || type > 0x100 || type % 0x10) return nullptr;
  return kNames[type / 0x10 - 1];
}

// ---- File-record header ----

namespace {

// The field here holds the offset of the update sequence array. It decides both how many header
// lines there are and where the update sequence number is read.
constexpr uint32_t kFixupsOffset = 0x04;

struct headline {
  const char16_t* label;
  uint32_t offset, size;
  const char16_t* format;
};
// The order of the entries is the order of the lines. The size has to fit the format, since the
// raw bytes of most fields are handed to the formatter. The last entry's offset of 0 is not used:
// that position comes from the record.
constexpr headline kHead[] = {
    {u"file ID (\"FILE\")", 0x00, 4, u"%-4c"},   {u"fixups offset", 0x04, 2, u"0x%04hx"},
    {u"fixups number", 0x06, 2, u"%hu"},         {u"$LogFile seq. num", 0x08, 8, u"0x%016Ix"},
    {u"sequence number", 0x10, 2, u"%hu"},       {u"hard links number", 0x12, 2, u"%hu"},
    {u"attributes offset", 0x14, 2, u"0x%04hx"}, {u"flags", 0x16, 2, u"%016hbb"},
    {u"used size", 0x18, 4, u"0x%08x"},          {u"record size", 0x1C, 4, u"0x%08x"},
    {u"base MFT rec", 0x20, 8, u"%lu (%hu)"},    {u"next attr id", 0x28, 2, u"%hu"},
    {u"0x2A uint16", 0x2A, 2, u"0x%04hx"},       {u"this MFT number", 0x2C, 4, u"%lu"},
    {u"update seq. num", 0, 2, u"%h"},
};

// The table entry of a line and whether it is the update sequence number line.
const headline* headof(const area& a, int32_t line, bool& usn) {
  usn = false;
  // An array starting at 0x30 or later leaves room for the fields at 0x2A and 0x2C, which end at
  // 0x30, so they get lines of their own and the header has 15. With an earlier array there are
  // 13.
  const uint32_t fix = uint32_t(a.u(kFixupsOffset, 2));
  const int32_t lines = fix >= 0x30 ? 15 : 13;
  if (line < 0 || line >= lines) return nullptr;
  usn = fix >= 0x30 ? line == 14 : line == 12;
  return &kHead[line];
}

}  // namespace

// Has to apply the same rule as `headof`, or lines would be counted that cannot be drawn. With
// fewer than 6 bytes the offset field is missing and both settle on 13.
int32_t mfthead_linescount(const uint8_t* data, uint32_t size) {
  const area a{data, size};
  return a.has(0, 6) && a.u(kFixupsOffset, 2) >= 0x30 ? 15 : 13;
}

// Gives the record offset and size of the field on a line. For the update sequence number the
// offset is read from the record, so an array at 0x30 gives offset 0x30, size 2. A line out of
// range gives 0 and 0.
void mfthead_itempos(const uint8_t* data, uint32_t size, int32_t line, int32_t& offset,
                     int32_t& itemsize) {
  const area a{data, size};
  bool usn;
  const headline* h = headof(a, line, usn);
  offset = 0;
  itemsize = 0;
  if (!h) return;
  offset = usn ? int32_t(a.u(kFixupsOffset, 2)) : int32_t(h->offset);
  itemsize = int32_t(h->size);
}

void mfthead_GetDrawText(const uint8_t* data, uint32_t size, int32_t line, TVChar* row,
                         int32_t width, uint16_t attr) {
  rowout r(row, width, attr);
  const area a{data, size};
  bool usn;
  const headline* h = headof(a, line, usn);
  if (!h) return;
  r.label(h->label);
  // The label is already drawn at this point, so a field beyond the data shows its label with no
  // value.
  const uint64_t off = usn ? a.u(kFixupsOffset, 2) : h->offset;
  if (!a.has(off, h->size)) return;
  // The base record reference is split: the low 4 bytes are the record number and the 2 bytes at
  // 0x26 the sequence number. Bytes 05 00 00 00 00 00 05 00 show as "5 (5)". Bytes 0x24 and 0x25
  // are not shown.
  FmtArgs args;
  if (usn)
    args.h(uint16_t(a.u(off, 2)));
  else if (h->offset == 0x20)
    args.l(uint32_t(a.u(0x20, 4))).h(uint16_t(a.u(0x26, 2)));
  else
    args.bytes(a.at(off), h->size);
  r.fmt(kLineValueColumn, usn ? u"%h" : h->format, args);
}

// ---- Standard information, file name, volume information ----

int32_t NTFSStdInf_linescount(uint32_t length) { return length <= 0x30 ? 8 : 12; }

// The shorter form of the value ends at 0x30, after "Class Id", and has 8 lines; a length above
// 0x30 adds the four fields from 0x30 on. The line check uses the same count, so kLines is not
// indexed past its end.
void NTFSStdInf_GetDrawText(const uint8_t* value, uint32_t length, int32_t line, TVChar* row,
                            int32_t width, uint16_t attr) {
  static constexpr struct {
    const char16_t* label;
    uint32_t offset;
    int kind;  // 0 time, 1 attributes, 2 "0x%lx", 3 "0x%Ix"
  } kLines[] = {{u"File creation time", 0x00, 0},
                {u"File modification time", 0x08, 0},
                {u"Last MFT modification", 0x10, 0},
                {u"Last access", 0x18, 0},
                {u"MSDOS file permissions", 0x20, 1},
                {u"Max number of versions", 0x24, 2},
                {u"Version number", 0x28, 2},
                {u"Class Id", 0x2C, 2},
                {u"Owner Id", 0x30, 2},
                {u"Security Id", 0x34, 2},
                {u"Quota Charged", 0x38, 3},
                {u"Update Sequence Number", 0x40, 3}};
  rowout r(row, width, attr);
  if (line < 0 || line >= NTFSStdInf_linescount(length)) return;
  const auto& l = kLines[line];
  r.label(l.label);
  // Fields beyond the value show empty: nothing is read past it.
  const area a{value, length};
  // Times and "0x%Ix" fields are 8 bytes wide, the others 4. The size is needed before the range
  // test, because a field that is cut off has to stay blank instead of showing as zero.
  const int bytes = l.kind == 0 || l.kind == 3 ? 8 : 4;
  if (!a.has(l.offset, uint64_t(bytes))) return;
  const uint64_t v = a.u(l.offset, bytes);
  switch (l.kind) {
    case 0: puttime(r, kLineValueColumn, v); break;
    case 1: putflags(r, kLineValueColumn, uint32_t(v), 32); break;
    case 2: r.fmt(kLineValueColumn, u"0x%lx", FmtArgs().l(uint32_t(v))); break;
    default: r.fmt(kLineValueColumn, u"0x%Ix", FmtArgs().I(v)); break;
  }
}

// A fixed count whatever the length of the value; it has to match the labels and the line check in
// `NTFSName_GetDrawText`.
int32_t ntfsname_linescount() { return 11; }

// Draws one field of a $FILE_NAME value. Each case tests its own range, so a short value still
// shows its labels but leaves missing fields blank.
void NTFSName_GetDrawText(const uint8_t* value, uint32_t length, int32_t line, TVChar* row,
                          int32_t width, uint16_t attr) {
  static constexpr const char16_t* kLabels[] = {u"FileName",
                                                u"Directory",
                                                u"Creation time",
                                                u"Last modified time",
                                                u"Last MFT modification",
                                                u"Last access",
                                                u"Allocated size",
                                                u"Size",
                                                u"Attributes",
                                                u"0x3C uint32",
                                                u"POSIX"};
  rowout r(row, width, attr);
  if (line < 0 || line >= 11) return;
  r.label(kLabels[line]);
  const area a{value, length};
  const int32_t c = kLineValueColumn;
  switch (line) {
    case 0:
      // The byte at 0x40 counts characters, not bytes, and the name starts at 0x42. `putname` cuts
      // the count to what the value really holds.
      if (a.has(0x40, 2)) putname(r, c, a, 0x42, uint32_t(a.u(0x40, 1)), 79, false);
      break;
    case 1:
      // The parent directory reference: record number from the low 4 bytes, sequence number from
      // the 2 bytes at 6.
      if (a.has(0, 8))
        r.fmt(c, u"%lu (%lu)", FmtArgs().l(uint32_t(a.u(0, 4))).l(uint32_t(a.u(6, 2))));
      break;
    case 2:
    case 3:
    case 4:
    case 5:
      if (a.has(0x08 * uint64_t(line - 1), 8)) puttime(r, c, a.u(0x08 * uint64_t(line - 1), 8));
      break;
    case 6:
    case 7: {
      const uint64_t off = line == 6 ? 0x28 : 0x30;
      if (a.has(off, 8)) r.fmt(c, u"%I", FmtArgs().I(a.u(off, 8)));
      break;
    }
    case 8:
      if (a.has(0x38, 4)) putflags(r, c, uint32_t(a.u(0x38, 4)), 32);
      break;
    case 9:
      if (a.has(0x3C, 4)) r.fmt(c, u"0x%08lx", FmtArgs().l(uint32_t(a.u(0x3C, 4))));
      break;
    default:
      if (a.has(0x41, 1)) r.fmt(c, u"%lu", FmtArgs().l(uint32_t(a.u(0x41, 1))));
      break;
  }
}

// Has to stay equal to the number of labels and to the line limit in `NTFSVolInfo_GetDrawText`.
int32_t NTFSVolInfo_linescount() { return 5; }

void NTFSVolInfo_GetDrawText(const uint8_t* value, uint32_t length, int32_t line, TVChar* row,
                             int32_t width, uint16_t attr) {
  static constexpr const char16_t* kLabels[] = {u"0x00 uint32", u"0x04 uint32", u"Version",
                                                u"Flags", u""};
  rowout r(row, width, attr);
  if (line < 0 || line >= 5) return;
  r.label(kLabels[line]);
  const area a{value, length};
  const int32_t c = kLineValueColumn;
  switch (line) {
    case 0:
    case 1:
      if (a.has(4 * uint64_t(line), 4))
        r.fmt(c, u"0x%lx", FmtArgs().l(uint32_t(a.u(4 * uint64_t(line), 4))));
      break;
    case 2:
      // Major and minor version are one byte each, so bytes 03 01 show as "3.1".
      if (a.has(8, 2)) r.fmt(c, u"%l.%l", FmtArgs().l(uint32_t(a.u(8, 1))).l(uint32_t(a.u(9, 1))));
      break;
    case 3:
      if (a.has(0x0A, 2)) r.fmt(c, u"0x%016hb", FmtArgs().h(uint16_t(a.u(0x0A, 2))));
      break;
    default:
      if (a.has(0x0C, 4)) r.fmt(c, u"0x%lx", FmtArgs().l(uint32_t(a.u(0x0C, 4))));
      break;
  }
}

// ---- Attribute lists ----

namespace {

constexpr uint64_t kAlMinStart = 0x16;  // an entry starts more than this before the end

// The bytes of the list: the value of the attribute, or the whole data.
area listarea(const uint8_t* data, const uint8_t* attr, uint32_t size) {
  // A null attr, or one equal to data, means that the data is the list itself and has no attribute
  // header to skip.
  if (!attr || attr == data) return area{data, data ? size : 0};
  const area h = attrarea(data, size, attr);
  area none;
  if (!h.p) return none;
  // The attribute's length field is trusted only as far as the record reaches, and the value only
  // as far as the attribute: with length 0x48, start 0x18 and value length 0x40, vlen becomes
  // 0x30.
  const uint64_t len = std::min<uint64_t>(h.n, h.u(0x04, 4));
  if (len < 32) return none;
  const uint64_t start = h.u(0x14, 2);
  if (start >= len) return none;
  const uint64_t vlen = std::min<uint64_t>(h.u(0x10, 2), len - start);
  return area{h.at(start), vlen};
}

}  // namespace

// Follows the entry lengths at +4: 0x40 bytes holding two entries of 0x20 give 2. A zero length
// would keep the walk in place for ever and one past the end would leave the list, so both end it.
// An empty or unusable list still counts as one line, which is drawn blank.
int32_t attrs_count(const uint8_t* data, const uint8_t* attr, uint32_t size) {
  const area a = listarea(data, attr, size);
  int32_t n = 0;
  uint64_t p = 0;
  while (a.n > p && a.n - p > kAlMinStart) {
    const uint64_t len = a.u(p + 4, 2);
    if (len == 0 || len > a.n - p) break;
    n++;
    p += len;
  }
  return std::max(n, 1);
}

// Finds entry k by walking from the start, so the cost grows with k. Returns nil if the list ends
// before it or if the entry's name does not lie inside the list.
const uint8_t* attrs_attrentry(const uint8_t* data, const uint8_t* attr, uint32_t size, int32_t k) {
  const area a = listarea(data, attr, size);
  if (!a.p || k < 0) return nullptr;
  uint64_t p = 0;
  for (int32_t i = 0; i < k; i++) {
    if (!(a.n > p && a.n - p > kAlMinStart)) return nullptr;
    // A length past the end needs no test of its own here: p then lies beyond a.n and the next
    // range check returns nil.
    const uint64_t len = a.u(p + 4, 2);
    if (len == 0) return nullptr;
    p += len;
  }
  if (!(a.n > p && a.n - p >= kAlMinStart)) return nullptr;
  // The name offset at +7 is relative to the entry and the length at +6 is in characters, hence 2
  // * namelen. `attrs_GetDrawText` takes the name pointer without a further check and relies on
  // this one.
  const uint64_t namelen = a.u(p + 6, 1);
  if (namelen && !(a.has(p, 9) && a.has(p + a.u(p + 7, 1), 2 * namelen))) return nullptr;
  return a.at(p);
}

void attrs_GetDrawText(const uint8_t* data, const uint8_t* attr, uint32_t size, int32_t line,
                       TVChar* row, int32_t width, uint16_t colour) {
  rowout r(row, width, colour);
  const uint8_t* e = attrs_attrentry(data, attr, size, line);
  if (!e) return;
  const area l = listarea(data, attr, size);
  // Reaches to the end of the list, not of the entry, since the entry was checked against the
  // list.
  const area a{e, uint64_t(l.p + l.n - e)};
  const uint32_t namelen = uint32_t(a.u(6, 1));
  // Has to come before the two `fmt` calls, because it blanks the row again. An id at 0x18 that
  // falls past the end of the list reads as 0.
  ntfs_attrtitle(row, width, colour, uint32_t(a.u(0x18, 2)), uint32_t(a.u(0, 4)),
                 namelen ? a.at(a.u(7, 1)) : nullptr, namelen);
  // The record holding the attribute: number from the low 4 bytes of the reference, sequence
  // number from its last 2.
  r.fmt(38, u"%lu (%lu)", FmtArgs().l(uint32_t(a.u(0x10, 4))).l(uint32_t(a.u(0x16, 2))));
  r.fmt(54, u"start vcn: %I", FmtArgs().I(a.u(0x08, 8)));
}

// ---- Index entries ----

namespace {

// The key of a directory entry is a file name structure at 0x10, so its name at 0x42 is at 0x52 in
// the entry, and one character more gives the minimum of 0x54. 13 bytes are the least that include
// the flags byte at 0x0C.
constexpr uint64_t kIxMinEntry = 0x54, kIxKeyName = 0x52, kIxBefore = 13;
constexpr uint8_t kIxSubNode = 1, kIxLast = 2;

}  // namespace

// Finds the entries in three layouts: a null attr means an INDX record, attr equal to data a bare
// $INDEX_ROOT value, otherwise the resident value of the attribute. end is the end of the bytes at
// hand, not the used size stored in the index, so walks rely on the end mark and the length
// checks. On failure both pointers are nil.
bool ntfsindx_getentries(const uint8_t* data, const uint8_t* attr, uint32_t size,
                         const uint8_t*& first, const uint8_t*& end) {
  first = end = nullptr;
  if (!data) return false;
  area v;
  if (!attr) {
    const area rec{data, size};
    // The stored offset counts from the index header at 0x18, so 0x28 puts the first entry at
    // 0x40.
    const uint64_t off = 0x18 + rec.u(0x18, 2);
    // The size is tested first, as size - 0x25 would wrap for a smaller record.
    if (size < 0x25 || off > size - 0x25) return false;
    first = data + off;
    end = data + size;
    return true;
  }
  if (attr == data) {
    v = area{data, size};
  } else {
    const area h = attrarea(data, size, attr);
    const uint64_t len = std::min<uint64_t>(h.n, h.u(0x04, 4));
    if (!h.p || len < 0x20) return false;
    const uint64_t start = h.u(0x14, 2);
    if (start >= len) return false;
    v = area{h.at(start), std::min<uint64_t>(h.u(0x10, 2), len - start)};
  }
  if (v.n < 0x1D) return false;
  const uint64_t entries = v.u(0x10, 4);
  // In $INDEX_ROOT the offset counts from 0x10. Since 0x1D is 0x10 + 13, passing this test leaves
  // at least the 13 bytes up to the flags of the first entry.
  if (entries > v.n - 0x1D) return false;
  first = v.at(0x10 + entries);
  end = v.at(v.n);
  return true;
}

namespace {

// Steps k entries from first; nil when the walk stops early.
const uint8_t* indexstep(const uint8_t* first, const uint8_t* end, int32_t k) {
  // k 0 returns first unchecked, and a step may end exactly at end, so the caller has to test the
  // bytes left before it reads the entry.
  const uint8_t* p = first;
  for (int32_t i = 0; i < k; i++) {
    const area a{p, uint64_t(end - p)};
    if (a.n < kIxBefore || (a.u(0x0C, 1) & kIxLast)) return nullptr;
    const uint64_t len = a.u(0x08, 2);
    if (len < kIxMinEntry || len > a.n) return nullptr;
    p += len;
  }
  return p;
}

}  // namespace

// Counts the steps that can be taken and adds one for the entry the walk stopped at, normally the
// end mark: three files and the mark give 4. The stop tests have to match those of `indexstep`, or
// counted lines could not be reached. Returns 0 when no entries are found.
int32_t _Indexcount(const uint8_t* data, const uint8_t* attr, uint32_t size) {
  const uint8_t *first, *end;
  if (!ntfsindx_getentries(data, attr, size, first, end)) return 0;
  int32_t n = 0;
  for (const uint8_t* p = first;;) {
    const area a{p, uint64_t(end - p)};
    if (a.n < kIxBefore || (a.u(0x0C, 1) & kIxLast)) break;
    const uint64_t len = a.u(0x08, 2);
    if (len < kIxMinEntry || len > a.n) break;
    n++;
    p += len;
  }
  return n + 1;
}

// Returns entry k and its length cut to the bytes available; nil, with length 0, when it cannot be
// reached or is damaged.
const uint8_t* _indx_indxentry(const uint8_t* data, const uint8_t* attr, uint32_t size, int32_t k,
                               uint32_t& length) {
  length = 0;
  const uint8_t *first, *end;
  if (k < 0 || !ntfsindx_getentries(data, attr, size, first, end)) return nullptr;
  const uint8_t* p = indexstep(first, end, k);
  if (!p) return nullptr;
  const area a{p, uint64_t(end - p)};
  if (a.n < kIxBefore) return nullptr;
  const uint64_t len = a.u(0x08, 2);
  // The end mark has no file name, so the name checks apply to other entries: the fixed part up to
  // 0x52, the entry length and the whole name must lie within the data.
  if (!(a.u(0x0C, 1) & kIxLast)) {
    if (!a.has(0, kIxKeyName) || len > a.n || !a.has(kIxKeyName, 2 * a.u(0x50, 1))) return nullptr;
  }
  length = uint32_t(std::min<uint64_t>(len, a.n));
  return p;
}

void _indx_GetDrawText(const uint8_t* data, const uint8_t* attr, uint32_t size, int32_t line,
                       TVChar* row, int32_t width, uint16_t colour) {
  rowout r(row, width, colour);
  uint32_t length;
  const uint8_t* e = _indx_indxentry(data, attr, size, line, length);
  if (!e) return;
  // The area ends with the entry, so fields missing from a short entry read as 0 instead of
  // showing bytes of the next one.
  const area a{e, length};
  const uint8_t flags = uint8_t(a.u(0x0C, 1));
  if (flags & kIxLast) {
    const char16_t text[] = u"[End of entries mark]";
    r.put(8, text, int32_t(std::size(text) - 1));
    return;
  }
  r.fmt(0, u"%7lu", FmtArgs().l(uint32_t(a.u(0, 4))));
  // Key fields are at 0x10 plus their $FILE_NAME offset: attributes 0x38 at 0x48, size 0x30 at
  // 0x40, the modification time 0x10 at 0x20.
  const uint32_t attrs = uint32_t(a.u(0x48, 4));
  const bool dir = attrs & 0x10000000u;
  // Shortening keeps the extension for files but not for directories, where a dot has no such
  // meaning.
  putname(r, 8, a, kIxKeyName, uint32_t(a.u(0x50, 1)), 18, !dir);
  // Both forms take 12 columns, so the flags start at column 39 for directories and files alike,
  // unless a size has more than 10 digits.
  int32_t col =
      dir ? r.put(27, u"      [dir] ", 12) : r.fmt(27, u" %10I ", FmtArgs().I(a.u(0x40, 8)));
  char16_t text[40];
  const int32_t n = NTFSFileFlagsToStr(attrs, text, 22);
  col = r.put(col, text, n) + 1;
  TDateRec d{};
  timest(d, a.u(0x20, 8));
  char16_t date[24];
  const int dn =
      FormatStrW(date, u"%04hu-%02hu-%02hu ", &FmtArgs().h(d.year).h(d.month).h(d.day), 20);
  r.put(col, date, dn);
  // An entry with a sub-node holds the cluster number of that node in its last 8 bytes, so it is
  // found from the entry's length and not at a fixed offset.
  if ((flags & kIxSubNode) && length >= 8) r.fmt(66, u"/sub: %Id", FmtArgs().I(a.u(length - 8, 8)));
}

// ---- Hexadecimal lines ----

namespace {

// The resident value of an attribute: its record offset and length (false: none to show).
bool residentvalue(const uint8_t* data, uint32_t size, const uint8_t* attr, uint64_t& start,
                   uint64_t& length) {
  // Same limits as in `listarea`: the attribute is cut to the record and the value to the
  // attribute. A missing attribute reads as length 0 and fails the next test.
  const area h = attrarea(data, size, attr);
  const uint64_t len = std::min<uint64_t>(h.n, h.u(0x04, 4));
  if (!h.p || len < 0x18) return false;
  const uint64_t vofs = h.u(0x14, 2);
  if (vofs >= len) return false;
  // Made relative to the record, not the value, because the hexadecimal lines show record offsets
  // and break at multiples of 16 of them.
  start = uint64_t(attr - data) + vofs;
  length = std::min<uint64_t>(h.u(0x10, 2), len - vofs);
  return length > 0;
}

}  // namespace

// Counts the 16-byte rows of the record that the value touches. Start 0x48 and length 0x20 end at
// 0x67, rows 4 to 6, so 3 lines although the value has 32 bytes. The length is above 0 here, so
// the - 1 cannot wrap.
int32_t hex_linescount(const uint8_t* data, uint32_t size, const uint8_t* attr) {
  uint64_t start, length;
  if (!residentvalue(data, size, attr, start, length)) return 0;
  return int32_t((start + length - 1) / 16 - start / 16 + 1);
}

void hex_lineofs(const uint8_t* data, uint32_t size, const uint8_t* attr, int32_t line,
                 int32_t& offset, int32_t& count) {
  offset = 0;
  count = 0;
  uint64_t start, length;
  if (line < 0 || line >= hex_linescount(data, size, attr) ||
      !residentvalue(data, size, attr, start, length))
    return;
  const uint64_t from = line == 0 ? start : (start / 16 + uint64_t(line)) * 16;
  const uint64_t to = std::min(start + length, (from / 16 + 1) * 16);
  offset = int32_t(from);
  count = int32_t(to - from);
}

void hex_GetDrawText(const uint8_t* data, uint32_t size, const uint8_t* attr, int32_t line,
                     TVChar* row, int32_t width, uint16_t colour) {
  rowout r(row, width, colour);
  int32_t offset, count;
  hex_lineofs(data, size, attr, line, offset, count);
  if (count <= 0) return;
  // Shifts the first line so that each byte stands in the column of its offset modulo 16: offset
  // 0x48 gives pos 8 and its first byte is at column 34.
  const int32_t pos = offset % 16;
  r.fmt(0, u"%04lx:", FmtArgs().l(uint32_t(offset)));
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  for (int32_t j = 0; j < count; j++) {
    const uint8_t b = data[offset + j];
    const char16_t digits[2] = {kHex[b >> 4], kHex[b & 15]};
    r.put(10 + 3 * (pos + j), digits, 2);
  }
  char16_t text[16];
  if (unicodetext) {
    // Two bytes make one character, so an odd last byte has digits but no character, and the text
    // is shifted by half of pos.
    const int32_t n = count / 2;
    for (int32_t i = 0; i < n; i++) {
      const char16_t c = char16_t(data[offset + 2 * i] | data[offset + 2 * i + 1] << 8);
      text[i] = c < 0x20 ? u'.' : c;
    }
    r.put(60 + pos / 2, text, n);
  } else {
    Views_Buf_CP_to_UTF16(reinterpret_cast<const char*>(data + offset), count, viewcodetable, text);
    r.put(60 + pos, text, count);
  }
}

// ---- Runlists ----

namespace {

// What one walk of a runlist found; labelled, runs and endmark together give the lines of the
// expansion, in that order.
struct runwalk {
  int32_t labelled = 0;  // 7 or 8
  int32_t runs = 0;
  bool endmark = false;
};

// Walks the mapping pairs of a non-resident attribute; with want >= 0 stops at run want and
// returns its VCN, length and LCN.
bool walkruns(const area& h, runwalk& w, int32_t want, int64_t& vcn, int64_t& length,
              int64_t& lcn) {
  const uint64_t len = std::min<uint64_t>(h.n, h.u(0x04, 4));
  const uint64_t flags = h.u(0x0C, 2), mp = h.u(0x20, 2);
  // The compressed size at 0x40 exists when the compression flag is set and the mapping pairs
  // start behind it, at 0x48 or later; it adds the eighth labelled line.
  w.labelled = (flags & 1) && h.has(0, 0x48) && mp >= 0x48 ? 8 : 7;
  // A last cluster of 0 sets no limit and the walk then runs to the list's own end. With first 0
  // and last -1 the loop stops before any run.
  const int64_t last = int64_t(h.u(0x18, 8));
  // v is the cluster number within the attribute at which the next run starts. running holds the
  // disk cluster and is kept across runs, because the list stores each position relative to the
  // one before.
  int64_t v = int64_t(h.u(0x10, 8)), running = 0;
  if (mp >= len) return false;
  std::span<const uint8_t> p(h.at(mp), size_t(len - mp));
  for (;;) {
    if (last != 0 && v > last) {
      // The runs have covered the attribute, and a zero byte still following is the end mark,
      // which gets a line of its own.
      w.endmark = !p.empty() && p[0] == 0;
      return false;
    }
    int64_t n = 0;
    uint8_t sparse = 0;
    const int rc = ntfs_decompress_runex(p, true, n, running, sparse);
    if (rc == 0) {
      w.endmark = true;
      return false;
    }
    // A run that cannot be decoded ends the walk, but the runs counted so far stay in w and are
    // still shown.
    if (rc < 0) return false;
    // With want -1 this does not match, as runs counts up from 0, so the whole list is walked and
    // counted.
    if (w.runs == want) {
      vcn = v;
      length = n;
      // A sparse run has no place on the disk and reports -1; running is left alone for the runs
      // that follow.
      lcn = sparse ? -1 : running;
      return true;
    }
    w.runs++;
    // Lengths come from the disk, so a sum that overflows ends the walk instead of continuing with
    // a wrapped cluster number.
    if (__builtin_add_overflow(v, n, &v)) return false;
  }
}

}  // namespace

// Labelled lines, one per run, and one for an end mark if found: two runs and a mark give 7 + 2 +
// 1 = 10. The walk's result is ignored since the counts hold either way. Less than 0x40 bytes of
// header gives 0.
int32_t runs_linescount(const uint8_t* data, uint32_t size, const uint8_t* attr) {
  const area h = attrarea(data, size, attr);
  if (!h.has(0, 0x40)) return 0;
  runwalk w;
  int64_t a, b, c;
  walkruns(h, w, -1, a, b, c);
  return w.labelled + w.runs + (w.endmark ? 1 : 0);
}

void runs_GetDrawText(const uint8_t* data, uint32_t size, const uint8_t* attr, int32_t line,
                      TVChar* row, int32_t width, uint16_t colour) {
  rowout r(row, width, colour);
  const area h = attrarea(data, size, attr);
  if (!h.has(0, 0x40) || line < 0) return;
  static constexpr struct {
    const char16_t* label;
    uint32_t offset;
    int bytes;
  } kLines[] = {{u"Flags", 0x0C, 2},         {u"first vcluster", 0x10, 8},
                {u"last vcluster", 0x18, 8}, {u"compr. unit", 0x22, 2},
                {u"allocated", 0x28, 8},     {u"data size", 0x30, 8},
                {u"initialized", 0x38, 8},   {u"compressed size", 0x40, 8}};
  runwalk w;
  int64_t vcn = 0, length = 0, lcn = 0;
  // A full walk comes first: whether a line is a label, a run or the end mark depends on the
  // counts of the whole list.
  walkruns(h, w, -1, vcn, length, lcn);
  if (line < w.labelled) {
    r.label(kLines[line].label);
    // The eighth entry is reached only if labelled is 8, so 0x40 is not read as a size when it
    // holds mapping pairs.
    r.fmt(kLineValueColumn, u"%Id", FmtArgs().I(h.u(kLines[line].offset, kLines[line].bytes)));
    return;
  }
  const int32_t run = line - w.labelled;
  if (run < w.runs) {
    // The second walk needs a fresh counter, since `walkruns` compares runs with the wanted index
    // and w already holds the total.
    runwalk again;
    if (walkruns(h, again, run, vcn, length, lcn))
      r.fmt(0, u" %10+I: %10I cluster(s) @ %10I", FmtArgs().I(vcn).I(length).I(lcn));
  } else if (run == w.runs && w.endmark) {
    const char16_t text[] = u"         [end of list]";
    r.put(0, text, int32_t(std::size(text) - 1));
  }
}

}  // namespace vorn
