// The message formatter: printf-like formats over UTF-16 with vorn's own letters, reading its
// values from a packed argument block (FmtArgs), writing UTF-16 or 8-bit (UTF-8) text into a
// bounded buffer. It never fails: it stops, terminates and returns the units written. With no
// argument block it writes the format's argument signature instead (one letter per slot).
#pragma once

#include <cstdint>

#include "foundation/argblock.h"

namespace vorn {

// Settings read by the formatter; written only at start-up, from the configuration, and on a
// language switch on the UI thread.
extern int32_t kilobyte;        // 1000 ('k', "B") or 1024 ('K', "iB")
extern uint8_t textrtl;         // right-to-left text: direction marks in UTF-16 output
extern uint8_t textltrmark;     // set: the marks are U+200E, clear: U+200F
extern uint8_t sizeunitfirst;   // SizeStri puts the unit before the number
extern const char newlinestr[4];  // what "\n" writes: LF

// n is the bound in output units, without the terminator (the buffer holds n + 1 units).
// args nil: signature mode.
int _FormatStr(void* dst, const char16_t* fmt, const FmtArgs* args, int n, bool wide);
int FormatStr8(char* dst, const char16_t* fmt, const FmtArgs* args, int n);
int FormatStrW(char16_t* dst, const char16_t* fmt, const FmtArgs* args, int n);
int FormatStrC(char16_t* dst, const char16_t* fmt, const FmtArgs* args, int n);

// A byte count as a short text with a unit letter ("1.23 kB" with a no-break space, written as
// the UTF-8 bytes C2 A0). m is the room in bytes (dst holds m + 1); a negative count gets a '-'.
int SizeStri(char* dst, int m, int64_t value);

// Number writers used by the formatter. dst is char* (wide false) or char16_t* (wide true) with
// room for n units and the terminator; each writes, terminates and returns the units written,
// or 0 (and an empty text) when the digits do not fit. Group separators are written as the
// character in UTF-16 output and as its low byte in 8-bit output, except the no-break space,
// which is the two bytes C2 A0 (8-bit output is UTF-8); widths count display positions.
int uint64ToStr(void* dst, char16_t group, int n, uint64_t value, bool wide);
// conv is d, i, u (decimal), x, o, X (hexadecimal) or b (binary); value points at a uint64_t
// when is64 is set, else at a uint32_t (a 2-byte value is widened by the caller).
int _IntToStrI(char conv, void* dst, int n, int width, const void* value, bool is64, bool zeropad,
               bool left, bool plus, char16_t group, bool wide);
int dwtohex(void* dst, int n, uint32_t value, bool pad, char16_t group, bool upper, bool wide);
int dwtobin(void* dst, int n, uint32_t value, bool pad, char16_t group, bool wide);

}  // namespace vorn
