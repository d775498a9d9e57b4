// The rows of the partitions view: which items are shown, in which order and indentation, with
// which extra rows for table entries, boot sectors and boot copies, and the five indicator
// characters of a row with their colour states. The rows are built over a snapshot of the items,
// so that the view can draw while a reload changes the live list; the predicates that decide
// visibility read the live items right after the snapshot is taken, when both are equal.
#pragma once

#include <cstdint>

#include "partitions/diskinfo.h"

namespace vorn {

// Errors are marked also on items that are not in use ("Highlight in red irrelevant/past
// errors").
extern bool part_highlightallerrors;

// Rebuilds the snapshot and the rows.
void _setpartitionsviewmode(partitions_info& list);
// The first row of the item that links the found record (when one does), else of the item; -1.
int32_t part_get_viewindex(const partitions_info& list, int32_t item, int32_t found);
// The item that starts at the byte position (of that size unless size is -1): the root or an
// item in use at once, else the last deleted partition, the last free space, or the first other
// item; -1 when none (or the device has no list).
int32_t part_get_startsector_pnum(const device* dev, int64_t start, int64_t size);

// ---- Visibility and classification ----
bool part_isshown(const partitions_info& list, int32_t item);
bool part_isparenthidden(const partitions_info& list, int32_t item);
int32_t part_unallocparenttable(const partitions_info& list, int32_t item);
int32_t part_vdepth(const partitions_info& list, int32_t item);
// A file system not in use whose entry was removed.
bool part_deleted(const partitions_info& list, const part_item& item);
// A file system not in use at the start of a used one whose boot sector is damaged.
bool part_lostboot(const partitions_info& list, const part_item& item);
// A file system relevant to the user: in use, or found well enough.
bool part_isrelfs(const partitions_info& list, int32_t item);
bool bootstart_isrel(const partitions_info& list, int64_t start);
// The boot sector's volume size differs noticeably from the entry's size.
bool part_bootsizediff(const part_item& item, bool strict);
// Another good volume starts in the tail of the entry beyond the boot sector's volume size.
bool part_entryoversize(const partitions_info& list, const part_item& item);

// ---- Indicators ----
// The five indicator characters ("E", "T"/"B", "C", "F", "f", "x" or a space) and a zero.
void partition_getdrawflags(const partitions_info& list, int32_t item, uint8_t rowkind,
                            char16_t* text);
// The six states (0 normal, 1 error, 2 confirmed, 3 dimmed; the last the base state).
void partition_getdrawflagserr(const partitions_info& list, int32_t item, uint16_t* states);

}  // namespace vorn
