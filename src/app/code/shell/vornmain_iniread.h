// Reading the configuration file's text: physical and logical lines (comments, quotes,
// continuation) and the value readers of its keys. The text is 8-bit and ends at its first
// zero byte; every routine stays inside [0, length).
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/scanblock.h"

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

// True when line begins with key (its "=" included); the value, at most max bytes, into dst
// (max + 1 bytes). A value opening with '"' runs to the next quote that is not doubled (a
// doubled quote stays as two), else to the line's end; any other value is the rest of the line.
bool getstr8param(const char* line, const char* key, char* dst, size_t max);

// Numbers with the key outside the pattern: true when the key matches and the value is empty
// (present false) or the scanner takes the value whole with the pattern (present true, the
// values in out); false when the key differs or the value is refused.
bool ini_getval(const char* line, const char* key, const char16_t* pattern, bool& present,
                ScanArgs& out);

// Byte array: items separated by ','; an item beginning with a hexadecimal digit is a number
// (its low byte stored), any other an 8-bit character. Stops after n items, at an empty item
// or when no ',' follows. True when the key matches; count gets the items stored.
bool loadasbytearr(const char* line, const char* key, uint8_t* arr, int n, int* count = nullptr);

// Word array: hexadecimal 32-bit words separated by ", "; stops after n items or at the first
// separator or word that does not match. With keepdefaults an item 0 leaves its entry alone.
// True when the key matches.
bool loadasdwordarr(const char* line, const char* key, uint32_t* arr, bool keepdefaults, int n,
                    int* count = nullptr);

// True when line begins with key.
bool ini_iskey(const char* line, const char* key);

}  // namespace vorn
