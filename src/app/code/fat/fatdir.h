// FAT and exFAT directory enumeration: the find record and find first, next and complete over a
// directory's run list, with long names and exFAT entry sets folded into entry records; the
// search of an entry by its cluster; and the display names of entries.
#pragma once

#include <cstdint>
#include <span>

namespace vorn {

// The display name of an entry: the long name when it has one (fitted into max characters and
// terminated), else its 8.3 name. A max of 0 or below copies at most -max characters without
// a terminator. shorten: keep the extension when a name is cut.
int32_t fat_GetFileNameW(std::span<const uint8_t> shortentry, const char16_t* longname,
                         int32_t longlen, bool shorten, int32_t max, char16_t* out);

}  // namespace vorn
