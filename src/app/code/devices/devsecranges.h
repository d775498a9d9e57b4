// Sector-range lists: the ranges a caller restricts an operation to, edited in the "Sector
// Ranges" dialog, and the text files of ranges that the dialog loads ("%I %I", "%I" and
// "logsec=%l" lines).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn {

// One range in stored units; end is exclusive. Empty and inverted ranges are kept as entered.
struct sectrange {
  int64_t start = 0;
  int64_t end = 0;
};

struct sectranges {
  uint32_t unit = 1;  // stored units per shown number; the dialog never changes it
  std::vector<sectrange> items;  // in the order added: never sorted or merged
  int32_t count() const { return int32_t(items.size()); }
};

// A ranges file never grows a list past this many items (16 bytes each).
constexpr int32_t kSecRangesMax = 1 << 22;
// Loaded items are allocated in blocks of this many.
constexpr size_t kSecRangesGrow = 256;

// The unit used for showing: at least 1.
uint32_t sectranges_unit(const sectranges& list);
// The item's start and length in shown units, rounded towards minus infinity.
void sectranges_shown(const sectranges& list, int32_t index, int64_t& start, int64_t& length);
// Stores a range given in shown units at index, or appends it when index is outside the list;
// the index written, or -1 when the products do not fit in 64 bits (nothing changes).
int32_t sectranges_set(sectranges& list, int32_t index, int64_t shownstart, int64_t shownlength);
// Removes the item at focus, or the last one when focus is outside the list; the position
// that takes the focus afterwards, -1 when the list is (or was) empty.
int32_t sectranges_del(sectranges& list, int32_t focus);
// Adds shift (times the unit when that is 2 or more) to every start and end; false, and
// nothing changed, when any value would leave the 64-bit range or the shift is 0.
bool sectranges_shift(sectranges& list, int64_t shift);

// Appends the ranges of a ranges file read from handle; lines that match no pattern, a
// "logsec=" below 1 and ranges whose products overflow are skipped. The number appended.
int32_t sectranges_readfile(sectranges& list, int32_t handle);
// Opens the file by path and reads it as above; false when it cannot be opened.
bool sectranges_loadfile(sectranges& list, const char16_t* path, int32_t* appended = nullptr);

}  // namespace vorn
