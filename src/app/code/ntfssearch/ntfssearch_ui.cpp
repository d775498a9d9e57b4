// The NTFS Search window and its candidate list, the file dialogs of the scan log and of the
// MFT-fragment list, and the NTFS search's dialogs installed for the volume layer.
#include "ntfssearch/ntfssearch_ui.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "devices/devio.h"
#include "devices/device.h"
#include "devices/devtitle.h"
#include "foundation/dlgstr.h"
#include "foundation/driverex_wait.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc_format.h"
#include "foundation/windos32.h"
#include "foundation/windos32_textfile.h"
#include "ntfs/ntfsmkreq.h"
#include "ntfs/ntfsopen.h"
#include "ntfssearch/ntfsfrags_ui.h"
#include "ntfssearch/ntfslog.h"
#include "ntfssearch/ntfsscan_mod.h"
#include "ntfssearch/ntfssearchcfg.h"
#include "ntfssearch/nttools.h"
#include "ntfssearch/nttypes.h"
#include "scan/devscan_logwriter.h"
#include "uwforms/cmenus.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/tstddlg_file.h"
#include "uwforms/tstddlg_msgbox.h"
#include "uwforms/tviews_ctrls.h"
#include "uwforms/twindows_calls.h"
#include "uwforms/twindows_menu.h"
#include "uwforms/uwcfg.h"

namespace vorn {

// The search window and the scan range dialog are run through these two variables, not called
// directly, so another runner can be put in their place without changing the callers below.
TNtfsSearchRunner ntfssearchrunner = ExecuteDialog;
TNtfsScanAreaDialog ntfsscanareadialog = selectscanareadlg_old;

namespace {

constexpr int32_t kWidth = 100, kHeight = 28;
constexpr int32_t kHelpContext = 4738;
constexpr int32_t kTimerId = 4738, kTimerMs = 200;
constexpr int32_t kCloseStepMs = 500;
constexpr uint32_t kCmdAllMftFrags = 1037, kCmdVolMftFrags = 1038;
constexpr int32_t kStrVolMftFrags = 1964, kStrAllMftFrags = 1965;
// The longest line handed to the text reader; the loading routines allocate one character more for
// the terminator.
constexpr int32_t kLineMax = 512;
constexpr int32_t kCountEveryMs = 200;  // the worker takes the line counts at most this often
constexpr uint16_t kStrColumns = 1924, kStrSizeLine = 1932, kStrStatusLine = 1933,
                   kStrFileLine = 1934, kStrNoVolumes = 1905, kStrSelectVolume = 1906,
                   kStrForeign = 1907, kStrAskSave = 1908, kStrLoading = 1909,
                   kStrLoadMenu = 1910, kStrSaveMenu = 1911, kStrSortNumber = 1912,
                   kStrSortStart = 1914, kStrSortCheck = 2599, kStrOpenParams = 1917,
                   kStrChanged = 1918, kStrSaveTitle = 1947, kStrLoadTitle = 1948,
                   kStrRangeFmt = 1950, kStrScanned = 1951, kStrContinue = 1962,
                   kStrVolFrags = 1964, kStrAllFrags = 1965, kStrMenu = 1398, kStrOpen = 1944,
                   kStrSave = 1945, kStrLoad = 1946, kStrClose = 1298, kStrHelp = 1200,
                   kStrCouldNotCreate = 1651, kStrCouldNotWrite = 1652,
                   kStrCouldNotOpen = 1654, kStrErrorReading = 1653;
// Texts without a number of their own.
constexpr const char16_t kTextCaption[] = u"NTFS Search";
constexpr const char16_t kTextStartStop[] = u"&Start/Stop";
constexpr const char16_t kTextRangeMenu[] = u"Select scan &range...";
constexpr const char16_t kTextSaveRuns[] = u"Save MFT Runs";
constexpr const char16_t kTextLoadRuns[] = u"Load mft runs";
constexpr const char16_t kLogFilter[] = u"*.log";
constexpr const char16_t kRunsFilter[] = u"*.ini";
constexpr const char16_t kDefaultLog[] = u"ntfsscan.log";
constexpr const char16_t kDefaultRuns[] = u"mftruns.ini";
constexpr uint32_t kFlagsPath = 0x3002, kFlagsWarn = 1, kFlagsInfo = 4;
constexpr uint32_t kFlagsYesNoCancel = kMsgYes | kMsgNo | kMsgCancel | 3;
constexpr uint32_t kFlagsYesNo = kMsgYes | kMsgNo | 3;
constexpr int32_t kColumns = 8;
constexpr int32_t kNameMax = 254;

// Per display column: the item of list 1924 that captions it and its width sample.
constexpr int32_t kCaptionItem[kColumns] = {0, 6, 5, 7, 1, 2, 3, 4};
constexpr const char16_t* kSamples[kColumns] = {u" NTFS 8888 ", u" 888888888 ",
                                                u" 8888 888 888 888 ", u" 8888 888 888 888 ",
                                                u"WClusterW ", u" 888888 ", u" 888888 ",
                                                u" 888888 "};

// The one search window. ntfs_start_ScanDisk creates it on first use and it outlives each showing,
// until UNIT_nttools_Clear. It does not own the search state it points to: that belongs to the
// device's ntfsscan.
std::unique_ptr<TNTFSDetectVolumeDlg> kept;
std::u16string lastlog;   // the scan log last saved or loaded
std::u16string lastruns;  // the fragment list last saved or loaded

// Formats a numbered text; the result is cut at 255 characters, the zeroed buffer keeping one for
// the terminator.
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

int32_t i32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// A percentage of part in base: 0 for no base, at least 1 for a non-zero part.
int32_t percent(int64_t part, int64_t base) {
  if (base <= 0) return 0;
  const int64_t p = part * 100 / base;
  // A small but non-zero part must not look like nothing: 1 of 1000 divides to 0 and is shown as
  // 1.
  return i32(p == 0 && part != 0 ? 1 : p);
}

// The fallback of 512 covers a missing device as well as a sector size of 0, so callers can divide
// by the result.
uint32_t sectorsizeof(const device* dev) { return dev && dev->sectorsize ? dev->sectorsize : 512; }

// The unsigned sector count is capped before the cast, which would otherwise turn a huge value
// negative. No device counts as 0 sectors.
int64_t devsectors(const device* dev) {
  return dev ? int64_t(std::min<uint64_t>(dev->geometry.lbasize, INT64_MAX)) : 0;
}

// Entry point of the worker thread. The argument is the window itself, whose thr record the worker
// uses, so the window must not go away before the thread has been closed.
int32_t threadfunc(intptr_t arg) {
  auto* d = reinterpret_cast<TNTFSDetectVolumeDlg*>(arg);
  return ntfsscan_threadfunc(d->thr);
}

// Read from the steady clock, so a change of the system time cannot disturb the intervals; just
// differences of two results mean anything.
int64_t nowms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Writes a file through a temporary file beside it, synced and renamed into place, so that a
// failed save never leaves the old file cut short. The messages name the chosen file.
bool savefile(TUIObjectCtrl* owner, const std::u16string& path,
              const std::function<bool(logwriter&)>& write) {
  const std::u16string temp = path + u".tmp";
  // A temporary file left behind by an earlier save is removed before a new one is created under
  // that name.
  DeleteFileEx(temp.c_str());
  const int32_t fd = CreateNewFileExW(temp.c_str());
  if (fd < 0) {
    _MessageBox(owner, TextArg::id(kStrCouldNotCreate), TMsgArg(path.c_str()), kFlagsPath);
    return false;
  }
  bool ok;
  {
    // The inner block destroys the writer while the descriptor is still open. The explicit flush
    // comes before the fsync, so that buffered text is part of what gets synced.
    logwriter_file w(fd);
    ok = write(w) && w.flush();
  }
  // Each step runs only if the ones before it succeeded, so an incomplete file is not renamed over
  // the old one. The descriptor is closed either way.
  ok = ok && ::fsync(fd) == 0;
  CloseHandle(fd);
  ok = ok && RenameFileW(temp.c_str(), path.c_str());
  if (!ok) {
    DeleteFileEx(temp.c_str());
    _MessageBox(owner, TextArg::id(kStrCouldNotWrite), TMsgArg(path.c_str()), kFlagsPath);
  }
  return ok;
}

// A file name from the file dialog, starting from start; empty when cancelled.
std::u16string choosefile(TUIObjectCtrl* owner, const std::u16string& start,
                          const char16_t* filter, const TextArg& title, uint32_t flags) {
  // The buffer is both the proposal and the result of the dialog, which is why it gets the start
  // name first and has one character more than kNameMax.
  char16_t path[kNameMax + 1] = {};
  CStrLCopy(path, start.c_str(), kNameMax);
  if (!FileOpenDialogExecuteEx(owner, path, TListStr::text(filter), 1, title, flags, kNameMax))
    return u"";
  return path;
}

// The range on the device after the clamps of a range change.
void clamprange(const device* dev, int64_t& first, int64_t& last) {
  // At least one sector is assumed so that the bounds of clamp stay in order; an empty device
  // gives 0 to 0. The first sector is settled before the last, being its lower bound: on 1000
  // sectors, 900 to 2000 becomes 900 to 999, and 1500 to 10 becomes 999 to 999.
  const int64_t n = std::max<int64_t>(devsectors(dev), 1);
  first = std::clamp<int64_t>(first, 0, n - 1);
  last = std::clamp<int64_t>(last, first, n - 1);
}

}  // namespace

// ---- The candidate list ----

std::u16string ntfsscan_celltext(const volparams& v, int32_t index, int32_t column,
                                 uint32_t sectorsize) {
  // Guards the divisions below against a sector size of 0.
  const int64_t ss = sectorsize ? sectorsize : 512;
  FmtArgs a;
  switch (column) {
    case 0:
      a.l(index);
      return fmtlit(u"NTFS %l", a);
    case 1:
      a.l(v.support);
      return fmtlit(u"(%l)", a);
    case 2: {
      if (v.start < 0) return u"?";
      // A start that is not on a sector boundary shows its sector and the remaining bytes: byte
      // 1049100 with 512-byte sectors is sector 2049 and 12 bytes, joined by two colons. An
      // unknown start is negative and has already been shown as a question mark.
      const int64_t q = v.start / ss, r = v.start % ss;
      a.I(q);
      if (r == 0) return fmtlit(u"%~I", a);
      a.l(uint32_t(r));
      return fmtlit(u"%~I::%u", a);
    }
    case 3:
      // Whole sectors, rounded down; a negative size shows as 0.
      a.I(std::max<int64_t>(v.size, 0) / ss);
      return fmtlit(u"%~I", a);
    case 4:
      a.l(i32(v.CLUS));
      return fmtlit(u"%l", a);
    case 5:
      a.l(i32(v.FILE));
      return fmtlit(u"%l", a);
    case 6:
      a.l(i32(v.INDX));
      return fmtlit(u"%l", a);
    case 7:
      if (v.coffs < 0 || v.start < 0) return u"?";
      a.l(v.coffs);
      return fmtlit(u"%l", a);
    default:
      return u"";
  }
}

TVolumesListViewer::TVolumesListViewer(TUIObjectCtrl* owner, const TRect& rect)
    : TListViewer(owner, rect, 0, lvfGrid | lvfGridLines) {}

TVolumesListViewer::~TVolumesListViewer() { AfxDestroyMenu(popup); }

void TVolumesListViewer::OnCreateParentCtrl() {
  TListViewer::OnCreateParentCtrl();
  // Counting from the columns already present keeps a second creation of the control from
  // inserting them twice.
  for (int32_t i = columnsNumber(); i < kColumns; i++) {
    // The column record points into this string, so it has to live until InsertColumn has
    // returned.
    const std::u16string title = DlgListItem(TListStr::id(kStrColumns), kCaptionItem[i]);
    LVColumn c;
    c.fmt = i == 0 ? 0 : 1;
    c.id = i;
    c.caption = title.c_str();
    c.width = GetStringWidth(kSamples[i]) + (i == 0 ? 17 : 0);
    InsertColumn(c);
  }
  RestoreColumnWidths(kColumns);
  ShowSortMark();
}

void TVolumesListViewer::ShowSortMark() {
  if (!state) return;
  const int32_t c = state->sortmode;
  SetSortColumn(c, c == 1 || c == 3);
}

// Finds the volume of a row through the sort order, under the window's lock because the worker may
// be changing the list. Both the row and the index found are checked, and a miss leaves an empty
// text. The lock pointer may still be null before the window sets it.
int32_t TVolumesListViewer::GetSZText(int32_t row, int32_t column, char16_t* buffer,
                                      int32_t length) {
  if (!buffer || length <= 0) return 0;
  buffer[0] = 0;
  if (!state) return 0;
  std::unique_lock<std::mutex> g;
  if (lock) g = std::unique_lock<std::mutex>(*lock);
  if (row < 0 || row >= int32_t(state->order.size())) return 0;
  const int32_t i = state->order[size_t(row)];
  if (i < 0 || i >= state->volumes.count()) return 0;
  const std::u16string t = ntfsscan_celltext(state->volumes.vols[size_t(i)], i, column, sectorsize);
  return CStrLCopy(buffer, t.c_str(), length - 1);
}

// Sorts by columns 0 to 2; a click on another column is ignored.
void TVolumesListViewer::OnColumnClick(int32_t column) {
  if (!state || column < 0 || column > 2) return;
  {
    std::unique_lock<std::mutex> g;
    if (lock) g = std::unique_lock<std::mutex>(*lock);
    state->sortmode = column;
    dlg_ntfs_sort_volumes(*state, true);
  }
  // The lock has been released by now. Focusing and painting can ask GetSZText for cells, which
  // takes the same mutex, and a std::mutex must not be locked twice by one thread.
  if (state->focuspos >= 0) SetFocus(state->focuspos, true);
  _OnPaint();
  ShowSortMark();
}

// The row goes along with the command, but the window acts on state->focus, which OnVolumeFocused
// keeps in step with the focused row.
bool TVolumesListViewer::OnLButtonDblClk(bool, bool, bool) {
  SendCommandToParent(cmNtfsOpen, focuseditem);
  return true;
}

bool TVolumesListViewer::OnReturnPressed(bool) {
  SendCommandToParent(cmNtfsOpen, focuseditem);
  return true;
}

// Built anew for each opening, so that the checked sort order and the enabled items match the
// present state. An empty text with command 0 makes a separator.
TMenuControl* TVolumesListViewer::BuildContextMenu(bool onrow) {
  AfxDestroyMenu(popup);
  TMenuBuilder b;
  if (!newmenu_init(&b)) return nullptr;
  auto add = [&](TextArg t, int32_t cmd) { newmenu_add(&b, t, cmd); };
  auto sep = [&] { newmenu_add(&b, TextArg(), 0); };
  add(TextArg::id(kStrOpen), cmNtfsOpen);
  add(TextArg::id(kStrOpenParams), cmNtfsOpenParams);
  add(TextArg::id(kStrVolFrags), cmNtfsVolFrags);
  add(TextArg::id(kStrAllFrags), cmNtfsAllFrags);
  sep();
  add(TextArg::id(kStrLoadMenu), cmNtfsLoad);
  add(TextArg::id(kStrSaveMenu), cmNtfsSave);
  sep();
  add(TextArg::id(kStrSortNumber), cmNtfsSortFirst);
  add(TextArg::id(kStrSortCheck), cmNtfsSortFirst + 1);
  add(TextArg::id(kStrSortStart), cmNtfsSortFirst + 2);
  sep();
  add(TextArg(kTextRangeMenu), cmNtfsRange);
  add(TextArg(kTextStartStop), cmNtfsStartStop);
  sep();
  add(TextArg::id(kStrHelp), cmDialogHelp);
  popup = newmenu_result(&b);
  if (!popup) return nullptr;
  SetDefaultMenuItem(popup, cmNtfsOpen);
  // The fragments of a volume can be asked for only when the menu was opened on a row.
  if (!onrow) EnableMenuItem(popup, cmNtfsVolFrags, false);
  if (state)
    CheckMenuItemInGroups(popup, cmNtfsSortFirst, cmNtfsSortFirst + 2,
                          uint32_t(cmNtfsSortFirst + state->sortmode));
  return popup;
}

bool TVolumesListViewer::OnContextMenu(int32_t x, int32_t y) {
  bool onitem = false;
  const TPointF pt = ctxMenuPos(x, y, onitem);
  const bool onrow = onitem && focuseditem >= 0 && focuseditem < Range();
  if (!BuildContextMenu(onrow)) return false;
  // The menu object stays with the list after the menu closes; the next building of it or the
  // destructor destroys it.
  return ExecPopupMenu(parent, int32_t(pt.x), int32_t(pt.y), focuseditem, mpKeepMenu, popup);
}

// ---- The window ----

TNTFSDetectVolumeDlg::TNTFSDetectVolumeDlg()
    : TDialog(TRect{0, 0, kWidth, kHeight}, TextArg(kTextCaption), 0) {
  const TRect listrect{2, 1, kWidth - 17, kHeight - 8};
  auto v = std::make_unique<TVolumesListViewer>(this, listrect);
  list = v.get();
  // Once inserted, the list belongs to the window and the pointer is released. If insertion fails,
  // the unique pointer deletes the list and the member becomes null, which is why the other
  // methods test it.
  if (InsertView(list))
    (void)v.release();
  else
    list = nullptr;
  // The list shares the window's mutex, since both read volumes and order while the worker is
  // active.
  if (list) list->lock = &lock;
  // Six text rows at the bottom. UpdateVolumeLines writes 0 and 1, UpdateStatusLine 2,
  // UpdateScanRangeStr 4 and UpdateSectorsReadStr 5.
  for (int32_t i = 0; i < 6; i++) {
    const int32_t y = kHeight - 7 + i;
    lines[i] = NewText(TRect{2, y, kWidth - 2, y + 1}, TextArg(u""));
  }
  const int32_t x = kWidth - 16, w = 15;
  int32_t y = 1;
  auto button = [&](TextArg caption, int32_t cmd, uint32_t flags) {
    TBMPButtonCtrl* b = NewButton(TRect{x, y, x + w, y + 2}, caption, uint16_t(cmd), flags);
    y += 2;
    return b;
  };
  button(TextArg::id(kStrMenu), cmNtfsMenu, 0);
  button(TextArg::id(kStrLoad), cmNtfsLoad, 0);
  button(TextArg::id(kStrSave), cmNtfsSave, 0);
  startstop = button(TextArg(kTextStartStop), cmNtfsStartStop, 0);
  y += 2;
  button(TextArg::id(kStrOpen), cmNtfsOpen, TButtonCtrl::kDefault);
  button(TextArg::id(kStrClose), cmCancel, 0);
  button(TextArg::id(kStrHelp), cmDialogHelp, 0);
  helpcontext = kHelpContext;
  AddGrowingRect(listrect);
  MakeResizable();
}

// The order matters: the run state is changed first to tell the worker to stop, then the thread is
// closed, and only then are the block buffer and the state's link to this window given up. Freeing
// the buffer earlier would take it from a worker still reading into it.
TNTFSDetectVolumeDlg::~TNTFSDetectVolumeDlg() {
  if (state) {
    ntfs_setrunstate(*state, kNtfsRunSuspended);
    if (thread.start) SysCloseThreadEx(thread, kCloseStepMs, TPopStatusVar::none());
    if (state->window == this) state->window = nullptr;
    if (ownbuffers) {
      state->blockbuf.clear();
      state->blockbuf.shrink_to_fit();
    }
  }
  DestroyTimer(timer);
}

bool TNTFSDetectVolumeDlg::running() const {
  return state && ntfs_runstate(*state) == kNtfsRunRunning;
}

// Points the window, its thread record and its list at one search state, or detaches them with
// null. The worker is not stopped here, so it must not be running when the state changes. While
// the window is closed only the pointers are set; OnInitDialog fills the controls later.
void TNTFSDetectVolumeDlg::SetNtfsScanInfo(ntfs_scan_info* s) {
  if (state && state != s && state->window == this) state->window = nullptr;
  state = s;
  thr.state = s;
  if (s) s->window = this;
  if (!list) return;
  list->state = s;
  list->sectorsize = s ? sectorsizeof(s->dev) : 512;
  if (!open || !s) return;
  int32_t rows;
  {
    std::lock_guard<std::mutex> g(lock);
    dlg_ntfs_sort_volumes(*s, true);
    rows = int32_t(s->order.size());
  }
  list->SetRange(rows);  // the list reads the rows under the lock
  list->ShowSortMark();
  // A state of its own focus (none after a load): the list shows no other.
  list->SetFocus(s->focuspos >= 0 && s->focuspos < list->Range() ? s->focuspos : -1, true);
  UpdateScanRangeStr();
  updateall(true);
}

// The counts of the text lines. On the worker (or with the search stopped) the fragment list
// may be read; the result is handed over under the lock.
void TNTFSDetectVolumeDlg::takecounts() {
  if (!state) return;
  ntfs_scan_info& s = *state;
  ntfs_searchcounts c;
  // mode1 is 0 during both calculations and gets its former value back afterwards, so counting
  // leaves the search's own setting as it was.
  const uint8_t mode1 = s.mode1;
  s.mode1 = 0;
  update_volume_calcruns(&s, c.all, s.mftruns, false, nullptr, s.mftruns.view.checkmask);
  {
    // The focused volume is read from the shared list, hence the lock; the calculation over all
    // volumes above runs without it.
    std::lock_guard<std::mutex> g(lock);
    if (s.focus >= 0 && s.focus < s.volumes.count()) {
      const volparams v = s.volumes.vols[size_t(s.focus)];
      update_volume_calcruns(&s, c.focused, s.mftruns, false, &v, s.mftruns.view.checkmask);
      c.hasfocused = true;
    }
  }
  s.mode1 = mode1;
  c.fragments = s.mftruns.count();
  c.indx = _diff_records_number(s.indxrecs.data(), i32(int64_t(s.indxrecs.size())), c.indxtotal,
                                s.firstbyte, s.endbyte);
  c.totalread = s.totalread;
  // The finished counts are copied in one step, so the text lines cannot show a mixture of old and
  // new values. statuschanged tells the next updateall to redraw them.
  std::lock_guard<std::mutex> g(lock);
  counts = c;
  statuschanged = true;
}

void TNTFSDetectVolumeDlg::wakeup() {
  // On the worker: the counts at most five times a second; the timer shows them.
  if (IsUIThread()) return;
  const int64_t t = nowms();
  // After counts taken at 1000 ms a call at 1150 ms is passed over and one at 1200 ms counts
  // again. Once the search is no longer running the interval is ignored, so that the last state is
  // counted too.
  if (t - lastcount >= kCountEveryMs || ntfs_runstate(*state) != kNtfsRunRunning) {
    lastcount = t;
    takecounts();
  }
  wakerequested = 0;
}

void TNTFSDetectVolumeDlg::UpdateScanRangeStr() {
  if (!state || !lines[4]) return;
  std::u16string t;
  if (state->otherdevice) t = loadstrW(kStrChanged);
  // Done before the range is appended, so a tilde in the range format itself is left alone.
  std::replace(t.begin(), t.end(), u'~', u' ');
  FmtArgs a;
  a.I(state->firstsec).I(state->lastsec).I(std::max<int64_t>(state->endbyte - state->firstbyte, 0));
  t += fmt(kStrRangeFmt, a);
  char16_t title[256] = {};
  if (state->dev && get_devicetitle_ex(state->dev, nullptr, title, false, false, 255) > 0)
    t += u" " + std::u16string(title);
  SetItemText(lines[4], TextArg(t.c_str()));
}

void TNTFSDetectVolumeDlg::UpdateSectorsReadStr() {
  if (!state || !lines[5]) return;
  int64_t done;
  {
    std::lock_guard<std::mutex> g(lock);
    done = counts.totalread;
  }
  // Both ends of the range belong to it, hence the + 1; the minimum of 1 prevents a division by
  // zero. Limiting done to the length keeps the percentage within 0 to 100: 250 of the sectors 0
  // to 999 gives 25.
  const int64_t len = std::max<int64_t>(state->lastsec - state->firstsec + 1, 1);
  done = std::clamp<int64_t>(done, 0, len);
  FmtArgs a;
  a.I(done).l(i32(done * 100 / len));
  const std::u16string t = std::u16string(loadstrW(kStrScanned)) + fmtlit(u"~%~I (%l%%)", a);
  SetItemText(lines[5], TextArg(t.c_str()));
}

void TNTFSDetectVolumeDlg::UpdateVolumeLines() {
  if (!state || !lines[0] || !lines[1]) return;
  std::u16string size, files;
  std::unique_lock<std::mutex> g(lock);
  // Reset under the same lock that covers the reading below, so a change made afterwards raises
  // the flag again.
  state->focuschanged = 0;
  const int32_t f = state->focus;
  // Without a valid focus, or before counts for a focused volume exist, both strings stay empty
  // and the two lines are cleared.
  if (f >= 0 && f < state->volumes.count() && counts.hasfocused) {
    const volparams& v = state->volumes.vols[size_t(f)];
    const mftcalcruns& r = counts.focused;
    FmtArgs a;
    a.I(std::max<int64_t>(v.size, 0));
    size = fmt(kStrSizeLine, a);
    if (v.start >= 0) {
      FmtArgs b;
      b.I(v.start);
      size += u"  " + fmtlit(u"Start at: %IV", b);
    }
    FmtArgs c;
    c.l(percent(r.covered, r.confmaxnum)).l(percent(r.supsum, r.supidxsum));
    size += u"  " + fmtlit(u"%l%%:%l%%", c);
    FmtArgs d;
    d.l(r.covered).l(r.accrecs).l(r.confmaxnum).l(r.confcount).l(r.acccount);
    files = fmt(kStrFileLine, d);
  }
  // The texts are complete, so the lock is given up before the controls are touched and the worker
  // need not wait for them.
  g.unlock();
  SetItemText(lines[0], TextArg(size.c_str()));
  SetItemText(lines[1], TextArg(files.c_str()));
}

void TNTFSDetectVolumeDlg::UpdateStatusLine() {
  if (!lines[2] || !open) return;
  std::u16string t;
  {
    std::lock_guard<std::mutex> g(lock);
    // Cleared together with reading the counts: new counts from the worker set it again and are
    // not lost.
    statuschanged = false;
    const mftcalcruns& r = counts.all;
    FmtArgs a;
    a.l(r.covered).l(r.accrecs).l(r.confmaxnum).l(counts.fragments).l(r.acccount);
    a.l(counts.indx).l(counts.indxtotal);
    t = fmt(kStrStatusLine, a);
  }
  SetItemText(lines[2], TextArg(t.c_str()));
}

// Brings the window up to date, the parts that changed or, with force, all of them. It runs on the
// UI side from the timer, from idle time and after commands.
void TNTFSDetectVolumeDlg::updateall(bool force) {
  if (!state || !open) return;
  updatepending = 0;
  // The fragment list may be read here only while the search is stopped; during a scan the worker
  // delivers the counts through wakeup.
  if (force && !running()) takecounts();
  bool status;
  {
    std::lock_guard<std::mutex> g(lock);
    status = statuschanged;
  }
  if (force || status) {
    UpdateStatusLine();
    UpdateSectorsReadStr();
  }
  bool volschanged, focuschanged;
  {
    std::lock_guard<std::mutex> g(lock);
    volschanged = state->volschanged;
    focuschanged = state->focuschanged;
  }
  if (list && (force || volschanged)) {
    std::vector<int32_t> before;
    bool moved;
    int32_t rows;
    {
      std::lock_guard<std::mutex> g(lock);
      // The flag is cleared before sorting and under the lock, so volumes changed after this point
      // cause another update.
      state->volschanged = 0;
      before = state->order;
      moved = dlg_ntfs_sort_volumes(*state, false);
      rows = int32_t(state->order.size());
    }
    list->SetRangeEx(rows, true);
    // If the order moved, the focus is set again and the whole list is painted. Otherwise it is
    // enough to redraw rows whose volume changed and rows that are new: with 3 rows before and 5
    // now, rows 3 and 4 are drawn in any case.
    if (moved || force) {
      if (state->focuspos >= 0 && state->focuspos < rows) list->SetFocus(state->focuspos, false);
      list->_OnPaint();
    } else {
      for (int32_t i = 0; i < rows; i++) {
        bool redraw = false;
        {
          // Locked for one row at a time and released before RedrawItem, because drawing a cell
          // takes the same mutex in GetSZText.
          std::lock_guard<std::mutex> g(lock);
          const int32_t k = state->order[size_t(i)];
          if (k >= 0 && k < state->volumes.count()) {
            volparams& v = state->volumes.vols[size_t(k)];
            redraw = size_t(i) >= before.size() || v.changed;
            v.changed = 0;
          }
        }
        if (redraw) list->RedrawItem(i);
      }
    }
  }
  if (force || focuschanged) UpdateVolumeLines();
}

void TNTFSDetectVolumeDlg::OnInitDialog(void* record) {
  TDialog::OnInitDialog(record);
  statuschanged = false;
  // Everything is drawn below by force, so changes noted before the window opened need no separate
  // update.
  if (state) state->volschanged = state->focuschanged = 0;
  RestoreWindowPosition();
  if (list && state) {
    list->state = state;
    list->sectorsize = sectorsizeof(state->dev);
    int32_t rows;
    {
      std::lock_guard<std::mutex> g(lock);
      dlg_ntfs_sort_volumes(*state, false);
      rows = int32_t(state->order.size());
    }
    list->SetRange(rows);
    if (state->focuspos >= 0 && state->focuspos < rows) list->SetFocus(state->focuspos, true);
    list->ShowSortMark();
  }
  if (running() && list)
    SetDefaultView(list);
  else if (startstop)
    SetDefaultView(startstop);
  // Must be set before the updates that follow: updateall and UpdateStatusLine return at once
  // while the window is not open.
  open = true;
  UpdateScanRangeStr();
  if (!running()) takecounts();
  UpdateSectorsReadStr();
  UpdateVolumeLines();
  updateall(true);
  // Asks for idle processing, where OnIdle carries out a start that was put off until the window
  // is open.
  SetIdleStateFlag(true);
}

// Prepares the buffers once and then goes through ResumeScan, which creates the thread. With the
// window still closed the start is left to OnIdle by startpending. True therefore means that the
// search is prepared, not that the thread already runs.
bool TNTFSDetectVolumeDlg::startscan() {
  if (!state || running()) return running();
  ntfs_scan_info& s = *state;
  s.runcounter = 0;
  if (!ownbuffers) {
    const uint32_t ss = sectorsizeof(s.dev);
    const int64_t block = int64_t(std::max(s.scanblock, 1)) * ss;
    // The block size, limited by the device's read buffer, but at least 65536 bytes and one
    // sector, then rounded up to whole sectors. With 512-byte sectors, a block of 256 sectors and
    // a larger read buffer this is 131072 bytes, or 131584 when the extra sector is needed.
    int64_t n = int64_t(dev_readbufsize(s.dev, ss));
    n = std::min(n, block);
    n = std::max<int64_t>({n, 65536, ss});
    if (ntfs_shiftrecisbeyondblock()) n += ss;
    n = (n + ss - 1) / ss * ss;
    std::vector<uint8_t> b;
    // The state's buffer is replaced only after the reservation has succeeded.
    if (!mftruns_reserve(b, size_t(n))) return false;
    b.resize(size_t(n));
    s.blockbuf = std::move(b);
    if (!ntfs_allocrecbuf(s, uint32_t(std::min<int64_t>(
                                 std::max<int64_t>(int64_t(dev_readbufsize(s.dev, ss)), n),
                                 INT32_MAX))))
      return false;
    // Set after both allocations succeeded; from then on _stopidle or the destructor releases the
    // block buffer.
    ownbuffers = true;
    ntfssearch_onnextblock(s);
  }
  if (list) SetDefaultView(list);
  // ResumeScan acts on a suspended search and takes one from the count, so state suspended with
  // count 1 is exactly what a single call needs to start.
  ntfs_setrunstate(s, kNtfsRunSuspended);
  std::atomic_ref<int32_t>(s.suspendcount).store(1);
  if (open)
    ResumeScan();
  else
    startpending = true;
  return true;
}

// Stops the worker and returns true once it is no longer active. Calls nest: suspending an already
// suspended search raises the count, and as many ResumeScan calls are needed to go on. For an idle
// or ended search nothing is counted, and the matching ResumeScan then does nothing. After false,
// callers give up their action.
bool TNTFSDetectVolumeDlg::SuspendScan(bool refresh) {
  if (suspending || !state) return false;
  ntfs_scan_info& s = *state;
  std::atomic_ref<int32_t> count(s.suspendcount);
  if (ntfs_runstate(s) == kNtfsRunEnded && thread.start && !thr.alive)
    SysCloseThreadEx(thread, kCloseStepMs, TPopStatusVar::none());
  DestroyTimer(timer);
  timer = nullptr;
  bool ok;
  const uint8_t rs = ntfs_runstate(s);
  if (rs != kNtfsRunRunning) {
    if (rs == kNtfsRunSuspended) count.fetch_add(1);
    ok = true;
  } else if (s.hold) {
    return false;
  } else if (!thread.start) {
    ntfs_setrunstate(s, kNtfsRunSuspended);
    count.fetch_add(1);
    ok = !thr.alive;
  } else if (incallsync()) {
    return false;
  } else {
    // The state has to change before the thread is waited for, since that is what tells the worker
    // to stop. suspending is set during the wait so that the timer and further calls of
    // SuspendScan or ResumeScan stay out.
    ntfs_setrunstate(s, kNtfsRunSuspended);
    count.fetch_add(1);
    suspending = true;
    SysCloseThreadEx(thread, kCloseStepMs, TPopStatusVar::none());
    suspending = false;
    ok = !thr.alive;
  }
  if (refresh && ok) {
    ntfs_update_volumes_sync(s, true, nullptr);  // takes the lock itself
    {
      // Taken only after the volume update, which locks the same mutex.
      std::lock_guard<std::mutex> g(lock);
      s.volschanged = 1;
      s.focuschanged = 1;
    }
    updateall(true);
  }
  return ok;
}

// Undoes one SuspendScan and restarts the thread when none is left. After two suspensions the
// first call lowers the count from 2 to 1 and returns false; the second reaches 0 and starts.
bool TNTFSDetectVolumeDlg::ResumeScan() {
  if (suspending || !state) return false;
  ntfs_scan_info& s = *state;
  if (ntfs_runstate(s) != kNtfsRunSuspended) return false;
  std::atomic_ref<int32_t> count(s.suspendcount);
  if (count.load() > 0) count.fetch_sub(1);
  if (count.load() > 0) return false;
  // The count is already 0 here, so the later call from OnIdle finds nothing to take off and goes
  // straight on.
  if (!open) {
    SetIdleStateFlag(true);
    startpending = true;
    return false;
  }
  // Set before the thread is created, so that the worker finds the search running from its first
  // look.
  ntfs_setrunstate(s, kNtfsRunRunning);
  // A thread that has finished still holds its handle, which would keep a new one from being
  // created below.
  if (thread.start && !IsThreadActive(thread))
    SysCloseThreadEx(thread, kCloseStepMs, TPopStatusVar::none());
  if (!thread.start &&
      !_BeginNewThread(threadfunc, reinterpret_cast<intptr_t>(this), true, thread)) {
    // The search stays suspended.
    ntfs_setrunstate(s, kNtfsRunSuspended);
    // Restored to 1 so that the next ResumeScan can try again.
    count.store(1);
    return false;
  }
  DestroyTimer(timer);
  timer = CreateTimer(kTimerId, kTimerMs);
  return true;
}

// Ends the search for good: worker stopped, block buffer released, state idle and all nested
// suspensions forgotten. startpending is cleared too, or a start that was put off would still take
// place.
void TNTFSDetectVolumeDlg::_stopidle() {
  if (!state) return;
  ntfs_scan_info& s = *state;
  startpending = false;
  if (!SuspendScan(true)) {
    // The worker could not be stopped now, so its buffers are kept and the search is marked as
    // ended. OnIdle calls this method again once the thread is gone.
    ntfs_setrunstate(s, kNtfsRunEnded);
    std::atomic_ref<int32_t>(s.suspendcount).store(0);
    return;
  }
  if (ownbuffers) {
    s.blockbuf.clear();
    s.blockbuf.shrink_to_fit();
    ownbuffers = false;
  }
  ntfs_setrunstate(s, kNtfsRunIdle);
  std::atomic_ref<int32_t>(s.suspendcount).store(0);
  SetIdleStateFlag(false);
}

void TNTFSDetectVolumeDlg::OnTimer(int32_t id) {
  if (id == kTimerId && !suspending) updateall(false);
}

void TNTFSDetectVolumeDlg::OnIdle() {
  TDialog::OnIdle();
  if (startpending && open) {
    startpending = false;
    ResumeScan();
  }
  AfxSynchronize();
  SetIdleStateFlag(false);
  // The thread ends by itself when the range is done or the device cannot be locked.
  if (state && ntfs_runstate(*state) == kNtfsRunEnded && !thr.alive &&
      (!thread.start || !IsThreadActive(thread))) {
    if (thread.start) SysCloseThreadEx(thread, kCloseStepMs, TPopStatusVar::none());
    // With the thread closed the fragment list may be read here, which gives the final counts of
    // the scan.
    takecounts();
    _stopidle();
    updateall(true);
    return;
  }
  // No timer exists while the search is stopped, so changes are shown from idle time instead.
  if (!running()) updateall(false);
}

void TNTFSDetectVolumeDlg::OnDestroying() {
  // Stopping comes first because its refresh still writes to the text lines, which needs open to
  // be set.
  _stopidle();
  open = false;
  TDialog::OnDestroying();
}

void TNTFSDetectVolumeDlg::EndModal(int32_t r) {
  if (state && state->hold) return;
  if (!SuspendScan(true)) return;
  // Result 1 means opening a volume, where SelectVirtualDrive asks about saving. For other results
  // a cancelled question resumes the scan and leaves the window open.
  if (r != 1 && !AutoSaveLogDlg()) {
    ResumeScan();
    return;
  }
  _stopidle();
  // If the worker could not be stopped the state is not idle, and the window stays until a later
  // attempt.
  if (!state || ntfs_runstate(*state) == kNtfsRunIdle) {
    open = false;
    TDialog::EndModal(r);
  }
}

bool TNTFSDetectVolumeDlg::SaveLogDlg() {
  if (!state) return false;
  const std::u16string path = choosefile(this, lastlog.empty() ? kDefaultLog : lastlog,
                                         kLogFilter, TextArg::id(kStrSaveTitle), fdSave);
  if (path.empty()) return false;
  if (!savefile(this, path, [&](logwriter& w) { return store_ntfs_scaninfo(*state, w); }))
    return false;
  lastlog = path;
  return true;
}

// True means that the caller may go on: nothing was modified, the answer was No, or the log was
// saved. Cancel and a cancelled or failed save give false. No also clears the modified mark, so
// the question does not come back for the same changes.
bool TNTFSDetectVolumeDlg::AutoSaveLogDlg() {
  if (!state || !state->modified) return true;
  const int32_t r = _MessageBox(this, TextArg::id(kStrAskSave), TMsgArg(), kFlagsYesNoCancel);
  if (r == cmNo) {
    state->modified = 0;
    return true;
  }
  return r == cmYes && SaveLogDlg();
}

// The scan is only suspended while the dialog is up, so cancelling continues it where it was. An
// accepted range needs the full stop, because the state is set up for the new range and startscan
// allocates its buffers again.
void TNTFSDetectVolumeDlg::_SetScanRange(int64_t first, int64_t last) {
  if (!state || !SuspendScan(false)) return;
  uint8_t loaded = 0;
  if (!ntfsscanareadialog(this, {}, state->dev, first, last, loaded, true)) {
    ResumeScan();
    return;
  }
  _stopidle();
  clamprange(state->dev, first, last);
  _ntfs_setscanrange(*state, first, last, ntfs_defspblock(sectorsizeof(state->dev)));
  UpdateScanRangeStr();
  takecounts();
  UpdateSectorsReadStr();
  startscan();
}

// Makes the volume in the focused row the focus of the search. Rows and volumes differ: with the
// order 2, 0, 1 row 0 is volume 2.
void TNTFSDetectVolumeDlg::OnVolumeFocused() {
  if (!state || !list) return;
  const int32_t row = list->focuseditem;
  int32_t k = -1;
  {
    std::lock_guard<std::mutex> g(lock);
    if (row >= 0 && row < int32_t(state->order.size())) k = state->order[size_t(row)];
    if (k >= state->volumes.count()) k = -1;
  }
  // Sorting can move the same volume to another row. Then the row is noted and the scan need not
  // be interrupted.
  if (k == state->focus) {
    state->focuspos = row;
    return;
  }
  if (!SuspendScan(false)) return;
  state->focuspos = row;
  state->focus = k;
  if (k >= 0) {
    std::lock_guard<std::mutex> g(lock);
    const uint8_t mode1 = state->mode1;
    state->mode1 = 0;
    dlgsync_update_volume_size(state, state->volumes.vols[size_t(k)], state->mftruns);
    state->mode1 = mode1;
  }
  // Called after the block above has released the lock, since takecounts takes it itself.
  takecounts();
  state->focuschanged = 1;
  UpdateVolumeLines();
  updateall(false);
  ResumeScan();
}

// Returns 1 when the focused candidate is to be opened, 0 when there is none or the user prefers
// to go on scanning, and 2 in the remaining cases. The caller opens on 1 and otherwise resumes the
// scan.
int32_t TNTFSDetectVolumeDlg::SelectVirtualDrive() {
  if (!state) return 0;
  if (state->volumes.count() == 0) {
    _MessageBox(this, TextArg::id(kStrNoVolumes), TMsgArg(), kFlagsInfo);
    return 0;
  }
  const int32_t f = state->focus;
  if (f < 0 || f >= state->volumes.count()) {
    _MessageBox(this, TextArg::id(kStrSelectVolume), TMsgArg(), kFlagsInfo);
    return 2;
  }
  const volparams& v = state->volumes.vols[size_t(f)];
  if (v.FILE == 0) return 2;
  // A volume with unknown start may still be located by the rest of the scan, so this is asked
  // only while part of the range is unread. Yes returns to scanning, No opens the volume as it is.
  if (v.start < 0 && state->totalread < state->lastsec - state->firstsec + 1) {
    const int32_t r = _MessageBox(this, TextArg::id(kStrContinue), TMsgArg(), kFlagsYesNo);
    if (r == cmYes) return 0;
    if (r != cmNo) return 2;
  }
  return AutoSaveLogDlg() ? 1 : 2;
}

// Commands that open a dialog suspend the scan first and resume it on the way back. Each
// successful SuspendScan needs its ResumeScan or a _stopidle, or the count would keep the search
// suspended.
void TNTFSDetectVolumeDlg::command(int32_t id) {
  switch (id) {
    case cmDialogHelp:
      if (!SuspendScan(false)) return;
      AfxSendCommand(cmHelp, helpcontext);
      ResumeScan();
      return;
    case cmNtfsMenu:
      if (list) list->OnContextMenu(-1, -1);
      return;
    case cmNtfsRange:
      if (state) _SetScanRange(state->firstsec, state->lastsec);
      return;
    case cmNtfsOpen:
    case cmNtfsOpenParams: {
      if (!SuspendScan(false)) return;
      if (SelectVirtualDrive() != 1) {
        ResumeScan();
        return;
      }
      _stopidle();
      withparams = id == cmNtfsOpenParams;
      open = false;
      // Calls the base class directly: the scan is already stopped and the question about saving
      // has been answered, so this class's own EndModal is not needed.
      TDialog::EndModal(1);
      return;
    }
    case cmNtfsAllFrags:
    case cmNtfsVolFrags: {
      if (!state || !SuspendScan(false)) return;
      const int32_t f = state->focus;
      const bool one = id == cmNtfsVolFrags && f >= 0 && f < state->volumes.count();
      volparams v;
      // The dialog gets a copy of the entry. Without a valid focus it shows the fragments of all
      // volumes.
      if (one) v = state->volumes.vols[size_t(f)];
      ntfs_execmftrunsdialog(this, state, one ? &v : nullptr, nullptr, state->mftruns,
                             state->dev, true, false);
      // The dialog receives the fragment list itself, so the counts are taken again before the
      // worker continues.
      takecounts();
      ResumeScan();
      updateall(true);
      return;
    }
    case cmNtfsSave:
      if (!SuspendScan(false)) return;
      SaveLogDlg();
      ResumeScan();
      return;
    case cmNtfsLoad: {
      if (!state || !SuspendScan(false)) return;
      device* dev = state->dev;
      if (!_ntfs_loadscaninfo(this, dev)) {
        ResumeScan();
        return;
      }
      // The loaded search is shown stopped (it may be started again).
      updateall(true);
      return;
    }
    case cmNtfsStartStop:
      if (running()) {
        _stopidle();
      } else if (state) {
        // Clears a suspended search completely, its count and buffers included, so that startscan
        // begins from a defined state.
        _stopidle();
        startscan();
      }
      updateall(true);
      return;
    case cmNtfsRefresh:
      updateall(false);
      return;
    default:
      // Eleven sort commands are accepted, but OnColumnClick acts on the first three.
      if (id >= cmNtfsSortFirst && id <= cmNtfsSortFirst + 10 && list)
        list->OnColumnClick(id - cmNtfsSortFirst);
      return;
  }
}

void TNTFSDetectVolumeDlg::HandleEvent(TQueueEvent& event) {
  if (event.kind == evCommand) {
    const int32_t id = event.id;
    const bool ours = id == cmDialogHelp || id == cmNtfsMenu || id == cmNtfsOpen ||
                      id == cmNtfsOpenParams || id == cmNtfsAllFrags || id == cmNtfsVolFrags ||
                      id == cmNtfsRefresh || id == cmNtfsStartStop || id == cmNtfsSave ||
                      id == cmNtfsLoad || id == cmNtfsRange ||
                      (id >= cmNtfsSortFirst && id <= cmNtfsSortFirst + 10);
    if (ours) {
      // The event is marked as handled before the command runs, as the command may open a dialog
      // or close this window.
      ClearEvent(event);
      command(id);
      return;
    }
    // A selection change is not cleared; the base class receives it as well.
    if (id == cmSelChanged) OnVolumeFocused();
  }
  TDialog::HandleEvent(event);
}

// ---- File dialogs ----

bool _ntfs_loadscaninfo(TUIObjectCtrl* owner, device* dev) {
  if (!dev) return false;
  const std::u16string path =
      choosefile(owner, lastlog, kLogFilter, TextArg::id(kStrLoadTitle), 0);
  if (path.empty()) return false;
  const int32_t fd = OpenFileExW(path.c_str(), kAccessRead);
  if (fd < 0) return false;
  TTextFileEx reader;
  reader.loadinit(fd, nullptr, kLineMax, '[', kStrLoading);
  std::string line(kLineMax + 1, '\0');
  // The log is read into a state of its own, so a file that cannot be read leaves the present
  // search untouched.
  std::unique_ptr<ntfs_scan_info> fresh;
  const bool ok =
      _load_ntfs_scaninfo(reader, line.data(), dev, false, nullptr, nullptr, nullptr, fresh);
  reader.loaddone();
  CloseHandle(fd);
  if (!ok || !fresh) return false;
  // The new search replaces the old one whole, shown stopped.
  TNTFSDetectVolumeDlg* d = kept.get();
  // If the window shows the search about to be replaced, its worker is stopped and the window
  // detached first; otherwise it would keep a pointer to a state that no longer exists.
  if (d && d->state == dev->ntfsscan.get()) {
    d->_stopidle();
    d->SetNtfsScanInfo(nullptr);
  }
  ntfs_setrunstate(*fresh, kNtfsRunIdle);
  fresh->dev = dev;
  dev->ntfsscan.attach(std::move(fresh));
  ntfs_scan_info* s = nullptr;
  ntfs_prepare_device_to_scan(dev, s, false);
  ntfs_updatetotalread(*s);
  dlg_ntfs_sort_volumes(*s, true);
  ntfssearch_onnextblock(*s);
  if (d) d->SetNtfsScanInfo(s);
  if (s->otherdevice) _MessageBox(owner, TextArg::id(kStrForeign), TMsgArg(), kFlagsWarn);
  // Remembered only after a successful load, as the proposal for the next file dialog.
  lastlog = path;
  return true;
}

bool ntfs_savedlg_mftruns(TUIObjectCtrl* owner, device* dev, const mftsecruns& list,
                          const volparams* vol, int64_t start, int64_t size) {
  const std::u16string path = choosefile(owner, lastruns.empty() ? kDefaultRuns : lastruns,
                                         kRunsFilter, TextArg(kTextSaveRuns), fdSave);
  if (path.empty()) return false;
  if (!savefile(owner, path, [&](logwriter& w) {
        return ntfs_store_mftruns(dev, list, vol, start, size, w);
      }))
    return false;
  lastruns = path;
  return true;
}

bool ntfs_loaddlg_mftruns(TUIObjectCtrl* owner, device* dev, ntfs_scan_info* state,
                          mftsecruns& list, volparams& vol) {
  const std::u16string path = choosefile(owner, lastruns, kRunsFilter, TextArg(kTextLoadRuns), 0);
  if (path.empty()) return false;
  const int32_t fd = OpenFileExW(path.c_str(), kAccessRead);
  if (fd < 0) {
    _MessageBox(owner, TextArg::id(kStrCouldNotOpen), TMsgArg(path.c_str()), kFlagsPath);
    return false;
  }
  TTextFileEx reader;
  reader.loadinit(fd, nullptr, kLineMax, '[', kStrLoading);
  std::string line(kLineMax + 1, '\0');
  bool notlist = false;
  // Loading may set the mark of the search state, so its value is kept to be put back after the
  // warning.
  const uint8_t otherbefore = state ? state->otherdevice : 0;
  const bool ok = ntfs_load_mftruns(reader, line.data(), dev, state, list, vol, notlist);
  reader.loaddone();
  CloseHandle(fd);
  if (!ok) {
    _MessageBox(owner, TextArg::id(kStrErrorReading), TMsgArg(path.c_str()), kFlagsPath);
    return false;
  }
  if (state && state->otherdevice) {
    _MessageBox(owner, TextArg::id(kStrForeign), TMsgArg(), kFlagsWarn);
    state->otherdevice = otherbefore;  // the list's device says nothing of the search's log
  }
  // A file that loaded but was not a fragment list is not proposed the next time.
  if (!notlist) lastruns = path;
  return true;
}

// ---- Entry points ----

bool ntfs_start_ScanDisk(TUIObjectCtrl* owner, device* dev, int64_t first, int64_t last) {
  if (!dev) return false;
  ntfs_scan_info* s = nullptr;
  if (!ntfs_prepare_device_to_scan(dev, s, false) || !s) return false;
  if (!kept) kept = std::make_unique<TNTFSDetectVolumeDlg>();
  if (!kept) return false;
  kept->SetNtfsScanInfo(s);
  const bool hasrange = s->endbyte > s->firstbyte;
  // With -1 as first sector, or with the range the search already has, an existing search is used
  // and no dialog appears. Without one the dialog opens with the whole device, sector 0 to the
  // last.
  const bool same = first != -1 && first == s->firstsec && last == s->lastsec;
  bool exists = hasrange;
  if (first == -1 || same) {
    if (hasrange) return true;
    first = 0;
    last = devsectors(dev) - 1;
    exists = false;
  }
  uint8_t loaded = 0;
  const scanarea_loadcallback loader = [dev](TUIObjectCtrl* o) {
    return _ntfs_loadscaninfo(o, dev);
  };
  bool ok = ntfsscanareadialog(owner, loader, dev, first, last, loaded, exists);
  if (ok && !loaded) {
    // Read from the device again: loading a log inside the dialog replaces the state object, so
    // the earlier pointer may be stale.
    s = dev->ntfsscan.get();
    kept->SetNtfsScanInfo(s);
    clamprange(dev, first, last);
    _ntfs_setscanrange(*s, first, last, ntfs_defspblock(sectorsizeof(dev)));
    // The window is not shown yet, so the thread starts from its first idle time after
    // ntfs_scandlg_execute has opened it.
    ok = kept->startscan();
  }
  // The window keeps no state it is not showing: the device may close before it is used again.
  if (!ok) kept->SetNtfsScanInfo(nullptr);
  return ok;
}

// Shows the window over the search that ntfs_start_ScanDisk prepared, and returns true when a
// volume is to be opened. pick is the index in the volume list, not the row, and is filled in
// after a cancel too.
bool ntfs_scandlg_execute(TUIObjectCtrl* owner, device* dev, int32_t& pick, bool& withparams) {
  pick = -1;
  withparams = false;
  if (!dev || !dev->ntfsscan || !kept) return false;
  TNTFSDetectVolumeDlg* d = kept.get();
  d->SetNtfsScanInfo(dev->ntfsscan.get());
  d->withparams = false;
  const int32_t r = ntfssearchrunner(owner, d, nullptr);
  d->_stopidle();
  d->open = false;
  // Copied out along with the focus before the window is detached from the state.
  withparams = d->withparams;
  if (d->state) pick = d->state->focus;
  d->SetNtfsScanInfo(nullptr);
  return r == 1;
}

namespace {

// The window's dialogs in front of the installed search services, which answer the rest.
class searchui : public ntfs_searchservices {
 public:
  // The services installed before this object, not owned. Queries go to them, and without them the
  // answer is false or 0; the two calls that show windows are answered here.
  ntfs_searchservices* under = nullptr;
  bool hasscancontext(device* dev) override { return under && under->hasscancontext(dev); }
  bool rangecompleted(device* dev, uint32_t modules, int64_t start, int64_t end) override {
    return under && under->rangecompleted(dev, modules, start, end);
  }
  int32_t candidatecount(device* dev, tdevscan_module* module) override {
    return under ? under->candidatecount(dev, module) : 0;
  }
  bool candidate(device* dev, tdevscan_module* module, int32_t index,
                 ntfs_candidate& c) override {
    return under && under->candidate(dev, module, index, c);
  }
  bool mftfragments(device* dev, tdevscan_module* module, const ntfs_candidate& c,
                    int64_t& mftpos, int64_t& mftend, int64_t& mirrpos) override {
    if (under) return under->mftfragments(dev, module, c, mftpos, mftend, mirrpos);
    // The positions are given defined values even when nobody can answer.
    mftpos = mftend = mirrpos = -1;
    return false;
  }
  bool start_scandisk(TUIObjectCtrl* owner, device* dev, bool, int64_t from, int64_t to) override {
    return ntfs_start_ScanDisk(owner, dev, from, to);
  }
  bool scandlg_execute(TUIObjectCtrl* owner, device* dev, int32_t& pick,
                       bool& askparams) override {
    return ntfs_scandlg_execute(owner, dev, pick, askparams);
  }
};

searchui theui;

}  // namespace

// The test of the installed object keeps a second call with on from making theui its own
// predecessor, which would send each forwarded query round in circles. Switching off puts the
// former services back only if theui is the one installed.
void ntfssearch_ui_install(bool on) {
  if (on && &ntfssearch() != &theui) {
    theui.under = ntfssearch_install(&theui);
  } else if (!on && &ntfssearch() == &theui) {
    ntfssearch_install(theui.under);
    theui.under = nullptr;
  }
  ntfsfrags_ui_install(on);
  // The scan window's MFT fragments commands: the dialog over the module's fragments.
  if (!on) {
    ntfsscan_setmftrunsview(nullptr, nullptr);
    return;
  }
  ntfsscan_setmftrunsview(
      [](tntfsscan_module* m, int32_t candidate) {
        // A module without a search state has nothing to show. A candidate outside the volume list
        // selects the fragments of all volumes.
        ntfs_scan_info* s = m ? m->info.get() : nullptr;
        if (!s) return;
        volparams v;
        const bool one = candidate >= 0 && candidate < s->volumes.count();
        if (one) v = s->volumes.vols[size_t(candidate)];
        ntfs_execmftrunsdialog(nullptr, s, one ? &v : nullptr, nullptr, s->mftruns, s->dev, true,
                               false);
      },
      // Expert mode only.
      [](TMenuControl* menu, bool focused, bool candidate) {
        if (!master) return;
        if (focused)
          AddMenuItemExEx(menu, loadstrW(kStrVolMftFrags), nullptr, kCmdVolMftFrags, false, false,
                          false, candidate);
        AddMenuItemEx(menu, loadstrW(kStrAllMftFrags), nullptr, kCmdAllMftFrags, false, false);
      });
}

void UNIT_nttools_Clear() {
  // Destroys the window, whose destructor stops a worker still attached to it.
  kept.reset();
  UNIT_mftrunsdlg_Clear();
}

// Null before the first scan is started and after UNIT_nttools_Clear; the window remains owned by
// this unit.
TNTFSDetectVolumeDlg* ntfssearch_instance() { return kept.get(); }

}  // namespace vorn
