// Found-volume ordering and grouping of the scan window's list.
#include "scan/devscan_sort.h"

#include <algorithm>
#include <vector>

#include "devices/device.h"
#include "scan/devscanmod.h"
#include "scan/devscpar.h"
#include "scan/scancfg.h"

namespace vorn {

namespace {

// Keeps the display list of found volumes in order, in blocks of one result group of one module.
// Display entries name a module and a row, and the comparisons look the rows up in the modules'
// window copies on each call. The pass recounts the groups, keeps the listed rows that did not
// change, sorts the changed and new ones apart, merges both and cuts each block to the limit.
// Visibility depends on the group counts, so these are refreshed before a row is tested. Choosing
// a sort column runs the full pass, which places every row anew.
constexpr int32_t kDisplayStep = 4096;
constexpr int16_t kUnknownStart = -1;

// Larger first.
int desc(int64_t a, int64_t b) { return a > b ? -1 : (a < b ? 1 : 0); }
// Compares instead of subtracting, so distant 64-bit values cannot overflow.
int asc(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

int compare_ord(const foundvolume& a, const foundvolume& b) { return asc(a.index, b.index); }
int compare_filesnum(const foundvolume& a, const foundvolume& b) {
  return desc(a.filescount(), b.filescount());
}
int compare_chkup(const foundvolume& a, const foundvolume& b) {
  return desc(a.checkcount(), b.checkcount());
}
// Per mille in steps of half a percent: 1000 gives 200, 1001 (unknown) 201.
int halfpercent(int16_t v) { return (int32_t(v) + 4) / 5; }
// Rounding up makes close values tie, so the next key decides: 991 to 995 all give 199, while 996
// gives 200. The exact comparison comes later in the key chains.
int compare_fileperc(const foundvolume& a, const foundvolume& b) {
  return desc(halfpercent(a.permille[kPermFiles]), halfpercent(b.permille[kPermFiles]));
}
int compare_chkupperc(const foundvolume& a, const foundvolume& b) {
  return desc(halfpercent(a.permille[kPermCheck]), halfpercent(b.permille[kPermCheck]));
}
int compare_filepercexact(const foundvolume& a, const foundvolume& b) {
  return desc(a.permille[kPermFiles], b.permille[kPermFiles]);
}
int compare_chkuppercexact(const foundvolume& a, const foundvolume& b) {
  return desc(a.permille[kPermCheck], b.permille[kPermCheck]);
}

using keyfn = int (*)(const foundvolume&, const foundvolume&);
// The keys of columns 2 to 5 (larger first), before the index.
constexpr keyfn kColumnKeys[4][6] = {
    {compare_filesnum, compare_fileperc, compare_chkupperc, compare_filepercexact,
     compare_chkuppercexact, compare_chkup},
    {compare_fileperc, compare_chkupperc, compare_filepercexact, compare_chkuppercexact,
     compare_filesnum, compare_chkup},
    {compare_chkup, compare_chkupperc, compare_fileperc, compare_chkuppercexact,
     compare_filepercexact, compare_filesnum},
    {compare_chkupperc, compare_fileperc, compare_chkuppercexact, compare_filepercexact,
     compare_chkup, compare_filesnum},
};
int chain(const foundvolume& a, const foundvolume& b, const keyfn (&keys)[6]) {
  // The first key that differs decides. The index comes last, so volumes with equal keys keep a
  // fixed order from pass to pass.
  for (keyfn k : keys)
    if (const int r = k(a, b)) return r;
  return compare_ord(a, b);
}

int32_t shownlimit() {
  const int32_t n = showvolumesnum;
  // Zero passes through and means no limit; callers test for it before they compare counts.
  return n < 0 ? 2048 : n;  // a negative key counts as the default
}

const foundvolume* rowof(const devscan_info* ctx, int32_t m, int32_t r) {
  // Headers lie before the volumes in the area: row -3 is area[0], row -1 is area[2] and volume 0
  // is area[3]. An index outside the module table or the window rows gives null.
  if (m < 0 || m >= kScanModulesMax || m >= ctx->module_count) return nullptr;
  const tdevscan_module* mod = ctx->modules[m];
  if (!mod || !mod->vols.hasarea() || r < -kGroupHeaders || r >= mod->vols.wincount) return nullptr;
  return &mod->vols.area[size_t(r + kGroupHeaders)];
}
foundvolume* rowof(devscan_info* ctx, int32_t m, int32_t r) {
  return const_cast<foundvolume*>(rowof(static_cast<const devscan_info*>(ctx), m, r));
}

// The group of an entry; an entry without a row counts as a header.
int32_t groupof(const devscan_info* ctx, const devscan_displayentry& e) {
  // Header rows count down from -1: -1 is group 0, -2 group 1 and -3 group 2.
  if (e.row < 0) return -e.row - 1;
  const foundvolume* r = rowof(ctx, e.module, e.row);
  return r ? r->state : 0;
}
bool isheader(const devscan_info* ctx, const devscan_displayentry& e) {
  // An entry whose row cannot be found is a header here too, which lets devscan_vol_compareex
  // dereference the rows of the others.
  return e.row < 0 || e.module < 0 || !rowof(ctx, e.module, e.row);
}

// A block: a result group of a module.
int32_t blockof(const devscan_info* ctx, const devscan_displayentry& e) {
  // Both parts are clamped, so the result always indexes the arrays of 3 * kScanModulesMax blocks,
  // even for an odd group or module.
  return std::clamp(groupof(ctx, e), 0, 2) * kScanModulesMax + std::clamp<int32_t>(e.module, 0, kScanModulesMax - 1);
}

bool less(const devscan_info* ctx, const devscan_displayentry& a, const devscan_displayentry& b) {
  return devscan_vol_compareex(a, b, ctx) < 0;
}

bool rowchanged(const devscan_info* ctx, const devscan_displayentry& e) {
  if (e.row < 0) return false;  // a header's place depends on its group and module only
  const foundvolume* r = rowof(ctx, e.module, e.row);
  return r && r->changed;
}

}  // namespace

int devscan_vol_compare(const foundvolume& a, const foundvolume& b, const devscan_info* ctx) {
  const bool down = ctx && ctx->descending;
  const int32_t col = ctx ? ctx->volsortcol : kSortQuality;
  switch (col) {
    case kSortSize: {
      int r = asc(a.minsize(), b.minsize());
      // Only the key is reversed; equal sizes still rank by ascending index.
      if (down) r = -r;
      return r ? r : compare_ord(a, b);
    }
    case kSortFiles:
    case kSortQuality:
    case kSortChecks:
    case kSortCheckPercent:
      // The table starts at kSortFiles, so kSortCheckPercent (5) uses row 3. These columns ignore
      // the descending flag.
      return chain(a, b, kColumnKeys[col - kSortFiles]);
    case kSortStart:
    case kSortEnd: {
      // Unknown starts stay after the known ones in both directions.
      const bool ua = a.start() == kUnknownStart, ub = b.start() == kUnknownStart;
      // Decided before the direction is applied, otherwise a descending sort would move unknown
      // starts to the front.
      if (ua != ub) return ua ? 1 : -1;
      int r;
      if (col == kSortStart) {
        if (ua) return compare_ord(a, b);
        r = asc(a.start(), b.start());
      } else if (ua) {
        // Without a start there is no end to compare, so two unknown ones rank by their size
        // alone.
        r = asc(a.minsize(), b.minsize());
      } else {
        // Ends compared without overflow.
        const __int128 ea = __int128(a.start()) + a.minsize(), eb = __int128(b.start()) + b.minsize();
        r = ea < eb ? -1 : (ea > eb ? 1 : 0);
      }
      if (down) r = -r;
      return r ? r : compare_ord(a, b);
    }
    default: {
      const int r = compare_ord(a, b);
      return down ? -r : r;
    }
  }
}

int devscan_vol_compareex(const devscan_displayentry& a, const devscan_displayentry& b,
                          const devscan_info* ctx) {
  // The group outranks the module: group 0 of every module is listed before group 1 of the first.
  if (const int r = asc(groupof(ctx, a), groupof(ctx, b))) return r;
  if (const int r = asc(a.module, b.module)) return r;
  const bool ha = isheader(ctx, a), hb = isheader(ctx, b);
  // Two headers reaching this point share group and module, so they are equal; a header precedes
  // its volumes.
  if (ha || hb) return ha == hb ? 0 : (ha ? -1 : 1);
  return devscan_vol_compare(*rowof(ctx, a.module, a.row), *rowof(ctx, b.module, b.row), ctx);
}

int32_t getinsindx(const devscan_info* ctx, const devscan_displayentry& e, int32_t low,
                   int32_t high) {
  const std::vector<devscan_displayentry>& l = ctx->display;
  high = std::min<int32_t>(high, int32_t(l.size()));
  if (high <= 0) return 0;
  // An entry that does not rank before the last one goes to the end without a search. Past this
  // line the answer is at most high - 1.
  if (!less(ctx, e, l[size_t(high - 1)])) return high;
  int32_t lo = std::max(low, 0), hi = high - 1;
  // Finds the first entry that ranks after e. Among ranks 1, 3, 3, 5 a new 3 tests index 1, then
  // 2, and ends at 3, behind its equals.
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (less(ctx, e, l[size_t(mid)]))
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

bool module_toshowrest(const devscan_info* ctx, int32_t m) {
  if (!ctx || m < 0 || m >= kScanModulesMax || m >= ctx->module_count) return false;
  const tdevscan_module* mod = ctx->modules[m];
  if (!mod || mod->kind == kScanModuleRaw || !mod->vols.hasarea()) return false;
  const foundvolumelist& v = mod->vols;
  // area[2], area[1] and area[0] are the headers of groups 0, 1 and 2. The answer is only as
  // current as their grouprows, which the sort pass recounts.
  return v.area[2].grouprows == 0 && v.area[1].grouprows == 0 && v.area[0].grouprows > 0;
}

bool devscan_rowvisible(const devscan_info* ctx, int32_t m, int32_t r) {
  const foundvolume* row = ctx ? rowof(ctx, m, r) : nullptr;
  if (!row) return false;
  const int32_t g = r < 0 ? -r - 1 : row->state;
  if (g < 0 || g > 2) return false;
  const tdevscan_module* mod = ctx->modules[m];
  // A collapsed group hides its volumes but keeps its header, so the test skips header rows.
  if (r >= 0 && !(mod->expgrp & (1u << g))) return false;
  if (g == 2 && !ctx->extended && !module_toshowrest(ctx, m)) return false;
  // A header without a caption is never shown. An empty group 1 or 2 hides its header, while group
  // 0 keeps it.
  if (r < 0 && (row->caption.isNil() || (g >= 1 && row->grouprows == 0))) return false;
  return true;
}

bool dlg_devscan_sort_volumes(devscan_info* ctx, bool full) {
  if (!ctx) return false;
  std::vector<devscan_displayentry>& list = ctx->display;
  const int32_t oldcount = std::min<int32_t>(ctx->displaycount, int32_t(list.size()));
  // With no earlier list, no row can count as cut by the last pass, so everything is placed anew.
  if (oldcount == 0) full = true;
  const int32_t shown = shownlimit();
  if (ctx->groups_changed || full) {
    ctx->groups_changed = false;
    int64_t need = 0;
    for (int32_t m = 0; m < ctx->module_count && m < kScanModulesMax; m++) {
      const tdevscan_module* mod = ctx->modules[m];
      if (!mod) continue;
      if (!mod->vols.hasarea()) {
        need += 1;
        continue;
      }
      int64_t rows = mod->vols.wincount;
      // The limit holds per group, and a module has three, so no more than 3 * shown of its
      // volumes can be listed.
      if (shown) rows = std::min<int64_t>(rows, 3 * int64_t(shown));
      need += kGroupHeaders + rows;
    }
    // The list only grows, in whole steps: a need of 5000 gives 8192 entries. displaycount, not
    // the size, tells how many are valid.
    if (int64_t(list.size()) < need)
      list.resize(size_t((need + kDisplayStep - 1) / kDisplayStep * kDisplayStep));
  }
  if (ctx->modselected < 0) ctx->focuspos = -1;
  // Placed marks cleared, rows counted per group.
  for (int32_t m = 0; m < ctx->module_count && m < kScanModulesMax; m++) {
    tdevscan_module* mod = ctx->modules[m];
    if (!mod || !mod->vols.hasarea()) continue;
    foundvolumelist& v = mod->vols;
    int32_t counts[3] = {};
    for (int32_t r = -kGroupHeaders; r < v.wincount; r++) {
      foundvolume& row = v.area[size_t(r + kGroupHeaders)];
      row.placed = 0;
      // A state outside 0..2 is counted in no group, and devscan_rowvisible hides such a row.
      if (r >= 0 && row.state >= 0 && row.state <= 2) counts[row.state]++;
    }
    for (int32_t g = 0; g < 3; g++) {
      foundvolume* h = v.header(g);
      if (h->grouprows != counts[g]) h->changed = 1;
      h->grouprows = counts[g];
    }
  }
  auto clearfocus = [&](const devscan_displayentry& e) {
    // A selected row that leaves the list takes the selection with it.
    if (ctx->modselected == e.module && ctx->volselected == e.row) {
      ctx->modselected = -1;
      ctx->volselected = -1;
      ctx->focuspos = -1;
    }
  };
  // The entries that stay, in their order; a changed row is placed again.
  std::vector<devscan_displayentry> base, extra;
  // The merge below needs base in sorted order. Unchanged entries keep their relative order, and
  // devscan_setsortcolumn asks for a full pass, which leaves base empty.
  base.reserve(size_t(oldcount));
  for (int32_t i = 0; i < oldcount; i++) {
    const devscan_displayentry e = list[size_t(i)];
    if (!devscan_rowvisible(ctx, e.module, e.row)) {
      clearfocus(e);
      continue;
    }
    foundvolume* row = rowof(ctx, e.module, e.row);
    if (row->placed) continue;  // listed twice: once is enough
    // Set for rows bound for extra as well, so the search for unplaced rows does not add them
    // twice.
    row->placed = 1;
    (full || rowchanged(ctx, e) ? extra : base).push_back(e);
  }
  // Unplaced rows. An unchanged one was cut from its full block by the last pass, so it ranks
  // after every row the block kept: only the best (limit - kept rows) of them can enter, chosen
  // by selection, so a pass does not sort the rows that did not fit again.
  int32_t blockcount[3 * kScanModulesMax] = {};
  for (const devscan_displayentry& e : base)
    if (e.row >= 0) blockcount[blockof(ctx, e)]++;
  std::vector<devscan_displayentry> cut[3 * kScanModulesMax];
  for (int32_t m = 0; m < ctx->module_count && m < kScanModulesMax; m++) {
    tdevscan_module* mod = ctx->modules[m];
    if (!mod || !mod->vols.hasarea()) continue;
    for (int32_t r = -kGroupHeaders; r < mod->vols.wincount; r++) {
      foundvolume& row = mod->vols.area[size_t(r + kGroupHeaders)];
      if (row.placed || !devscan_rowvisible(ctx, m, r)) continue;
      const devscan_displayentry e{int16_t(m), r};
      // Headers, changed rows and the rows of a full pass skip the selection, since their rank
      // says nothing about the last cut.
      if (!full && r >= 0 && !row.changed && shown)
        cut[blockof(ctx, e)].push_back(e);
      else
        extra.push_back(e);
    }
  }
  for (int32_t b = 0; b < 3 * kScanModulesMax; b++) {
    std::vector<devscan_displayentry>& c = cut[b];
    // With a limit of 2048 and 2000 kept rows, 48 cut rows may return. Without a limit cut stays
    // empty, so the zero room drops nothing.
    const size_t room = size_t(std::max(shown - blockcount[b], 0));
    if (room < c.size())
      std::nth_element(c.begin(), c.begin() + ptrdiff_t(room), c.end(),
                       [&](const devscan_displayentry& x, const devscan_displayentry& y) {
                         return less(ctx, x, y);
                       });
    // The selection leaves the best rows in front but unsorted; the sort below orders them with
    // the rest of extra.
    extra.insert(extra.end(), c.begin(), c.begin() + ptrdiff_t(std::min(room, c.size())));
  }
  std::stable_sort(extra.begin(), extra.end(),
                   [&](const devscan_displayentry& a, const devscan_displayentry& b) {
                     return less(ctx, a, b);
                   });
  std::vector<devscan_displayentry> merged;
  merged.reserve(base.size() + extra.size());
  std::merge(base.begin(), base.end(), extra.begin(), extra.end(), std::back_inserter(merged),
             [&](const devscan_displayentry& a, const devscan_displayentry& b) {
               return less(ctx, a, b);
             });
  // Each block shows its header and its best `shown` volumes.
  int32_t inblock[3 * kScanModulesMax] = {};
  int32_t n = 0;
  for (const devscan_displayentry& e : merged) {
    foundvolume* row = rowof(ctx, e.module, e.row);
    // Entries arrive best first, so those over the limit are the lowest ranked of their block.
    // Headers do not count towards it.
    if (e.row >= 0 && shown && inblock[blockof(ctx, e)] >= shown) {
      row->placed = 0;
      clearfocus(e);
      continue;
    }
    if (e.row >= 0) inblock[blockof(ctx, e)]++;
    row->placed = 1;
    // Compacts in place: n never passes the entry being read, so no unread entry is overwritten.
    merged[size_t(n++)] = e;
  }
  merged.resize(size_t(n));
  // Must run before the copy overwrites the old list. Differing counts settle it first, so the
  // comparison stays within the old entries.
  const bool changed =
      n != oldcount || !std::equal(merged.begin(), merged.end(), list.begin(),
                                   [](const devscan_displayentry& a, const devscan_displayentry& b) {
                                     return a.module == b.module && a.row == b.row;
                                   });
  // A pass without full or groups_changed skips the sizing above, so the list may still be too
  // short here.
  if (int32_t(list.size()) < n)
    list.resize(size_t((int64_t(n) + kDisplayStep - 1) / kDisplayStep * kDisplayStep));
  std::copy(merged.begin(), merged.end(), list.begin());
  ctx->displaycount = n;
  // Searched again because the selected row may have moved; it stays -1 when that row is not
  // listed.
  ctx->focuspos = -1;
  if (ctx->modselected >= 0)
    for (int32_t i = 0; i < n; i++)
      if (list[size_t(i)].module == ctx->modselected && list[size_t(i)].row == ctx->volselected) {
        ctx->focuspos = i;
        break;
      }
  return changed;
}

void devscan_setsortcolumn(devscan_info* ctx, int32_t column) {
  if (!ctx) return;
  const bool flips = column == kSortNumber || column == kSortStart || column == kSortEnd;
  if (flips) {
    // Only a repeated choice flips. Going from a descending kSortStart to kSortEnd keeps the
    // descending order.
    if (ctx->volsortcol == column) ctx->descending = !ctx->descending;
  } else {
    ctx->descending = 0;
  }
  ctx->volsortcol = column;
  // A new column or direction changes the order of the kept rows too, so an incremental pass would
  // merge an unsorted base.
  dlg_devscan_sort_volumes(ctx, true);
}

int32_t devscan_modulelabel(device* dev, const volpartinfo& params, char16_t* buffer,
                            int32_t capacity) {
  // Emptied before the other checks, so a caller without a scan context still gets an empty string
  // with the 0.
  if (buffer && capacity > 0) buffer[0] = 0;
  devscan_info* ctx = dev ? dev->devscan.get() : nullptr;
  if (!buffer || capacity <= 0 || !ctx) return 0;
  for (int32_t m = 0; m < ctx->module_count && m < kScanModulesMax; m++) {
    tdevscan_module* mod = ctx->modules[m];
    if (!mod) continue;
    if (const int n = mod->getvolumelabelex(dev, params, buffer, capacity)) return n;
    // Clears whatever a module without an answer may have written, so it cannot pass for a label.
    buffer[0] = 0;
  }
  return 0;
}

void devscan_sort_install() {
  // The hook runs the full pass and drops its answer whether the list changed.
  devscan_hooks().sortvolumes = [](devscan_info* ctx) { dlg_devscan_sort_volumes(ctx, true); };
}

}  // namespace vorn
