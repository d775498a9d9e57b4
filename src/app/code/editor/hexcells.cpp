// Hexadecimal dump lines and their cells.
#include "editor/hexcells.h"

#include <algorithm>

#include "editor/codetables.h"

namespace vorn {
namespace {

// Lays out hexadecimal dump lines and converts between bytes and caret columns, in one-byte or
// UTF-16 text as unicodetext says. hexv_data_to_str holds the layout loop; measuring a line and
// finding the byte under a column run that same loop without a buffer. The caret functions build
// on the two column conversions. hexcol repeats the loop's spacing as a formula, so a change of
// spacing has to be made in both.
constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";
constexpr int kGroup = 8;

// Column of byte i's cell in a line without limit.
int hexcol(int i) { return i <= 0 ? 0 : 3 * i + i / kGroup; }

int clampn(int n) { return std::clamp(n, 0, kHexLineMax); }

// An odd last byte gets no character in UTF-16 mode: 5 bytes give 2 characters.
int textchars(int n, int textbytes) {
  int t = std::min(std::max(textbytes, 0), n);
  return unicodetext ? t / 2 : t;
}

int hexdigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return 0;
}

}  // namespace

int hexv_data_to_str(const uint8_t* data, char16_t* buffer, int n, int& laidout, bool extracell,
                     int maxchars, int textbytes, int valid) {
  n = clampn(n);
  maxchars = std::clamp(maxchars, 0, kHexLineMax);
  valid = std::clamp(valid, 0, n);
  int col = 0;
  laidout = 0;
  auto put = [&](char16_t c) {
    if (buffer) buffer[col] = c;
    col++;
  };
  const int cells = extracell ? n + 1 : n;
  bool full = true;
  for (int i = 0; i < cells; i++) {
    if (i > 0 && i % kGroup == 0) {
      // Room is checked for both blanks and the two digits together, so a cut line does not end in
      // a lone group blank. Byte 8 is reached at column 23 and needs 27 columns.
      if (col + 4 > maxchars) { full = false; break; }
      put(u' ');
    }
    if (i > 0) {
      if (col + 3 > maxchars) { full = false; break; }
      put(u' ');
    }
    if (col + 2 > maxchars) { full = false; break; }
    if (i < valid && data) {
      put(kHexDigits[data[i] >> 4]);
      put(kHexDigits[data[i] & 15]);
    } else {
      put(u' ');
      put(u' ');
    }
    if (i < n) laidout = i + 1;
  }
  int t = textchars(n, std::min(textbytes, valid));
  // A cut hexadecimal part gets no text column, and the two blanks are written only if at least
  // one character fits after them.
  if (t > 0 && full && laidout == n && col + 2 < maxchars) {
    put(u' ');
    put(u' ');
    t = std::min(t, maxchars - col);
    if (buffer && data) {
      if (unicodetext) {
        for (int j = 0; j < t; j++) {
          char16_t c = char16_t(data[2 * j] | (data[2 * j + 1] << 8));
          buffer[col + j] = c < 0x20 ? u'.' : c;
        }
      } else {
        Views_Buf_CP_to_UTF16(reinterpret_cast<const char*>(data), t, Views_CodeTable(),
                              buffer + col);
      }
    }
    col += t;
    // With a text column, laidout counts the bytes shown as text, which textbytes or maxchars can
    // make fewer than the cells.
    laidout = unicodetext ? 2 * t : t;
  }
  if (buffer) buffer[col] = 0;
  return col;
}

int hexv_maxlen(int n) {
  int laid;
  return hexv_data_to_str(nullptr, nullptr, n, laid, false, kHexLineMax, n, n);
}

int hexv_ofs_to_pos(int n, int byte, bool textpart) {
  n = clampn(n);
  byte = std::clamp(byte, 0, std::max(n, 0));
  if (!textpart || n == 0) return std::min(hexcol(byte), kHexLineMax);
  // The last cell's start plus its two digits and two blanks. For n = 16 that is 46 + 4 = 50, so
  // byte 8 has its text at 58, or at 54 in UTF-16 mode.
  const int textstart = hexcol(n - 1) + 4;
  return std::min(textstart + (unicodetext ? byte / 2 : byte), kHexLineMax);
}

int hexv_pos_to_ofs(int n, int size, int column) {
  n = clampn(n);
  if (n == 0) return 0;
  const int t = textchars(n, size);
  const int textstart = hexcol(n - 1) + 4;
  if (t > 0 && column >= textstart)
    return std::min((column - textstart) * (unicodetext ? 2 : 1), n - 1);
  int laid = 0;
  // Counts the cells that end at or before the column, so a blank belongs to the cell after it:
  // columns 23 to 26 all give byte 8. Past the last cell the result is n, which hexv_cellparams
  // clamps.
  hexv_data_to_str(nullptr, nullptr, n, laid, false, std::max(column, 0), 0, 0);
  return std::min(laid, n);
}

void hexv_cellparams(int n, int size, int textbytes, bool& intext, int& cellwidth, int& column,
                     int& byte) {
  n = clampn(n);
  if (byte < 0) byte = hexv_pos_to_ofs(n, textbytes, column);
  byte = std::clamp(byte, 0, std::max(std::min(n, std::max(size, 1)) - 1, 0));
  const int textcol = hexv_ofs_to_pos(n, byte, true);
  if (column < textcol || textchars(n, textbytes) == 0) {
    intext = false;
    cellwidth = 2;
    column = hexv_ofs_to_pos(n, byte, false);
  } else {
    intext = true;
    cellwidth = 1;
    column = textcol;
  }
}

int hexv_nextpos(int n, int size, int textbytes, int caret, bool forward) {
  n = clampn(n);
  const int last = std::max(std::min(n, size) - 1, 0);
  bool intext;
  int width, start = caret, byte = -1;
  hexv_cellparams(n, size, textbytes, intext, width, start, byte);
  const int step = intext && unicodetext ? 2 : 1;
  if (forward) {
    if (caret + 1 < start + width) return caret + 1;
    if (byte + step <= last) return hexv_ofs_to_pos(n, byte + step, intext);
    if (!intext && textchars(n, textbytes) > 0) return hexv_ofs_to_pos(n, 0, true);
    return caret;
  }
  if (caret > start) return caret - 1;
  // Going back enters the previous hexadecimal cell at its second digit: from column 25 (byte 8)
  // to 22 (byte 7).
  if (byte - step >= 0) return hexv_ofs_to_pos(n, byte - step, intext) + (intext ? 0 : 1);
  if (intext) return hexv_ofs_to_pos(n, last, false) + 1;
  return caret;
}

int hexv_str_to_data(const char16_t* text, uint8_t* data, int size) {
  if (!text || !data) return 0;
  int k = 0;
  while (*text == u' ') text++;
  // Stops at a single last digit, which yields no byte: "1F 2" gives only 1F.
  while (k < size && text[0] && text[1]) {
    data[k++] = uint8_t(hexdigit(text[0]) << 4 | hexdigit(text[1]));
    text += 2;
    while (*text == u' ') text++;
  }
  return k;
}

}  // namespace vorn
