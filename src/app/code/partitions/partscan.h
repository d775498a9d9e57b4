// Partition testing: which boot sectors, boot copies and tables of the listed items still have to
// be tested, the search around the items for lost partitions, the found volumes put back after a
// reload, and the widening search over the ranges not yet searched.
#pragma once

#include <cstdint>

#include "partitions/partprobe.h"

namespace vorn {

// Tests one item; with search set it also searches around it.
void TestPartition(partsearch& s, int32_t item, bool search);
// Tests every item once, in passes forward and backward over the display order.
void testpartitions(partsearch& s, bool search);
// Enters a found-volume record again as an item (under its own record number).
void AddInitParams(partsearch& s, int32_t found);
// Restores the tables and volumes of the view's snapshot.
void add_safearrinfo(partsearch& s);
// The widening search: the gaps between the ranges searched so far, pass by pass.
void searchdeeperfunc(partsearch& s);

}  // namespace vorn
