// The text scanner: the formatter's counterpart. A UTF-16 pattern with the formatter's letters
// reads values out of a line of 8-bit text (UTF-8 or a code page) into a result block
// (ScanArgs). Numbers detect "0x", accept digit-group characters and check their range;
// strings are blank-delimited or quoted tokens; "%Ncx" reads hexadecimal byte arrays.
#pragma once

#include <cstdint>

#include "foundation/scanblock.h"

namespace vorn {

// Whole-line mode (prefix false): 0 when the pattern matched and the text ends there (or goes
// on with a blank or punctuation), otherwise the number of conversions completed before the
// failure, -1 when none. Prefix mode: the bytes consumed when the whole pattern matched, -1 on
// failure. out nil: the text is matched and nothing is stored.
int Scanf(const char* text, const char16_t* pattern, ScanArgs* out, bool prefix);
// As Scanf on UTF-16 text, first encoded as UTF-8 into work (at most size bytes with the
// terminator).
int ScanfC(const char16_t* text, char* work, int size, const char16_t* pattern, ScanArgs* out,
           bool prefix);
// Blanks, TABs, an optional '-' and decimal digits into a 32-bit integer (no overflow check):
// the characters consumed, or 0 (and *result 0) when no digit follows.
int cstrtoint(const char16_t* text, int32_t* result);

}  // namespace vorn
