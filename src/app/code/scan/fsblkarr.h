// The FS-fragments array (`fsblkarr`): the rows of the FS-fragments view of a scan module's
// cluster-type statistics, for one volume start or for the whole device. Each fragment (a block
// record of the statistics) falls into one of seven categories by how its group relates to the
// volume start; a filter limits and sorts the rows, and the marks the user sets live in the
// statistics' block flags (bit 30), so they outlast the view. The volume managers rebuild a
// volume from the marked fragments.
//
// Every index a row or a loaded log gives (groups from block flags, start records from
// per-start words, blocks from groups) is checked before use; a row that names something out of
// range reads as empty.
//
// Part of the scan base (the NTFS module's fragment commands read the array). Built and read on
// the user-interface thread while the scan is suspended.
#pragma once

#include <cstdint>
#include <vector>

#include "scan/devscanfrag.h"

namespace vorn {

class tdevscan_module;
class tvolume;
struct devscan_info;
struct clustyps;
struct vstart_gblks;

// Categories (bits of the marked and shown masks).
constexpr uint32_t kFcBest = 0x200, kFcCorrect = 0x8, kFcRelated = 0x20, kFcUnknown = 0x4,
                   kFcExtraneous = 0x2, kFcDisabled = 0x1, kFcSmall = 0x10;
constexpr uint32_t kFcDefaultStart = 0x22C, kFcDefaultAll = 0x6;

// The view's filter; the same record holds the criteria of marking by values.
struct fsblkfilter {
  int32_t sortcol = -1;  // -1 none, 0..10
  uint8_t descending = 0;
  uint32_t marked = 0;  // marked categories
  uint32_t shown = 0;   // shown categories
  int32_t volstart = -1;
  uint32_t clusterfilter = 0;  // cluster size of the categories (0 none)
  uint32_t unitfilter = 0;     // unit of the categories (0 none)
  uint8_t enabled = 0;
  int32_t minlen = 0;
  int32_t maxlen = 0;  // 0 none
  uint64_t minpos = 0;
  uint64_t maxpos = 0;  // 0 none
  int32_t lownum = 0;   // 0 none
  int32_t highnum = 0;  // 0 none
  uint32_t clustersize = 0;  // 0 none
};

// A row: a single block (pos -1, ref = block index) or a block of a group (ref >= 0 an entry of
// the per-start record, ref < 0 the group -ref - 1; pos its place in the group).
struct fsblkrow {
  int32_t ref = 0;
  int32_t pos = -1;
};

constexpr int32_t kFsTitleMax = 255;

struct fsblkarr {
  uint32_t size = 0;  // set when filled
  tdevscan_module* module = nullptr;
  devscan_info* ctx = nullptr;
  uint8_t morerows = 0;
  uint8_t hastitle = 0;
  char16_t title[kFsTitleMax + 1] = {};
  clustyps* stats = nullptr;
  int32_t volstart = -1;
  const vstart_gblks* perstart = nullptr;
  std::vector<fsblkrow> rows;
  fsblkfilter filter;
  fsblkdefaults defaults;
  uint8_t flat = 0;
  tvolume* volume = nullptr;  // the opened volume the view chooses fragments for (nil: none)
  int32_t rowcount() const { return int32_t(rows.size()); }
};

// Fills an array from a request and builds its rows: clustersize / unit (0 none) override the
// filter's, present receives the categories met (nil: not asked), reset sets the marks up anew.
void clustyps_getfsblks(fsblkarr& arr, const fsblkrequest& request, uint32_t clustersize,
                        uint32_t* present, bool reset, uint32_t unit);
// The default filter of a view: for a volume start 0x22C and the start's cluster size and unit,
// without one 6; given defaults win.
void clustyps_setdeffilter(fsblkfilter& filter, const fsblkdefaults& defaults,
                           const clustyps* stats, int32_t volstart);
// Builds the rows of the array under its filter (the array's module, statistics, per-start
// record and flat mode): clearmask clears the marks of its categories, markedonly leaves out
// unmarked rows, reset sets the marks up anew; present receives the categories met (nil: not
// asked, and only the categories shown or cleared are looked for).
void clustyps_getfsblkarr(fsblkarr& arr, uint32_t clearmask, bool markedonly, bool reset,
                          uint32_t* present);

// Whether a block record passes the enabled filter (the view's limits: upper limits inclusive).
bool blkindx_filterpassed(const fsblkfilter& filter, const fsview_row& rec);
// Whether a block record matches marking criteria (upper limits strict).
bool fsblk_criteriamatch(const fsblkfilter& criteria, const fsview_row& rec);

// The block of a row (-1 when the row names nothing): the supporting start record's index in its
// group (-1 none), whether the row has a start, whether it is marked (short-run rows: the default
// mark).
int64_t clustyps_fsblkindx(const fsblkarr& arr, int32_t row, int32_t* start, bool* hasstart,
                           bool* marked);
int64_t clustyps_fsblkgetindx(const fsblkarr& arr, int32_t row);
// Whether the row is a short-run record (beyond the blocks).
bool fsblk_isshortrow(const fsblkarr& arr, int32_t row);
// The group of a row (-1 none).
int32_t fsblk_rowgroup(const fsblkarr& arr, int32_t row);
// A cell's text (sort columns 0..11 as the module shows them); its length.
int clustypview_gettext(const fsblkarr& arr, int32_t row, int32_t column, char16_t* buf, int cap);
// The view the module's value and text slots read: the statistics' block records.
fsview fsblk_view(const fsblkarr& arr);

// Sets (mode 0), clears (1) or toggles (2) a row's mark; short-run rows and rows naming no block
// do not change. Returns the change of the marked count (-1, 0, 1).
int32_t clustyp_fsblkarr_toggle(fsblkarr& arr, int32_t row, int32_t mode);
// Marks or unmarks every row (criteria: only the rows whose block matches them); the number of
// rows changed.
int32_t fsblk_markall(fsblkarr& arr, bool mark, const fsblkfilter* criteria);

}  // namespace vorn
