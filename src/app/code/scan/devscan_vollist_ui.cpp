// The found-volume list of the scan window.
#include "scan/devscan_vollist_ui.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "foundation/srcstr.h"
#include "scan/devscan_req.h"
#include "scan/devscan_sort.h"
#include "scan/devscanmod.h"
#include "scan/devscpar.h"
#include "uwforms/cmenus.h"
#include "uwforms/tdialogs_hints.h"
#include "uwforms/tviews_draw.h"
#include "uwforms/twindows_menu.h"
#include "uwforms/uwcfg.h"
#include "uwforms/vorndata_images.h"

namespace vorn {
namespace {

constexpr uint32_t kListStyle = lvfGrid | lvfGridLines;
// Bounds the loop in UpdateColumns, so it ends even if a deletion does not lower the column count.
// The longest layout has 12 columns, which needs 8 deletions.
constexpr int32_t kMaxDeletions = 20;

// Red goes into the lowest byte: rgb(255, 32, 32) is 0x2020FF.
constexpr uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return r | (g << 8) | (b << 16); }

// Menu texts and commands.
constexpr uint16_t kStrOpenRaw = 3334, kStrOpenVolume = 1397, kStrOpenRaid = 3095,
                   kStrRaidParams = 3096, kStrVolumeParams = 1917, kStrVolFragments = 2489,
                   kStrAllFragments = 2490, kStrDetailed = 2491, kStrSortMenu = 3315,
                   kStrRecalcVolume = 2493, kStrRecalcAll = 2492, kStrAbortCalc = 2494,
                   kStrNextCalc = 2495, kStrLoadLog = 1910, kStrSaveLog = 1911,
                   kStrSaveCompat = 2586, kStrParameters = 2487, kStrStop = 1920,
                   kStrStart = 1919, kStrHelp = 1200;
// Sort commands are cmSortFirst plus the sort kind, and the check mark group spans 1153 to 1160,
// so other commands must stay out of that range.
constexpr int32_t cmOpenRaw = 1150, cmOpenParams = 1142, cmVolFragments = 1031,
                  cmAllFragments = 1032, cmDetailed = 1144, cmSortFirst = 1153,
                  cmRecalcVolume = 1029, cmRecalcAll = 1028, cmAbortCalc = 1147,
                  cmNextCalc = 1148, cmLoadLog = 1139, cmSaveLog = 1138, cmSaveCompat = 1137,
                  cmParameters = 1134, cmStop = 1146, cmStart = 1145, cmHelpItem = 30;
constexpr struct {
  uint16_t text;
  int32_t kind;
} kSortItems[] = {{1912, 0}, {2597, 1}, {2598, 2}, {1913, 3}, {2599, 4}, {1914, 6}, {2600, 7}};

// The outer part of one bar from x, p2 of it green, the rest in the mid colour, the upper halves
// lighter.
void DrawIRectEx(HostCanvas canvas, float x, float top, float bottom, int32_t w, int32_t p1,
                 int32_t p2, uint32_t mid, uint32_t light, bool framed) {
  // The grey rectangle is the frame: 2 wider than the bar, with top moved down by 1 so that its
  // upper edge stays visible.
  if (framed) {
    canvas_setfillcolor(canvas, rgb(192, 192, 192));
    canvas_fillrect(canvas, x, top, x + float(w) + 2, bottom);
    top += 1;
  }
  const float half = std::floor((top + bottom + 1) / 2);
  // Parts of a bar that is not full end one point short, leaving a thin gap between them; a full
  // bar is drawn without gaps.
  const bool full = p1 >= w;
  float at = x + 1;
  auto part = [&](int32_t len, uint32_t colour, uint32_t upper) {
    if (len <= 0) return;
    const float right = at + float(len) - (full ? 0 : 1);
    canvas_setfillcolor(canvas, colour);
    canvas_fillrect(canvas, at, top, right, bottom);
    canvas_setfillcolor(canvas, upper);
    canvas_fillrect(canvas, at, top, right, half);
    // Advances by the whole length, not to the drawn right edge, which is what keeps the gap open.
    at += float(len);
  };
  part(p2, rgb(87, 214, 87), rgb(170, 252, 172));
  part(p1 - p2, mid, light);
  // The unused rest is painted white inside the frame; the unframed lower bar leaves its rest as
  // the upper bar's frame or the cell background has it.
  if (framed && p1 < w) {
    canvas_setfillcolor(canvas, rgb(255, 255, 255));
    canvas_fillrect(canvas, x + 1 + float(p1), top, x + 1 + float(w), bottom - 1);
  }
}

}  // namespace

void DrawIRect(HostCanvas canvas, const TRectF& cell, int32_t value, uint32_t dark, uint32_t mid,
               uint32_t light, int32_t e, int32_t f) {
  (void)dark;
  // A check figure of at least 1 must show even when the value itself is 0, so the value is raised
  // to the smallest that gets a visible bar.
  if (value < 1 && (e >= 1 || f >= 1)) value = 1;
  const int32_t w = int32_t(cell.Width()) - 4;
  // The narrowest bar drawn has w 9, where w - 3 still admits the 6-point minimum of
  // perc_to_points.
  if (w <= 8) return;
  int32_t p1, p2;
  perc_to_points(w, value, f, p1, p2);
  const int32_t height = int32_t(cell.Height());
  // The bar is 6 units high, about half the cell: height 48 gives u 4 and a bar of 24. Heights of
  // 13 to 23 would give a unit of 1 and are raised to 2.
  int32_t u = height / 12;
  if (u < 2 && height > 12) u = 2;
  const float y = std::floor((cell.Top + cell.Bottom + 1) / 2);
  const float t = y - float(3 * u);
  const float x = cell.Left + 1;
  // One bar is enough when the second check figure is unknown or equal to the first.
  if (e == kPermilleUnknown || e == f) {
    DrawIRectEx(canvas, x, t, t + float(6 * u), w, p1, p2, mid, light, true);
    return;
  }
  int32_t q1, q2;
  perc_to_points(w, value, e, q1, q2);
  // Both bars describe the same value, but the minimum widths can make their outer lengths differ,
  // so both take the longer one. An inner part that filled its bar must grow with it: w 100, value
  // 50, f 1000 gives 5 of 5, e 500 gives 3 of 6, and the first becomes 6 of 6.
  const int32_t outer = std::max(p1, q1);
  if (p2 == p1) p2 = outer;
  if (q2 == q1) q2 = outer;
  p1 = q1 = outer;
  DrawIRectEx(canvas, x, t, t + float(4 * u), w, p1, p2, mid, light, true);
  // The upper bar, for f, takes 4 units and the lower, for e, 2. The lower starts one point higher
  // to cover the upper bar's bottom edge, and is unframed so that it does not paint over it.
  DrawIRectEx(canvas, x, t + float(4 * u) - 1, t + float(6 * u), w, q1, q2, mid, light, false);
}

TVolumeListViewer::TVolumeListViewer(TUIObjectCtrl* owner, const TRect& rect, devscan_info* c)
    : TListViewer(owner, rect, 0, kListStyle), ctx(c) {}

// The last context menu outlives its display and is freed here; ctx is not released.
TVolumeListViewer::~TVolumeListViewer() { AfxDestroyMenu(popup); }

void TVolumeListViewer::OnCreateParentCtrl() {
  TListViewer::OnCreateParentCtrl();
  if (!imagelists[kSlotIcons]) BindImageList(PanelImageList_Create(), kSlotIcons);
  // Saved widths can be applied only once the columns exist, hence the count returned by
  // SetColumns.
  RestoreColumnWidths(SetColumns());
  UdpateSortColInidicator();
}

int32_t TVolumeListViewer::SetColumns() {
  cols = vollist_columns(ctx, ctx && ctx->extended, master != 0);
  // Starts at the columns already present, so it fills an empty list and also completes one that
  // UpdateColumns has shortened.
  for (size_t i = size_t(columnsNumber()); i < cols.size(); i++) {
    const vollist_column& c = cols[i];
    LVColumn lc;
    lc.fmt = c.right ? 1 : 0;
    lc.id = int32_t(i);
    lc.caption = c.title.c_str();
    // The template's width and pixels add up; the bar column has an empty template and gets its 64
    // pixels alone.
    lc.width = (c.sample.empty() ? 0 : GetStringWidth(c.sample.c_str())) + c.pixels;
    InsertColumn(lc);
  }
  return int32_t(cols.size());
}

void TVolumeListViewer::UpdateColumns() {
  // The first four columns are the same with and without the detailed view, so they stay and only
  // those from 4 on are rebuilt.
  for (int32_t k = 0; k < kMaxDeletions && columnsNumber() > 4; k++) DeleteColumn(4);
  SetColumns();
  UdpateSortColInidicator();
}

int32_t TVolumeListViewer::colSortToScreen(int32_t kind) const {
  return vollist_colsorttoscreen(ctx && ctx->extended, kind);
}
int32_t TVolumeListViewer::colScreenToSort(int32_t screen) const {
  return vollist_colscreentosort(ctx && ctx->extended, screen);
}

void TVolumeListViewer::UdpateSortColInidicator() {
  if (!ctx) return;
  const int32_t k = ctx->volsortcol;
  // SortByCol stores 0 in descending for kinds 1 to 5, and the flip turns that into true for the
  // indicator; kinds 0, 6 and 7 pass descending as it is.
  const bool flip = k != 0 && k != 6 && k != 7;
  SetSortColumn(colSortToScreen(k), (ctx->descending != 0) != flip);
}

int32_t TVolumeListViewer::GetSZText(int32_t row, int32_t column, char16_t* buffer,
                                     int32_t length) {
  // The list counts screen columns while the cell texts go by kind, so the number is translated
  // first.
  return vollist_gettext(ctx, row, colScreenToSort(column), buffer, length);
}

int32_t TVolumeListViewer::GetItemIcon(int32_t row) { return vollist_icon(ctx, row); }

bool TVolumeListViewer::itemIsGroupHeader(int32_t row) {
  // The row lookup must come first: it proves that display can be indexed with this row.
  return vollist_row(ctx, row, nullptr) && ctx->display[size_t(row)].row < 0;
}

int32_t TVolumeListViewer::GetItemIndent(int32_t row) {
  return vollist_row(ctx, row, nullptr) && !itemIsGroupHeader(row) ? 1 : 0;
}

bool TVolumeListViewer::isItemExpandable(int32_t row) {
  tdevscan_module* m = nullptr;
  foundvolume* r = vollist_row(ctx, row, &m);
  return r && ctx->display[size_t(row)].row < 0 && vollist_groupcount(m, r->state) > 0;
}

int32_t TVolumeListViewer::GetItemExpandState(int32_t row) {
  if (!isItemExpandable(row)) return 0;
  tdevscan_module* m = nullptr;
  foundvolume* r = vollist_row(ctx, row, &m);
  // 1 means expanded, 2 collapsed; 0 above means there is nothing to expand.
  return (m->expgrp >> r->state) & 1 ? 1 : 2;
}

int32_t TVolumeListViewer::getParentItem(int32_t row) {
  tdevscan_module* m = nullptr;
  foundvolume* r = vollist_row(ctx, row, &m);
  if (!r || ctx->display[size_t(row)].row < 0) return -1;
  // Walks up to the nearest header and accepts it only if module and group both match; a volume
  // under some other header has no parent.
  for (int32_t i = row - 1; i >= 0; i--) {
    tdevscan_module* hm = nullptr;
    foundvolume* h = vollist_row(ctx, i, &hm);
    if (!h || ctx->display[size_t(i)].row >= 0) continue;
    return hm == m && h->state == r->state ? i : -1;
  }
  return -1;
}

bool TVolumeListViewer::OnExpandGroupHeader(int32_t row, bool force, int32_t request) {
  tdevscan_module* m = nullptr;
  foundvolume* r = vollist_row(ctx, row, &m);
  if (!r || !m || ctx->display[size_t(row)].row >= 0) return false;
  // An empty group does not toggle, and only groups 0 to 2 are accepted.
  if (vollist_groupcount(m, r->state) == 0 || r->state < 0 || r->state > 2) return false;
  const bool expanded = (m->expgrp >> r->state) & 1;
  // Request 0 expands, 2 toggles and other values collapse; a request for the state the group
  // already has changes nothing, unless force is set.
  if (!force && request != 2 && expanded == (request == 0)) return false;
  m->expgrp = uint16_t(m->expgrp ^ (1u << r->state));
  _redrawGroupItems(1u << m->kind, 1u << r->state);
  // The flipped bit takes effect on the rows only when the display list is rebuilt, so a full sort
  // follows.
  dlg_update_volumes(true, false);
  return true;
}

bool TVolumeListViewer::OnExpandItem(int32_t item, int32_t request) {
  return isItemExpandable(item) && OnExpandGroupHeader(item, false, request);
}

// Redraws header rows only. A mask of 0 places no limit; otherwise bit n stands for module kind n
// or group n.
void TVolumeListViewer::_redrawGroupItems(uint32_t modmask, uint32_t groupmask) {
  for (int32_t i = 0; ctx && i < ctx->displaycount; i++) {
    tdevscan_module* m = nullptr;
    foundvolume* r = vollist_row(ctx, i, &m);
    if (!r || ctx->display[size_t(i)].row >= 0) continue;
    if (modmask && !(modmask & (1u << m->kind))) continue;
    // The range test on state comes before the shift, which would be undefined for a negative or
    // too large count.
    if (groupmask && (r->state < 0 || r->state > 31 || !(groupmask & (1u << r->state)))) continue;
    RedrawItem(i);
  }
}

void TVolumeListViewer::dlg_update_volumes(bool full, bool repaint) {
  if (!ctx) return;
  // Remembered before sorting, because the sort may move focuspos even when it reports no change.
  const int32_t focused = ctx->focuspos;
  const bool changed = dlg_devscan_sort_volumes(ctx, full);
  ++updating;
  SetRangeEx(ctx->displaycount, !changed);
  --updating;
  if ((changed || focused != ctx->focuspos) && ctx->focuspos >= 0) SetFocus(ctx->focuspos, false);
  for (int32_t i = 0; i < ctx->displaycount; i++) {
    foundvolume* r = vollist_row(ctx, i, nullptr);
    // If the order changed, each row may now show another volume, so the rows are redrawn whether
    // flagged or not.
    if (!r || (!r->changed && !changed)) continue;
    // The flag is cleared even when repaint is set, since the single paint at the end covers the
    // row.
    r->changed = 0;
    if (!repaint) RedrawItem(i);
  }
  if (repaint) _OnPaint();
}

void TVolumeListViewer::SortByCol(int32_t kind) {
  if (!ctx || kind < 0 || kind > 7) return;
  // Only kinds 0, 6 and 7 have a direction. Choosing the current one again reverses it, and
  // switching between them keeps it: descending by start, then a click on column 0, sorts that
  // descending too. The others store 0, so a second click on them ends at the next test.
  const uint8_t dir = kind == 0 || kind == 6 || kind == 7
                          ? uint8_t(kind == ctx->volsortcol ? !ctx->descending : ctx->descending)
                          : 0;
  if (dir == ctx->descending && kind == ctx->volsortcol) return;
  ctx->descending = dir;
  ctx->volsortcol = kind;
  const int32_t before = ctx->displaycount;
  dlg_devscan_sort_volumes(ctx, true);
  // A sort can change the number of entries, and then the list needs its new range; otherwise a
  // repaint is enough.
  if (before != ctx->displaycount) SetRange(ctx->displaycount);
  else _OnPaint();
  if (ctx->focuspos >= 0) SetFocus(ctx->focuspos, true);
  UdpateSortColInidicator();
}

void TVolumeListViewer::OnColumnClick(int32_t column) { SortByCol(colScreenToSort(column)); }

void TVolumeListViewer::OnIconClick(int32_t item) { SendCommandToParent(cmVolIconClick, item); }

bool TVolumeListViewer::OnLButtonDblClk(bool, bool, bool) {
  SendCommandToParent(cmVolOpen, focuseditem);
  return true;
}

bool TVolumeListViewer::OnReturnPressed(bool) {
  SendCommandToParent(cmVolOpen, focuseditem);
  return true;
}

void TVolumeListViewer::OnDrawCell(HostCanvas canvas, const TRectF& rect, int32_t row,
                                   int32_t column, int32_t reserved, uint32_t colour,
                                   bool owncolour, bool rightaligned) {
  tdevscan_module* m = nullptr;
  foundvolume* r = vollist_row(ctx, row, &m);
  // Only the percentage cell of a volume row outside the raw module gets a bar; the base class
  // draws the rest.
  if (!r || ctx->display[size_t(row)].row < 0 || colScreenToSort(column) != 3 ||
      m->kind == kScanModuleRaw) {
    TListViewer::OnDrawCell(canvas, rect, row, column, reserved, colour, owncolour, rightaligned);
    return;
  }
  // The volume's range: to the scan range's end when its size is unknown.
  const int64_t start = r->start();
  // The size is capped so that start plus size cannot pass INT64_MAX.
  int64_t end = start + std::min<int64_t>(r->minsize(), INT64_MAX - std::max<int64_t>(start, 0));
  if (r->minsize() == 0) {
    end = ctx->rangeendbyte;
    // If the scan range ends at or before the start, 1048576 bytes from the start are taken, so
    // the range is not empty.
    if (end <= start) end = start + 1048576;
  }
  const bool known = r->permille[kPermCheckPresence] != kPermilleUnknown;
  // Red requires known check figures, no RAID calculation, no pending task of this module and a
  // completed scan of the volume's range; until then the bar is grey.
  const bool red = known && !devscan_israidcalc(ctx) && !m->taskpending.load() &&
                   devscan_rangecompleted(ctx, 1u << m->kind, start, end);
  const uint32_t light = red ? rgb(255, 128, 128) : rgb(224, 224, 224);
  const uint32_t mid = red ? rgb(255, 32, 32) : rgb(192, 192, 192);
  const uint32_t dark = red ? rgb(144, 80, 80) : rgb(96, 96, 96);
  int32_t value, e, f;
  if (!known) {
    // Without check figures the bar is full length with no green part, and equal e and f make it a
    // single bar.
    value = 1000;
    e = f = 0;
  } else {
    value = r->permille[kPermFiles] == kPermilleUnknown ? 1000 : r->permille[kPermFiles];
    // e goes to the lower bar and f to the upper, matching the cell text, which gives kPermCheck
    // first.
    e = r->permille[kPermCheck2];
    f = r->permille[kPermCheck];
  }
  canvas_savestate(canvas);
  DrawIRect(canvas, rect, value, dark, mid, light, e, f);
  canvas_restorestate(canvas);
}

TMenuControl* TVolumeListViewer::BuildContextMenu(int32_t row) {
  // Only one menu is kept, so the previous one goes before a new one is built.
  AfxDestroyMenu(popup);
  if (!ctx) return nullptr;
  TMenuBuilder b;
  if (!newmenu_init(&b)) return nullptr;
  tdevscan_module* m = nullptr;
  foundvolume* r = vollist_row(ctx, row, &m);
  // False for a group header and for row -1, where r is nil; those menus lack the items that act
  // on one volume.
  const bool volume = r && ctx->display[size_t(row)].row >= 0;
  const bool raid = devscan_israidcalc(ctx);
  char16_t text[256] = {};
  if (r) GetSZText(row, 0, text, 255);
  char16_t title[kModCaptionMax + 1] = {};
  if (m) m->GetTitle(title, kModCaptionMax);
  auto add = [&](uint16_t id, int32_t cmd) { newmenu_add(&b, TextArg::id(id), cmd); };
  auto addtext = [&](const std::u16string& t, int32_t cmd) {
    newmenu_add(&b, TextArg(t.c_str()), cmd);
  };
  auto sep = [&] { newmenu_add(&b, TextArg(), 0); };
  if (volume && m->kind == kScanModuleRaw) {
    add(kStrOpenRaw, cmOpenRaw);
  } else {
    std::u16string open = loadstrW(raid ? kStrOpenRaid : kStrOpenVolume);
    if (volume) open += u" " + std::u16string(text);
    addtext(open, cmVolOpen);
    if (volume) add(raid ? kStrRaidParams : kStrVolumeParams, cmOpenParams);
  }
  const bool fsmodule = m && m->kind != kScanModuleRaw && !raid;
  // A volume the module has nothing to recalculate for: the item says why and is disabled.
  const uint16_t recalcblocked = volume && m ? m->recalcvolumeblocked(r->index) : 0;
  if (fsmodule) {
    addtext(std::u16string(text) + u" - " + loadstrW(kStrVolFragments), cmVolFragments);
    addtext(std::u16string(title) + u" - " + loadstrW(kStrAllFragments), cmAllFragments);
  }
  // Enabled modules append their own items straight to the menu under construction, so their place
  // in it is fixed by this call.
  for (int32_t k = 0; k < ctx->module_count; k++)
    if (ctx->modules[k] && ctx->modules[k]->enabled) ctx->modules[k]->OnInitMenu(b.menu);
  add(kStrDetailed, cmDetailed);
  newmenu_submenu(&b, TextArg::id(kStrSortMenu));
  // The size-end sort, kind 7, is offered only while the detailed view shows its column.
  for (const auto& s : kSortItems)
    if (s.kind != 7 || ctx->extended) add(s.text, cmSortFirst + s.kind);
  newmenu_submenuend(&b);
  sep();
  if (m && m->fsviewmodes) {
    if (volume) {
      std::u16string item = std::u16string(text) + u" - " + loadstrW(kStrRecalcVolume);
      if (recalcblocked) item += u" (" + std::u16string(loadstrW(recalcblocked)) + u")";
      addtext(item, cmRecalcVolume);
    }
    if (!raid) addtext(std::u16string(title) + u" - " + loadstrW(kStrRecalcAll), cmRecalcAll);
    sep();
  }
  bool pending = false;
  // A pending task of any module brings in the abort and next items, whichever row was clicked.
  for (int32_t k = 0; k < ctx->module_count; k++)
    pending = pending || (ctx->modules[k] && ctx->modules[k]->taskpending.load());
  if (pending) {
    add(kStrAbortCalc, cmAbortCalc);
    add(kStrNextCalc, cmNextCalc);
    sep();
  }
  add(kStrLoadLog, cmLoadLog);
  add(kStrSaveLog, cmSaveLog);
  add(kStrSaveCompat, cmSaveCompat);
  sep();
  add(kStrParameters, cmParameters);
  const uint8_t run = ctx->runstate.load();
  // A suspended scan still counts as started, which matters because OnContextMenu asks for a
  // suspension before building the menu.
  if (run == kRunRunning || run == kRunSuspended) add(kStrStop, cmStop);
  else add(kStrStart, cmStart);
  sep();
  add(kStrHelp, cmHelpItem);
  popup = newmenu_result(&b);
  if (!popup) return nullptr;
  // States and check marks are set on the finished menu, so they must follow newmenu_result.
  if (fsmodule) {
    EnableMenuItem(popup, cmVolFragments, volume && m->fsviewmodes != 0);
    EnableMenuItem(popup, cmAllFragments, m->fsviewmodes != 0);
  }
  if (recalcblocked) EnableMenuItem(popup, cmRecalcVolume, false);
  CheckMenuItem(popup, cmDetailed, ctx->extended != 0);
  // Exactly one sort item is marked: volsortcol 6 selects command 1159.
  CheckMenuItemInGroups(popup, cmSortFirst, cmSortFirst + 7, uint32_t(cmSortFirst + ctx->volsortcol));
  // A raw volume's menu has no cmVolOpen item, so no default is set there.
  if (!(volume && m->kind == kScanModuleRaw)) SetDefaultMenuItem(popup, cmVolOpen);
  return popup;
}

bool TVolumeListViewer::OnContextMenu(int32_t x, int32_t y) {
  if (!ctx) return false;
  // A running scan must first be suspended by the parent; if it refuses, no menu opens.
  if (ctx->runstate.load() == kRunRunning && !SendCommandToParent(cmVolSuspend, 0)) return false;
  bool onitem = false;
  const TPointF pt = ctxMenuPos(x, y, onitem);
  // A click outside the items passes -1, which yields the general menu.
  if (!BuildContextMenu(onitem ? focuseditem : -1)) return false;
  // With mpKeepMenu the menu stays in popup afterwards and is freed by the next build or the
  // destructor.
  return ExecPopupMenu(parent, int32_t(pt.x), int32_t(pt.y), focuseditem, mpKeepMenu, popup);
}

}  // namespace vorn
