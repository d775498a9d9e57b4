// Names of recovered outputs: invalid characters replaced, generated short names ("$000100.JPE"),
// duplicate counters ("a(1).txt"), part counters of split outputs (".001" to ".999", then base
// 36 from ".a00"), and the last repair that makes any name from a disk a safe single component
// of a host path.
//
// Names are UTF-16 and never longer than kRcvOutNameMax units (kRcvOutNameMax + 1 with a
// counter); every routine keeps that bound.
#pragma once

#include <cstdint>
#include <string>

namespace vorn {

constexpr int kRcvOutNameMax = 255;  // a whole NTFS name
// Bytes of UTF-8 a host file system takes in one name.
constexpr int kHostNameBytesMax = 255;

// The characters replaced by '_' when a name is made valid (besides every control character).
inline constexpr char16_t kRcvInvalidChars[] = u"<>:\"/\\|?*";

// The generated-name counter: 100 for the first name, then 1 more per name, 101 more when the
// same output is being renamed again. Process-wide.
int32_t _getautorenamecounter(bool renamedbefore);
void _ResetAutoRenameCounterForTest();

// "$%06ld" of the counter, then unless noext or an empty name, '.' and up to three characters
// of the name's extension (a-z upper-cased, 0-9 and A-Z kept, anything else '_').
std::u16string RecovFmtShortName(const std::u16string& name, bool noext, int32_t counter);

// Unless forced or empty, replaces the invalid and control characters by '_'; when nothing
// needed replacing (or forced, or empty) the name becomes a generated short name. True when the
// name was generated.
bool NameValidate(std::u16string& name, bool renamedbefore, bool force, bool noext);

// Adds "(1)" before the extension, or with hascounter advances a counter already there:
// a.txt -> a(1).txt -> a(2).txt; README -> README(1).
void NameIncCounter(std::u16string& name, bool hascounter);

// 0-9, then a-z; '?' outside 0-35.
char16_t inttobase36(int32_t value);

// Writes the part counter of part (>= 1) at the end of the name, or before the ':' at streampos
// when the output is a further stream (streampos >= 0). The first time a '.' and three places
// are inserted (without the dot when there is no room), later the three places are rewritten.
// Parts 1..999 are decimal, from 1000 base 36 (".a00"); false past the base-36 range.
bool NameAddCounter(std::u16string& name, int32_t part, int32_t streampos, bool& counteradded);

// The repair every name gets before it becomes a host path component: '/', NUL and control
// characters become '_', "." and ".." get '_' for their first '.', an empty name becomes "_",
// and a name longer than kHostNameBytesMax bytes of UTF-8 is shortened before its extension.
// True when the name changed.
bool rcvname_hostsafe(std::u16string& name);

}  // namespace vorn
