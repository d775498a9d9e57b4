// Writing keys of the configuration file back without disturbing the rest of it.
#pragma once

#include <string>

#include "foundation/argblock.h"

namespace vorn {

constexpr size_t kIniKeyMax = 63;

// Sets the line of key in the text: the first line that begins with it is replaced (from its
// start to the end of its content, so a trailing comment stays), later ones are disabled with
// a leading ';'. Without such a line the new one goes after the last line of the same indexed
// key ("name[" when the key has an index), else at the end, preceded by a line end when the
// text does not end with one. The value is formatted from pattern and args. changed is set
// when the text changed. False when the key is longer than kIniKeyMax bytes or the value holds
// a line end (it would make lines of its own).
bool ini_setval(std::string& buf, const char* key, bool& changed, const char16_t* pattern,
                const FmtArgs* args);

// Reads the file for writing, sets one key and writes the file. A failed write is reported
// ("Could not write to" and the path); a file that may not be written fails quietly.
bool ini_updateval(const char* key, const char16_t* pattern, const FmtArgs* args);

// Writes the language, code-page, transliteration and hint keys back; false when the file
// cannot be read for writing or written.
bool ini_update();

// At shutdown: ini_update when "iniautosave=" is on, then the file is done with.
void ini_fileclose();

}  // namespace vorn
