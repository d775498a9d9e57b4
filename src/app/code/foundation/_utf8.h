// UTF-16 <-> UTF-8 conversion with a fixed repair rule: a bad sequence becomes one '_'.
#pragma once

#include <cstdint>

namespace vorn {

// Encodes UTF-16 (count units, -1 = to the terminator). dst nil: bytes needed. Otherwise writes
// whole sequences while they fit in limit bytes, then a terminator; returns bytes written.
int wc_to_utf8(const char16_t* src, char* dst, int count, int limit);
// Decodes UTF-8 (count bytes, -1 = to the terminator). dst given: at most limit units, then a
// terminator. dst nil and limit >= 0: units needed; dst nil and limit < 0: the number of source
// bytes that make up the first -limit characters. Overlong forms and encoded surrogates are bad.
int utf8_to_wc(const char* src, char16_t* dst, int count, int limit);
int utfchar_to_utf8(const char16_t* src, char* dst, int n);
int utf8_to_utfchar(const char* src, char16_t* dst, int n);

}  // namespace vorn
