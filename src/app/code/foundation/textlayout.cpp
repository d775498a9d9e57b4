// Rectangles, screen cells, wrapping measure and scroll scaling.
#include "foundation/textlayout.h"

#include <algorithm>
#include <cstring>

#include "foundation/codepages.h"
#include "foundation/sysfunc.h"

namespace vorn {

// Empty rectangles are not skipped: (5, 5, 9, 9) united with (0, 0, 0, 0) gives (0, 0, 9, 9).
void TRect::Union(const TRect& o) {
  Left = std::min(Left, o.Left);
  Top = std::min(Top, o.Top);
  Right = std::max(Right, o.Right);
  Bottom = std::max(Bottom, o.Bottom);
}

void TRect::Move(int32_t dx, int32_t dy) {
  Left += dx;
  Right += dx;
  Top += dy;
  Bottom += dy;
}

void TRect::Grow(int32_t dx, int32_t dy) {
  Left -= dx;
  Top -= dy;
  Right += dx;
  Bottom += dy;
  // Negative amounts shrink, and a collapsed rectangle loses its position: (3, 3, 7, 7) grown by
  // (-2, 0) has Left = Right = 5 and becomes all zeros.
  if (Empty()) *this = TRect{};
}

static void setAttr(TVChar& c, uint16_t attr) {
  // With bit 8 set the old attribute is read, so the cell must already hold one: 0x1F with
  // argument 0x10A becomes 0x1A.
  c.attr = (attr & 0x100) ? uint16_t((c.attr & 0xF0) | (attr & 0x0F)) : attr;
}

int MoveStrBufW(TVChar* cells, const char16_t* text, int count, uint16_t attr) {
  if (!cells || !text) return 0;
  int n = count < 0 ? WideStrLen(text, kMaxRowCells) : std::min(count, kMaxRowCells);
  for (int i = 0; i < n; i++) {
    char16_t c = text[i];
    // Each unit maps to exactly one cell, so a surrogate pair shows as two U+FFFD.
    if (c == 0xA0) c = u' ';
    else if (c < 0x20 && c != u'\t') c = u'.';
    else if (c == 0xFEFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    cells[i].ch = c;
    setAttr(cells[i], attr);
  }
  return n;
}

int MoveStrBuf8(TVChar* cells, const char* text, int count, uint16_t attr) {
  if (!cells || !text) return 0;
  int n = count < 0 ? strlenmaxansi(text, kMaxRowCells) : std::min(count, kMaxRowCells);
  for (int i = 0; i < n; i++) {
    uint8_t b = uint8_t(text[i]);
    char16_t c;
    // Tested on the raw byte before the code-page conversion, so 0xA0 becomes a blank whatever the
    // code page assigns to it.
    if (b == 0xA0) c = u' ';
    else if (b < 0x20 && b != '\t') c = u'.';
    else if (b == '\t') c = u'\t';
    else CharAToCharWBuf(text + i, &c, 1, 1);
    cells[i].ch = c;
    setAttr(cells[i], attr);
  }
  return n;
}

int MoveStrBuf(TVChar* cells, const void* text, int count, bool wide, uint16_t attr) {
  return wide ? MoveStrBufW(cells, static_cast<const char16_t*>(text), count, attr)
              : MoveStrBuf8(cells, static_cast<const char*>(text), count, attr);
}

int FillVChar(TVChar* cells, char16_t ch, uint16_t attr, uint32_t count) {
  if (!cells) return 0;
  // The bound is applied while the count is still unsigned; a huge count would otherwise turn
  // negative in the int.
  int n = int(std::min<uint32_t>(count, kMaxRowCells));
  for (int i = 0; i < n; i++) {
    cells[i].ch = ch;
    setAttr(cells[i], attr);
  }
  return n;
}

int _MoveBuf(TVChar* cells, const char16_t* text, uint16_t attr, int count) {
  if (!cells || !text || count <= 0) return 0;
  int n = std::min(count, kMaxRowCells);
  for (int i = 0; i < n; i++) {
    cells[i].ch = text[i];
    setAttr(cells[i], attr);
  }
  return n;
}

// Each pass of the outer loop measures one line and the inner loop stops on end, line break or
// overflow. An empty or nil text still counts as one line.
void TextFormatC(const char16_t* text, int limit, int flags, int width, int* longest,
                 int* lastwidth, int* lines, int* consumed) {
  int lng = 0, last = 0, nlines = 0;
  int i = 0;
  // At least one column is needed for a wrapped line to take a character and the loop to advance.
  if (width < 1) width = 1;
  auto atEnd = [&](int k) { return !text || (limit >= 0 && k >= limit) || text[k] == 0; };
  auto isEol = [&](char16_t c) { return (flags & kTextLines) && (c == u'\r' || c == u'\n'); };
  bool quoted = false;  // a quoted span may go on over a wrap
  for (;;) {
    if (!atEnd(i) && text[i] == 0x0003) i++;
    int count = 0, blank = -1, before_blank = 0;
    enum { End, Eol, Over } why;
    for (;;) {
      if (atEnd(i)) { why = End; break; }
      char16_t c = text[i];
      if (isEol(c)) { why = Eol; break; }
      if ((flags & kTextAccel) && c == u'&') { i++; continue; }
      if (flags & kTextBlankBreak) {
        // The width is saved before the blank is counted, so a line cut here does not include it.
        if (c == u'"') quoted = !quoted;
        else if (c == u' ' && !quoted) { blank = i; before_blank = count; }
      }
      // On overflow i stays on the character that did not fit, and count is width + 1.
      if (++count > width) { why = Over; break; }
      i++;
    }
    int w = count;
    if (why == Over) {
      // Without line mode the measure ends at the first overflow and reports the full width as one
      // line.
      if (!(flags & kTextLines)) {
        nlines++;
        lng = width;
        last = width;
        break;
      }
      // With "ab cd" and width 4 the d overflows; the line is cut to width 2 and scanning resumes
      // at c, giving two lines.
      if (blank >= 0) {
        w = before_blank;
        i = blank + 1;
      } else {
        w = count - 1;  // the overflowing character starts the next line
      }
    }
    nlines++;
    lng = std::max(lng, w);
    last = w;
    if (why == End) break;
    if (why == Eol) {
      last = 0;
      char16_t c = text[i++];
      // Only a differing second character joins the break, so CR LF is one break but LF LF is two.
      if (!atEnd(i) && isEol(text[i]) && text[i] != c) i++;
    }
    while (!atEnd(i) && text[i] == u' ') i++;
  }
  if (longest) *longest = lng;
  if (lastwidth) *lastwidth = last;
  if (lines) *lines = nlines;
  if (consumed) *consumed = i;
}

void TextFormatEx(const char16_t* text, int limit, int flags, int width, int* longest,
                  int* lastwidth, int* lines, int* consumed) {
  TextFormatC(text, limit, flags, width, longest, lastwidth, lines, consumed);
}

void TextFormatW(const char16_t* text, int flags, int width, int* longest, int* lines) {
  TextFormatC(text, -1, flags, width, longest, nullptr, lines, nullptr);
}

// Returns source characters, not columns: accelerator marks and U+0003 are passed over without
// adding to the width.
int _FZTextLen(const void* text, int len, bool accel, bool wide, bool* quoted, int* width, int maxwidth) {
  auto at = [&](int k) -> char16_t {
    return wide ? static_cast<const char16_t*>(text)[k] : char16_t(static_cast<const uint8_t*>(text)[k]);
  };
  if (!text) {
    if (width) *width = 0;
    return 0;
  }
  if (len < 1)
    len = wide ? WideStrLen(static_cast<const char16_t*>(text), kMaxRowCells)
               : strlenmaxansi(static_cast<const char*>(text), kMaxRowCells);
  bool q = quoted && *quoted;
  int i = 0, w = 0, blank = -1, w_blank = 0;
  bool over = false, q_blank = q;
  while (i < len) {
    char16_t c = at(i);
    if (c == u'\r' || c == u'\n' || c == 0) break;
    if (c == 0x0003) { i++; continue; }
    int step = 1;
    if (accel && c == u'&') {
      if (i + 1 < len && at(i + 1) == u'&') step = 2;  // "&&" shows one '&'
      else { i++; continue; }
    }
    if (w + 1 > maxwidth) { over = true; break; }
    if (c == u'"') q = !q;
    else if (c == u' ' && !q) { blank = i; w_blank = w; q_blank = q; }
    w++;
    i += step;
  }
  // The blank itself is not included: "ab cd" with maxwidth 4 returns 2 and width 2. The quote
  // state goes back with it, since the characters after the blank have not been consumed.
  if (over && blank >= 0) {
    i = blank;
    w = w_blank;
    q = q_blank;
  }
  // A text starting with U+0003 reports the whole maxwidth, however short it is.
  if (len > 0 && at(0) == 0x0003 && w < maxwidth) w = maxwidth;
  if (quoted) *quoted = q;
  if (width) *width = w;
  return i;
}

int CTextWidth(const void* text, int len, bool wide) {
  bool q = false;
  int w = 0;
  _FZTextLen(text, len, true, wide, &q, &w, kMaxRowCells);
  return w;
}

// Rounds up and keeps both ends exact: for max above 1, 0 means only value 0 and max only the last
// value. With range 101 and max 10, value 55 gives 6, while 95 rounds to 10 and is held at 9.
int32_t LIntToPos(uint32_t value, uint32_t range, int32_t max) {
  if (value == 0 || max < 1 || range < 2) return 0;
  if (value >= range - 1) return max;
  uint64_t d = range - 1;
  uint64_t q = (uint64_t(value) * uint64_t(max) + d - 1) / d;
  if (q == 0) q = 1;
  if (q >= uint64_t(max)) q = uint64_t(max) - 1;
  return int32_t(q);
}

// Rounds down, so LIntToPos, which rounds up, returns the same position as long as range - 1 is at
// least max.
uint32_t PosToLInt(int32_t pos, int32_t max, uint32_t range) {
  if (pos <= 0 || max <= 0 || range < 2) return 0;
  if (pos >= max) return range - 1;
  uint64_t v = uint64_t(pos) * (range - 1) / uint64_t(max);
  // A position past the start never maps to value 0: pos 3 of max 100 in range 5 computes 0 and
  // returns 1.
  return v == 0 ? 1 : uint32_t(v);
}

int32_t I64ToPos(int32_t max, uint64_t value, uint64_t range) {
  if (value == 0 || max < 1 || range < 2) return 0;
  if (value >= range - 1) return max;
  uint64_t q;
  if (value < (uint64_t(1) << 32)) {
    uint64_t d = range - 1;
    // value * max < 2^63; the rounding term must not overflow either.
    unsigned __int128 p = (unsigned __int128)value * uint64_t(max) + d - 1;
    q = uint64_t(p / d);
  } else {
    // The step is rounded down, so q can come out slightly high or even beyond max; the limit
    // below holds it at max - 1.
    uint64_t step = (range - 1) / uint64_t(max);  // >= 1: range - 1 > value >= 2^32 > max
    q = (value + step - 1) / step;
  }
  if (q == 0) q = 1;
  if (q >= uint64_t(max)) q = uint64_t(max) - 1;
  return int32_t(q);
}

uint64_t PosToI64(int32_t pos, int32_t max, uint64_t range) {
  if (pos <= 0 || max <= 0 || range < 2) return 0;
  if (pos >= max) return range - 1;
  uint64_t v;
  // Dividing first keeps the product within range - 1. It is the same step I64ToPos uses for
  // values from 2^32 on, so those positions convert back unchanged. In the smaller case the
  // product stays below 2^63.
  if (range >= (uint64_t(1) << 32)) v = uint64_t(pos) * ((range - 1) / uint64_t(max));
  else v = uint64_t(pos) * (range - 1) / uint64_t(max);
  return v == 0 ? 1 : v;
}

}  // namespace vorn
