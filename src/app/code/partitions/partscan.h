// Partition testing: which boot sectors, boot copies and tables of the listed items still have to
// be tested, the search around the items for lost partitions, the found volumes put back after a
// reload, and the widening search over the ranges not yet searched.
#pragma once

#include <cstdint>
#include <vector>

#include "partitions/partprobe.h"

namespace vorn {

// Tests one item; with search set it also searches around it.
void TestPartition(partsearch& s, int32_t item, bool search);
// Tests the used items (or those not used), over a copy of the display order.
void TestLoadedPartitions(partsearch& s, bool used);
// Tests every item once, in passes forward and backward over the display order.
void testpartitions(partsearch& s, bool search);
// Enters a found-volume record again as an item (under its own record number).
void AddInitParams(partsearch& s, int32_t found);
// Restores the tables and volumes of the view's snapshot.
void add_safearrinfo(partsearch& s);
// The widening search: the gaps between the ranges searched so far, pass by pass.
void searchdeeperfunc(partsearch& s);

// A byte range searched already; a range list is sorted, and its ranges neither overlap nor
// touch.
struct partrange {
  int64_t start, end;
};
// Adds a range (a negative start counts as 0), merging it with those it overlaps or touches.
void addrange(std::vector<partrange>& ranges, int64_t start, int64_t end);
// The ranges around the listed items' boundaries, as far as their search margins reach, and the
// device's two ends.
std::vector<partrange> getscanedranges(const partitions_info& list);
// Scans the gaps between the ranges searched so far (a gap up to 2 MiB whole, a larger one
// over 1 MiB at each side); false when there are fewer than two ranges.
bool process_indentranges(partsearch& s);

// The item whose volume this item's boot sector is a backup of; -1 when none.
int32_t partIsBootBkup(const partitions_info& list, int32_t item, bool requiregood);
// Whether a start boot sector, respectively a boot copy, of the item's kind can be tested.
bool part_knownboot(const part_item& item);
bool part_knownbootcopy(const part_item& item);

}  // namespace vorn
