// The FAT Search dialog and its candidate list.
#include "fat/fatsearch_ui.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

#include "devices/device.h"
#include "devices/devtitle.h"
#include "fat/fatopen.h"
#include "foundation/dlgstr.h"
#include "foundation/driverex_wait.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc_format.h"
#include "foundation/windos32.h"
#include "foundation/windos32_textfile.h"
#include "uwforms/cmenus.h"
#include "uwforms/tdialogs_hints.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/tstddlg_file.h"
#include "uwforms/tstddlg_msgbox.h"
#include "uwforms/tviews_ctrls.h"
#include "uwforms/twindows_calls.h"
#include "uwforms/twindows_menu.h"

namespace vorn {

// Runs the FAT disk scan behind one kept modal dialog and turns a chosen candidate into volume
// parameters. fat_start_ScanDisk readies the device's search state, the dialog and the range,
// fat_scandlg_execute shows the dialog, and _SearchFATVolumesDlg repeats that until a candidate is
// accepted. The scan thread and the dialog share one fat_scan_info: the thread adds candidates and
// raises flags, and the dialog polls them from its timer and idle handler through
// fat_scandlg_update. Commands that open another dialog or change the search first end the thread
// with SuspendScan and afterwards call ResumeScan, which does nothing when no scan is running.
TFatSearchRunner fatsearchrunner = ExecuteDialog;

namespace {

constexpr int32_t kWidth = 100, kHeight = 24;
constexpr int32_t kHelpContext = 4739;
constexpr int32_t kTimerId = 1, kTimerMs = 250;
constexpr int32_t kCloseStepMs = 500;
constexpr int32_t kLineMax = 512;
constexpr uint16_t kStrCaption = 1971, kStrColumns = 1972, kStrNoVolumes = 1905,
                   kStrSelectVolume = 1906, kStrForeign = 1907, kStrAskSave = 1908,
                   kStrLoading = 1909, kStrLoadMenu = 1910, kStrSaveMenu = 1911,
                   kStrSortNumber = 1912, kStrSortStart = 1914, kStrSortCheck = 2599,
                   kStrOpenParams = 1917, kStrChanged = 1918, kStrSaveTitle = 1947,
                   kStrLoadTitle = 1948, kStrRangeFmt = 1950, kStrScanned = 1951,
                   kStrMenu = 1398, kStrOpen = 1944, kStrSave = 1945, kStrLoad = 1946,
                   kStrClose = 1298, kStrHelp = 1200, kStrCouldNotCreate = 1651,
                   kStrCouldNotWrite = 1652;
// Texts without a number of their own.
constexpr const char16_t kTextRange[] = u"&Range...";
constexpr const char16_t kTextStartStop[] = u"&Start/Stop";
constexpr const char16_t kTextRangeMenu[] = u"Select scan &range...";
constexpr const char16_t kLogFilters[] = u"*.log\t*.ini\t*.ini;*.log\t*.ini;*.log;*.vmdk";
constexpr const char16_t kDefaultLog[] = u"fatscan.log";
constexpr uint32_t kFlagsPath = 0x3002, kFlagsWarn = 1, kFlagsInfo = 4;
constexpr uint32_t kFlagsYesNoCancel = kMsgYes | kMsgNo | kMsgCancel | 3;
constexpr int32_t kColumns = 9;

// Width samples of the columns (pixels added to the first).
constexpr const char16_t* kSamples[kColumns] = {u" FAT 888 ", u"WfoundW ", u"88 888 888 888 ",
                                                u"WClusterW ", u"WFAT32 ", u" -888 888 ",
                                                u" -888 888 ", u"WWWw ", u" W8888 "};

// The link callbacks and the scan thread hold a plain pointer to this object, so it may only go
// away through its destructor, which ends the thread and clears the callbacks.
std::unique_ptr<tSearchFATDlg> kept;
// Path of the last log loaded or saved successfully, offered again by both file dialogs; while it
// is empty, saving proposes kDefaultLog.
char16_t lastlog[256] = {};
std::atomic<bool> rangedirty{false};  // set on the scan thread too

fat_scanarea_dialog& scanarea() {
  static fat_scanarea_dialog dlg;
  return dlg;
}

// The range the dialog would give back on OK, when no dialog is installed.
bool presetarea(device* dev, int64_t& first, int64_t& last) {
  // The sector count is unsigned, so it is capped before the cast; a huge value would otherwise
  // turn negative and be refused as an empty device.
  const int64_t n = dev ? int64_t(std::min<uint64_t>(dev->geometry.lbasize, INT64_MAX)) : 0;
  if (n <= 0) return false;
  // With 1000 sectors, -1 and -1 become 0 to 999, and 200 to 5000 becomes 200 to 999. Both ends
  // are inclusive.
  if (first < 0 || first >= n) first = 0;
  if (last < first || last >= n) last = n - 1;
  return true;
}

bool askarea(TUIObjectCtrl* owner, device* dev, int64_t& first, int64_t& last, bool exists,
             const fat_scanarea_loader& loader, bool& loaded) {
  loaded = false;
  // An installed dialog decides alone, and may set loaded; the preset range is the answer only
  // when none is installed.
  if (scanarea()) return scanarea()(owner, dev, first, last, exists, loader, loaded);
  return presetarea(dev, first, last);
}

std::u16string fmt(uint16_t id, const FmtArgs& a) {
  char16_t buf[256] = {};
  DlgFormatStrW(buf, TextArg::id(id), &a, 255);
  return buf;
}

std::u16string fmtlit(const char16_t* f, const FmtArgs& a) {
  char16_t buf[128] = {};
  FormatStrW(buf, f, &a, 127);
  return buf;
}

std::u16string number(int64_t v) {
  FmtArgs a;
  // The format takes a 32-bit value, so anything larger is shown as the 32-bit limit instead of
  // wrapping round.
  a.l(int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)));
  return fmtlit(u"%l", a);
}

int32_t threadfunc(intptr_t arg) {
  // The thread works directly on the dialog's state and ctl members, so the dialog must outlive it
  // and must not swap or change the state carelessly while it runs.
  auto* d = reinterpret_cast<tSearchFATDlg*>(arg);
  return fat_ScanDisk_threadfunc(d->state, d->ctl);
}

}  // namespace

// ---- The candidate list ----

std::u16string fatscan_celltext(const fat_scan_info* s, int32_t index, int32_t column) {
  // The index is a position in volumes, not a row of the list; GetSZText does the translation.
  if (!s || index < 0 || index >= s->count) return u"";
  const fatscan_volume& v = s->volumes[size_t(index)];
  const bool copy = v.fat1_found || v.fat2_found;
  // The sector where the FAT area ends: a tested volume with fs below 2 has its fixed root
  // directory between the FATs and the data, so the root start counts there, otherwise the data
  // start.
  const int64_t r =
      v.tested && v.fs < 2 && v.rootstart >= 0 ? v.rootstart : v.datastart;
  switch (column) {
    case 0: {
      FmtArgs a;
      a.l(index);
      return fmtlit(u"FAT %l", a);
    }
    case 1:
      return number(v.found);
    case 2: {
      FmtArgs a;
      a.I(v.datastart);
      return fmtlit(u"%~I", a);
    }
    case 3:
      return number(int64_t(v.spc) * s->sectorsize());
    case 4:
      return v.fs == 1 ? u"FAT16" : v.fs == 2 ? u"FAT32" : u"";
    case 5: {
      if (v.boot < 0 && v.bootcopy < 0) return u"-";
      // Distance from the boot sector to the first FAT, or to the end of the FAT area when no FAT
      // was found. Boot at 63 and FAT at 95 give 32; with only a boot copy at 69 the cell reads
      // (26), the brackets marking the copy as the base.
      const int64_t e = copy ? v.fat1 : r;
      if (v.boot >= 0) return number(e - v.boot);
      return u"(" + number(e - v.bootcopy) + u")";
    }
    case 6:
      if (!copy) return u"-";
      // Sectors per FAT: with both copies found the area holds two, so a FAT at 95 and an end at
      // 2095 give 1000; with one found the whole distance of 2000 is shown.
      return number(v.fat1_found && v.fat2_found ? (r - v.fat1) / 2 : r - v.fat1);
    case 7:
      return v.fat1_found && v.fat2_found ? u"+" : u"-";
    case 8:
      // FAT32 and untested candidates only tell whether a root cluster is known; the others show
      // the size of the fixed root in sectors, such as 2127 - 2095 = 32.
      if (v.fs == 2 || !v.tested) return v.rootclus >= 0 ? u"+" : u"-";
      return v.rootstart < 0 ? u"-" : number(v.datastart - v.rootstart);
    default:
      return u"";
  }
}

TFatVolumesListViewer::TFatVolumesListViewer(TUIObjectCtrl* owner, const TRect& rect)
    : TListViewer(owner, rect, 0, lvfGrid | lvfGridLines) {}

TFatVolumesListViewer::~TFatVolumesListViewer() { AfxDestroyMenu(popup); }

void TFatVolumesListViewer::OnCreateParentCtrl() {
  TListViewer::OnCreateParentCtrl();
  // Starting at the present column count keeps a second creation of the control from inserting the
  // columns twice.
  for (int32_t i = columnsNumber(); i < kColumns; i++) {
    // Must stay alive until InsertColumn has run, because the column record only points at its
    // characters.
    const std::u16string title = DlgListItem(TListStr::id(kStrColumns), i);
    LVColumn c;
    c.fmt = i >= 1 && i <= 3 ? 1 : 0;
    c.id = i;
    c.caption = title.c_str();
    c.width = GetStringWidth(kSamples[i]) + (i == 0 ? 17 : 0);
    InsertColumn(c);
  }
  RestoreColumnWidths(kColumns);
  ShowSortMark();
}

void TFatVolumesListViewer::ShowSortMark() {
  if (!state) return;
  const int32_t c = state->volumesortcol;
  SetSortColumn(c, c == 1 || c == 3);
}

int32_t TFatVolumesListViewer::GetSZText(int32_t row, int32_t column, char16_t* buffer,
                                         int32_t length) {
  if (!buffer || length <= 0) return 0;
  buffer[0] = 0;
  if (!state || row < 0 || row >= int32_t(state->order.size())) return 0;
  // Rows go through the display order: with order {2, 0, 1}, row 0 shows volume 2. The length
  // includes the terminator, hence one character less for the text.
  const std::u16string t = fatscan_celltext(state, state->order[size_t(row)], column);
  return CStrLCopy(buffer, t.c_str(), length - 1);
}

void TFatVolumesListViewer::OnColumnClick(int32_t column) {
  // Only the first three columns can be sorted. The sort commands of the menu arrive here too, so
  // a command beyond the third is dropped at this point.
  if (!state || column < 0 || column > 2) return;
  state->volumesortcol = column;
  dlg_fat_sort_volumes(state, true);
  // Sorting moves volumes between rows, so the list's focus is set again from the state's focused
  // row.
  if (state->focused >= 0) SetFocus(state->focused, true);
  _OnPaint();
  ShowSortMark();
}

bool TFatVolumesListViewer::OnLButtonDblClk(bool, bool, bool) {
  SendCommandToParent(cmFatOpen, focuseditem);
  return true;
}

bool TFatVolumesListViewer::OnReturnPressed(bool) {
  SendCommandToParent(cmFatOpen, focuseditem);
  return true;
}

TMenuControl* TFatVolumesListViewer::BuildContextMenu() {
  // The menu is built anew each time so that its sort mark fits the state; the viewer owns it
  // until the next build or its own destruction.
  AfxDestroyMenu(popup);
  TMenuBuilder b;
  if (!newmenu_init(&b)) return nullptr;
  auto add = [&](TextArg t, int32_t cmd) { newmenu_add(&b, t, cmd); };
  auto sep = [&] { newmenu_add(&b, TextArg(), 0); };
  add(TextArg::id(kStrOpen), cmFatOpen);
  add(TextArg::id(kStrOpenParams), cmFatOpenParams);
  sep();
  add(TextArg::id(kStrLoadMenu), cmFatLoad);
  add(TextArg::id(kStrSaveMenu), cmFatSave);
  sep();
  add(TextArg::id(kStrSortNumber), cmFatSortFirst);
  add(TextArg::id(kStrSortCheck), cmFatSortFirst + 1);
  add(TextArg::id(kStrSortStart), cmFatSortFirst + 2);
  sep();
  add(TextArg(kTextRangeMenu), cmFatRange);
  add(TextArg(kTextStartStop), cmFatStartStop);
  sep();
  add(TextArg::id(kStrHelp), cmDialogHelp);
  popup = newmenu_result(&b);
  if (!popup) return nullptr;
  SetDefaultMenuItem(popup, cmFatOpen);
  // The three sort items form one group with a single mark: sort column 2 marks command 1033 + 2 =
  // 1035.
  if (state)
    CheckMenuItemInGroups(popup, cmFatSortFirst, cmFatSortFirst + 2,
                          uint32_t(cmFatSortFirst + state->volumesortcol));
  return popup;
}

bool TFatVolumesListViewer::OnContextMenu(int32_t x, int32_t y) {
  bool onitem = false;
  const TPointF pt = ctxMenuPos(x, y, onitem);
  if (!BuildContextMenu()) return false;
  return ExecPopupMenu(parent, int32_t(pt.x), int32_t(pt.y), focuseditem, mpKeepMenu, popup);
}

// ---- The dialog ----

tSearchFATDlg::tSearchFATDlg()
    : TDialog(TRect{0, 0, kWidth, kHeight}, TextArg::id(kStrCaption), 0) {
  const TRect listrect{2, 1, kWidth - 17, kHeight - 5};
  auto v = std::make_unique<TFatVolumesListViewer>(this, listrect);
  list = v.get();
  // On success the dialog owns the list and the pointer is released; on failure the unique_ptr
  // deletes it and list becomes null, which is why the other methods test list before using it.
  if (InsertView(list))
    (void)v.release();
  else
    list = nullptr;
  rangetext = NewText(TRect{2, kHeight - 4, 66, kHeight - 3}, TextArg(u""));
  progresstext = NewText(TRect{2, kHeight - 3, 66, kHeight - 2}, TextArg(u""));
  const int32_t x = kWidth - 16, w = 15;
  int32_t y = 1;
  // Each call moves y down by two rows: the first five buttons stand at 1 to 9, and the extra step
  // after them puts the last three at 13, 15 and 17.
  auto button = [&](TextArg caption, int32_t cmd, uint32_t flags) {
    TBMPButtonCtrl* b = NewButton(TRect{x, y, x + w, y + 2}, caption, uint16_t(cmd), flags);
    y += 2;
    return b;
  };
  button(TextArg::id(kStrMenu), cmFatMenu, 0);
  button(TextArg::id(kStrLoad), cmFatLoad, 0);
  button(TextArg::id(kStrSave), cmFatSave, 0);
  button(TextArg(kTextRange), cmFatRange, 0);
  startstop = button(TextArg(kTextStartStop), cmFatStartStop, 0);
  y += 2;
  button(TextArg::id(kStrOpen), cmFatOpen, TButtonCtrl::kDefault);
  button(TextArg::id(kStrClose), cmCancel, 0);
  button(TextArg::id(kStrHelp), cmDialogHelp, 0);
  helpcontext = kHelpContext;
  AddGrowingRect(listrect);
  MakeResizable();
  fatscan_dlglink& link = fatscan_dialog();
  // The range may change on the scan thread (a restarted pass): only flags are set there.
  link.onrange = [](fat_scan_info*) {
    rangedirty = true;
    fatscan_dialog().progressdirty = true;
  };
  // Holds this, so the destructor has to clear the link before the object is gone.
  link.onloaded = [this](fat_scan_info* s) { SetFatScanInfo(s); };
}

tSearchFATDlg::~tSearchFATDlg() {
  // The flags are set before the wait so that the thread is asked to end; only after it is closed
  // may the timer, the links and the members it uses go.
  ctl.running = false;
  ctl.suspend = true;
  if (thread.start) SysCloseThreadEx(thread, kCloseStepMs, TPopStatusVar::none());
  DestroyTimer(timer);
  fatscan_dlglink& link = fatscan_dialog();
  link.onrange = nullptr;
  link.onloaded = nullptr;
  link.shown = false;
}

namespace {

// The display order is the dialog's own (the scan thread only raises the count): the rows the
// scan added since, at its end.
void addnewrows(fat_scan_info* s) {
  // The count is read once because the scan may raise it meanwhile; later rows come with the next
  // refresh. With 3 rows and a count of 5, volumes 3 and 4 are appended.
  const int32_t n = s->count;
  for (int32_t i = int32_t(s->order.size()); i < n; i++) s->order.push_back(i);
}

}  // namespace

void tSearchFATDlg::SetFatScanInfo(fat_scan_info* s) {
  state = s;
  if (!list) return;
  list->state = s;
  list->sectorsize = s ? s->sectorsize() : 512;
  // Before the dialog is shown only the pointers are stored; OnInitDialog fills the list later
  // from the same state.
  if (!fatscan_dialog().shown || !s) return;
  rangedirty = true;
  fatscan_dialog().progressdirty = true;
  addnewrows(s);
  dlg_fat_sort_volumes(s, false);
  list->SetRange(int32_t(s->order.size()));
  list->ShowSortMark();
  if (s->count > 0 && s->focused >= 0) list->SetFocus(s->focused, true);
  UpdateRangeText();
  UpdateProgressText();
}

void tSearchFATDlg::UpdateRangeText() {
  // Cleared before the range is read, so a change made by the scan thread while the text is being
  // built raises the flag again and brings another refresh.
  rangedirty = false;
  if (!state || !rangetext) return;
  std::u16string t;
  if (state->foreign_log) t = loadstrW(kStrChanged);
  FmtArgs a;
  a.I(state->range_start).I(state->range_end);
  // Both ends belong to the range, so sectors 0 to 2047 of 512 bytes make 2048 * 512 = 1,048,576
  // bytes.
  a.I((state->range_end - state->range_start + 1) * int64_t(state->sectorsize()));
  t += fmt(kStrRangeFmt, a);
  char16_t title[256] = {};
  if (state->dev && get_devicetitle_ex(state->dev, nullptr, title, false, false, 255) > 0)
    t += u" " + std::u16string(title);
  SetItemText(rangetext, TextArg(t.c_str()));
}

void tSearchFATDlg::UpdateProgressText() {
  if (!state || !progresstext) return;
  // At least 1, since it is the divisor below; clamping the read count to it keeps the share
  // within 0 to 100. With 2000 sectors in the range and 500 read, the text says 25%.
  const int64_t len = std::max<int64_t>(state->range_end - state->range_start + 1, 1);
  const int64_t done = std::clamp<int64_t>(state->totalread, 0, len);
  FmtArgs a;
  a.I(done).l(int32_t(done * 100 / len));
  const std::u16string t = std::u16string(loadstrW(kStrScanned)) + fmtlit(u"~%~I (%l%%)", a);
  SetItemText(progresstext, TextArg(t.c_str()));
}

void tSearchFATDlg::OnInitDialog(void* record) {
  TDialog::OnInitDialog(record);
  fatscan_dlglink& link = fatscan_dialog();
  link.progressdirty = false;
  link.updatepending = false;
  RestoreWindowPosition();
  if (list && state) {
    list->state = state;
    list->sectorsize = state->sectorsize();
    addnewrows(state);
    dlg_fat_sort_volumes(state, false);
    list->SetRange(int32_t(state->order.size()));
    // The focused row may stem from an earlier showing of the dialog, so it is used only if the
    // list still has that row.
    if (state->focused >= 0 && state->focused < int32_t(state->order.size()))
      list->SetFocus(state->focused, true);
    list->ShowSortMark();
  }
  UpdateRangeText();
  UpdateProgressText();
  if (ctl.running && list)
    SetDefaultView(list);
  else if (startstop)
    SetDefaultView(startstop);
  // Set only now that the list is filled, because fat_scandlg_update ignores a dialog that is not
  // shown; list_changed then forces one full refresh.
  link.shown = true;
  if (state) state->list_changed = 1;
  fat_scandlg_update(state);
  // Asks for idle calls, which OnIdle needs to begin a scan that was requested before the dialog
  // was shown.
  SetIdleStateFlag(true);
  if (state)
    for (int32_t i = 0; i < state->count; i++) state->volumes[size_t(i)].changed = 0;
  ctl.iosaved = false;
}

bool tSearchFATDlg::startscan() {
  // A scan already running counts as success; without a state the answer is false.
  if (ctl.running || !state) return ctl.running;
  if (!fat_allocscanbuffer(state)) return false;
  if (list) SetDefaultView(list);
  // Only marks the scan as wanted and suspended; the thread itself is created by ResumeScan. With
  // the dialog shown the caller makes that call, otherwise startpending leaves it to OnIdle.
  suspended = true;
  if (fatscan_dialog().shown)
    ctl.running = true;
  else
    startpending = true;
  return true;
}

void tSearchFATDlg::stopscan() {
  // The thread must have ended before the search is stopped on its state. If it cannot be ended
  // now, nothing is stopped and the scan goes on.
  if (!SuspendScan()) return;
  startpending = false;
  fat_scandlg_update(state);
  _fat_stop_ScanDisk(state);
  fat_scandlg_update(state);
  // Clearing running is what separates a stop from a suspension: a later ResumeScan then does
  // nothing.
  if (ctl.running) {
    ctl.running = false;
    ctl.iosaved = false;
  }
}

bool tSearchFATDlg::SuspendScan() {
  // A call that arrives while another one is waiting for the thread reports success and leaves the
  // work to the first.
  if (closing) return true;
  if (ctl.running) ctl.suspend = true;
  if (thread.start) {
    // The thread cannot be waited for inside a synchronised call, so the request is withdrawn and
    // the caller must give up its command.
    if (incallsync()) {
      ctl.suspend = false;
      return false;
    }
    // Timer, idle and resume handlers test this flag, so none of them touches the scan if it is
    // called during the wait.
    closing = true;
    SysCloseThreadEx(thread, kCloseStepMs, TPopStatusVar::none());
    closing = false;
  }
  DestroyTimer(timer);
  // Cleared after the thread has ended, or the next thread would find the request still set.
  // ctl.running is left alone, so ResumeScan knows there is a scan to continue.
  ctl.suspend = false;
  suspended = true;
  return true;
}

bool tSearchFATDlg::ResumeScan() {
  // Having nothing to resume is a success, which lets commands call this after SuspendScan without
  // checking whether a scan was on.
  if (closing || !ctl.running || !suspended || !state) return true;
  suspended = false;
  // A thread that ended by itself still has its record, which must be closed before a new one is
  // started in it.
  if (thread.start && !IsThreadActive(thread))
    SysCloseThreadEx(thread, kCloseStepMs, TPopStatusVar::none());
  if (!thread.start &&
      !_BeginNewThread(threadfunc, reinterpret_cast<intptr_t>(this), true, thread)) {
    // Marked suspended again so that a later call can retry.
    suspended = true;
    return false;
  }
  DestroyTimer(timer);
  timer = CreateTimer(kTimerId, kTimerMs);
  return true;
}

void tSearchFATDlg::OnTimer(int32_t id) {
  if (id == kTimerId && !closing) fat_scandlg_update(state);
}

void tSearchFATDlg::OnIdle() {
  TDialog::OnIdle();
  // Starts the scan that startscan could only note down, now that there is a visible dialog to
  // report to.
  if (startpending && fatscan_dialog().shown) {
    startpending = false;
    ctl.running = true;
    ResumeScan();
  }
  if (!ctl.running) {
    fat_scandlg_update(state);
    SetIdleStateFlag(false);
    return;
  }
  AfxSynchronize();
  SetIdleStateFlag(false);
  // The thread ends by itself when the scan is complete (the read buffer freed) or cannot lock
  // the device; only then is the state read here.
  if (!suspended && !closing && thread.start && !IsThreadActive(thread) && state &&
      (!state->scanning() || !ctl.running)) {
    // Shows the last results, then lets stopscan close the ended thread and clear ctl.running.
    fat_scandlg_update(state);
    stopscan();
  }
}

void tSearchFATDlg::OnDestroying() {
  // Done while the link still says shown, so that the refreshes inside stopscan reach the list
  // before the window goes.
  stopscan();
  fatscan_dialog().shown = false;
  TDialog::OnDestroying();
}

void tSearchFATDlg::EndModal(int32_t r) {
  if (!SuspendScan()) return;
  // Result 1 means a candidate was taken, and the command has already offered to save. Any other
  // way out asks here, and a cancelled question or failed save keeps the dialog open and continues
  // the scan.
  if (r == 1 || AutoSaveLogDlg()) {
    fatscan_dialog().shown = false;
    TDialog::EndModal(r);
    return;
  }
  ResumeScan();
}

bool tSearchFATDlg::SaveLogDlg() {
  if (!state) return false;
  char16_t path[256] = {};
  CStrLCopy(path, lastlog[0] ? lastlog : kDefaultLog, 255);
  if (!FileOpenDialogExecuteEx(this, path, TListStr::text(kLogFilters), 4,
                               TextArg::id(kStrSaveTitle), fdSave, 255))
    return false;
  const int32_t fd = CreateFileExW(path);
  if (fd < 0) {
    _MessageBox(this, TextArg::id(kStrCouldNotCreate), TMsgArg(path), kFlagsPath);
    return false;
  }
  const bool ok = store_fat_scaninfo(state, fd);
  CloseHandle(fd);
  if (!ok) {
    _MessageBox(this, TextArg::id(kStrCouldNotWrite), TMsgArg(path), kFlagsPath);
    return false;
  }
  // Remembered only after a complete write, so a failed or cancelled save leaves the earlier
  // proposal in place.
  CStrLCopy(lastlog, path, 255);
  return true;
}

bool tSearchFATDlg::AutoSaveLogDlg() {
  if (!state || !state->log_changed) return true;
  const int32_t r = _MessageBox(this, TextArg::id(kStrAskSave), TMsgArg(), kFlagsYesNoCancel);
  if (r == cmNo) {
    // Answering No drops the mark, so the same results are not asked about again; true tells the
    // caller to go on. Cancel and a failed save both give false.
    state->log_changed = 0;
    return true;
  }
  return r == cmYes && SaveLogDlg();
}

void tSearchFATDlg::_SetScanRange() {
  if (!state) return;
  // Copies are edited, so cancelling the range dialog leaves the search as it was.
  int64_t first = state->range_start, last = state->range_end;
  bool loaded = false;
  if (!askarea(this, state->dev, first, last, true, {}, loaded)) return;
  _fat_setscanrange(state, first, last);
  UpdateRangeText();
  UpdateProgressText();
  // A running scan was suspended by the command that called this, and its ResumeScan continues
  // with the new range; only an idle dialog has to start one here.
  if (ctl.running) return;
  if (startscan()) ResumeScan();
}

void tSearchFATDlg::command(int32_t id) {
  switch (id) {
    case cmDialogHelp:
      if (!SuspendScan()) return;
      AfxSendCommand(cmHelp, helpcontext);
      ResumeScan();
      return;
    case cmFatMenu:
      if (list) list->OnContextMenu(-1, -1);
      return;
    case cmFatOpen:
    case cmFatOpenParams: {
      if (!SuspendScan()) return;
      if (!state || state->count == 0) {
        _MessageBox(this, TextArg::id(kStrNoVolumes), TMsgArg(), kFlagsInfo);
        ResumeScan();
        return;
      }
      const int32_t f = list ? list->focuseditem : -1;
      if (f < 0 || f >= int32_t(state->order.size())) {
        _MessageBox(this, TextArg::id(kStrSelectVolume), TMsgArg(), kFlagsInfo);
        ResumeScan();
        return;
      }
      // Keeps both forms of the choice: with order {2, 0, 1} and row 0, the selected volume is 2
      // and the focused row 0. The caller reads the volume index.
      state->volumeselected = state->order[size_t(f)];
      state->focused = f;
      // Has to be asked before closing, because EndModal(1) skips the question.
      if (!AutoSaveLogDlg()) {
        ResumeScan();
        return;
      }
      stopscan();
      withparams = id == cmFatOpenParams;
      EndModal(1);
      return;
    }
    case cmFatRefresh:
      fat_scandlg_update(state);
      return;
    case cmFatStartStop:
      if (!SuspendScan()) return;
      // Suspending leaves ctl.running as it was, so it still tells whether this click means stop
      // or start.
      if (ctl.running)
        stopscan();
      else if (startscan())
        ResumeScan();
      return;
    case cmFatSave:
      if (!SuspendScan()) return;
      SaveLogDlg();
      ResumeScan();
      return;
    case cmFatLoad:
      if (!SuspendScan()) return;
      // Unsaved results are offered for saving before a log replaces them.
      if (!AutoSaveLogDlg() || !state || !_fat_loadscaninfo(this, state->dev)) {
        ResumeScan();
        return;
      }
      // After a log has been loaded, the scan that was under way is ended instead of resumed.
      if (ctl.running) stopscan();
      return;
    case cmFatRange:
      if (!SuspendScan()) return;
      _SetScanRange();
      ResumeScan();
      return;
    default:
      if (id >= cmFatSortFirst && id <= cmFatSortFirst + 10 && list)
        list->OnColumnClick(id - cmFatSortFirst);
      return;
  }
}

void tSearchFATDlg::HandleEvent(TQueueEvent& event) {
  if (event.kind == evCommand) {
    const int32_t id = event.id;
    const bool ours = id == cmDialogHelp || id == cmFatMenu || id == cmFatOpen ||
                      id == cmFatOpenParams || id == cmFatRefresh || id == cmFatStartStop ||
                      id == cmFatSave || id == cmFatLoad || id == cmFatRange ||
                      (id >= cmFatSortFirst && id <= cmFatSortFirst + 10);
    if (ours) {
      // Cleared first, since the command may open further dialogs or end this one; the base class
      // does not get these commands. A selection change is only noted below and still passed on.
      ClearEvent(event);
      command(id);
      return;
    }
    if (id == cmSelChanged && list && state) {
      const int32_t f = list->focuseditem;
      state->focused = f;
      state->volumeselected =
          f >= 0 && f < int32_t(state->order.size()) ? state->order[size_t(f)] : -1;
    }
  }
  TDialog::HandleEvent(event);
}

// ---- Refresh ----

void dlg_update_fatvolumes(fat_scan_info* s, tSearchFATDlg* d) {
  if (!s || !d || !d->list) return;
  // Cleared before the rows are read, so a candidate changed during the refresh asks for another
  // one.
  s->list_changed = 0;
  addnewrows(s);
  const std::vector<int32_t> before = s->order;
  const bool moved = dlg_fat_sort_volumes(s, false);
  TFatVolumesListViewer& l = *d->list;
  l.SetRangeEx(int32_t(s->order.size()), true);
  if (moved && s->focused >= 0) l.SetFocus(s->focused, false);
  for (size_t i = 0; i < s->order.size(); i++) {
    fatscan_volume& v = s->volumes[size_t(s->order[i])];
    // Only rows that show another volume or a changed one are redrawn: going from {0, 1, 2} to {0,
    // 2, 1} redraws rows 1 and 2, and row 0 only if its volume changed.
    const bool rowmoved = i >= before.size() || before[i] != s->order[i];
    if (!rowmoved && !v.changed) continue;
    v.changed = 0;
    l.RedrawItem(int32_t(i));
  }
}

void fat_scandlg_update(fat_scan_info* s) {
  fatscan_dlglink& link = fatscan_dialog();
  link.updatepending = false;
  tSearchFATDlg* d = kept.get();
  // Does nothing unless the state belongs to the kept dialog and that dialog is shown, so callers
  // may pass null or call at any stage.
  if (!s || !d || d->state != s || !link.shown) return;
  if (s->list_changed) dlg_update_fatvolumes(s, d);
  if (rangedirty) d->UpdateRangeText();
  if (link.progressdirty) {
    // Reset before the text is made, so progress reported meanwhile is picked up next time.
    link.progressdirty = false;
    d->UpdateProgressText();
  }
}

// ---- Entry points ----

bool _fat_loadscaninfo(TUIObjectCtrl* owner, device* dev) {
  if (!dev) return false;
  char16_t path[256] = {};
  // Starts from the last log; the path is stored back only when loading succeeds.
  CStrLCopy(path, lastlog, 255);
  if (!FileOpenDialogExecuteEx(owner, path, TListStr::text(kLogFilters), 4,
                               TextArg::id(kStrLoadTitle), 0, 255))
    return false;
  const int32_t fd = OpenFileExW(path, kAccessRead);
  if (fd < 0) return false;
  TTextFileEx reader;
  reader.loadinit(fd, nullptr, kLineMax, '[', kStrLoading);
  std::string line(kLineMax + 1, '\0');
  fat_scan_info* s = nullptr;
  const bool ok = _load_fat_scaninfo(reader, dev, s, nullptr, false, line.data());
  reader.loaddone();
  if (!ok) return false;
  if (s && s->foreign_log)
    _MessageBox(owner, TextArg::id(kStrForeign), TMsgArg(), kFlagsWarn);
  CStrLCopy(lastlog, path, 255);
  return true;
}

bool fat_start_ScanDisk(TUIObjectCtrl* owner, device* dev, int64_t first, int64_t last) {
  fat_scan_info* s = nullptr;
  if (!fat_prepare_device_to_scan(dev, s, false) || !s) return false;
  if (!kept) kept = std::make_unique<tSearchFATDlg>();
  if (!kept) return false;
  kept->SetFatScanInfo(s);
  const bool hasrange = s->inc > 0;  // a range was set (or loaded) before
  const bool same = first != -1 && first == s->range_start && last == s->range_end;
  bool exists = hasrange;
  // No range given, or the one already set: an existing search is shown as it is, without asking
  // or scanning again. A search without a range proposes the whole device, 0 to 999,999 for a
  // million sectors.
  if (first == -1 || same) {
    if (hasrange) return true;
    first = 0;
    last = s->devsectors() - 1;
    exists = false;
  }
  bool loaded = false;
  const fat_scanarea_loader loader = [](TUIObjectCtrl* o, device* d) {
    return _fat_loadscaninfo(o, d);
  };
  if (!askarea(owner, dev, first, last, exists, loader, loaded)) return false;
  // The log brought its own range and results, so the dialog is shown without starting a scan.
  if (loaded) return true;
  // Fetched again because the loader handed to the range dialog can replace the device's search,
  // which would leave the earlier pointer stale.
  s = dev->fatscan.get();
  kept->SetFatScanInfo(s);
  _fat_setscanrange(s, first, last);
  return kept->startscan();
}

bool fat_scandlg_execute(TUIObjectCtrl* owner, device* dev, bool& withparams) {
  withparams = false;
  if (!dev || !dev->fatscan || !kept) return false;
  tSearchFATDlg* d = kept.get();
  d->SetFatScanInfo(dev->fatscan.get());
  // The dialog object is reused, so the choice of an earlier run must be wiped.
  d->withparams = 0;
  const int32_t r = fatsearchrunner(owner, d, nullptr);
  // Runs for each result, so that the caller can read the state without the scan working on it.
  d->stopscan();
  withparams = d->withparams != 0;
  return r == 1;
}

bool _SearchFATVolumesDlg(TUIObjectCtrl* owner, device* dev, const tfsdrv* drv,
                          fat_initparams& out, int64_t first, int64_t last) {
  if (!fat_start_ScanDisk(owner, dev, first, last)) return false;
  for (;;) {
    bool edit = false;
    // Leaving the dialog without a choice is the only way out of the loop with false. A missing
    // pick, a candidate that yields no parameters or a refused parameters dialog all lead back to
    // the list, with the search kept.
    if (!fat_scandlg_execute(owner, dev, edit)) return false;
    const fat_scan_info* s = dev->fatscan.get();
    const int32_t pick = s ? s->volumeselected : -1;
    if (!s || pick < 0 || pick >= s->count) continue;
    fat_initparams p;
    if (!fat_devscan_newvolume(dev, pick, p, edit)) continue;
    if (edit) {
      int64_t extentend = 0, extentstart = -1;
      uint8_t scanoffer = 0;
      if (!fat_open_volume_ex(owner, drv, true, extentend, extentstart, scanoffer, p, dev))
        continue;
    }
    // Written only on success; until then the caller's parameters stay untouched.
    out = p;
    return true;
  }
}

// Destroying the dialog also closes a scan thread that is still there and clears the link
// callbacks.
void UNIT_fattools_Clear() { kept.reset(); }

tSearchFATDlg* fatsearch_instance() { return kept.get(); }

// Replaces any dialog installed before; an empty function brings back the preset range.
void fat_scanarea_install(fat_scanarea_dialog dialog) { scanarea() = std::move(dialog); }

}  // namespace vorn
