// Reading the configuration file's text: physical and logical lines (comments, quotes,
// continuation). The text is 8-bit and ends at its first zero byte; every routine stays inside
// [0, length). The value readers of its keys are the foundation's (cfgkeys.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/cfgkeys.h"

namespace vorn {

constexpr size_t kIniLineMax = 2048;  // bytes of a logical line, terminator included

// One physical line from pos: its content (comments and trailing blanks removed, at most
// dstsize - 1 bytes) into dst; contentend gets the position just after the content, hadlineend
// whether a CR or LF ended the line. pos moves past the line end. False at the end of the text.
bool IniReadBuf(char* dst, size_t dstsize, const char* buf, size_t len, size_t& pos,
                size_t& contentend, bool* hadlineend = nullptr);

// One logical line from pos into dst (kIniLineMax bytes): lines without content are skipped,
// a content ending in '\' continues on the next line's content (written over the backslash);
// a line without content ends a continuation and the backslash stays. linestart is where the
// first physical line begins, contentend where the last content ends, lineend whether the last
// physical line had a line end. False at the end of the text.
bool ReadIniString(char* dst, const char* buf, size_t len, size_t& linestart, bool& lineend,
                   size_t& pos, size_t& contentend);

}  // namespace vorn
