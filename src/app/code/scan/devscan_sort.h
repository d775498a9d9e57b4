// The order of the scan window's found-volume list: every result group of every module is a
// block that starts with its header row, blocks in group and module order, volumes inside a
// block ranked by the chosen sort column; which rows are shown (expanded groups, rest results,
// the detailed view, at most "showvolumesnum=" volumes a block); the pass that keeps the display
// list in order and the focused row found; and the label the scan gives a found volume.
//
// Runs on the user-interface thread over the modules' window copies (`foundvolumelist::area`),
// which only that thread writes; it takes no lock.
#pragma once

#include <cstdint>

#include "scan/devscan.h"

namespace vorn {

struct device;
struct volpartinfo;

// Sort columns of the list.
enum : int32_t {
  kSortNumber = 0,
  kSortSize = 1,
  kSortFiles = 2,
  kSortQuality = 3,
  kSortChecks = 4,
  kSortCheckPercent = 5,
  kSortStart = 6,
  kSortEnd = 7,
};

// -1 when a is listed before b, 1 after, 0 equal: two volume rows of one block.
int devscan_vol_compare(const foundvolume& a, const foundvolume& b, const devscan_info* ctx);
// The same for two display-list entries (group, module, header first, then the rows).
int devscan_vol_compareex(const devscan_displayentry& a, const devscan_displayentry& b,
                          const devscan_info* ctx);
// Where an entry goes among entries [low, high) of the display list (after equal ones).
int32_t getinsindx(const devscan_info* ctx, const devscan_displayentry& e, int32_t low,
                   int32_t high);
// The module's rest results are shown without the detailed view: not the raw module, and its
// groups 0 and 1 hold no volumes while group 2 holds some.
bool module_toshowrest(const devscan_info* ctx, int32_t module);
// Row (-3..-1 the group headers) of the module (its table index) is shown.
bool devscan_rowvisible(const devscan_info* ctx, int32_t module, int32_t row);
// Brings the display list up to date (full: re-sort everything); true when an entry was added,
// removed or moved.
bool dlg_devscan_sort_volumes(devscan_info* ctx, bool full);
// Chooses a sort column as the list's menu does (0, 6 and 7 again flip the direction; 1 to 5 set
// it ascending) and re-sorts.
void devscan_setsortcolumn(devscan_info* ctx, int32_t column);
// The label the scan gives a found volume: the first module of the device's context (in table
// order) whose `getvolumelabelex` answers; the buffer is emptied first. 0 without a context, with
// capacity 0, or when no module answers.
int32_t devscan_modulelabel(device* dev, const volpartinfo& params, char16_t* buffer,
                            int32_t capacity);
// Installs the pass as the preparation's `sortvolumes` hook.
void devscan_sort_install();

}  // namespace vorn
