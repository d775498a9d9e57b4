// Case-insensitive and natural-order comparisons of UTF-16 texts (file lists, name matching).
// Results are -1, 0 or 1; upper case comes from the code-page layer's upcasetabW.
#pragma once

namespace vorn {

// Lengths -1: to the terminator. A text that ends first is less.
int CompareStringsIW(const char16_t* a, const char16_t* b, int la, int lb);
// The length of the text before the first numeric part (a digit run that ends the text or is
// followed by punctuation, not by a letter); *digits gets the run's length (0 when none).
int WStringToParts(const char16_t* text, int len, int* digits);
// Digit runs compared by value; on equal values the one with more leading zeros is less.
int CompareNumericW(const char16_t* a, const char16_t* b, int la, int lb);
// Natural order: text parts case-insensitively, numeric parts by value.
int CompareWStringsAsNumericL(const char16_t* a, const char16_t* b, int la, int lb);
int CompareWStringsAsNumeric(const char16_t* a, const char16_t* b);  // at most 32767 each

}  // namespace vorn
