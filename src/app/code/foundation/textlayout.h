// The text-mode look shared by windows and viewers: the integer rectangle, rows of screen
// cells, measuring text wrapped to a width, and the scaling between 64-bit positions and
// 32-bit scroll ranges.
#pragma once

#include <cstdint>

#include "foundation/argblock.h"

namespace vorn {

// Right and Bottom are exclusive.
struct TRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;

  void Assign(int32_t l, int32_t t, int32_t r, int32_t b) { Left = l; Top = t; Right = r; Bottom = b; }
  bool Empty() const { return Left >= Right || Top >= Bottom; }
  void Union(const TRect& o);           // min of Left/Top, max of Right/Bottom
  void Move(int32_t dx, int32_t dy);
  void Grow(int32_t dx, int32_t dy);    // an empty result becomes (0, 0, 0, 0)
  bool Contains(int32_t x, int32_t y) const { return Left <= x && x < Right && Top <= y && y < Bottom; }
  friend bool operator==(const TRect&, const TRect&) = default;
};

// One screen cell: a character and its colour attribute (nibbles in bits 0-3 and 4-7).
struct TVChar {
  char16_t ch;
  uint16_t attr;
};

constexpr int kMaxRowCells = 512;

// The cell writers write at most 512 cells and return the count written. Attribute argument:
// with bit 8 (0x100) set only the low nibble of each cell's attribute is replaced (bits 4-7
// stay, bits 8-15 are cleared); otherwise the cell's attribute becomes the argument.
// count < 0: the text's length. TAB stays, U+00A0 becomes a blank, other controls '.',
// U+FEFF and surrogates U+FFFD.
int MoveStrBufW(TVChar* cells, const char16_t* text, int count, uint16_t attr);
// 8-bit text in the current code page; count -1: to the terminator.
int MoveStrBuf8(TVChar* cells, const char* text, int count, uint16_t attr);
int MoveStrBuf(TVChar* cells, const void* text, int count, bool wide, uint16_t attr);
// Formats into at most min(max, 512) characters and writes them; the length.
int MoveFmtStrBuf(TVChar* cells, const char16_t* fmt, const FmtArgs* args, int max, uint16_t attr);
int FillVChar(TVChar* cells, char16_t ch, uint16_t attr, uint32_t count);
int _MoveBuf(TVChar* cells, const char16_t* text, uint16_t attr, int count);  // unchanged

// Wrapping measure. Flags: 1 '&' not counted; 2 break at blanks outside double quotes; 4 CR,
// LF, CR LF and LF CR end lines and long lines wrap. limit < 0: to the terminator. Widths
// below 1 count as 1. consumed (may be nil) gets the characters measured.
enum : int { kTextAccel = 1, kTextBlankBreak = 2, kTextLines = 4 };
void TextFormatC(const char16_t* text, int limit, int flags, int width, int* longest,
                 int* lastwidth, int* lines, int* consumed);
void TextFormatEx(const char16_t* text, int limit, int flags, int width, int* longest,
                  int* lastwidth, int* lines, int* consumed);
void TextFormatW(const char16_t* text, int flags, int width, int* longest, int* lines);
// The source characters of the first line that fit in maxwidth (cut at the last blank outside
// quotes when possible) and their display width. len < 1: measured (up to 512 characters).
// text is char16_t* when wide, else 8-bit; quoted carries the quote state across calls.
int _FZTextLen(const void* text, int len, bool accel, bool wide, bool* quoted, int* width, int maxwidth);
// Display width of the first line without accelerator marks, at most 512; len 0: to the end.
int CTextWidth(const void* text, int len, bool wide);

// Scroll scaling with 64-bit intermediates and floor division.
int32_t LIntToPos(uint32_t value, uint32_t range, int32_t max);
uint32_t PosToLInt(int32_t pos, int32_t max, uint32_t range);
int32_t I64ToPos(int32_t max, uint64_t value, uint64_t range);
uint64_t PosToI64(int32_t pos, int32_t max, uint64_t range);

}  // namespace vorn
