// The raw file-type settings as text: per type its options, search distance and extensions, the
// user's own signatures and the display order, written as "ft_" lines. They make the user
// signature file "rawsign.ini" and the first part of the scan log's "[rawscan]" section.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "rawsearch/rawscan.h"

namespace vorn {

// Option bits of "ft_op[title]=" lines.
constexpr uint32_t kFtOpUnreliable = 0x1, kFtOpDense = 0x2, kFtOpContainer = 0x4,
                   kFtOpNoFsCalc = 0x8, kFtOpDisabled = 0x10, kFtOpChained = 0x20,
                   kFtOpNoSelfEnd = 0x40, kFtOpEofNested = 0x80, kFtOpEofOptional = 0x100,
                   kFtOpNoEofSize = 0x200, kFtOpAll = 0x3FF;
constexpr int32_t kFtTitleMax = 31;           // characters of a title in a settings line
constexpr int32_t kFtOffsetMax = 1048576;     // largest signature offset a line may give
constexpr size_t kFtLineMax = 65536;          // bytes of a settings line read

// UTF-8 text of the settings as UTF-16.
std::u16string rawsign_utf16(std::string_view text);

// Writes the settings lines; put writes one line (without its line feed) and answers false when
// the write failed. False as soon as one failed.
bool trawscan_oncuststore(const std::function<bool(const std::string&)>& put,
                          const ftypsetts& s);

// Interprets one line; false when it is not a settings line. A display order continued over more
// lines takes them from next (false: no more lines, and end is set).
bool trawscan_oncustloadline(std::string_view line, ftypsetts& s,
                             const std::function<bool(std::string&)>& next, bool& end);

// Finishes a read: end-marker links of user types, the display order of the rest.
void trawscan_oncustload(ftypsetts& s);
// Reads settings lines (other lines skipped, a display order continued over them) and finishes.
void trawscan_loadsettingslines(const std::vector<std::string>& lines, ftypsetts& s);

// "rawsign.ini": the line "[rawscan]" and the settings lines, written through a temporary file
// that replaces the old one only when all of it was written and synced. False on a failure (the
// old file stays whole); created tells whether the file could be made at all.
bool rawsign_save(const std::string& path, const ftypsetts& s, bool& created);
// Loads the settings lines of a file's "[rawscan]" section into s (other lines skipped), after
// the settings the dialog was opened with replaced every user type and signature: opened.
// False when the file cannot be read or has no such section (s unchanged).
bool rawsign_load(const std::string& path, ftypsetts& s, ftypsetts& opened);

}  // namespace vorn
