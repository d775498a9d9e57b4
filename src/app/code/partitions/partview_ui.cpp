// The partitions view and the "Partitions" dialog.
#include "partitions/partview_ui.h"

#include <algorithm>
#include <initializer_list>
#include <memory>

#include "devices/device.h"
#include "devices/devlock.h"
#include "devices/devmod.h"
#include "devices/devsectsel_ui.h"
#include "devices/devtitle.h"
#include "foundation/driverex.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc_format.h"
#include "foundation/uihooks.h"
#include "partitions/partinsert.h"
#include "partitions/partman.h"
#include "uwforms/uwcfg.h"
#include "partitions/parttext.h"
#include "partitions/parttext_ui.h"
#include "partitions/partman_edit.h"
#include "partitions/partman_ops.h"
#include "partitions/partman_ui.h"
#include "partitions/partreload.h"
#include "partitions/partview.h"
#include "uwforms/cmenus.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/tviews_ctrls.h"
#include "uwforms/tviews_draw.h"
#include "uwforms/twindows_calls.h"
#include "uwforms/twindows_keys.h"
#include "uwforms/twindows_menu.h"
#include "uwforms/vorndata_images.h"
#include "volumes/tfsdrv.h"

namespace vorn {

// _execpartitionsdlg runs the dialog through this variable, so a different runner can be assigned.
// Its return value is read there as the command that ended the dialog: 2, 8 or anything below 1
// counts as cancelled.
TPartDialogRunner partdialogrunner = ExecuteDialog;

namespace {

// Texts.
constexpr uint16_t kStrCaption = 1376, kStrColumns = 1378, kStrConf = 1386, kStrModified = 1387,
                   kStrPending = 1388, kStrOpenVolume = 1397, kStrMenu = 1398, kStrOpenParams = 1917,
                   kStrFullScanMenu = 1183, kStrLoad = 1946, kStrResetAll = 1214, kStrDumpChanges = 1211,
                   kStrRemoveButton = 1393, kStrClose = 1298, kStrCancel = 1305, kStrHelp = 1200,
                   kStrOk = 1304;
constexpr uint16_t kStrScanDisk = 3162, kStrScanSelected = 3163, kStrClone = 3164, kStrLetters = 3165,
                   kStrFindMore = 3166, kStrDetailed = 3167, kStrHighlight = 3168, kStrTextShot = 3169,
                   kStrInsertMenu = 3170, kStrRemoveMenu = 3171, kStrCreateMenu = 3172,
                   kStrRestoreMenu = 3173, kStrActiveMenu = 3174, kStrSignatureMenu = 3175,
                   kStrGptOffMenu = 3176, kStrGptOnMenu = 3177, kStrBootSectors = 3178, kStrUndo = 3179,
                   kStrRedo = 3180, kStrUndoAll = 3181, kStrLoadFile = 3182, kStrSave = 3183,
                   kStrDumpRaid = 3184, kStrApplyMenu = 3185, kStrHelpMenu = 3186, kStrFound = 3187,
                   kStrTables = 3188, kStrGib = 3189, kStrInsert = 3190, kStrCreate = 3191,
                   kStrRestore = 3192, kStrVbr = 3193, kStrMbr = 3194, kStrGptOff = 3195, kStrGptOn = 3196,
                   kStrApply = 3197, kStrSelectDrive = 3198, kStrSelect = 3199, kStrFullScan = 3200;
constexpr uint16_t kStrNotSupported = 1354, kStrDamaged = 1357, kStrNotOpened = 1411,
                   kStrFsErrors = 1412, kStrFit = 1063, kStrFit2 = 1064,
                   kStrDumpTitle = 1519, kStrIgnore = 1069;
constexpr uint16_t kHintFound = 3740, kHintList = 3741, kHintOpen = 3742, kHintScan = 3743;
constexpr int32_t kHelpContext = 4164;
constexpr int32_t kCmdHelp = 30;
constexpr uint32_t kTraceOpenVolume = 320;

// Layout in character cells.
constexpr int32_t kWidth = 108, kHeight = 28, kListTop = 3, kListBottom = kHeight - 4;

// The list style: a multi-column grid.
constexpr uint32_t kListStyle = 0x902;

// OnDrawCell reads at most this many characters of indicator text; its buffer is one longer for
// the closing zero.
constexpr int kIndicatorMax = 15;

// Index 0 holds the dialog for choosing a range, index 1 the one for browsing. Both are made on
// first use and then reused, so what belongs to a single run must be set again in OnInitDialog,
// not just in the constructor.
std::unique_ptr<TPartitionsDlg> keptdialogs[2];

// Relies on the action commands from cmPartInsert to cmPartBootDisk being numbered without a gap
// for others; undo and redo are tested separately. A new command numbered inside that range would
// be sent to partaction_run, where an unknown command does nothing and its action is cancelled.
bool isactioncmd(int32_t c) { return (c >= cmPartInsert && c <= cmPartBootDisk) || c == cmPartUndo || c == cmPartRedo; }

}  // namespace

// ---- The viewer ----

TPartitionsViewer::TPartitionsViewer(TUIObjectCtrl* owner, const TRect& rect, bool browsemode)
    : TListViewer(owner, rect, 0, kListStyle), browse(browsemode) {}

// Captions, samples and alignments are matched by position, so a new column needs an entry in all
// three, and OnDrawCell finds the indicators by their fixed column number 4. Default widths are
// measured from the sample texts, the first column getting 64 more, and are set before
// RestoreColumnWidths is called.
void TPartitionsViewer::OnCreateParentCtrl() {
  TListViewer::OnCreateParentCtrl();
  if (TCustomImageList* list = PartViewImageList_Create()) BindImageList(list, kSlotIcons);
  static const char16_t* const kSamples[kPartColumns] = {u"WWWWWWWW (W:)", u"WWWWWWW (A) ", u"WWWWW (88) ",
                                                         u"88.88 MWW ",    u"WWWWWW",       u"888 888 888 888 ",
                                                         u"888 888 888 888 "};
  static const bool kRight[kPartColumns] = {false, false, false, true, false, true, true};
  for (int32_t c = 0; c < kPartColumns; ++c) {
    const std::u16string caption = DlgListItem(TListStr::id(kStrColumns), c);
    LVColumn col;
    col.caption = caption.c_str();
    col.fmt = kRight[c] ? 1 : 0;
    col.id = c;
    col.width = GetStringWidth(kSamples[c]) + (c == 0 ? 64 : 0);
    InsertColumn(col);
  }
  RestoreColumnWidths(kPartColumns);
}

// The buffer is emptied before the row is checked, so a row outside the list gives an empty text
// and 0. The text gets length - 1 characters, which leaves room for the closing zero. OnDrawCell
// uses the return value as the number of characters.
int32_t TPartitionsViewer::GetSZText(int32_t row, int32_t column, char16_t* buffer, int32_t length) {
  if (length > 0) buffer[0] = 0;
  if (!diskinfo || row < 0 || size_t(row) >= diskinfo->pinfo.viewrows.size() || length <= 0) return 0;
  const part_viewrow& r = diskinfo->pinfo.viewrows[size_t(row)];
  return part_GetSZText(diskinfo, r.kind, &r, length - 1, buffer, column, r.item);
}

int32_t TPartitionsViewer::GetItemIcon(int32_t row) { return partview_icon(diskinfo, row); }

// The depth was stored when the rows were built, so drawing doesn't walk the items. A row outside
// the list gets 0.
int32_t TPartitionsViewer::GetItemIndent(int32_t row) {
  if (!diskinfo || row < 0 || size_t(row) >= diskinfo->pinfo.viewrows.size()) return 0;
  return diskinfo->pinfo.viewrows[size_t(row)].depth;
}

// The return value tells whether the cell has a colour of its own; OnDrawCell leaves the row's
// colour in place when it is false.
bool TPartitionsViewer::isSubItemColored(int32_t row, int32_t column, uint32_t& colour) {
  return partview_cellcolour(diskinfo, row, column, colour);
}

// Cells outside column 4 go to the base class with an adjusted colour. The indicator column is
// drawn here character by character, because one cell there can need several colours.
void TPartitionsViewer::OnDrawCell(HostCanvas canvas, const TRectF& rect, int32_t row, int32_t column,
                                   int32_t reserved, uint32_t colour, bool owncolour, bool rightaligned) {
  // The row may be outside the current rows; r is then null and the cell is left to the base
  // class.
  const part_viewrow* r =
      diskinfo && row >= 0 && size_t(row) < diskinfo->pinfo.viewrows.size() ? &diskinfo->pinfo.viewrows[size_t(row)]
                                                                              : nullptr;
  if (column != 4 || !r) {
    // Rows not in use are grey, except the first row.
    if (r && row != 0 && !r->inuse) {
      colour = kPartColourGrey;
      owncolour = true;
    }
    // Asked after the grey is set, so that a cell's own colour wins over the grey of an unused
    // row.
    uint32_t c = 0;
    if (isSubItemColored(row, column, c)) {
      colour = c;
      owncolour = true;
    }
    TListViewer::OnDrawCell(canvas, rect, row, column, reserved, colour, owncolour, rightaligned);
    return;
  }
  // Indicators: each character in its own colour and slot.
  char16_t text[kIndicatorMax + 1] = {};
  // The second limit keeps n within the array whatever length is returned.
  const int32_t n = std::min(GetSZText(row, column, text, kIndicatorMax + 1), kIndicatorMax);
  float x = rect.Left;
  for (int32_t i = 0; i < n && x < rect.Right; ++i) {
    const char16_t ch[2] = {text[i], 0};
    // A slot is as wide as the wider of the character and a fixed letter, plus 1, so the same
    // indicator stands at the same place in different rows. If a space is 3 wide and "x" 6, a
    // missing indicator still takes 6 + 1 = 7. Position 1 is measured with "T", since it shows "T"
    // or "B".
    const char16_t* wide = i == 1 ? u"T" : u"x";
    const float slot = float(std::max(GetStringWidth(ch), GetStringWidth(wide)) + 1);
    if (text[i] != u' ') {
      // The states go one past the indicators, as the base state follows them; characters further
      // on are drawn as normal.
      const uint16_t state = i < kIndicators + 1 ? r->states[i] : 0;
      // A zero here means that the state has no colour of its own, and the character takes the
      // colour passed in for the cell.
      const uint32_t ic = partview_indicatorcolour(state);
      TRectF cell = rect;
      cell.Left = x;
      cell.Right = std::min(rect.Right, x + slot);
      canvas_textoutxy(canvas, cell, x, rect.Top, false, ic ? true : owncolour, ic ? ic : colour, ch);
    }
    x += slot;
  }
}

// The focus record is worked out before the base class handles the change, so code that reacts to
// it reads the new item and not the former one. In browse mode the position is also sent to the
// sector editor, as a pointer to the member lastpos.
void TPartitionsViewer::OnFocusItem() {
  focus = partview_getfocus(diskinfo, focuseditem, browse);
  if (browse && focus.item >= 0 && partview_editorpos(diskinfo, focuseditem, focus, lastpos))
    AfxSendCommand(cmPartEditorSectors, intptr_t(&lastpos));
  TListViewer::OnFocusItem();
}

// Sends the command that OnContextMenu marks as the default: open when browsing, 1 when choosing.
// A double click outside the items is reported as not handled.
bool TPartitionsViewer::OnLButtonDblClk(bool inside, bool, bool) {
  if (inside) SendCommandToParent(browse ? cmPartOpen : 1, focuseditem);
  return inside;
}

bool TPartitionsViewer::CommandEnabled(int32_t command) {
  return partview_commandenabled(diskinfo, focus, browse, command);
}

// Builds the menu anew for the clicked place and the present focus. The menu stays in popup after
// it closes, because of mpKeepMenu, and is destroyed by the next call or by the dialog's
// destructor. The dialog's menu button comes here too, with -1, -1 as the position.
bool TPartitionsViewer::OnContextMenu(int32_t x, int32_t y) {
  bool onitem = false;
  const TPointF pt = ctxMenuPos(x, y, onitem);
  AfxDestroyMenu(popup);
  TMenuBuilder b;
  if (!newmenu_init(&b)) return false;
  auto add = [&](uint16_t id, int32_t cmd, const char16_t* keys = nullptr) {
    newmenu_addex(&b, TextArg::id(id), cmd, TextArg(keys));
  };
  auto sep = [&] { newmenu_add(&b, TextArg(), 0); };
  if (browse) {
    if (onitem && CommandEnabled(cmPartOpen)) {
      add(kStrOpenVolume, cmPartOpen);
      add(kStrOpenParams, cmPartOpenParams);
    }
    newmenu_submenu(&b, TextArg::id(kStrFullScanMenu));
    add(kStrScanDisk, cmPartScanDisk);
    add(kStrScanSelected, cmPartScanSelected);
    add(kStrLoad, cmPartScanLoad);
    newmenu_submenuend(&b);
    // The selected range is offered for cloning when the click was on an item and the focus has a
    // size; otherwise the command is for the whole device.
    add(kStrClone, onitem && focus.size != 0 ? cmPartCloneSelected : cmPartClone);
  } else {
    add(onitem ? kStrSelect : kStrSelectDrive, 1);
  }
  sep();
  add(kStrLetters, cmPartLetters);
  add(kStrFindMore, cmPartFindMore);
  add(kStrDetailed, cmPartDetails);
  add(kStrHighlight, cmPartHighlight);
  add(kStrTextShot, cmPartTextShot);
  if (browse) {
    sep();
    add(kStrInsertMenu, cmPartInsert, u"Ctrl+I");
    add(kStrRemoveMenu, cmPartRemove, u"Ctrl+Del");
    if (CommandEnabled(cmPartCreate)) add(kStrCreateMenu, cmPartCreate);
    if (CommandEnabled(cmPartRestore)) add(kStrRestoreMenu, cmPartRestore);
    if (CommandEnabled(cmPartToggleActive)) add(kStrActiveMenu, cmPartToggleActive);
    if (CommandEnabled(cmPartResetMbr)) add(kStrSignatureMenu, cmPartResetMbr);
    if (CommandEnabled(cmPartGptOff)) add(kStrGptOffMenu, cmPartGptOff);
    if (CommandEnabled(cmPartGptOn)) add(kStrGptOnMenu, cmPartGptOn);
    add(kStrBootSectors, cmPartBootDisk);
    newmenu_submenu(&b, TextArg::id(kStrConf));
    // Undo, redo and undo all appear together as soon as one of them is possible; the loop below
    // then greys those that are not.
    if (CommandEnabled(cmPartUndo) || CommandEnabled(cmPartRedo) || CommandEnabled(cmPartUndoAll)) {
      add(kStrUndo, cmPartUndo, u"Ctrl+Z");
      add(kStrRedo, cmPartRedo, u"Ctrl+Shift+Z");
      add(kStrUndoAll, cmPartUndoAll);
    }
    if (CommandEnabled(cmPartResetAll)) add(kStrResetAll, cmPartResetAll);
    add(kStrLoadFile, cmPartLoad, u"Ctrl+O");
    add(kStrSave, cmPartSave, u"Ctrl+S");
    if (CommandEnabled(cmPartDump)) add(kStrDumpChanges, cmPartDump);
    if (CommandEnabled(cmPartApply)) add(kStrApplyMenu, cmPartApply, u"Ctrl+W");
    newmenu_submenuend(&b);
    sep();
    add(kStrHelpMenu, kCmdHelp, u"F1");
  }
  popup = newmenu_result(&b);
  if (!popup) return false;
  // Enabled states and marks; the items added only when enabled need nothing more.
  for (int32_t c : std::initializer_list<int32_t>{1, cmPartOpen, cmPartOpenParams, cmPartScanDisk, cmPartScanSelected, cmPartScanLoad, cmPartClone,
                    cmPartCloneSelected, cmPartLetters, cmPartDetails, cmPartInsert, cmPartRemove, cmPartUndo,
                    cmPartRedo, cmPartUndoAll, cmPartLoad, cmPartSave, cmPartBootDisk})
    EnableMenuItem(popup, uint32_t(c), CommandEnabled(c));
  // Must follow the loop, which went by the focus: the focus can still be on an item when the
  // click hit none.
  if (!onitem) EnableMenuItem(popup, cmPartScanSelected, false);
  // These don't depend on the focused item and are enabled without asking CommandEnabled.
  for (int32_t c : std::initializer_list<int32_t>{cmPartFindMore, cmPartHighlight, cmPartTextShot, kCmdHelp}) EnableMenuItem(popup, uint32_t(c), true);
  CheckMenuItem(popup, cmPartDetails, diskinfo && diskinfo->pinfo.showdetails);
  CheckMenuItem(popup, cmPartHighlight, part_highlightallerrors);
  SetDefaultMenuItem(popup, browse ? cmPartOpen : 1);
  return ExecPopupMenu(parent, int32_t(pt.x), int32_t(pt.y), focuseditem, mpKeepMenu, popup);
}

// ---- The dialog ----

TPartitionsDlg::TPartitionsDlg(bool browsemode)
    : TDialog(TRect{0, 0, kWidth, kHeight}, TextArg::id(kStrCaption), 0), browse(browsemode) {
  int32_t x = 1;
  if (browse) {
    NewButton(TRect{x, 1, x + 10, 2}, TextArg::id(kStrMenu), cmPartMenu, 0);
    x += 11;
    confbutton = NewButton(TRect{x, 1, x + 24, 2}, TextArg::id(kStrConf), cmPartConf, 0);
    x += 25;
  }
  // Four check boxes of 11 cells with a gap of one, set against the right edge: 108 - 48 = 60, so
  // they start at 60, 72, 84 and 96, and the last ends at 107.
  const int32_t cx = kWidth - 4 * 12;
  cbfound = NewCluster(TRect{cx, 1, cx + 11, 2}, kClusterCheck, TListStr::id(kStrFound), 1);
  cbtables = NewCluster(TRect{cx + 12, 1, cx + 23, 2}, kClusterCheck, TListStr::id(kStrTables), 1);
  cbgib = NewCluster(TRect{cx + 24, 1, cx + 35, 2}, kClusterCheck, TListStr::id(kStrGib), 1);
  cbdetailed = NewCluster(TRect{cx + 36, 1, cx + 47, 2}, kClusterCheck, TListStr::id(kStrDetailed), 1);
  auto v = std::make_unique<TPartitionsViewer>(this, TRect{1, kListTop, kWidth - 1, kListBottom}, browse);
  viewer = v.get();
  // Once inserted, the viewer belongs to the dialog and the pointer gives it up. If the insertion
  // fails, the viewer is deleted with v and the member becomes null, which is why the methods
  // below test it.
  if (InsertView(viewer))
    (void)v.release();
  else
    viewer = nullptr;
  // The buttons in the last two lines but one, a line of margin below them.
  const int32_t y = kHeight - 3, by = kHeight - 1;
  constexpr int32_t kButton = 13, kStep = 14;
  int32_t bx = 1;
  if (browse) {
    actionbutton = NewButton(TRect{bx, y, bx + kButton, by}, TextArg::id(kStrInsert), cmPartAction, 0);
    bx += kStep;
    applybutton = NewButton(TRect{bx, y, bx + kButton, by}, TextArg::id(kStrApply), cmPartApply, 0);
    bx += kStep;
    scanbutton = NewButton(TRect{bx, y, bx + kButton, by}, TextArg::id(kStrFullScan), cmPartFullScan,
                           TButtonCtrl::kSplit);
  }
  // The right group has three steps of 14 cells: 107 - 42 = 65, so its buttons start at 65, 79 and
  // 93. The third place stays empty when choosing, as Help is added when browsing.
  bx = kWidth - 1 - 3 * kStep;
  openbutton = NewButton(TRect{bx, y, bx + kButton, by}, TextArg::id(browse ? kStrOpenVolume : kStrOk),
                         uint16_t(browse ? cmPartOpen : 1), TButtonCtrl::kDefault);
  bx += kStep;
  NewButton(TRect{bx, y, bx + kButton, by}, TextArg::id(browse ? kStrClose : kStrCancel), 2, 0);
  bx += kStep;
  if (browse) {
    NewButton(TRect{bx, y, bx + kButton, by}, TextArg::id(kStrHelp), kCmdHelp, 0);
    helpcontext = kHelpContext;
    // The menus show these keys as plain text of their own, so a change here has to be made in
    // OnContextMenu and PartConfMenu as well.
    AddAccelKey(scCtrl, 'Z', cmPartUndo);
    AddAccelKey(scCtrl | scShift, 'Z', cmPartRedo);
    AddAccelKey(scCtrl, 'I', cmPartInsert);
    AddAccelKey(scCtrl, VK_DELETE, cmPartRemove);
    AddAccelKey(scCtrl, 'O', cmPartLoad);
    AddAccelKey(scCtrl, 'S', cmPartSave);
    AddAccelKey(scCtrl, 'W', cmPartApply);
  }
  // The second argument is 65 again, the left edge of the right group of buttons. It has to follow
  // if that group is moved.
  AddGrowingRect(TRect{1, kListTop, kWidth - 1, kListBottom}, kWidth - 1 - 3 * kStep);
  MakeResizable();
}

// Both menus outlive their display and are destroyed here. The viewer can still be reached, since
// the base class part of the dialog is destroyed after this body.
TPartitionsDlg::~TPartitionsDlg() {
  AfxDestroyMenu(popup);
  if (viewer) AfxDestroyMenu(viewer->popup);
}

// Prepares a kept dialog for a new run: takes the run's record, clears what the last run left,
// sets the controls from the list's state and leaves the viewer empty. The rows are filled later
// by the command noted in pendingstart.
void TPartitionsDlg::OnInitDialog(void*) {
  // The run's record travels in initrec: the framework would write the controls' values into a
  // record handed to the run.
  const partdlg_record* rec = &initrec;
  holder = rec ? rec->holder : nullptr;
  // Set before the base class runs, since a kept viewer would otherwise still point to the disk of
  // the previous run.
  if (viewer) viewer->diskinfo = holder;
  TDialog::OnInitDialog(nullptr);
  if (viewer) viewer->focuseditem = -1;
  curaction = 0;
  askinsertboot = true;
  fitreported = false;
  if (actionbutton) actionbutton->Enable(false);
  if (viewer) {
    viewer->focus = partview_focus{};
    // With no item in focus the size is that of the whole device.
    viewer->focus.size = dev() ? get_device_size(dev()) : 0;
  }
  if (holder && holder->pinfo.viewmode < 1) holder->pinfo.viewmode = 1;
  updatechangedstate();
  if (holder) {
    if (cbtables) cbtables->setlvalue(holder->pinfo.showtables ? 1 : 0);
    if (cbfound) cbfound->setlvalue(holder->pinfo.viewmode >= 2 ? 1 : 0);
    if (cbdetailed) {
      cbdetailed->setlvalue(holder->pinfo.showdetails ? 1 : 0);
      cbdetailed->Show(holder->pinfo.showdetails != 0);
    }
  }
  if (cbgib) cbgib->setlvalue(kilobyte == 1024 ? 1 : 0);
  if (openbutton) openbutton->Enable(false);
  RestoreWindowPosition();
  if (viewer) SetDefaultView(viewer);
  if (viewer && rec) {
    viewer->focus.item = rec->item;
    // The focus is filled just to hand the wanted item to pushselection, which copies it to
    // selitem and selfound and then resets the focus. updateview finds its row from those copies.
    viewer->focus.found = holder ? partitionsinfo_getpnuminitparams(holder->pinfo, rec->item) : -1;
  }
  pushselection(true);
  if (viewer) viewer->SetRange(0);
  partitions_dlg_updatetips(false);
  // A search is started when the caller found that the needed level has not been done; otherwise
  // the rows exist already and need only be shown.
  pendingstart = rec && rec->searchfirst ? cmPartStartSearch : cmPartStartView;
}

// The first search or display is put off to the first idle time after initialisation, and posted
// rather than called. The command is cleared before posting, so it goes out once in a run.
void TPartitionsDlg::OnIdle() {
  TDialog::OnIdle();
  if (pendingstart) {
    const int32_t c = pendingstart;
    pendingstart = 0;
    PostCommandToSelf(c, 0);
  }
}

// Decides whether the dialog may end. Without a device it may; otherwise dev_writeholddiscard
// decides about the partition manager's changes, and false keeps the dialog open.
bool TPartitionsDlg::Valid(int32_t) {
  if (!dev()) return true;
  return dev_writeholddiscard(this, dev(), kOwnerPartMan, true);
}

// Remembers the selection in a form that outlasts a reload: besides the item's number, its start
// and size, from which updateview finds it again when the numbers have changed. Call it before the
// list is changed. With resetfocus the viewer forgets its focus, so that no old item number is
// used meanwhile.
void TPartitionsDlg::pushselection(bool resetfocus) {
  if (!viewer) return;
  selitem = viewer->focus.item;
  selfound = viewer->focus.found;
  if (!holder || !holder->pinfo.valid(selitem)) {
    // A start of -1 marks that there is no position to look for; selsize keeps its old value then
    // and must not be read.
    selstart = -1;
  } else {
    const part_item& p = holder->pinfo.items[size_t(selitem)];
    selstart = p.start;
    // A file system is remembered by its volume size when that is known, not by its entry's size:
    // with an entry of 100 MB and a volume of 90 MB it is 90 MB that is looked for.
    selsize = part_isFileSystem(p) && p.volsize != 0 ? p.volsize : p.size;
  }
  if (resetfocus) viewer->resetfocus();
}

// Tells changes made by the partition manager from changes of any owner. The first enable Apply
// and give the caption "modified"; changes of others alone give "pending". The red text of the
// configuration button stands for both.
void TPartitionsDlg::updatechangedstate() {
  device* d = dev();
  const bool mine = d && diskpart_modified(d);
  const bool any = d && devmod_modified(d);
  if (confbutton) {
    SetButtonText(confbutton, TextArg::id(mine ? kStrModified : any ? kStrPending : kStrConf));
    confbutton->SetTextColor(any, kPartColourError);
  }
  if (applybutton) {
    applybutton->Enable(mine);
    applybutton->SetTextColor(mine, kPartColourError);
  }
}

void TPartitionsDlg::partitions_dlg_updatetips(bool keepposition) {
  if (!browse || !hints.on) return;
  hints_initex(&hintset, this, &hints, keepposition, false);
  // Each hint keeps its step's number when the "found" hint goes after the search ran.
  auto add = [&](TUIObjectCtrl* view, uint16_t text, int32_t step) {
    const int32_t i = hints_add(&hintset, view, 0, TextArg::id(text));
    if (i >= 0) hintset.items[size_t(i)].ordinal = step;
  };
  if (holder && holder->pinfo.viewmode <= 1 && cbfound) add(cbfound, kHintFound, 1);
  if (viewer) add(viewer, kHintList, 2);
  if (openbutton) add(openbutton, kHintOpen, 3);
  if (scanbutton) add(scanbutton, kHintScan, 4);
  SetPopupHints(&hintset);
}

// Shows the rebuilt rows and puts the focus back on the remembered selection. With reselect the
// item is looked up again by its position, as its number may have changed; callers that merely
// rebuilt the rows pass false. A selection with a found record is not looked up, because its row
// is found by that record. If no row matches, nothing is focused.
void TPartitionsDlg::updateview(bool reselect) {
  if (!viewer || !holder) return;
  if (selitem >= 0 && reselect && selfound < 0)
    selitem = selstart == -1 ? -1 : part_get_startsector_pnum(dev(), selstart, selsize);
  int32_t row = -1;
  if (selitem >= 0 || selfound >= 0) row = part_get_viewindex(holder->pinfo, selitem, selfound);
  // The old focus goes before the number of rows changes, so that the old row number is not
  // applied to the new rows.
  viewer->focuseditem = -1;
  viewer->focus = partview_getfocus(holder, -1, browse);
  viewer->SetRange(int32_t(holder->pinfo.viewrows.size()));
  if (row >= 0) viewer->FocusItem(row, true);
}

// Rebuilds the rows without reloading, so the item numbers still hold and updateview need not look
// the item up. The check box is visible only while details are on; they are turned on again
// through the menu.
void TPartitionsDlg::setviewdetails(bool on) {
  pushselection(true);
  if (holder) {
    holder->pinfo.showdetails = on ? 1 : 0;
    _setpartitionsviewmode(holder->pinfo);
  }
  updateview(false);
  if (cbdetailed) {
    cbdetailed->setlvalue(on ? 1 : 0);
    cbdetailed->Show(on);
  }
}

// Switches the view to the given mode and searches the levels it needs, showing the result after
// each one. The selection must have been saved by pushselection. With deeper false the search
// stays with what was requested before where it can; aborted tells the caller that the mode's
// level was not reached.
void TPartitionsDlg::updatelistex(int32_t mode, bool deeper, bool& aborted) {
  aborted = false;
  if (!holder) return;
  partitions_info& l = holder->pinfo;
  // The lock covers all the searching and is released below in one place, so no return may be
  // added between the two calls.
  DeviceOpLock(dev(), true);
  const int32_t old = l.viewmode;
  l.viewmode = mode;
  bool searched = false;
  // When the mode is raised and a level above the old mode was already requested, the old mode's
  // level is updated and shown first, before the loop goes on.
  if (old < mode && old < l.bootlevelrequested) {
    UpdatePartitionsFoundInfo(holder, old, !deeper, aborted);
    searched = true;
    updateview(true);
    PartFitReport();
  }
  // Level by level up to the mode; a level that could not be reached ends the search.
  for (int32_t guard = 0; !aborted && guard < 16; ++guard) {
    const int32_t done = l.bootleveldone;
    // Ends when the mode's level is done. Without deeper it also ends after level 1, provided that
    // the mode lies within the levels already requested.
    if (done >= mode || (!deeper && done >= 1 && mode <= l.bootlevelrequested)) break;
    int32_t next = done + 1;
    // Level 0 is skipped when more than it is wanted and level 1 was requested before. With level
    // -1 done, mode 2 and level 1 requested, the passes search level 1 and then level 2, not 0, 1
    // and 2.
    if (next == 0 && mode > 0 && l.bootlevelrequested >= 1) next = 1;
    UpdatePartitionsFoundInfo(holder, next, deeper, aborted);
    searched = true;
    // Without this, a level that fails would be tried again until the guard of 16 passes ran out.
    if (l.bootleveldone < next) aborted = true;
    updateview(true);
    PartFitReport();
  }
  DeviceOpLock(dev(), false);
  // Needed also when nothing was searched, for instance when the mode goes from 2 back to 1: the
  // rows still follow the old mode.
  if (!searched) {
    _setpartitionsviewmode(l);
    updateview(true);
    PartFitReport();
  }
  // The reverse of cmPartCheck, which turns the box's value 0 or 1 into mode 1 or 2.
  if (cbfound) cbfound->setlvalue(l.viewmode >= 2 ? 1 : 0);
  partitions_dlg_updatetips(true);
}

// Lists the items again in the present mode without asking for a deeper search, as is wanted after
// a reload.
void TPartitionsDlg::updatelist() {
  bool aborted = false;
  updatelistex(holder ? holder->pinfo.viewmode : 1, false, aborted);
}

// Warns at most once in a run that the partitions reach beyond the device's capacity. It is called
// after every search step, but waits until level 1 is done; the flag is set before the check, so
// later calls return at once.
void TPartitionsDlg::PartFitReport() {
  if (fitreported || !holder || holder->pinfo.bootleveldone < 1) return;
  fitreported = true;
  _CheckPartFit(holder);
  const partitions_info& l = holder->pinfo;
  // The used end is a byte position: it is measured against the capacity in bytes.
  if (!l.usedendknown || l.usedend <= l.capacity) return;
  partman_errorextra(this, kStrFit, kStrFit2);
}

// Unlike the context menu, which leaves out some commands that can't be used, this one lists all
// of them and greys those.
void TPartitionsDlg::PartConfMenu() {
  if (!viewer) return;
  AfxDestroyMenu(popup);
  TMenuBuilder b;
  if (!newmenu_init(&b)) return;
  newmenu_addex(&b, TextArg::id(kStrUndo), cmPartUndo, TextArg(u"Ctrl+Z"));
  newmenu_addex(&b, TextArg::id(kStrRedo), cmPartRedo, TextArg(u"Ctrl+Shift+Z"));
  newmenu_add(&b, TextArg::id(kStrUndoAll), cmPartUndoAll);
  newmenu_add(&b, TextArg::id(kStrResetAll), cmPartResetAll);
  newmenu_addex(&b, TextArg::id(kStrLoadFile), cmPartLoad, TextArg(u"Ctrl+O"));
  newmenu_addex(&b, TextArg::id(kStrSave), cmPartSave, TextArg(u"Ctrl+S"));
  newmenu_add(&b, TextArg::id(kStrDumpChanges), cmPartDump);
  newmenu_addex(&b, TextArg::id(kStrApplyMenu), cmPartApply, TextArg(u"Ctrl+W"));
  popup = newmenu_result(&b);
  if (!popup) return;
  for (int32_t c : std::initializer_list<int32_t>{cmPartUndo, cmPartRedo, cmPartUndoAll, cmPartResetAll, cmPartLoad, cmPartSave, cmPartDump,
                    cmPartApply})
    EnableMenuItem(popup, uint32_t(c), viewer->CommandEnabled(c));
  int32_t x = -1, y = -1;
  PopupMenuPos(confbutton, x, y);
  ExecPopupMenu(this, x, y, 0, mpKeepMenu, popup);
}

void TPartitionsDlg::ScanSelMenu() {
  if (!viewer) return;
  AfxDestroyMenu(popup);
  TMenuBuilder b;
  if (!newmenu_init(&b)) return;
  newmenu_add(&b, TextArg::id(kStrScanDisk), cmPartScanDisk);
  newmenu_add(&b, TextArg::id(kStrScanSelected), cmPartScanSelected);
  newmenu_add(&b, TextArg::id(kStrLoad), cmPartScanLoad);
  popup = newmenu_result(&b);
  if (!popup) return;
  EnableMenuItem(popup, cmPartScanSelected, viewer->CommandEnabled(cmPartScanSelected));
  int32_t x = -1, y = -1;
  PopupMenuPos(scanbutton, x, y);
  ExecPopupMenu(this, x, y, 0, mpKeepMenu, popup);
}

// Every command that closes the dialog with a result goes through here, so Valid can refuse first.
// The command becomes the result that _execpartitionsdlg evaluates.
void TPartitionsDlg::endwith(int32_t command) {
  if (Valid(command)) EndModal(command);
}

// Reloads the list after a change and shows it in the same view mode, which is saved because the
// reload may set another. The selection must have been saved before, as updatelist finds the item
// again by its position. The buttons are updated before the reload, which can take a while, and
// again after it.
void TPartitionsDlg::reloadkeepview() {
  if (!holder) return;
  updatechangedstate();
  if (viewer) viewer->resetfocus();
  const int32_t mode = holder->pinfo.viewmode;
  _ReloadPartitionsInfo(holder, false);
  holder->pinfo.viewmode = mode;
  updatelist();
  updatechangedstate();
}

// Opens the found volume in focus through its file system driver. An opened volume ends the dialog
// with cmPartOpenVolume. If it isn't opened but scan is still set, the dialog ends with a scan of
// the range that the driver returned. If scan is cleared, the dialog stays open.
void TPartitionsDlg::openvolume(int32_t command) {
  if (!browse || !viewer || !holder || !viewer->CommandEnabled(cmPartOpen) || viewer->focus.item < 0) return;
  const int32_t f = viewer->focus.found;
  if (f < 0 || size_t(f) >= holder->pinfo.found.size()) return;
  PartitionFoundInfo& rec = holder->pinfo.found[size_t(f)];
  const tfsdrv* drv = fsdriver(rec.fsystem);
  if (!drv || !drv->params || drv->paramsize == 0 || rec.params.empty()) return;
  // The driver has one parameter block, filled here from the found record. The smaller of both
  // sizes is copied, so neither the record is read nor the block written past its end.
  std::copy_n(rec.params.begin(), std::min<size_t>(rec.params.size(), drv->paramsize),
              static_cast<uint8_t*>(drv->params));
  uint8_t scan = 1;
  int64_t first = 0, end = 0;
  tracefunc(kTraceOpenVolume, rec.fsystem, true);
  const bool opened = drv->open_volume_params(this, command == cmPartOpenParams, dev(), drv->params, scan, first, end);
  tracefunc(kTraceOpenVolume, rec.fsystem, false);
  if (opened) {
    endwith(cmPartOpenVolume);
  } else if (scan) {
    viewer->focus.start = first;
    // The driver gives an end, the focus holds a size: from 1 MB to 5 MB becomes 4 MB. An end
    // before the start gives 0.
    viewer->focus.size = std::max<int64_t>(0, end - first);
    endwith(cmPartScanSelected);
  }
}

// Carries out one change of the partitions: asks about doubtful volumes, opens a modification
// action, runs the command, closes or cancels the action and reloads. An insertion or restoration
// that had to remove an overlapping item is repeated within the same action, so both steps are
// kept or dropped together.
void TPartitionsDlg::partaction_run(int32_t command) {
  if (!viewer || !holder || !dev()) return;
  partitions_info& l = holder->pinfo;
  pushselection(false);
  // The item must still link the found record in focus. If it doesn't, the row is focused again to
  // refresh the record, and the command is not run.
  if (selfound >= 0 && (!l.valid(selitem) || l.items[size_t(selitem)].foundrec != selfound)) {
    if (viewer->focuseditem >= 0) viewer->FocusItem(viewer->focuseditem, true);
    return;
  }
  const int32_t s = selitem;
  // A found extended partition is no volume to verify: its logical partitions were checked by
  // their boot sectors.
  if ((command == cmPartInsert || command == cmPartRestore) && l.valid(s) &&
      !part_isfoundextended(l.items[size_t(s)])) {
    const part_item& p = l.items[size_t(s)];
    const bool inuse = partortable_isused(p);
    const uint16_t extra = command == cmPartInsert || inuse ? kStrFsErrors : 0;
    if (selfound < 0) {
      // A volume whose entry was merely removed is put back without a question about its state, as
      // long as it isn't in use.
      if (partman_askex(this, kStrNotSupported, extra, nullptr, 0) != kIdYes) return;
    } else if ((command == cmPartInsert && !part_deleted(l, p)) || inuse) {
      const PartitionFoundInfo& rec = l.found[size_t(selfound)];
      // Neither tested nor opened yet, so nothing is known about the volume. The user can ignore
      // that, open the volume first, which drops the command, or cancel. A volume that was opened
      // but not tested passes without a question.
      if (rec.foundstartgrade == kTestNone && !rec.opened) {
        static const uint16_t buttons[] = {kStrIgnore, kStrOpenVolume, kStrCancel};
        const int32_t a = partman_askex(this, kStrNotOpened, extra, buttons, 3);
        if (a == kIdNo) {
          openvolume(cmPartOpen);
          return;
        }
        // Tested with a bad result: a plain question whether to go on.
        if (a != kIdYes) return;
      } else if (rec.foundstartgrade != kTestNone && !testtype_valid(rec.foundstartgrade)) {
        if (partman_askex(this, kStrDamaged, extra, nullptr, 0) != kIdYes) return;
      }
    }
  }
  device* d = dev();
  const bool roll = command == cmPartUndo || command == cmPartRedo;
  // Undo and redo move through recorded actions and must not open one themselves. For the other
  // commands, each way out below has to end or cancel the action started here.
  if (!roll && !dev_startmodaction(this, d, kOwnerPartMan, true, false)) return;
  // The boot question is asked on the first pass of the first insertion or restoration in a run;
  // OnInitDialog allows it again.
  bool ask = askinsertboot;
  int32_t item = s;
  // Repeats are limited to four passes: up to three may remove an overlapping item and the next
  // one then inserts. If the fourth still removes something, the whole action is cancelled after
  // the loop.
  for (int32_t pass = 0; pass < 4; ++pass) {
    bool removed = false, ok = false;
    const bool hasitem = l.valid(item);
    switch (command) {
      case cmPartInsert: ok = hasitem && _DeviceInsertPartitionByNum(this, holder, item, removed, ask); break;
      case cmPartRemove: ok = hasitem && _DeviceRemovePartitionByNum(this, holder, item); break;
      case cmPartCreate: ok = hasitem && _DeviceCreatePartitionByNum(this, holder, item); break;
      case cmPartRestore: ok = hasitem && PartMan_RestoreFromBCopy(this, holder, item, removed, ask); break;
      case cmPartResetMbr: ok = hasitem && PartMan_ResetMBR(this, holder, item); break;
      case cmPartToggleActive: ok = hasitem && PartMan_ToggleBootable(this, holder, item); break;
      case cmPartGptOff: ok = PartMan_ResetGPT(this, holder, false); break;
      case cmPartGptOn: ok = PartMan_ResetGPT(this, holder, true); break;
      case cmPartBootDisk: ok = hasitem && PartMan_MakeBootDisk(this, holder, item); break;
      case cmPartUndo: ok = dev_rollmodaction(d, kOwnerPartMan, true); break;
      case cmPartRedo: ok = dev_rollmodaction(d, kOwnerPartMan, false); break;
      default: break;
    }
    if (ask && (command == cmPartInsert || command == cmPartRestore)) askinsertboot = false;
    ask = false;
    // After a removal the action stays open for the next pass, although the list is already
    // reloaded.
    if (!roll && !removed) {
      if (ok)
        dev_endmodaction(d, kOwnerPartMan, true);
      else
        dev_cancelmodaction(d, kOwnerPartMan);
    }
    reloadkeepview();
    if (!removed || roll) return;
    // An overlapping item was removed: insert again, in the same action, when the focus still
    // shows the same found volume after the reload.
    const int32_t want = selfound;
    viewer->focus = partview_focus{};
    // The reload may have changed the item numbers, so the row is looked for by the found record
    // alone, with -1 for the item.
    const int32_t row = part_get_viewindex(l, -1, want);
    if (want < 0 || row < 0) {
      dev_cancelmodaction(d, kOwnerPartMan);
      reloadkeepview();
      return;
    }
    viewer->FocusItem(row, true);
    viewer->focus = partview_getfocus(holder, row, browse);
    // The row may show a different found volume after the reload. Inserting that one would not be
    // what the user chose, so the action is dropped.
    if (viewer->focus.found != want) {
      dev_cancelmodaction(d, kOwnerPartMan);
      reloadkeepview();
      return;
    }
    item = viewer->focus.item;
    selitem = item;
  }
  dev_cancelmodaction(d, kOwnerPartMan);
  reloadkeepview();
}

int32_t TPartitionsDlg::OnCommand(int32_t id, intptr_t info) {
  device* d = dev();
  switch (id) {
    // Sent as the focus moves: the open button and the action button are adapted to the new item.
    // The action chosen here is kept in curaction and run when the button is pressed.
    case cmPartFocus: {
      if (!viewer) break;
      if (openbutton) openbutton->Enable(viewer->CommandEnabled(1));
      if (browse && holder) {
        const partaction a = viewer->focus.item >= 0 ? PartMan_GetAction(holder, viewer->focus.item, kActNone) : kActNone;
        // The action values and their commands run in the same order, a fixed 1073 apart, so
        // changing the order of either breaks the button. 0 means that there is no action, and the
        // button is disabled with its last caption.
        curaction = a != kActNone ? a + 1073 : 0;
        uint16_t caption = 0;
        switch (curaction) {
          case cmPartInsert: caption = kStrInsert; break;
          case cmPartRemove: caption = kStrRemoveButton; break;
          case cmPartCreate: caption = kStrCreate; break;
          case cmPartRestore: caption = kStrRestore; break;
          case cmPartResetMbr: {
            const part_item* p = holder->pinfo.valid(viewer->focus.item) ? &holder->pinfo.items[size_t(viewer->focus.item)] : nullptr;
            // One command serves boot sectors of volumes and of disks, so the caption follows the
            // item: a file system, or the root of a device without partitions, has a volume boot
            // sector.
            const bool vbr = p && (part_isFileSystem(*p) || (viewer->focus.item == 0 && holder->pinfo.scheme == kSchemeFs));
            caption = vbr ? kStrVbr : kStrMbr;
            break;
          }
          case cmPartGptOff: caption = kStrGptOff; break;
          case cmPartGptOn: caption = kStrGptOn; break;
          default: break;
        }
        if (caption && actionbutton) SetButtonText(actionbutton, TextArg::id(caption));
        if (actionbutton) actionbutton->Enable(curaction != 0);
      }
      break;
    }
    case cmPartCheck: {
      const auto* src = reinterpret_cast<const TView*>(info);
      if (!holder) return 1;
      if (src == cbfound && cbfound) {
        pushselection(true);
        bool aborted = false;
        updatelistex(int32_t(cbfound->getlvalue()) + 1, true, aborted);
      } else if (src == cbgib && cbgib) {
        // The unit is global, so besides this list's repainting a command is posted to tell others
        // of the change.
        kilobyte = cbgib->getlvalue() ? 1024 : 1000;
        if (viewer) viewer->_OnPaint();
        AfxPostCommand(cmPartUnitsChanged);
      } else if (src == cbdetailed && cbdetailed) {
        setviewdetails(cbdetailed->getlvalue() != 0);
      } else if (src == cbtables && cbtables) {
        pushselection(true);
        holder->pinfo.showtables = cbtables->getlvalue() ? 1 : 0;
        _setpartitionsviewmode(holder->pinfo);
        updateview(false);
      }
      return 1;
    }
    case cmPartMenu:
      if (viewer) viewer->OnContextMenu(-1, -1);
      return 1;
    case cmPartConf:
      PartConfMenu();
      return 1;
    // The selection is saved before the actions are rolled back, because the reload may number the
    // items differently.
    case cmPartUndoAll:
      if (d && diskpart_undoenabled(d)) {
        pushselection(true);
        devmod_rollrecntactions(d, true);
        _ReloadPartitionsInfo(holder, false);
        updatelist();
        updatechangedstate();
      }
      return 1;
    // Changes already pending must be given up first, with the user's consent, and the list
    // reloaded without them; a refusal leaves everything as it was. The old selection is forgotten
    // afterwards, as it may mean nothing in the loaded list.
    case cmPartLoad:
      if (!holder || !d) return 1;
      if (viewer) viewer->resetfocus();
      if (devmod_hasmodactions(d)) {
        if (!devmod_resetchangesconfirmed(this, d, false)) return 1;
        _ReloadPartitionsInfo(holder, false);
      }
      if (_LoadPartitions(this, holder) && devmod_modified(d)) {
        _ReloadPartitionsInfo(holder, false);
        if (actionbutton) actionbutton->Enable(false);
      }
      if (holder->pinfo.viewmode == 0) holder->pinfo.viewmode = 1;
      selitem = selfound = -1;
      updatelist();
      updatechangedstate();
      return 1;
    case cmPartSave:
      // Saving needs a partitioned device without pending modifications of any owner.
      if (holder && d && holder->pinfo.scheme != kSchemeFs && !devmod_modified(d)) diskpart_SavePartitions(this, holder);
      return 1;
    case cmPartDump:
      if (d && diskpart_modified(d))
        diskserv_modbackup(this, d, loadstrW(kStrDumpTitle), false, true, kOwnerPartMan, kOwnerPartMan);
      return 1;
    case cmPartApply:
      if (!d || !diskpart_modified(d)) {
        updatechangedstate();
        return 1;
      }
      // Saved for both outcomes: after success the list is reloaded, after a failure just shown
      // again, and either way the selection is restored from here.
      pushselection(true);
      if (PartManApply(this, holder)) {
        _ReloadPartitionsInfo(holder, false);
        if (!diskpart_modified(d) && holder->pinfo.viewmode < 1) holder->pinfo.viewmode = 1;
        updatelist();
      } else {
        updateview(true);
      }
      updatechangedstate();
      return 1;
    case cmPartAction:
      if (curaction) partaction_run(curaction);
      return 1;
    case cmPartFullScan:
      endwith(cmPartScan);
      return 1;
    case cmPartScanMenu:
      ScanSelMenu();
      return 1;
    case cmPartDumpRaid:
      if (holder) diskpart_DumpRAID(this, holder);
      return 1;
    case cmPartTextShot:
      if (holder) Part_TextShot(this, holder);
      return 1;
    case cmPartOpen:
    case cmPartOpenParams:
      // When choosing a range, cmPartOpen is left to the base class, while cmPartOpenParams is
      // swallowed.
      if (browse)
        openvolume(id);
      else if (id == cmPartOpen)
        break;
      return 1;
    case 1:
      if (!browse) {
        endwith(1);
        return 1;
      }
      break;
    case cmPartLetters:
      pushselection(true);
      if (holder) dinfo_updatevolletters(holder, true);
      updatelist();
      return 1;
    case cmPartDetails:
      setviewdetails(!(holder && holder->pinfo.showdetails));
      return 1;
    case cmPartHighlight:
      part_highlightallerrors = !part_highlightallerrors;
      if (viewer) viewer->_OnPaint();
      return 1;
    // Brings the view to mode 2 first and then searches the reached mode's level once more, even
    // if it was done before. A search that was aborted is not continued.
    case cmPartFindMore: {
      pushselection(true);
      bool aborted = false;
      updatelistex(2, true, aborted);
      if (!aborted && holder) {
        UpdatePartitionsFoundInfo(holder, holder->pinfo.viewmode, true, aborted);
        updateview(true);
      }
      return 1;
    }
    // Goes deeper only when the view mode is above the levels that were requested earlier.
    case cmPartStartSearch: {
      bool aborted = false;
      if (holder) updatelistex(holder->pinfo.viewmode, holder->pinfo.viewmode > holder->pinfo.bootlevelrequested, aborted);
      return 1;
    }
    case cmPartStartView:
      updateview(false);
      PartFitReport();
      return 1;
    case cmPartResetAll:
      if (!d) return 1;
      if (viewer) viewer->resetfocus();
      if (devmod_resetchangesconfirmed(this, d, true)) _ReloadPartitionsInfo(holder, false);
      updatechangedstate();
      if (holder && holder->pinfo.viewmode == 0) holder->pinfo.viewmode = 1;
      selitem = selfound = -1;
      updatelist();
      return 1;
    case cmPartScan:
    case cmPartScanDisk:
    case cmPartScanSelected:
    case cmPartScanLoad:
    case cmPartClone:
    case cmPartCloneSelected:
      endwith(id);
      return 1;
    default:
      if (isactioncmd(id)) {
        partaction_run(id);
        return 1;
      }
      break;
  }
  return TDialog::OnCommand(id, info);
}

// ---- Entry points ----

TPartitionsDlg* partdlg_instance(bool browse) { return keptdialogs[browse ? 1 : 0].get(); }

// Runs the dialog for a device and returns the command that ended it, or 0 when it was cancelled
// or could not run. On input, item or else start and size choose the first selection, a start of
// -1 meaning none; on output they describe the choice. With 0 they are cleared, so a caller that
// needs its old values must pass copies.
int32_t _execpartitionsdlg(TUIObjectCtrl* owner, device* dev, bool browse, int32_t& item, int64_t& start,
                           int64_t& size, uint8_t& fsbyte) {
  auto clear = [&] {
    item = -1;
    start = 0;
    size = 0;
    fsbyte = 0;
  };
  if (!dev) {
    clear();
    return 0;
  }
  PreparePartitionsInfo(dev, true);
  // From here on, DiskPartLock with false is called on every way out; a new return added below
  // must do the same.
  disk_info* holder = dev_diskinfo(dev);
  if (!holder) {
    clear();
    return 0;
  }
  dinfo_updatevolletters(holder, true);
  partitions_info& l = holder->pinfo;
  if (l.viewmode < 1) l.viewmode = 1;
  // When choosing a range, a high mode is kept only if a search beyond level 1 was requested
  // before, so that picking a drive doesn't start the deeper search by itself.
  if (!browse && l.viewmode > 1 && l.bootlevelrequested <= 1) l.viewmode = 1;
  std::unique_ptr<TPartitionsDlg>& kept = keptdialogs[browse ? 1 : 0];
  if (!kept) kept = std::make_unique<TPartitionsDlg>(browse);
  if (!kept) {
    DiskPartLock(holder, false);
    clear();
    return 0;
  }
  partdlg_record rec;
  rec.holder = holder;
  rec.item = item;
  if (rec.item == -1 && start != -1) rec.item = part_get_startsector_pnum(dev, start, size);
  // If the levels for the mode are done, the rows are built now and the dialog shows them at once;
  // otherwise it starts with a search.
  if (l.bootleveldone >= l.viewmode)
    _setpartitionsviewmode(l);
  else
    rec.searchfirst = true;
  TPartitionsDlg* d = kept.get();
  d->initrec = rec;
  int32_t result = partdialogrunner(owner, d, nullptr);
  DiskPartLock(holder, false);
  if (result == 2 || result == 8 || result < 1) {
    clear();
    return 0;
  }
  // Mixing an object and a temporary makes this a copy, which lives as long as the reference. The
  // viewer can still be read because the kept dialog outlives its run.
  const partview_focus& f = d->viewer ? d->viewer->focus : partview_focus{};
  item = f.item;
  start = f.start;
  size = f.size;
  fsbyte = 0;
  // The conversion comes before the multiplication, so large disks don't overflow 32 bits: 512
  // bytes times 8,000,000,000 sectors gives 4,096,000,000,000. Without a sector count the device
  // is asked for its size.
  const int64_t whole = int64_t(dev->sectorsize) * (l.sectorcount > 0 ? l.sectorcount : 0);
  const int64_t devsize = whole > 0 ? whole : get_device_size(dev);
  // Results that concern the whole device, and selections without a size. The start tells them
  // apart: 0 for cloning or scanning the disk, -1 for the others.
  if (result == cmPartClone || result == cmPartScan || result == cmPartScanDisk ||
      (size == 0 && result != cmPartOpenVolume)) {
    start = result == cmPartClone || result == cmPartScanDisk ? 0 : -1;
    size = devsize;
  } else if (l.valid(item) && part_isFileSystem(l.items[size_t(item)])) {
    fsbyte = uint8_t(_part_GetFSystem(l.items[size_t(item)]) & 0xFF);
  }
  // Callers see a single scan and a single clone command; the range tells what was selected. This
  // has to come after the tests above, which need the original commands.
  if (result == cmPartScanDisk || result == cmPartScanSelected) result = cmPartScan;
  if (result == cmPartCloneSelected) result = cmPartClone;
  return result;
}

// Lets the user choose a partition or drive as a byte range. It works on copies, since
// _execpartitionsdlg clears its arguments on cancelling; the caller's values change only after a
// confirmed choice with a size.
bool devgetpartsectorsrange(TUIObjectCtrl* owner, device* dev, int64_t& start, int64_t& size, uint8_t* fsbyte) {
  PreparePartitionsInfo(dev, false);
  int32_t item = -1;
  int64_t s = start, n = size;
  uint8_t b = fsbyte ? *fsbyte : 0;
  if (_execpartitionsdlg(owner, dev, false, item, s, n, b) != 1 || n == 0) return false;
  start = s;
  size = n;
  if (fsbyte) *fsbyte = b;
  return true;
}

// Fits the function above to the callback that SelectSecRange hands over. An owner that is not a
// control becomes null, and a missing device gives false.
bool partview_partrange(TUIEventTarget* owner, device* dev, int64_t& start, int64_t& size,
                        uint8_t* fsbyte) {
  return dev && devgetpartsectorsrange(dynamic_cast<TUIObjectCtrl*>(owner), dev, start, size, fsbyte);
}

// Runs the general sector range dialog with the partitions view as its way to pick a range, so
// that dialog's code need not know this view.
bool SelectSecRange(TUIObjectCtrl* owner, device* dev, int64_t& first, int64_t& number,
                    int64_t* focus, uint32_t* offset, uint32_t curpos) {
  return SelectSecRangeEx(owner, dev, first, number, focus, offset, curpos, 0, nullptr,
                          partview_partrange);
}

// Destroys the kept dialogs at a chosen time instead of leaving them to static destruction at
// exit, as their destructor still calls menu functions. A later run would create them again.
void UNIT_PartView_Clear() {
  keptdialogs[0].reset();
  keptdialogs[1].reset();
}

}  // namespace vorn
