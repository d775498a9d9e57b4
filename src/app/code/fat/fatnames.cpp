// Display names of FAT and exFAT entries.
#include <algorithm>

#include "fat/fatdir.h"
#include "fat/fatstruct.h"
#include "foundation/windos32.h"

namespace vorn {

// Writes an entry's long name if it has one, otherwise its 8.3 name; a negative max limits the
// text to its absolute value and adds no terminator.
int32_t fat_GetFileNameW(std::span<const uint8_t> shortentry, const char16_t* longname,
                         int32_t longlen, bool shorten, int32_t max, char16_t* out) {
  if (!out) return 0;
  const int32_t width = max < 0 ? -max : max;
  if (longname && longlen > 0) {
    if (max > 0) return fitnameW(longname, longlen, out, shorten, max);
    const int32_t n = std::min(longlen, width);
    std::copy(longname, longname + n, out);
    return n;
  }
  const int32_t n = _fat_entry2name(shortentry, out, width, shorten);
  // n may equal max, so out needs max + 1 units.
  if (max > 0) out[n] = 0;
  return n;
}

}  // namespace vorn
