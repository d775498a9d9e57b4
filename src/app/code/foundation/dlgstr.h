// The dialog-string adapter: resolves text and list arguments (string ids or pointers)
// through a string loader installed at start-up, and formats messages given by id.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/argblock.h"
#include "foundation/sysfunc.h"

namespace vorn {

// The loader: the text of a string id, or nil when there is none. On entry bit 0 of *flags is
// set when the caller means to use the text as a format; the loader clears it when the text is
// to be taken literally. Called from any thread.
using DlgLoadStr = const char16_t* (*)(uint16_t id, uint16_t* flags);

// Installs the loader (once, at start-up). Without one every id answers "no string".
void dlgsetloadstr(DlgLoadStr loader);
// The installed loader's text for id; nil when there is none or no loader is installed.
const char16_t* dlgloadstr(uint16_t id, uint16_t* flags);

// Nil for no text (flag untouched); an id's text, empty when missing; a pointer unchanged.
// *isw becomes 1 for every non-nil result.
const char16_t* _dlgtostrW(TextArg text, uint8_t* isw);
// The text of a text argument as an owned string: empty for nil and for a missing id.
std::u16string DlgTextW(TextArg text);
// The index-th item: for an id list the text of id + index; for pointer lists the item (nil
// past the end).
const char16_t* _dlgliststrW(const TListStr& list, int index, uint8_t* isw);
// count when not 0; otherwise the items of the list (for an id, those held in that string).
int dlgliststrcount(const TListStr& list, int count);
// A format given by id or pointer, formatted with FormatStrW; an id the loader marks literal
// is copied as it stands (at most n characters); a missing id gives an empty text and 0.
int DlgFormatStrW(char16_t* dst, TextArg fmt, const FmtArgs* args, int n);

}  // namespace vorn
