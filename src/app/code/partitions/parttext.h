// The texts of the partitions view: the seven column texts of a row, the one-line title of an
// item, the "partitions.txt" text screenshot of the view (UTF-16LE without byte-order mark, one
// line per row), how far the partitions in use really reach, and which sectors a table
// occupies (what a saved partitioning holds).
#pragma once

#include <cstdint>

#include "partitions/diskinfo.h"

namespace vorn {

// Columns of a row: "Volume", "Partition", "F.System", "Size", "Indicators", "First sector",
// "Last sector" (string 1378).
constexpr int kPartColumns = 7;
// The column text of an item into buffer (room for size characters and a terminator), from the
// row's snapshot when a row is given, else from the live list; the length.
int32_t part_GetSZText(const disk_info* holder, uint8_t rowkind, const part_viewrow* row,
                       int32_t size, char16_t* buffer, int32_t column, int32_t item);
// The item's title on one line: with columnar set, the columns of the text screenshot padded to
// their widths, with error markers; else the column texts one after the other. The length.
int32_t part_gettitle(const disk_info* holder, int32_t item, uint8_t rowkind, bool columnar,
                      int32_t size, char16_t* buffer);

// Outcome of writing the text screenshot.
enum class parttextshot : uint8_t { written, cannotcreate, cannotwrite };
// Writes every view row's columnar title and a line feed to the file at path (replaced when it
// exists), as UTF-16LE without byte-order mark. A failed write ends the writing.
parttextshot part_textshotfile(const disk_info* holder, const char16_t* path);

// The byte end of what an item in use really occupies; 0 for an item not in use.
int64_t part_releofs(const partitions_info& list, const part_item& item);
// Computes the used end of the partitions in use once (0 for RAID sets, optical discs and image
// files; not yet while the device holds unapplied changes that the list has not read around).
void _CheckPartFit(disk_info* holder);
// The byte range a table occupies (a GPT: its header sector and entry array; an Apple map: up
// to its end); false for an item that is not a used table.
bool diskpart_istableused(const partitions_info& list, int32_t item, int64_t& position,
                          uint32_t& length);

// Reads (and pins in the cache for the table owner) every range that the listed tables occupy,
// as the saved partitioning holds them. Each failed read is reported with its status and byte
// position; the reading goes on.
using part_readfailure = void (*)(intptr_t data, devio_status status, int64_t position);
void diskpart_readtables(disk_info* holder, part_readfailure report, intptr_t data);

}  // namespace vorn
