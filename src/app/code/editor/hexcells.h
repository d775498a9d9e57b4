// The layout of a hexadecimal dump line: cells of two upper-case digits separated by a blank,
// an extra blank after every 8 cells, then two blanks and a text column (the bytes through the
// view's code table, or as UTF-16 in UTF-16 mode). Columns count from 0; lines are at most 512
// characters. Used by "CX" items and by their in-place editing.
#pragma once

#include <cstdint>

namespace vorn {

constexpr int kHexLineMax = 512;

// Lays out n bytes (cells past valid are blank; one more blank cell with extracell) and a text
// column of textbytes bytes, within maxchars columns; buffer nil measures only (otherwise it
// holds maxchars characters and a terminator). laidout gets the bytes laid out. The length.
int hexv_data_to_str(const uint8_t* data, char16_t* buffer, int n, int& laidout, bool extracell,
                     int maxchars, int textbytes, int valid);
// Characters of a full line of n bytes and their text, at most 512.
int hexv_maxlen(int n);
// Column where byte's cell starts, in the hexadecimal part or in the text part.
int hexv_ofs_to_pos(int n, int byte, bool textpart);
// The byte whose cell holds a column.
int hexv_pos_to_ofs(int n, int size, int column);
// The cell under the caret: in the text part or not, its width, its start column (caret in,
// cell start out) and its byte (in: the byte or -1 to take it from the caret; out: the byte).
void hexv_cellparams(int n, int size, int textbytes, bool& intext, int& cellwidth, int& column,
                     int& byte);
// The caret column one character forward or backward.
int hexv_nextpos(int n, int size, int textbytes, int caret, bool forward);
// Bytes from hexadecimal text (blanks skipped, two characters a byte, a non-digit counts as 0),
// at most size; the bytes produced.
int hexv_str_to_data(const char16_t* text, uint8_t* data, int size);

}  // namespace vorn
