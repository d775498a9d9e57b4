// What the scan window's found-volume list shows, toolkit-free: its columns (an ordinary scan or
// a RAID calculation, with or without the detailed view), the mapping between screen columns and
// sort columns, the text of every cell of the display list, and the lengths of the two-level
// percentage bars.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scan/devscan.h"

namespace vorn {

// The sort column of a screen column and back (without the detailed view screen column 5 is the
// start, and the later ones move by two).
int32_t vollist_colscreentosort(bool detailed, int32_t screen);
int32_t vollist_colsorttoscreen(bool detailed, int32_t kind);

// A column of the list: its kind (the sort column, 8 and up the modules' columns), title, width
// template (or a width in pixels when the template is empty) and alignment.
struct vollist_column {
  int32_t kind = 0;
  std::u16string title;
  std::u16string sample;
  int32_t pixels = 0;  // added to the template's width
  bool right = false;
};
// The columns shown (expert: "master=" on).
std::vector<vollist_column> vollist_columns(const devscan_info* ctx, bool detailed, bool expert);

// The row record and module of a display-list entry (nil when out of range or gone).
foundvolume* vollist_row(devscan_info* ctx, int32_t entry, tdevscan_module** module);
// The volumes of a module's result group.
int32_t vollist_groupcount(const tdevscan_module* module, int32_t group);
// The text of a cell (kind: the column's kind); its length.
int32_t vollist_gettext(devscan_info* ctx, int32_t entry, int32_t kind, char16_t* buf,
                        int32_t cap);

// The outer and inner lengths of a bar of width w for value v (per mille) and part c.
void perc_to_points(int32_t w, int32_t v, int32_t c, int32_t& p1, int32_t& p2);

// Icons of the file panel's image list.
constexpr int32_t kIconGroupEmpty = 6, kIconGroupCollapsed = 7, kIconGroupExpanded = 8,
                  kIconVolume = 9, kIconRawFound = 11, kIconRawNone = 13,
                  kIconRawDisabledFound = 49, kIconRawDisabledNone = 50;
// The icon of an entry.
int32_t vollist_icon(devscan_info* ctx, int32_t entry);

}  // namespace vorn
