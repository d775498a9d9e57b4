// The window-free work of the RAID construction dialog: counts between set and member sectors,
// a member's segment (start and size) set on one or every member, the texts of the member
// list, and the custom rotation table as editable text.
#pragma once

#include <cstdint>
#include <string>

#include "devices/devraid.h"

namespace vorn {

// The dialog's kind names, kinds 0 to 12 (kind 13 is not offered); nil beyond.
const char16_t* raid_kindname(uint32_t kind);

// A count of set sectors in member sectors: multiplied by set bps div member bps when the set's
// sectors are larger, else unchanged. Saturates instead of wrapping.
uint64_t lba_raid_to_dev(const raidparams& r, const devinitparams& member, uint64_t count);
// A count of member sectors in set sectors: divided (rounded down) by the same ratio.
uint64_t lba_dev_to_raid(const devinitparams& member, const raidparams& r, uint64_t count);

// Gives member index (or every member with all) the segment start (member sectors) and size s
// (set sectors): NULL members and members that are not open start at 0 and take the size as
// their parameters' size; an open member starts at 0 when its device is not larger than start,
// and its size is cut to what its device holds after the start. The description path is
// emptied. False for an index outside the set.
bool raid_setsegment(raidparams& r, int32_t index, bool all, uint64_t start, uint64_t s);

// Columns of the member list.
enum : int32_t { kRaidColDisk = 0, kRaidColOffset = 1, kRaidColSize = 2, kRaidColAt = 3 };
// The text of a cell of the member list (empty outside the set).
std::u16string raid_membertext(const raidparams& r, int32_t member, int32_t column);

// The forward rotation table as text: rows of "%5l" values separated by tabs, rows separated by
// CR LF; cells from index 16,384 are left out, and values stop within 16 characters of limit.
std::u16string raid_rottotext(const raidparams& r, size_t limit);
// Reads a table typed as text into r (at least 3 members): values separated by CR, LF, commas,
// blanks and tabs, each a decimal integer with an optional minus sign; the first other
// character ends the reading. The cells after the last value become -2; the kind becomes the
// standard layout the table spells out (with its delay), else custom. The description path is
// emptied. False (r unchanged) with fewer than 3 members.
bool raid_rotfromtext(raidparams& r, const std::u16string& text);

}  // namespace vorn
