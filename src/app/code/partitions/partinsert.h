// How items enter the partition list: the device root, table entries at their place in the
// table tree, free space, and the display position of an item that hangs under nothing. The
// display order (a pre-order walk, siblings sorted by start) is kept at every insertion.
#pragma once

#include <cstdint>

#include "partitions/diskinfo.h"

namespace vorn {

// Appends the device root to an empty list (kind 4 with a table, else kind 0): 0, or -1 when
// the list's sector size is 0 or memory runs out. A list that has items keeps them: 0.
int32_t InsertPartitionFirstTable(partitions_info& list, bool hastable);
// Enters slot of the table parent: count and start in sectors (MBR starts relative to the
// anchor above them, GPT and Apple starts absolute), the entry's fskind (0 for an MBR entry
// takes it from the type), the MBR type and boot indicator. The new item's index, or -1 when
// the parent or slot cannot hold such an entry or memory runs out.
int32_t InsertPartitionEntryInfo(partitions_info& list, int32_t parent, int32_t slot, int64_t count,
                                 int64_t start, uint8_t fskind, int32_t type, uint8_t bootind,
                                 bool ismbr);
// Where the links of a table found on its own count from (bytes): the extended partition's start
// when the table lies inside it; otherwise the head of the table's own chain, the found table
// whose link entries led to it (a table found alone is taken as the first extended boot record
// of its chain: a later one's links, counted from it, lead nowhere and are refused as tables).
// depth: the links between the table and that head.
int64_t part_linkbase(const partitions_info& list, int32_t table, int32_t& depth);
// The head of the chain of found tables that the table belongs to: up the link entries that led
// to it, to the table found on its own (the table itself when none did); -1 for no table.
int32_t part_chainhead(const partitions_info& list, int32_t table, int32_t& depth);
// A found extended partition: the first extended boot record of a chain found without an MBR
// entry, good, whose size spans the chain's logical partitions and links (only an extended boot
// record's shape gives a found table a size). Inserting it writes the MBR entry that makes the
// chain reachable again.
bool part_isfoundextended(const part_item& it);

// Free space under parent (-1: at the top); start and size in bytes. The index or -1.
int32_t _InsertPartitionUnallocInfo(partitions_info& list, int32_t parent, int64_t start,
                                    int64_t size);
// The display position for a top-level item starting at start (bytes) into position; the
// order position of a free-space or used row with exactly that start (0 for the root), else -1.
int32_t SearchPartitionEntryIndex(const partitions_info& list, int32_t& position, int64_t start);

// Places a new item at order position pos; its index, or -1 when memory runs out.
int32_t part_appenditem(partitions_info& list, const part_item& item, int32_t pos);
// a x b and a + b for byte positions from disk, held at the int64 bounds instead of
// overflowing.
int64_t part_mulsat(int64_t a, int64_t b);
int64_t part_addsat(int64_t a, int64_t b);

}  // namespace vorn
