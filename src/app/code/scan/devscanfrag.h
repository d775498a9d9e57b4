// What the module base's FS-fragments slots read: the rows of a fragments view (one per block
// record of a module's cluster-type statistics) with the supporting start records of a volume
// start, and the request a module's `onclustypdlg` fills to open the view. The fragments arrays
// and their dialog fill and read these records.
#pragma once

#include <cstdint>

namespace vorn {

class tdevscan_module;
struct clustyps;

// One row of the view: a block record.
struct fsview_row {
  int64_t position = 0;       // byte position on the device
  uint32_t unit = 0;          // the module's unit (the record size for NTFS)
  uint32_t clustersize = 0;
  int32_t firstnum = -1;      // first number (-1 unknown)
  int32_t length = 0;         // number of units
  uint32_t category = 0;      // the category a module gives the record (flat views)
};

// A sub-entry of a start record: a volume position the start was found at.
struct fsview_subentry {
  int32_t number = 0;
  int64_t position = 0;       // byte position
  int32_t second = 0;         // a second value (0 none)
  int32_t count = 0;          // its two counts
  int32_t count2 = 0;
};

// A start record that supports a row.
struct fsview_start {
  int32_t row = -1;            // the row it belongs to
  uint32_t files = 0;          // a 32-bit count (column 6)
  int64_t clusters = 0;        // a 64-bit count (column 7)
  int32_t refs = 0;            // its two counts (column 8)
  int32_t refs2 = 0;
  const fsview_subentry* subs = nullptr;
  int32_t subcount = 0;
};

// The view the cell texts are made for.
struct fsview {
  const fsview_row* rows = nullptr;
  int32_t rowcount = 0;
  const fsview_start* starts = nullptr;
  int32_t startcount = 0;
  uint32_t sectorsize = 512;  // positions are shown in sectors of the device
};

// Defaults of a fragments view given by a request.
struct fsblkdefaults {
  uint8_t valid = 0;
  uint32_t marked = 0;      // marked categories
  uint32_t shown = 0;       // shown categories
  uint32_t clustersize = 0;
  uint32_t unit = 0;
};

// The request a module's `onclustypdlg` fills.
struct fsblkrequest {
  tdevscan_module* module = nullptr;
  uint8_t morerows = 0;        // short runs were left out of the block records
  int32_t volrow = -1;         // the volume row the view is for, -1 none
  const char16_t* title = nullptr;
  clustyps* statistics = nullptr;
  int32_t volstart = -1;       // the volume start shown, -1 all fragments
  uint8_t sortgiven = 0;
  uint8_t defaultsgiven = 0;
  int32_t sortcol = -1;
  uint32_t catmask = 0;        // replaces both category masks when not 0
  fsblkdefaults defaults;
};

}  // namespace vorn
