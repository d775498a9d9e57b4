// Titles built piece by piece from formatted texts (the editor's sector titles).
#pragma once

#include "foundation/argblock.h"
#include "foundation/dlgstr.h"

namespace vorn {

// Appends the formatted text (at most 127 characters) to the n characters of buf, which has room
// for max and a terminator; the new length.
int DlgAppendFormatW(char16_t* buf, int n, int max, TextArg fmt, const FmtArgs& args);

}  // namespace vorn
