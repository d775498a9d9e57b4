// The NTFS module's MFT fragments as the device scan's FS fragments: the conversions of sort
// columns, correspondence flags, settings and marks between the two views.
#pragma once

#include <cstdint>

#include "ntfssearch/mftsecruns.h"

namespace vorn {

struct clustyps;
struct fsblkarr;
class tntfsscan_module;

// ---- The MFT fragments as the device scan's FS fragments ----

// The correspondence-check flags the two views share (0x1..0x20 and 0x200), both ways.
uint32_t mftruns_fromfsblockcorrflags(uint32_t flags);
uint32_t mftruns_tofsblockcorrflags(uint32_t flags);
// The fragment list's sort column of an FS-fragments sort column.
int32_t mftruns_fssortcol(int32_t fscolumn);
// The FS-fragments view's settings the fragment list takes over.
struct ntfs_fsviewsettings {
  int32_t sortcol = -1;
  uint8_t descending = 0;
  uint32_t checkmask = 0;
  uint8_t filter = 0;
  int32_t minlen = 0, maxlen = 0;
  int64_t ofsfrom = 0, ofsto = 0;
  int32_t numfrom = 0, numto = 0;
  uint32_t clusfilter = 0;
};
// The fragments' selection from the view's marks (bit 30 of the block entries); with settings
// (nil none) also the view's settings. True when a fragment's selection changed.
bool mftruns_applyfsblockselection(mftsecruns& list, const clustyps& stats,
                                   const ntfs_fsviewsettings* settings);
// The view's marks from the fragments' selection.
void mftruns_tofsblockselection(const mftsecruns& list, clustyps& stats);
// The fragments of the view's marked rows, in row order (their selection taken from the marks
// first); each fragment once.
mftsortruns mftruns_getselsortruns(mftsecruns& list, const fsblkarr& arr);

// The index of a volume start among the module's calculated starts, -1 when it is none of them.
int32_t ntfsscan_getvstartindx(const tntfsscan_module& m, int64_t start, uint32_t clustersize,
                               uint32_t recsize);

}  // namespace vorn
