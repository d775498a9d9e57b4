// The "FS Fragments" dialog and its list.
#include "scan/fsfragsdlg_ui.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "foundation/argblock.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc.h"
#include "foundation/sysfunc_format.h"
#include "scan/clustyps.h"
#include "scan/devscan.h"
#include "scan/devscanmod.h"
#include "uwforms/cmenus.h"
#include "uwforms/inputs.h"
#include "uwforms/inputs_box.h"
#include "uwforms/tdialogs_hints.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/tviews_ctrls.h"
#include "uwforms/twindows_menu.h"
#include "uwforms/twindows_queue.h"
#include "uwforms/uwcfg.h"
#include "uwforms/vorndata_images.h"

namespace vorn {
namespace {

// Runs the dialog in which the user picks file-system fragments of a scan module, category by
// category or row by row. The dialog works on its own copy of the caller's array, while the marks
// sit in the statistics that both copies point to. A box, menu or filter change first edits the
// filter in that copy; updateitems then rebuilds the rows from it, and the status line and boxes
// are refreshed. Changes to single marks skip the rebuild. OnInitDialog must have taken the copy
// before commands are handled, and EndModal hands rows and filter back.
constexpr int32_t kWidth = 98, kHeight = 23;
constexpr uint16_t kStrTitle = 2486, kStrMenu = 2444, kStrDefault = 2445, kStrFilter = 2436,
                   kStrOk = 1304, kStrClose = 1298, kStrColumns = 2460, kStrLba = 2424,
                   kStrParam = 2425, kStrMaxFiles = 2426, kStrMaxClust = 2427,
                   kStrReferences = 2428, kStrDefaultChoice = 2400, kStrUnmarkDup = 2401,
                   kStrUnmarkInter = 2402, kStrUnmarkBase = 2403, kStrMarkAll = 2404,
                   kStrUnmarkAll = 2405, kStrHide = 2406, kStrShow = 2407, kStrFilterMenu = 2408,
                   kStrMarkSpecified = 3313, kStrUnmarkSpecified = 3314, kStrSortMenu = 3315,
                   kStrLoad = 2415, kStrSave = 2416, kStrMarkCaption = 3310,
                   kStrUnmarkCaption = 3311, kStrUpdateMarks = 3312, kStrMinLength = 2450,
                   kStrMaxLength = 3316, kStrMinSector = 2451, kStrMaxSector = 2452,
                   kStrLowNumber = 2453, kStrHighNumber = 2454, kStrClusterSize = 2455;
// Parallel to kFsBoxBits and to the module's fscaptions: one index picks the caption, the category
// bit and the box, so the three orders must change together.
constexpr uint16_t kBoxCaptions[7] = {2429, 2430, 2431, 2432, 2433, 2435, 2434};
constexpr uint32_t kListStyle = lvfGrid | lvfCheckBoxes | lvfGridLines;
constexpr uint32_t kDisableAll = 0x80000000u;
constexpr int32_t kNtfsKind = 1;
// The NTFS module's commands of the list menu.
constexpr int32_t cmUnmarkDup = 1135, cmUnmarkInter = 1136, cmUnmarkBase = 1137,
                  cmCreateData = 1143, cmDumpPseudo = 1144, cmDumpByPos = 1145,
                  cmDumpByNum = 1146;

// The sort items of the menu: string and sort column.
constexpr struct {
  uint16_t text;
  // Added to cmFsSortFirst to form the menu command, and subtracted again in OnCommand: column 4
  // travels as 1043 + 4 = 1047.
  int32_t col;
} kSortItems[] = {{2414, 0}, {2411, 1}, {2409, 4},  {2410, 5}, {2417, 6},
                  {2419, 7}, {2418, 8}, {2412, 9}, {2413, 10}};

// The buffer starts zeroed, so a missing module gives an empty title.
std::u16string titleof(tdevscan_module* m) {
  char16_t buf[kModCaptionMax + 1] = {};
  if (m) m->GetTitle(buf, kModCaptionMax);
  return buf;
}

std::u16string listitem(uint16_t id, int k) {
  std::u16string s = DlgListItem(TListStr::id(id), k);
  std::replace(s.begin(), s.end(), u'~', u' ');
  return s;
}

// The filter dialog's record, in the order of its fields.
#pragma pack(push, 1)
struct filterrec {
  // The input box fills this record by the field sizes listed in FilterDialog: 4, 4, 8, 8, 4, 4
  // and 4 bytes, which puts check at offset 36. Packing keeps gaps out; a field added or moved
  // here needs the same change there.
  int32_t minlen, maxlen;
  int64_t minsec, maxsec;
  int32_t lownum, highnum, cluster;
  uint32_t check;
};
#pragma pack(pop)

// Rounds down, so a position inside a sector loses its remainder on a trip through the dialog:
// with 512-byte sectors, 1000 is shown as 1 and comes back as 512. An unknown sector size (0)
// counts as 512.
int64_t tosector(uint64_t pos, uint32_t ss) {
  return int64_t(std::min<uint64_t>(pos / (ss ? ss : 512), INT64_MAX));
}
uint64_t fromsector(int64_t sec, uint32_t ss) {
  // Zero and negative input both become 0, which for the upper limit means no limit.
  if (sec <= 0) return 0;
  // The product is formed in 128 bits because a typed sector number times the sector size can
  // exceed 64 bits; it then saturates at UINT64_MAX instead of wrapping to a small position.
  const unsigned __int128 v = (unsigned __int128)uint64_t(sec) * (ss ? ss : 512);
  return v > UINT64_MAX ? UINT64_MAX : uint64_t(v);
}

int32_t clusterstate(TCluster* c) {
  return c ? TClusterRules{c->flags}.ItemState(c->getlvalue(), 0) : 0;
}

}  // namespace

// ---- Rules ----

int32_t fsfrags_flagtostate(const fsblkfilter& f, uint32_t bit) {
  // Marked is tested first, so a category that is both marked and shown gives 1.
  if (f.marked & bit) return 1;
  return (f.shown & bit) ? 2 : 0;
}

// Keeps the rule that Correct is not marked or shown without Best: turning Correct on brings Best
// along, and turning Best off takes Correct with it. The opposite directions touch a single bit.
// Example: marking Correct (0x8) adds 0x208 to both masks, while clearing Correct drops just 0x8
// and leaves Best as it was.
void fsfrags_boxchanged(fsblkfilter& f, uint32_t bit, int32_t state, bool& reset, uint32_t& clear,
                        uint8_t& markedonly) {
  reset = false;
  clear = 0;
  if (state == 1) {
    const uint32_t add = bit == kFcCorrect ? (kFcCorrect | kFcBest) : bit;
    f.shown |= add;
    f.marked |= add;
    reset = true;
  } else if (state == 0) {
    const uint32_t drop = bit == kFcBest ? (kFcBest | kFcCorrect) : bit;
    f.shown &= ~drop;
    f.marked &= ~drop;
    // The rebuild needs the dropped bits, since the blocks still carry their marks after the
    // filter's masks have changed.
    clear = drop;
  } else if (f.marked & bit) {
    // From marked to shown only: the marks go but the shown bits stay, so the rows remain in the
    // list without their marks.
    const uint32_t drop = bit == kFcBest ? (kFcBest | kFcCorrect) : bit;
    f.marked &= ~drop;
    clear = drop;
  } else {
    f.shown |= bit == kFcCorrect ? (kFcCorrect | kFcBest) : bit;
  }
  // Example: with shown and marked both 0x22C, switching off 0x20 leaves both at 0x20C, so the
  // marked-only view can stay. Moving 0x20 to shown only leaves shown 0x22C against marked 0x20C;
  // marked-only would hide the very rows asked for, so it ends.
  if (!(clear != 0 && (f.shown & ~f.marked) == 0)) markedonly = 0;
}

void fsfrags_sortby(fsblkfilter& f, int32_t col) {
  // Screen column 11 has text but no sort order, so a click on it ends here with the filter
  // unchanged.
  if (col < -1 || col > 10) return;
  if (col != f.sortcol) {
    f.sortcol = col;
    f.descending = 0;
  } else if (!f.descending && col >= 0) {
    // The col >= 0 test above keeps -1 (no sort) from being given a direction; it falls through to
    // the reset below.
    f.descending = 1;
  } else {
    f.sortcol = -1;
    f.descending = 0;
  }
}

// ---- The list ----

TClusTypsViewer::TClusTypsViewer(TUIObjectCtrl* owner, const TRect& rect)
    : TListViewer(owner, rect, 0, kListStyle) {}

void TClusTypsViewer::OnCreateParentCtrl() {
  TListViewer::OnCreateParentCtrl();
  // The image list is made once and kept if the control is created again.
  if (!imagelists[kSlotState]) BindImageList(CreateStateImageList(nullptr), kSlotState);
  // Flips the alignment of columns 4 and 5: when set, column 4 is left-aligned and column 5
  // right-aligned, otherwise the reverse.
  const bool records = arr.module && arr.module->fsrecordfrags;
  struct col {
    std::u16string title;
    const char16_t* sample;
    bool right;
  } const cols[12] = {
      {u"", u"-12345-", false},
      {loadstrW(kStrLba), u"-123456 888 888-", true},
      {loadstrW(kStrParam), u"-123456-", true},
      {listitem(kStrColumns, 3), u"-123456-", true},
      {listitem(kStrColumns, 0), u"- 1235678 -", !records},
      {listitem(kStrColumns, 1), u"- 1235678 -", records},
      {loadstrW(kStrMaxFiles), u"- 1235678 -", true},
      {loadstrW(kStrMaxClust), u"- 123567890 -", true},
      {loadstrW(kStrReferences), u"- (1235678) -", true},
      {listitem(kStrColumns, 7), u"- 11 123 456 789 -", true},
      {listitem(kStrColumns, 8), u"- (12345678) -", true},
      {listitem(kStrColumns, 9), u"-1234: 123 566 789 (1234 / 1234) -", false},
  };
  for (int32_t i = 0; i < 12; i++) {
    LVColumn c;
    c.fmt = cols[i].right ? 1 : 0;
    c.id = i;
    c.caption = cols[i].title.c_str();
    // The wider of a sample value and the caption plus 16 wins, so neither is cut at the default
    // width. RestoreColumnWidths runs after all columns exist and may replace these widths.
    c.width = std::max(GetStringWidth(cols[i].sample), GetStringWidth(cols[i].title.c_str()) + 16);
    // The row number column also holds the check image and the indent.
    if (i == 0) c.width += 2 * RowHeight();
    InsertColumn(c);
  }
  RestoreColumnWidths(12);
  setSortCol();
}

int32_t TClusTypsViewer::GetSZText(int32_t row, int32_t column, char16_t* buffer,
                                   int32_t length) {
  if (!buffer || length < 0) return 0;
  return clustypview_gettext(arr, row, colScreenToSort(column), buffer, length);
}

void TClusTypsViewer::ItemState(int32_t row, bool& marked, bool& shortrow) const {
  // Gives the output a defined value before the lookup, whatever the lookup does for a row that
  // names no block.
  marked = false;
  clustyps_fsblkindx(arr, row, nullptr, nullptr, &marked);
  shortrow = fsblk_isshortrow(arr, row);
}

// Picks the check image: 0 for a row naming no block, 1 or 2 for an unmarked or marked block, 4 or
// 5 for an unmarked or marked short run. Short runs have their own pair because toggling does not
// change them.
int32_t TClusTypsViewer::GetItemStateIndex(int32_t row) {
  if (clustyps_fsblkgetindx(arr, row) < 0) return 0;
  bool marked, shortrow;
  ItemState(row, marked, shortrow);
  if (shortrow) return marked ? 5 : 4;
  return marked ? 2 : 1;
}

int32_t TClusTypsViewer::GetItemIndent(int32_t row) {
  // Blocks after the first of a group are indented beneath it. Single blocks have pos -1 and a
  // group's first block has pos 0, so both stay at the margin.
  return row >= 0 && row < arr.rowcount() && arr.rows[size_t(row)].pos >= 1 ? 1 : 0;
}

void TClusTypsViewer::OnCheckItem(int32_t row, int32_t mode) {
  const int32_t d = clustyp_fsblkarr_toggle(arr, row, mode);
  // A row that cannot change, or already has the wanted mark, causes no redraw and no message to
  // the dialog.
  if (d == 0) return;
  if (d < 0) markslowered = 1;
  RedrawItem(row);
  SendCommandToParent(cmItemChanged, row);
}

void TClusTypsViewer::OnColumnClick(int32_t column) { SortByCol(colScreenToSort(column)); }

int32_t TClusTypsViewer::colSortToScreen(int32_t col) const {
  // Sort column 0 and -1 (none) map to themselves; the others shift by the leading screen columns.
  // With colsbefore 1 the shift is zero; with 2, sort column 1 would be screen column 2, and
  // screen columns 0 and 1 would both map to sort column 0.
  return col > 0 ? col + colsbefore - 1 : col;
}
int32_t TClusTypsViewer::colScreenToSort(int32_t column) const {
  return column >= colsbefore ? column - colsbefore + 1 : 0;
}

void TClusTypsViewer::setSortCol() {
  SetSortColumn(colSortToScreen(arr.filter.sortcol), arr.filter.descending != 0);
}

void TClusTypsViewer::SortByCol(int32_t col) {
  fsfrags_sortby(arr.filter, col);
  updateitems(false, 0);
}

void TClusTypsViewer::updateitems(bool reset, uint32_t clear) {
  // The range drops to zero before the rows are rebuilt, so the list does not ask for rows of an
  // array that is being replaced; it is set to the new count afterwards.
  SetRange(0);
  // The short runs are fetched the first time their category is marked, and before the rows are
  // built so that the build can include them. Clearing morerows prevents a second fetch, and
  // EndModal passes the flag back to the caller.
  if ((arr.filter.marked & kFcSmall) && arr.morerows && arr.module) {
    // The module adds the short runs to the statistics' records.
    fsblkrequest rq;
    const int64_t values[4] = {0, 0, arr.volstart, 1};
    arr.module->onclustypdlg(-1, values, rq);
    arr.morerows = 0;
  }
  clustyps_getfsblkarr(arr, clear, markedonly != 0, reset, nullptr);
  markslowered = 0;
  setSortCol();
  SetRange(arr.rowcount());
  _OnPaint();
}

void TClusTypsViewer::MarkAll(bool mark) {
  // The marking call must stand first in the condition: with !mark in front, short-circuiting
  // would skip the call whenever rows are to be marked. The rows are not rebuilt, so in the
  // marked-only view unmarked rows stay until the next updateitems.
  if (fsblk_markall(arr, mark, nullptr) && !mark) markslowered = 1;
  _OnPaint();
}

void TClusTypsViewer::MarkFiltered(const fsblkfilter& criteria, bool mark) {
  if (fsblk_markall(arr, mark, &criteria) && !mark) markslowered = 1;
  _OnPaint();
}

bool TClusTypsViewer::OnContextMenu(int32_t x, int32_t y) {
  bool onitem = false;
  const TPointF pt = ctxMenuPos(x, y, onitem);
  if (!BuildContextMenu()) return false;
  // The commands go to the parent dialog. mpKeepMenu leaves the menu alive after the choice; the
  // next build or the dialog's destructor destroys it.
  return ExecPopupMenu(parent, int32_t(pt.x), int32_t(pt.y), focuseditem, mpKeepMenu, popup);
}

TMenuControl* TClusTypsViewer::BuildContextMenu() {
  AfxDestroyMenu(popup);
  TMenuBuilder b;
  if (!newmenu_init(&b)) return nullptr;
  auto add = [&](uint16_t id, int32_t cmd) { newmenu_add(&b, TextArg::id(id), cmd); };
  auto sep = [&] { newmenu_add(&b, TextArg(), 0); };
  const bool ntfs = arr.module && arr.module->kind == kNtfsKind;
  add(kStrDefaultChoice, cmFsDefault);
  sep();
  if (ntfs) {
    add(kStrUnmarkDup, cmUnmarkDup);
    add(kStrUnmarkInter, cmUnmarkInter);
    if (arr.hastitle) add(kStrUnmarkBase, cmUnmarkBase);
  }
  add(kStrMarkAll, cmFsMarkAll);
  add(kStrUnmarkAll, cmFsUnmarkAll);
  add(kStrMarkSpecified, cmFsMarkSpecified);
  add(kStrUnmarkSpecified, cmFsUnmarkSpecified);
  sep();
  add(kStrHide, cmFsHideUnmarked);
  add(kStrShow, cmFsShowUnmarked);
  add(kStrFilterMenu, cmFsFilter);
  newmenu_submenu(&b, TextArg::id(kStrSortMenu));
  for (const auto& s : kSortItems) add(s.text, cmFsSortFirst + s.col);
  newmenu_submenuend(&b);
  if (arr.hastitle || arr.volstart >= 0) sep();
  if (arr.hastitle) add(kStrLoad, cmFsLoad);
  if (arr.volstart >= 0) add(kStrSave, cmFsSave);
  if (ntfs && master) {
    sep();
    newmenu_submenu(&b, TextArg(u"More..."));
    if (arr.volstart >= 0) newmenu_add(&b, TextArg(u"Create $DATA attribute..."), cmCreateData);
    newmenu_add(&b, TextArg(u"Dump MFT fragments (by position)..."), cmDumpByPos);
    newmenu_add(&b, TextArg(u"Dump MFT fragments (by numbers)..."), cmDumpByNum);
    newmenu_add(&b, TextArg(u"Dump pseudo MFT fragments..."), cmDumpPseudo);
    newmenu_submenuend(&b);
  }
  popup = newmenu_result(&b);
  if (!popup) return nullptr;
  CheckMenuItem(popup, cmFsHideUnmarked, markedonly != 0);
  CheckMenuItem(popup, cmFsShowUnmarked, markedonly == 0);
  if (arr.filter.sortcol >= 0) CheckMenuItems(popup, uint32_t(cmFsSortFirst + arr.filter.sortcol), true);
  // Load and Save start disabled, and the module's reply below enables them, so without a module
  // they stay disabled.
  EnableMenuItem(popup, cmFsLoad, false);
  EnableMenuItem(popup, cmFsSave, false);
  // In this query the module's command slot receives the array and the menu; when OnCommand
  // forwards a user's choice, the same slot receives the dialog and the array. A module must tell
  // the two apart by the command id.
  if (arr.module) {
    const intptr_t r = arr.module->clustypdlg_oncommand(
        cmFsModuleFirst, reinterpret_cast<intptr_t>(&arr), reinterpret_cast<intptr_t>(popup));
    if (r & kFsCmdEnableSave) EnableMenuItem(popup, cmFsSave, true);
    if (r & kFsCmdEnableLoad) EnableMenuItem(popup, cmFsLoad, true);
  }
  return popup;
}

// ---- The dialog ----

fsfragsdialog::fsfragsdialog(tdevscan_module* m)
    : TDialog(TRect{0, 0, kWidth, kHeight}, TextArg::id(kStrTitle), 0), module(m) {
  const int32_t right = kWidth - 1, bottom = kHeight - 1;
  const TRect listrect{1, 1, right, bottom - 6};
  auto owned = std::make_unique<TClusTypsViewer>(this, listrect);
  viewer = owned.get();
  // Once inserted, the list belongs to the dialog, so the local owner lets go. If insertion fails,
  // the local owner deletes the list, and viewer must be null because the other methods test it.
  if (InsertView(viewer)) (void)owned.release();
  else viewer = nullptr;
  status = NewText(TRect{1, bottom - 6, right, bottom - 5}, TextArg(u""));
  // The seven category boxes, three-state.
  int32_t x = 1;
  for (int i = 0; i < 7; i++) {
    uint16_t id = kBoxCaptions[i];
    bool enabled = true;
    if (module && module->fscustomcaptions) {
      enabled = module->fscaptions[i] != 0;
      // A module caption of 0 means the category does not apply: the box keeps its standard
      // caption and is disabled below.
      if (enabled) id = module->fscaptions[i];
    }
    const std::u16string caption = loadstrW(id);
    const int32_t w = int32_t(caption.size()) + 5;
    boxes[i] = NewCluster(TRect{x, bottom - 5, x + w, bottom - 4}, kClusterThree,
                          TListStr::text(loadstrW(id)), 1);
    bits[i] = kFsBoxBits[i];
    if (boxes[i] && !enabled) boxes[i]->SetEnableMask(kDisableAll);
    // Boxes are laid out by caption length: an 8-character caption gives a width of 13, so a box
    // at 1 is followed by one at 15.
    x += w + 1;
  }
  NewButton(TRect{1, bottom - 3, 13, bottom - 1}, TextArg::id(kStrMenu), cmFsMenu, 0);
  NewButton(TRect{14, bottom - 3, 26, bottom - 1}, TextArg::id(kStrDefault), cmFsDefault, 0);
  filterbox = NewCluster(TRect{28, bottom - 3, 42, bottom - 1}, kClusterCheck,
                         TListStr::id(kStrFilter), 1);
  okbutton = NewButton(TRect{right - 12, bottom - 3, right, bottom - 1}, TextArg::id(kStrOk), cmOK,
                       TButtonCtrl::kDefault);
  if (viewer) SetDefaultView(viewer);
  AddGrowingRect(listrect, right - 12);
  MakeResizable();
}

fsfragsdialog::~fsfragsdialog() {
  // The popup outlives each run of the dialog, so it is released here, before the base class is
  // destroyed.
  if (viewer) AfxDestroyMenu(viewer->popup);
}

void fsfragsdialog::OnInitDialog(void* record) {
  // The base gets no record, because this one is an fsblkarr and not a set of control values.
  TDialog::OnInitDialog(nullptr);
  callerarr = static_cast<fsblkarr*>(record);
  if (!viewer || !callerarr) return;
  // Copies rows and filter, but the stats pointer stays shared: marks set in the list reach the
  // statistics at once, and leaving with Cancel does not undo them.
  viewer->arr = *callerarr;
  // Kept so that the Default command can return to the sort column this run began with.
  initialsort = viewer->arr.filter.sortcol;
  RestoreWindowPosition();
  std::u16string t = titleof(module) + u" - ";
  if (viewer->arr.hastitle || viewer->arr.title[0]) t += std::u16string(viewer->arr.title) + u" - ";
  t += loadstrW(kStrTitle);
  cstrW(title, t.c_str(), 255);
  SetUIText(title, true);
  if (okbutton) SetButtonText(okbutton, TextArg::id(viewer->arr.hastitle ? kStrOk : kStrClose));
  // The dialog object is reused between runs, so the marked-only state of the previous run has to
  // be dropped.
  viewer->markedonly = 0;
  viewer->setSortCol();
  viewer->SetRange(viewer->arr.rowcount());
  onUpdateFilter();
  UpdateStatus();
}

void fsfragsdialog::EndModal(int32_t result) {
  // Runs for whatever result, Cancel included, so the caller's rows and filter match what the list
  // last held.
  if (viewer && callerarr) {
    callerarr->rows = viewer->arr.rows;
    callerarr->filter = viewer->arr.filter;
    callerarr->morerows = viewer->arr.morerows;
  }
  TDialog::EndModal(result);
}

void fsfragsdialog::UpdateStatus() {
  if (!viewer || !status) return;
  const clustyps* s = viewer->arr.stats;
  int64_t marked = s ? s->markedcount : 0;
  // Short runs carry no mark of their own and follow the default mark, so they count together or
  // not at all. With 12 marked blocks, 3 short runs, the default mark on and 40 rows, the line
  // reads "15 (40)".
  if (s && s->defmark) marked += s->shortrows;
  FmtArgs a;
  a.l(int32_t(std::min<int64_t>(marked, INT32_MAX))).l(viewer->arr.rowcount());
  char16_t buf[64];
  FormatStrW(buf, u"%l (%l)", &a, 63);
  setstatictext(status, TextArg(buf));
}

void fsfragsdialog::onUpdateFilter() {
  if (!viewer) return;
  for (int i = 0; i < 7; i++) {
    if (!boxes[i]) continue;
    const int32_t st = fsfrags_flagtostate(viewer->arr.filter, bits[i]);
    boxes[i]->setlvalue(TClusterRules{boxes[i]->flags}.Change(0, 0, st));
  }
  if (filterbox) filterbox->setlvalue(viewer->arr.filter.enabled ? 1 : 0);
}

bool fsfragsdialog::FilterDialog(fsblkfilter& v, uint16_t caption, uint8_t* check) {
  const uint32_t ss = viewer && viewer->arr.ctx && viewer->arr.ctx->sectorsize
                          ? viewer->arr.ctx->sectorsize
                          : 512;
  filterrec r{v.minlen, v.maxlen, tosector(v.minpos, ss), tosector(v.maxpos, ss),
              v.lownum, v.highnum, int32_t(v.clustersize), uint32_t(check && *check ? 1 : 0)};
  TInputField f[8];
  const struct {
    uint16_t label;
    const char16_t* format;
    int32_t size;
  } typed[7] = {{kStrMinLength, u"%l", 4}, {kStrMaxLength, u"%l", 4}, {kStrMinSector, u"%I", 8},
                {kStrMaxSector, u"%I", 8}, {kStrLowNumber, u"%l", 4}, {kStrHighNumber, u"%l", 4},
                {kStrClusterSize, u"%l", 4}};
  for (int i = 0; i < 7; i++) {
    f[i].label = TextArg::id(typed[i].label);
    f[i].format = TInputFormat(typed[i].format);
    f[i].datasize = typed[i].size;
    f[i].width = 20;
  }
  const std::u16string text = loadstrW(caption);
  f[7].label = kLabelNewRow;
  f[7].type = ifOptions;
  f[7].fieldflags = kClusterCheck;
  f[7].items = TListStr::text(text.c_str());
  f[7].count = 1;
  // Marking by values has no use for the "update marks" check, so its field is disabled; it still
  // takes its place as the eighth field.
  if (!check) f[7].enablemask = kDisableAll;
  if (_InputBoxArrEx(this, 0, TextArg::id(kStrTitle), kBoxOk | kBoxCancel, f, 8, &r) != cmOK)
    return false;
  v.minlen = r.minlen;
  v.maxlen = r.maxlen;
  v.minpos = fromsector(r.minsec, ss);
  v.maxpos = fromsector(r.maxsec, ss);
  v.lownum = r.lownum;
  v.highnum = r.highnum;
  v.clustersize = uint32_t(std::max(r.cluster, 0));
  if (check) *check = r.check ? 1 : 0;
  return true;
}

void fsfragsdialog::MarkFiltered(bool mark) {
  // Starts from blank criteria, not from the view's filter, and leaves that filter alone.
  fsblkfilter c;
  if (!viewer || !FilterDialog(c, mark ? kStrMarkCaption : kStrUnmarkCaption, nullptr)) return;
  viewer->MarkFiltered(c, mark);
}

int32_t fsfragsdialog::OnCommand(int32_t id, intptr_t info) {
  if (!viewer) return TDialog::OnCommand(id, info);
  fsblkarr& a = viewer->arr;
  switch (id) {
    case cmFsMenu:
      viewer->OnContextMenu(-1, -1);
      return 1;
    case cmFsDefault:
      clustyps_setdeffilter(a.filter, a.defaults, a.stats, a.volstart);
      a.filter.sortcol = initialsort;
      onUpdateFilter();
      viewer->markedonly = 0;
      viewer->updateitems(true, 0);
      UpdateStatus();
      return 1;
    case cmFsMarkAll:
    case cmFsUnmarkAll:
      viewer->MarkAll(id == cmFsMarkAll);
      UpdateStatus();
      return 1;
    case cmFsFilter: {
      // The check is preset, so accepting the filter sets the marks up anew unless the user
      // unticks it; unticked, the rows are rebuilt with the marks kept.
      uint8_t check = 1;
      if (FilterDialog(a.filter, kStrUpdateMarks, &check)) {
        a.filter.enabled = 1;
        if (filterbox) filterbox->setlvalue(1);
        viewer->markedonly = 0;
        viewer->updateitems(check != 0, 0);
      }
      UpdateStatus();
      return 1;
    }
    case cmFsMarkSpecified:
    case cmFsUnmarkSpecified:
      MarkFiltered(id == cmFsMarkSpecified);
      UpdateStatus();
      return 1;
    case cmFsHideUnmarked:
    case cmFsShowUnmarked:
      viewer->markedonly = id == cmFsHideUnmarked;
      if (viewer->markedonly) {
        // Categories that were shown but not marked go from the filter, and their boxes follow:
        // shown 0x22C with marked 0x208 becomes 0x208. Showing unmarked rows again does not bring
        // these categories back.
        a.filter.shown &= a.filter.marked;
        onUpdateFilter();
      }
      viewer->updateitems(false, 0);
      UpdateStatus();
      return 1;
    case cmItemChanged: {
      // The list sends the same command with a row number in place of a view pointer. Row 0
      // therefore looks like a null view, which is why each comparison also requires the control
      // to exist. A row change matches no control and falls through to the status update.
      const TView* src = reinterpret_cast<const TView*>(info);
      if (src == filterbox && filterbox) {
        uint8_t check = 1;
        if (filterbox->getlvalue()) {
          if (!FilterDialog(a.filter, kStrUpdateMarks, &check)) {
            // The box is already ticked when the dialog opens, so cancelling has to untick it; the
            // filter stays off and the rows are not rebuilt.
            filterbox->setlvalue(0);
            return 1;
          }
          a.filter.enabled = 1;
        } else {
          a.filter.enabled = 0;
          // Switching the filter off brings rows back without resetting the marks.
          check = 0;
        }
        viewer->updateitems(check != 0, 0);
        UpdateStatus();
        return 1;
      }
      for (int i = 0; i < 7; i++) {
        if (src != boxes[i] || !boxes[i]) continue;
        bool reset = false;
        uint32_t clear = 0;
        fsfrags_boxchanged(a.filter, bits[i], clusterstate(boxes[i]), reset, clear,
                           viewer->markedonly);
        viewer->updateitems(reset, clear);
        UpdateStatus();
        // One box can change another: marking Correct also marks Best, so all seven are set again
        // from the filter.
        onUpdateFilter();
        return 1;
      }
      UpdateStatus();
      return 1;
    }
    default:
      break;
  }
  // The command range is wider than the sort columns: 1062 would give column 19, which
  // fsfrags_sortby ignores.
  if (id >= cmFsSortFirst && id <= cmFsSortLast) {
    viewer->SortByCol(id - cmFsSortFirst);
    return 1;
  }
  // Load and Save fall in this range too, so the module carries them out.
  if (id >= cmFsModuleFirst && id <= cmFsModuleLast && module) {
    const intptr_t r = module->clustypdlg_oncommand(id, reinterpret_cast<intptr_t>(this),
                                                    reinterpret_cast<intptr_t>(&a));
    if (r & kFsCmdClose) {
      // The dialog's result is then the module's command id, not cmOK, so the caller can see which
      // command closed it.
      EndModal(id);
      return 1;
    }
    if (r & kFsCmdFilter) onUpdateFilter();
    if (r & kFsCmdChanged) {
      // Rows the module has just unmarked would vanish in the marked-only view, so the full view
      // returns; reset is false to keep the marks the module set.
      viewer->markedonly = 0;
      viewer->updateitems(false, 0);
    }
    UpdateStatus();
    return 1;
  }
  return TDialog::OnCommand(id, info);
}

// ---- Entry points ----

int32_t devscan_volfsblocksdlg(TWindow* parent, fsblkarr& arr) {
  tdevscan_module* m = arr.module;
  if (!m) return cmCancel;
  // The module owns the dialog and it is built once, so captions taken from the module in the
  // constructor are not read again on later runs.
  if (!m->fsdialog) m->fsdialog.attach(std::make_unique<fsfragsdialog>(m));
  return ExecuteDialog(parent, m->fsdialog.get(), &arr);
}

int32_t devscan_clustypdlg(TWindow* parent, const fsblkrequest& request) {
  fsblkarr arr;
  // The true argument sets the marks up anew before the dialog opens; zero cluster size and unit
  // leave the filter's own values in force.
  clustyps_getfsblks(arr, request, 0, nullptr, true, 0);
  const int32_t r = devscan_volfsblocksdlg(parent, arr);
  std::vector<fsblkrow>().swap(arr.rows);
  return r;
}

}  // namespace vorn
