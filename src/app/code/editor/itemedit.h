// The edit item of a record view in edit mode: a copy of the focus item, its text as the user
// types it, and its value before and after; the formats derived for printing a number into the
// text and scanning it back, and the conversion of the text into the value for every format.
#pragma once

#include <cstdint>

#include "editor/itemfmt.h"

namespace vorn {

constexpr int kEditTextMax = 96;
constexpr int kEditFormatMax = 32;

struct edititem {
  itemformat item;           // the focus item; moved 6 columns right with kItemNumbered
  int32_t textlen = 0;
  char16_t text[kEditTextMax + 1] = {};
  char16_t scanfmt[kEditFormatMax + 1] = {};
  char16_t dispfmt[kEditFormatMax + 1] = {};
  uint8_t value[kItemValueBuf] = {};
  uint8_t startvalue[kItemValueBuf] = {};
  uint8_t modified = 0;  // the text changed since the item was prepared
  uint8_t invalid = 0;   // the last change could not be converted or stored
  uint8_t textflag = 0;
  uint8_t active = 0;
};

// The display and scan formats of a printed number ("%08X": "%08X" and "% X "); false when the
// format has no conversion.
bool edititem_formats(const char16_t* format, char16_t* dispfmt, char16_t* scanfmt);
// Prints the value into the text with the display format (at most 96 characters).
void edititem_valuetotext(edititem& e);
// The edit text into the value for the item's format; false when the text cannot be converted
// (the value is then the one at start, or partly converted for free formats).
bool edititem_texttovalue(edititem& e);

}  // namespace vorn
