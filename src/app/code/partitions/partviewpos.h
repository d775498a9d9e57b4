// What the partitions view derives from its focused row, without any window: the record of the
// focused item (start, size, whether its volume can be opened), the sector-editor position that
// shows the focused structure, the editor view types of devices and items, and which of the
// partitions dialog's commands are enabled.
#pragma once

#include <cstdint>

#include "editor/viewt.h"
#include "partitions/diskinfo.h"

namespace vorn {

// The focused item of the view; item and found -1 with the whole device (or size 0) for none.
struct partview_focus {
  int32_t item = -1;
  int32_t found = -1;
  int64_t start = 0;
  int64_t size = 0;
  bool canopen = false;
};

// The editor position record sent with command 8228.
struct part_editorpos {
  device* dev = nullptr;
  int64_t rangestart = 0;  // sectors
  int32_t secofs = 0;      // byte offset within the shown sector
  int64_t rangelen = 0;    // sectors
  int64_t sector = 0;      // sector to show
  int64_t addofs = 0;      // added to the shown position by the receiver
  int32_t viewtype = 0;    // 0: nothing to show
  uint8_t flag = 0;
};

// The editor view type of a partitioning scheme (0 when it has none).
viewt devparttype_to_viewtype(uint8_t scheme);
// The view type of the device's first sector.
viewt devpart_viewtype(const disk_info* holder);
// Where an item is shown and as what: mode 0 automatic, 4 its boot copy. 0: nothing to show.
viewt devpart_to_viewtype(const disk_info* holder, int32_t index, const part_item& item,
                          int64_t& offset, int32_t mode);

// The focus record for view row `row` (-1 or beyond the rows: the whole device); canopen only
// in browse mode.
partview_focus partview_getfocus(const disk_info* holder, int32_t row, bool browse);
// The editor position of a focused row; false when there is nothing to show.
bool partview_editorpos(const disk_info* holder, int32_t row, const partview_focus& focus,
                        part_editorpos& out);
// Whether the dialog's command is enabled for this focus and mode.
bool partview_commandenabled(disk_info* holder, const partview_focus& focus, bool browse,
                             int32_t command);

// The colour of a cell other than the indicators, when it has its own (ARGB).
constexpr uint32_t kPartColourCurrent = 0xFF0000FF, kPartColourError = 0xFFFF0000,
                   kPartColourGrey = 0xFF808080, kPartColourGreen = 0xFF008000;
bool partview_cellcolour(const disk_info* holder, int32_t row, int32_t column, uint32_t& colour);
// The colour of an indicator character in state s: 0 when the cell's own colour holds.
uint32_t partview_indicatorcolour(uint16_t state);
// The icon of a row in the partition image list; -1 for none.
int32_t partview_icon(const disk_info* holder, int32_t row);

}  // namespace vorn
