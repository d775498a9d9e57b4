// The scan window and the scan services the application calls.
#include "scan/devscan_dlg_ui.h"

#include <algorithm>
#include <memory>
#include <string>

#include "devices/devio.h"
#include "devices/devtitle.h"
#include "devices/device.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc_format.h"
#include "scan/devscan_log.h"
#include "scan/devscan_log_ui.h"
#include "scan/devscan_req.h"
#include "scan/devscan_sort.h"
#include "scan/devscan_vollist.h"
#include "scan/devscan_vollist_ui.h"
#include "scan/devscanfrag.h"
#include "scan/devscanmod.h"
#include "scan/devscpar.h"
#include "scan/fsfragsdlg_ui.h"
#include "scan/scanarea_ui.h"
#include "scan/scancfg.h"
#include "scan/raidscan_module.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/tstddlg_msgbox.h"
#include "uwforms/tviews_ctrls.h"
#include "uwforms/twindows_calls.h"
#include "uwforms/uwcfg.h"
#include "volumes/tfsdrv.h"

namespace vorn {

namespace {

// Layout in character cells. With these values right is 99, bottom is 21 and the button column
// begins at 99 - 15 + 1 = 85, so the list takes {1, 1, 84, 18} and the text lines fill the rows
// from 18 to 21.
constexpr int32_t kWidth = 100, kHeight = 22, kButtons = 15;
constexpr int32_t kTimerId = 4742, kTimerMs = 200;
constexpr uint16_t kStrTitle = 1967, kStrRaidTitle = 3060, kStrMenu = 1398, kStrLoad = 1946,
                   kStrSave = 1945, kStrParams = 2487, kStrStart = 1919, kStrStop = 1920,
                   kStrOpen = 1944, kStrOpenRaid = 3095, kStrHelp = 1299, kStrNoVolumes = 1905,
                   kStrSelectVolume = 1906, kStrMissingParams = 1962, kStrRawAdvice = 3335,
                   kStrRawAdviceMore = 3337, kStrRawSizes = 3336, kStrMemory = 2593,
                   kStrChanged = 1918, kStrRange = 1950, kStrScanning = 1949, kStrScanned = 1951,
                   kStrRaidEarly = 3094;
constexpr uint16_t kHintStartStop = 3754, kHintTryRaw = 3755, kHintChoose = 3756,
                   kHintOpen = 3757, kHintOpenRaid = 3099;
constexpr uint32_t kInfoBox = 4, kYesNo = kMsgYes | kMsgNo | 3;
constexpr int32_t kYes = 6;
// Tested in both ltrack.flags and ltrackpending, so a change not yet merged into the flags is
// shown as well.
constexpr uint32_t kTrackChangedFlag = 8;
constexpr char16_t kTitleSuffix[] = u" - VORN 3.6.0";

// Index 0 holds the volume window and index 1 the RAID window. Each is built on first request and
// kept until UNIT_devscan_clear, so one window object serves several runs with different contexts.
std::unique_ptr<TDetectVolumeDlg> g_windows[2];

// The returned length is clamped before use: a negative result gives an empty title, and a count
// above kModCaptionMax cannot read past the buffer.
std::u16string moduletitle(tdevscan_module* m) {
  char16_t buf[kModCaptionMax + 1] = {};
  const int n = m->GetTitle(buf, kModCaptionMax);
  return std::u16string(buf, size_t(std::clamp(n, 0, kModCaptionMax)));
}

// The range of kind is checked before the shift, which would be undefined for a negative or too
// large count. A module of kind 3, for example, needs bit 1 << 3 = 8 in scan_modules.
bool enabledmodule(const devscan_info* ctx, const tdevscan_module* m) {
  return m && m->enabled && m->kind >= 0 && m->kind < kScanModulesMax &&
         (ctx->scan_modules & (1u << m->kind));
}

}  // namespace

// Text arriving while the form is not on screen is dropped. A null text clears the line.
void TDetectVolumeDlg::progressline::SetStatusText(const char16_t* text) {
  if (dlg && dlg->shown && dlg->progressline_) dlg->setstatictext(dlg->progressline_, TextArg(text ? text : u""));
}

// Builds the controls only. The context comes later through setdevscaninfo, and the timer, the
// progress record and the link from the context to the window are made when the dialog opens.
TDetectVolumeDlg::TDetectVolumeDlg(bool israid)
    : TDialog(TRect{0, 0, kWidth, kHeight}, TextArg(u""), 0), raid(israid) {
  const std::u16string title = std::u16string(loadstrW(raid ? kStrRaidTitle : kStrTitle)) +
                               kTitleSuffix;
  cstrW(this->title, title.c_str(), 255);
  const int32_t right = kWidth - 1, bottom = kHeight - 1;
  const int32_t bx = right - kButtons + 1;
  const TRect listrect{1, 1, bx - 1, bottom - 3};
  // The form takes ownership when InsertView succeeds, hence the release. Otherwise the viewer is
  // deleted on leaving the constructor and list stays null, which is why the other methods test
  // it.
  auto owned = std::make_unique<TVolumeListViewer>(this, listrect, nullptr);
  list = owned.get();
  if (InsertView(list)) (void)owned.release();
  else list = nullptr;
  struct {
    uint16_t caption;
    int32_t command;
  } const buttons[] = {{kStrMenu, cmScanMenu},   {kStrLoad, cmScanLoad},
                       {kStrSave, cmScanSave},   {kStrParams, cmScanParams},
                       {kStrStart, cmScanStartStop}};
  int32_t y = 1;
  // The five buttons start at rows 1, 3, 5, 7 and 9. The extra step after the loop leaves a gap,
  // so the open button lands on row 12 and help on row 14.
  for (const auto& b : buttons) {
    TBMPButtonCtrl* btn = NewButton(TRect{bx, y, right, y + 2}, TextArg::id(b.caption),
                                    uint16_t(b.command), 0);
    // Remembered because UpdateBtnStart switches its caption between start and stop.
    if (b.command == cmScanStartStop) startbutton = btn;
    y += 2;
  }
  y += 1;
  openbutton = NewButton(TRect{bx, y, right, y + 2}, TextArg::id(raid ? kStrOpenRaid : kStrOpen),
                         uint16_t(cmVolOpen), TButtonCtrl::kDefault);
  y += 2;
  NewButton(TRect{bx, y, right, y + 2}, TextArg::id(kStrHelp), uint16_t(30), 0);
  rangeline = NewText(TRect{1, bottom - 3, right, bottom - 2}, TextArg(u""));
  statsline = NewText(TRect{1, bottom - 2, right, bottom - 1}, TextArg(u""));
  readline = NewText(TRect{1, bottom - 1, 37, bottom}, TextArg(u""));
  progressline_ = NewText(TRect{38, bottom - 1, right, bottom}, TextArg(u""));
  if (list) SetDefaultView(list);
  AddGrowingRect(listrect);
  MakeResizable();
}

TDetectVolumeDlg::~TDetectVolumeDlg() {
  SetPopupHints(nullptr);  // the set is a member: let it go before it is
  if (ctx) {
    // The run is stopped before the progress record handed to the context is destroyed below.
    devscan_runstop(runner);
    if (ctx->window == this) ctx->window = nullptr;
  }
  PopStatusDestroyStatic(progress);
}

// ---- The engine's view ----

void TDetectVolumeDlg::setdevscaninfo(devscan_info* c) {
  // The list is emptied first, while it still points at the old context, so that it does not ask
  // the new one for rows that belonged to the other. A null context is allowed and simply detaches
  // the window.
  if (list) list->SetRange(0);
  // The old context loses its back pointer only if it still names this window; another window may
  // have taken it over.
  if (ctx && ctx != c && ctx->window == this) ctx->window = nullptr;
  ctx = c;
  // ctx, runner.ctx and list->ctx must name the same context. OnDestroyModal clears the three
  // together for the same reason.
  runner.ctx = c;
  if (list) list->ctx = c;
  if (!c) return;
  // Before the dialog is open there is no progress record to hand over; OnInitDialog makes these
  // links then.
  if (shown) {
    c->window = this;
    c->statusrec = c->progress = progress;
  }
  for (tdevscan_module* m : c->modules)
    if (m) m->onSetDevScanInfo();
  if (list && shown) {
    list->UpdateColumns();
    list->SetRange(c->displaycount);
  }
}

void TDetectVolumeDlg::update_volumes() { dlg_updateall(false); }

// ---- Opening ----

void TDetectVolumeDlg::OnInitDialog(void* record) {
  TDialog::OnInitDialog(record);
  // The window object is reused, so what the previous run left in these fields has to be reset. A
  // stale curcommand would send new commands to the base class, and a stale depth would keep a
  // held scan from resuming.
  resumeonidle = false;
  curcommand = 0;
  depth = 0;
  if (!ctx) return;
  ctx->uiupdate = false;
  ctx->uiposted = false;
  // A request left set would make SuspendIfScan refuse and ResumeIfScan do nothing for the whole
  // run.
  ctx->abortreq = false;
  if (!progress) progress = PopStatusInitializeStatic(&progresstarget);
  ctx->window = this;
  ctx->statusrec = ctx->progress = progress;
  RestoreWindowPosition();
  // Set before the updates below, because UpdateBtnStart and fscandlg_hintsupdate return at once
  // while the form is not shown.
  shown = true;
  if (list) {
    list->UpdateColumns();
    list->SetRange(ctx->displaycount);
    // The focus position is kept in the context from an earlier run and may lie beyond the present
    // rows, so it is checked against displaycount.
    if (ctx->focuspos >= 0 && ctx->focuspos < ctx->displaycount) list->FocusItem(ctx->focuspos, true);
    list->UdpateSortColInidicator();
  }
  const uint8_t run = ctx->runstate.load();
  SetFocusItem(run == kRunRunning || run == kRunStopped ? static_cast<TView*>(list)
                                                        : static_cast<TView*>(startbutton));
  UpdateScanRangeStr();
  UpdateStats();
  UpdateSectorsReadStr();
  dlg_updateall(true);
  SetIdleStateFlag(true);
  UpdateBtnStart();
  fscandlg_hintsupdate();
  if (!tick) tick = CreateTimer(kTimerId, kTimerMs);
  // A command left by a window that had to close is carried on here. It is cleared before posting
  // so that it runs once, and posted rather than called so that opening finishes first.
  if (ctx->windowcmd) {
    const int32_t cmd = int32_t(ctx->windowcmd);
    ctx->windowcmd = 0;
    AfxPostCommandToWnd(this, cmd, 0);
  }
}

// ---- Run control ----

bool TDetectVolumeDlg::startscan(bool reading) {
  // With reading set the device is scanned; without it a run is started just for a command to the
  // modules, as onCmdSpec does. The return value is true also when a run is already under way.
  if (!ctx || !ctx->dev) return false;
  if (reading && !dev_israid(ctx->dev) && ctx->dev->params.init.isnull) return false;
  // The scan may not start from here yet. The command is left in the context and the window closes
  // with 1, so devscan_dlgrun hands the context back and the next window goes on with the command.
  if (!shown || !mayapply || !ctx->mayapply) {
    ctx->windowcmd = cmScanStart;
    if (shown) TDialog::EndModal(1);
    return false;
  }
  const uint8_t run = ctx->runstate.load();
  if (run == kRunRunning || run == kRunSuspended) {
    UpdateBtnStart();
    return true;
  }
  // A limit of 0 means none. Agreeing to go on switches the limit off altogether, so later scans
  // are not stopped by it either; refusing, or cancelling the save, leaves it in force.
  const uint32_t limit = scanmemlimit.load();
  if (limit != 0 && ctx->modmemory >= limit) {
    if (_MessageBox(this, TextArg::id(kStrMemory), TMsgArg(), kYesNo) != kYes) return false;
    if (!devscanlog_autosavedlg(this, ctx, false)) return false;
    scanmemlimit = 0;
  }
  ctx->blockcount = 0;
  if (!devscan_runstart(runner)) {
    // The stopped state makes checkstopped clean up on the next tick or idle pass, the same way as
    // for a scan that ended by itself.
    ctx->runstate = kRunStopped;
    SetIdleStateFlag(true);
    return false;
  }
  if (reading) {
    if (list) SetFocusItem(list);
    devscan_recordinitialtrack(ctx);
  }
  ctx->readreq = reading;
  // Starting shares the resume path: the state is set to suspended with a depth of 1, and
  // ResumeIfScan counts it down to 0 and lets the runner go. Without the suspended state it would
  // return before resuming.
  ctx->runstate = kRunSuspended;
  depth = 1;
  ResumeIfScan();
  UpdateBtnStart();
  return true;
}

void TDetectVolumeDlg::stopscan() {
  // Works without a context too, as after OnDestroyModal has let it go.
  if (ctx) {
    devscan_runstop(runner);
    ctx->runstate = kRunIdle;
  }
  // Dropping the depth cancels outstanding holds. A ResumeIfScan that still follows finds an idle
  // state and restarts nothing.
  depth = 0;
  UpdateBtnStart();
  // The timer belongs to the form: once the form is going it goes with it.
  if (shown) DestroyTimer(tick);
  else tick = nullptr;
}

bool TDetectVolumeDlg::SuspendIfScan(int32_t command) {
  // True means the caller may work on the results, and it must later call ResumeIfScan or
  // stopscan. Holds nest: a running scan goes to depth 1, a second hold makes it 2, the first
  // resume brings it to 1 and only the second lets the scan run. False means the command has to be
  // given up.
  if (!ctx) return true;
  if (ctx->abortreq) return false;
  const uint8_t run = ctx->runstate.load();
  if (run == kRunSuspended) {
    resumeonidle = false;
    if (depth > 0) depth++;
    return true;
  }
  // Inside a worker's synchronous call the scan thread may be the worker: never wait for it here.
  if (incallsync()) return false;
  if (devscan_runactive(runner)) devscan_runsuspend(runner);
  if (run == kRunRunning) {
    ctx->runstate = kRunSuspended;
    // The hold taken for the list's menu has no resume in OnCommand, so OnIdle gives it back.
    if (command == cmVolSuspend) resumeonidle = true;
    depth++;
  }
  // The modules are told of the halt and the rows refreshed before the caller goes on, so it sees
  // the results as they stand. This covers a stopped scan as well as a running one; an idle one
  // has nothing new to show.
  if (run != kRunIdle) {
    for (tdevscan_module* m : ctx->modules)
      if (m) m->onDlgStop(false, true, progress);
    dlg_updateall(true);
  }
  UpdateBtnStart();
  return true;
}

void TDetectVolumeDlg::ResumeIfScan() {
  if (!ctx || ctx->abortreq) return;
  // Inner holds only count down. A depth of 0 passes through, since SuspendIfScan does not count a
  // hold taken on an idle scan; the state test below then ends the call.
  if (depth > 0 && --depth > 0) return;
  if (!shown) {
    SetIdleStateFlag(true);
    return;
  }
  if (ctx->runstate.load() != kRunSuspended) {
    SetIdleStateFlag(true);
    UpdateBtnStart();
    return;
  }
  // A runner that cannot go on counts as stopped, which checkstopped then winds up.
  if (!devscan_runresume(runner)) {
    ctx->runstate = kRunStopped;
    SetIdleStateFlag(true);
  }
  // An earlier stopscan may have taken the timer away, and without it a running scan would not
  // refresh the window.
  if (!tick) tick = CreateTimer(kTimerId, kTimerMs);
  UpdateBtnStart();
}

// ---- Refresh ----

void TDetectVolumeDlg::dlg_updateex(bool force, bool repaint, bool* changed, bool import) {
  // Reports through changed only whether the number of rows differs, not whether their contents
  // do.
  if (changed) *changed = false;
  if (!ctx) return;
  if (force || ctx->volumes_changed)
    for (tdevscan_module* m : ctx->modules)
      if (m && m->enabled) m->onDlgUpdated();
  ctx->uiposted = false;
  const bool update = force || ctx->uiupdate;
  // onVFocused leaves focusmod at the previous module when the focus moves during an active scan.
  // Once the scan is inactive the module of the focused row is told here, and focusmod is reset
  // first so that it happens once.
  if (update && devscan_isinactive(ctx) && ctx->focusmod >= 0) {
    ctx->focusmod = -1;
    tdevscan_module* m = nullptr;
    foundvolume* r = list ? vollist_row(ctx, list->getlvalue(), &m) : nullptr;
    if (r && m && !r->header) m->onVolumeFocused(r->index, true);
  }
  if (update) {
    ctx->uiupdate = false;
    if (shown) dlg_updatestatus();
  }
  uint32_t groups = 0;
  {
    // The mask is taken and cleared in one step under the lock, and the redraw runs after the lock
    // is released. Bits set meanwhile stay for the next update.
    CriticalSectionLock guard(ctx->lock);
    groups = ctx->group_mask.exchange(0);
  }
  if (groups && list) list->_redrawGroupItems(groups, 7);
  // The two halves have different triggers: volume parameters are imported when forced or asked
  // for by import, while the list is rebuilt when forced or when the groups changed. A change in
  // volumes alone therefore leaves the rows as they are.
  if (force || ctx->volumes_changed || ctx->groups_changed) {
    if (force || import) devscan_importvolumeparams(ctx);
    if ((force || ctx->groups_changed) && list) {
      const int32_t before = list->Range();
      list->dlg_update_volumes(force, repaint || force);
      if (changed) *changed = list->Range() != before;
    }
  }
}

void TDetectVolumeDlg::dlg_updatestatus() {
  UpdateStats();
  UpdateSectorsReadStr();
}

void TDetectVolumeDlg::UpdateScanRangeStr() {
  // Builds the titles of the enabled modules joined by plus signs, then the changed mark, the
  // range and the device title. Modules titled X and Y start the line with "X+Y ".
  if (!ctx || !rangeline) return;
  std::u16string text;
  for (tdevscan_module* m : ctx->modules) {
    if (!enabledmodule(ctx, m)) continue;
    if (!text.empty()) text += u"+";
    text += moduletitle(m);
  }
  if (!text.empty()) text += u" ";
  if ((ctx->ltrack.flags | ctx->ltrackpending) & kTrackChangedFlag) text += loadstrW(kStrChanged);
  FmtArgs a;
  // rangeend is one past the last sector, so a range from 2048 to 4096 shows 4095 as its last. For
  // an empty range at 0 the maximum keeps the value at 0 instead of -1.
  const int64_t last = std::max<int64_t>(ctx->rangeend - 1, ctx->rangestart);
  a.I(ctx->rangestart).I(last).I(ctx->rangeendbyte - ctx->rangestartbyte);
  char16_t buf[512];
  FormatStrW(buf, loadstrW(kStrRange), &a, 511);
  text += buf;
  char16_t devtitle[256] = {};
  if (ctx->dev && get_devicetitle_ex(ctx->dev, nullptr, devtitle, false, false, 255) > 0) {
    text += u" - ";
    text += devtitle;
  }
  setstatictext(rangeline, TextArg(text.c_str()));
}

void TDetectVolumeDlg::UpdateStats() {
  if (!ctx || !statsline) return;
  std::u16string text;
  for (tdevscan_module* m : ctx->modules) {
    if (!enabledmodule(ctx, m)) continue;
    char16_t buf[256] = {};
    // A module with nothing to report returns 0 or less and is left out together with its
    // separator.
    const int n = m->GetStatusText(-1, 0, buf, 255);
    if (n <= 0) continue;
    if (!text.empty()) text += u", ";
    text.append(buf, size_t(std::min(n, 255)));
    // The joined text is cut at 500 characters, and the modules after that point are not asked.
    if (text.size() > 500) {
      text.resize(500);
      break;
    }
  }
  if (text.empty() && raid && !devscan_scancompleted(ctx)) text = loadstrW(kStrRaidEarly);
  if (ctx->modmemory) {
    if (!text.empty()) text += u"; ";
    // Rounded up to whole MiB, so 1 byte shows as 1M and 1048577 bytes as 2M.
    const std::string mib = std::to_string((ctx->modmemory + 1048575) / 1048576) + "M";
    text.append(mib.begin(), mib.end());
  }
  setstatictext(statsline, TextArg(text.c_str()));
}

void TDetectVolumeDlg::UpdateSectorsReadStr() {
  if (!ctx || !readline) return;
  const int64_t length = std::max<int64_t>(ctx->rangeend - ctx->rangestart, 0);
  // The count is held within the range, so the percentage stays between 0 and 100 even if the
  // range was made shorter.
  const int64_t read = std::clamp<int64_t>(ctx->readsectors, 0, length);
  // The product is formed in 128 bits, as a large sector count times 100 could overflow 64. The
  // result rounds down: 1500 of 4000 sectors give 37. An empty range gives 0 instead of dividing
  // by zero.
  const int32_t percent = length ? int32_t(__int128(read) * 100 / length) : 0;
  std::u16string text = loadstrW(ctx->runstate.load() == kRunRunning ? kStrScanning : kStrScanned);
  FmtArgs a;
  a.I(read).l(percent);
  char16_t buf[96];
  FormatStrW(buf, u"~%~I (%l%%)", &a, 95);
  text += buf;
  setstatictext(readline, TextArg(text.c_str()));
}

void TDetectVolumeDlg::UpdateBtnStart() {
  if (!startbutton || !shown) return;
  const uint8_t run = ctx ? ctx->runstate.load() : kRunIdle;
  // A held scan also shows the stop caption, so the button does not change while a command briefly
  // suspends the scan.
  SetButtonText(startbutton,
                TextArg::id(run == kRunRunning || run == kRunSuspended ? kStrStop : kStrStart));
}

void TDetectVolumeDlg::fscandlg_hintsupdate() {
  if (!ctx || !shown || !hints.on) return;
  hints_initex(&scanhints, this, &hints, true, false);
  const bool complete = devscan_scancompleted(ctx);
  const uint32_t pending = ctx->windowcmd;
  // The start hint is left out when a waiting command will act by itself; a loaded log that is not
  // complete still gets it.
  if ((pending == 0 || pending == kWinCmdLogLoaded) && !complete)
    hints_add(&scanhints, startbutton, 0, TextArg::id(kHintStartStop));
  if (raid) {
    hints_add(&scanhints, openbutton, 0, TextArg::id(kHintOpenRaid));
  } else {
    // Looks for rows from modules other than the raw one. A complete scan without them gets the
    // advice to try raw results; otherwise the hint is to choose a volume.
    bool fsrows = false;
    for (tdevscan_module* m : ctx->modules)
      if (m && m->kind != kScanModuleRaw && m->vols.wincount > 0) fsrows = true;
    hints_add(&scanhints, list, 0, TextArg::id(complete && !fsrows ? kHintTryRaw : kHintChoose));
    hints_add(&scanhints, openbutton, 0, TextArg::id(kHintOpen));
  }
  SetPopupHints(&scanhints);
}

// ---- Timer and idle ----

void TDetectVolumeDlg::OnTimer(int32_t id) {
  // ticking keeps out a tick that arrives while an earlier one is still being handled.
  if (id != kTimerId || !ctx || ticking) return;
  // No refresh while one of these commands runs, so the rows and the context do not change under
  // it.
  if (curcommand == cmScanLoad || curcommand == cmScanParams || curcommand == cmScanApplyPending ||
      (curcommand >= 1031 && curcommand <= 1123))
    return;
  ticking = true;
  if (progress) UpdatePopStatusOnTimer(progress);
  // Only a running scan is refreshed by the timer; in the other states OnIdle does it.
  if (ctx->runstate.load() == kRunRunning && !ctx->abortreq) dlg_updateex(false, false, nullptr, true);
  checkstopped();
  ticking = false;
}

void TDetectVolumeDlg::OnIdle() {
  TDialog::OnIdle();
  if (!ctx || !shown) return;
  // Ends the hold that cmVolSuspend took for the list's menu.
  if (resumeonidle) {
    resumeonidle = false;
    ResumeIfScan();
  }
  if (ctx->windowcmd) {
    const int32_t cmd = int32_t(ctx->windowcmd);
    ctx->windowcmd = 0;
    AfxPostCommandToWnd(this, cmd, 0);
  }
  if (ctx->runstate.load() != kRunRunning) dlg_updateall(false);
  checkstopped();
}

// A scan the thread stopped by itself (done, failed, memory limit) is stopped by the window.
void TDetectVolumeDlg::checkstopped() {
  // Waits until no command is running, because stopping the scan would pull it from under a
  // command that holds it.
  if (!ctx || curcommand != 0 || ctx->runstate.load() != kRunStopped) return;
  {
    curcommand = -1;  // the save question below must not run commands
    // A run started only for a module command has read nothing new, so it does not raise the
    // question of saving the log.
    const bool reading = ctx->readreq;
    SuspendIfScan(0);
    stopscan();
    if (reading) devscanlog_autosavedlg(this, ctx, true);
    if (devscan_scancompleted(ctx)) fscandlg_hintsupdate();
    // Posts a new start, where startscan finds the memory still at the limit and asks whether to
    // go on. The flag is cleared so that the question comes once per hit, and posting delays it
    // until curcommand is 0 again.
    const uint32_t limit = scanmemlimit.load();
    if (ctx->memlimithit && limit != 0 && limit <= ctx->modmemory) {
      ctx->memlimithit = false;
      AfxPostCommandToWnd(this, cmScanStart, 0);
    }
    UpdateSectorsReadStr();
    curcommand = 0;
  }
}

// ---- Commands ----

int32_t TDetectVolumeDlg::OnCommand(int32_t id, intptr_t info) {
  if (!ctx) return TDialog::OnCommand(id, info);
  // One command runs at a time. Another that arrives from a dialog or message box opened by the
  // first goes to the base class, except for the list's request to hold the scan.
  if (curcommand != 0) {
    // The list asks to hold the scan before its menu while a command runs.
    if (id == cmVolSuspend) return SuspendIfScan(id) ? 1 : 0;
    return TDialog::OnCommand(id, info);
  }
  curcommand = id;
  int32_t handled = 1;
  switch (id) {
    case 57: onVFocused(); break;
    case cmVolSuspend: handled = SuspendIfScan(id) ? 1 : 0; break;
    case cmScanMenu:
      if (list) list->OnContextMenu(-1, -1);
      break;
    case cmScanParams:
    case cmScanApplyPending: DlgSetScanRange(id); break;
    case cmVolOpen:
    case cmScanOpenParams:
    case cmScanOpenRaw: OpenVolume(id); break;
    case cmScanSave:
    case cmScanSaveCompat:
      if (SuspendIfScan(id)) {
        devscanlog_savedlg(this, ctx, id == cmScanSaveCompat);
        ResumeIfScan();
      }
      break;
    case cmScanLoad: LoadLog(); break;
    // The button toggles: it starts an idle or stopped scan and stops a running one. In the
    // suspended state it does nothing.
    case cmScanStartStop: {
      const uint8_t run = ctx->runstate.load();
      if (run == kRunIdle || run == kRunStopped) {
        startscan(true);
      } else if (run == kRunRunning && SuspendIfScan(id)) {
        stopscan();
      }
      break;
    }
    case cmVolIconClick:
      if (list && list->itemIsGroupHeader(int32_t(info))) onVolModuleCheck(int32_t(info));
      break;
    case 1144:
      ctx->extended = !ctx->extended;
      // The extended view changes which rows and columns there are, so the display is sorted anew
      // before the columns and the row count are taken from it.
      dlg_devscan_sort_volumes(ctx, true);
      if (list) {
        list->UpdateColumns();
        list->SetRange(ctx->displaycount);
      }
      break;
    // Unlike the button's command this one never stops a scan; a posted start that arrives late is
    // ignored if one is already running or held.
    case cmScanStart: {
      const uint8_t run = ctx->runstate.load();
      if (run != kRunRunning && run != kRunSuspended) startscan(true);
      break;
    }
    case cmScanStop:
      if (SuspendIfScan(id)) stopscan();
      break;
    case 1147: ctx->calcabort = true; break;
    case 1148: ctx->calcstop = true; break;
    default:
      if (id >= 1026 && id <= 1123) {
        onCmdSpec(id);
      } else if (id >= 1153 && id <= 1163) {
        if (list) list->SortByCol(id - 1153);
      } else {
        // Cleared before the base class gets the command, so that commands raised from there are
        // handled in full.
        curcommand = 0;
        return TDialog::OnCommand(id, info);
      }
  }
  curcommand = 0;
  return handled;
}

void TDetectVolumeDlg::onVFocused() {
  if (!ctx || !list) return;
  const int32_t pos = list->getlvalue();
  int16_t mod = -1;
  int32_t row = -1;
  if (pos >= 0 && pos < ctx->displaycount) {
    mod = ctx->display[size_t(pos)].module;
    row = ctx->display[size_t(pos)].row;
  }
  // The selection is known by module and row, not by its place in the list. After a sort the same
  // volume may sit elsewhere, and then only the position is updated.
  if (mod == ctx->modselected && row == ctx->volselected) {
    ctx->focuspos = pos;
    return;
  }
  const int16_t oldmod = ctx->modselected;
  ctx->focusmod = oldmod;
  ctx->focusvol = ctx->volselected;
  ctx->modselected = mod;
  ctx->volselected = row;
  ctx->focuspos = pos;
  // The module losing the focus is told first with -1, so that two modules do not both take
  // themselves for the focused one.
  if (oldmod >= 0 && oldmod < kScanModulesMax && ctx->modules[oldmod])
    ctx->modules[oldmod]->onVolumeFocused(-1, false);
  tdevscan_module* m = nullptr;
  foundvolume* r = vollist_row(ctx, pos, &m);
  // During an active scan the new module is not told yet. focusmod then keeps the old module's
  // index, and dlg_updateex delivers the call later.
  if (r && m && row >= 0 && devscan_isinactive(ctx)) {
    m->onVolumeFocused(r->index, true);
    ctx->focusmod = -1;
  }
  dlg_updateex(false, true, nullptr, false);
}

void TDetectVolumeDlg::onVolModuleCheck(int32_t row) {
  if (list) list->OnExpandGroupHeader(row, false, 2);
}

void TDetectVolumeDlg::LoadLog() {
  // When changes may not be made here, the command is left in the context and the base EndModal is
  // called directly, which skips the save question of this class.
  if (!ctx->mayapply || !mayapply) {
    ctx->windowcmd = cmScanLoad;
    TDialog::EndModal(1);
    return;
  }
  if (!SuspendIfScan(cmScanLoad)) return;
  if (!devscanlog_autosavedlg(this, ctx, true)) {
    ResumeIfScan();
    return;
  }
  stopscan();
  // Taken before the load, which can replace the context and leave ctx pointing at the old one.
  // The comparison below reads the current context from the device.
  device* dev = ctx->dev;
  if (devscanlog_loaddlg(this, dev)) {
    // The load attached the new context to this window.
    if (dev->devscan.get() != ctx) setdevscaninfo(dev->devscan.get());
    UpdateScanRangeStr();
    if (list) list->UdpateSortColInidicator();
    dlg_updateall(true);
    onCmdSpec(kWinCmdLogLoaded);
  }
  // Also reached when no log was loaded: the scan has been stopped by then, and the line must no
  // longer say that it is scanning.
  UpdateSectorsReadStr();
}

void TDetectVolumeDlg::DlgSetScanRange(int32_t) {
  if (!SuspendIfScan(cmScanParams)) return;
  if (!devscanlog_autosavedlg(this, ctx, true)) {
    ResumeIfScan();
    return;
  }
  newscanparams rec;
  // Settings entered earlier but not applied are offered again; otherwise the dialog starts from
  // the present ones. last is inclusive, hence rangeend - 1.
  if (ctx->pendingvalid) {
    rec = ctx->pending;
  } else {
    rec.first = ctx->rangestart;
    rec.last = ctx->rangeend - 1;
    rec.linear = ctx->scanflags & kScanFlagLinear;
    rec.mask = ctx->scan_modules;
    std::copy(std::begin(ctx->module_flags), std::end(ctx->module_flags), std::begin(rec.options));
    rec.logloaded = 0;
  }
  // Kept because the dialog may load a log and so replace the context.
  device* dev = ctx->dev;
  if (!devscan_getparams(this, ctx, this, rec)) {
    ResumeIfScan();
    return;
  }
  if (rec.logloaded) {
    // The dialog loaded a log instead.
    stopscan();
    if (dev->devscan.get() != ctx) setdevscaninfo(dev->devscan.get());
    dlg_updateall(true);
    onCmdSpec(kWinCmdLogLoaded);
    return;
  }
  if (ctx->mayapply && mayapply) {
    ctx->pendingvalid = 0;
    stopscan();
    // A copy of the pointer is passed, so that a replaced context shows up as a difference from
    // ctx and can be attached properly.
    devscan_info* c = ctx;
    devscan_setparams(c, rec);
    if (c != ctx) setdevscaninfo(c);
    UpdateScanRangeStr();
    fscandlg_hintsupdate();
    dlg_updateall(true);
    startscan(true);
  } else {
    // The settings wait in the context rather than in the window, which lets the context go when
    // it closes.
    ctx->pending = rec;
    ctx->pendingvalid = 1;
    ctx->pendingfromwindow = 1;
    ctx->windowcmd = cmScanApplyPending;
    TDialog::EndModal(1);
  }
}

void TDetectVolumeDlg::onCmdSpec(int32_t command) {
  if (!SuspendIfScan(command)) return;
  tdevscan_module* m = nullptr;
  foundvolume* r = list ? vollist_row(ctx, list->getlvalue(), &m) : nullptr;
  // 1031 passes the index of the focused row and 1032 passes -1. The start position is -1 as well
  // when the focus is on a header or on no row.
  if (command == 1031 || command == 1032) {
    if (m) {
      fsblkrequest req;
      const int64_t start = r && !r->header ? r->start() : -1;
      const int64_t values[4] = {0, 0, start, 0};
      if (m->onclustypdlg(command == 1031 && r ? r->index : -1, values, req))
        devscan_clustypdlg(this, req);
    }
  } else if (command >= 1026 && command <= 1030) {
    // The command is stored before the scan goes on. If no scan was held, a run without reading is
    // started for it.
    ctx->modcmd = uint32_t(command);
    if (command == kWinCmdLogLoaded && list) list->_redrawGroupItems(0xFF, 7);
    ResumeIfScan();
    const uint8_t run = ctx->runstate.load();
    if (run != kRunRunning && run != kRunSuspended) startscan(false);
    return;
  } else {
    // Other commands go to the modules directly while the scan is held.
    for (tdevscan_module* mod : ctx->modules)
      if (mod) mod->onCmd(uint32_t(command), 0, false);
  }
  ResumeIfScan();
}

void TDetectVolumeDlg::OpenVolume(int32_t command) {
  // Each way out from here either resumes the scan or, on success, stops it; a new early return
  // must do the same or the scan stays held.
  if (!SuspendIfScan(command)) return;
  const int32_t pos = list ? list->getlvalue() : -1;
  tdevscan_module* m = nullptr;
  foundvolume* r = vollist_row(ctx, pos, &m);
  if (!r || !m) {
    if (!raid) _MessageBox(this, TextArg::id(kStrSelectVolume), TMsgArg(), kInfoBox);
    ResumeIfScan();
    return;
  }
  if (r->header) {
    onVolModuleCheck(pos);
    ResumeIfScan();
    return;
  }
  // A scan counts as complete here only if it is also inactive, so a run still in progress gets
  // the cautious answers below.
  const bool complete = devscan_isinactive(ctx) && devscan_scancompleted(ctx);
  if (m->kind == kScanModuleRaw) {
    if (command == cmScanOpenParams) {
      ResumeIfScan();
      return;
    }
    if (command != cmScanOpenRaw) {
      // The first file-system group worth opening instead.
      int32_t header = -1;
      // Stops at the first file-system group that holds volumes. Meeting the rest group, or the
      // additional group while the scan is incomplete, ends the search with no header found.
      for (int32_t i = 0; i < ctx->displaycount; i++) {
        const devscan_displayentry& e = ctx->display[size_t(i)];
        tdevscan_module* dm = e.module >= 0 && e.module < kScanModulesMax ? ctx->modules[e.module]
                                                                          : nullptr;
        if (!dm || dm->kind == kScanModuleRaw || e.row >= 0) continue;
        // Header rows are negative and encode their group: a row of -kGroupHeaders gives group 2,
        // one higher gives 1 and two higher gives 0.
        const int32_t group = 2 - (e.row + kGroupHeaders);
        if (group == kGroupRest || (!complete && group == kGroupAdditional)) break;
        if (vollist_groupcount(dm, group) > 0) {
          header = i;
          break;
        }
      }
      // With a complete scan and no better group found, the raw row is opened after all.
      if (header >= 0 || !complete) {
        MessageBoxEx(this, TextArg(), TextArg::id(kStrRawAdvice), TMsgArg(),
                     TextArg::id(kStrRawAdviceMore), kInfoBox, TListStr());
        ResumeIfScan();
        if (header >= 0 && list) {
          list->OnExpandGroupHeader(header, false, 0);
          // The first volume of a group follows its header directly once the group is expanded.
          list->FocusItem(header + 1, true);
          SetFocusItem(list);
          // Command 57 would go to the base class while this command is running, so the new focus
          // is taken over by a direct call.
          onVFocused();
        }
        return;
      }
    } else if (!complete && !(ctx->scanflags & kScanFlagLinear)) {
      // Only a notice; the raw row is opened afterwards all the same.
      _MessageBox(this, TextArg::id(kStrRawSizes), TMsgArg(), kInfoBox);
    }
  } else if (command == cmScanOpenRaw) {
    ResumeIfScan();
    return;
  }
  uint8_t missing = 0;
  if (!m->onvolumeopen(r->index, r->header, missing)) {
    // Tells an empty result of a complete scan from a row that cannot be opened. The RAID window
    // speaks up only in the first case.
    const bool none = m->vols.wincount == 0 && complete;
    if (!raid || none)
      _MessageBox(this, TextArg::id(none ? kStrNoVolumes : kStrSelectVolume), TMsgArg(), kInfoBox);
    ResumeIfScan();
    return;
  }
  // Answering yes gives up the opening and goes on scanning, so that the missing parameters may
  // still be found.
  if (missing && !complete &&
      _MessageBox(this, TextArg::id(kStrMissingParams), TMsgArg(), kYesNo) == kYes) {
    ResumeIfScan();
    const uint8_t run = ctx->runstate.load();
    if (run != kRunRunning && run != kRunSuspended) startscan(true);
    return;
  }
  if (!devscanlog_autosavedlg(this, ctx, true)) {
    ResumeIfScan();
    return;
  }
  // The file system's driver may ask for parameters, and a refusal keeps the window open. Modules
  // without a file system skip this step.
  if (tfsdrv* drv = m->fsystem > 0 ? fsdriver(m->fsystem) : nullptr) {
    if (!drv->devscan_volume_paramsex(this, ctx->dev, m, false, r->index,
                                      command == cmScanOpenParams)) {
      ResumeIfScan();
      return;
    }
  }
  // The save question has been answered above, so the base EndModal is called directly. The choice
  // itself stays in the context, where the services read it.
  stopscan();
  ctx->openparams = command == cmScanOpenParams;
  TDialog::EndModal(1);
}

// ---- Closing ----

void TDetectVolumeDlg::EndModal(int32_t result) {
  // A result other than 1 means leaving without a volume. If the scan cannot be held, or the save
  // question is cancelled, the window stays open.
  if (ctx && result != 1) {
    if (ctx->runstate.load() != kRunIdle && !SuspendIfScan(0)) return;
    if (!devscanlog_autosavedlg(this, ctx, true)) {
      ResumeIfScan();
      return;
    }
  }
  if (ctx && ctx->runstate.load() != kRunIdle) {
    SuspendIfScan(0);
    stopscan();
  }
  DestroyTimer(tick);
  shown = false;
  TDialog::EndModal(result);
}

void TDetectVolumeDlg::OnDestroyModal() {
  // Cleared before stopscan, which would otherwise try to destroy a timer that has already gone
  // with the form.
  shown = false;
  tick = nullptr;  // went with the form
  if (ctx) {
    if (ctx->window == this) ctx->window = nullptr;
    stopscan();
    // The context's pointers are cleared before the record they refer to is destroyed.
    ctx->statusrec = ctx->progress = nullptr;
  }
  PopStatusDestroyStatic(progress);
  // The window outlives the run, the context may not (its device can close): let it go.
  ctx = nullptr;
  runner.ctx = nullptr;
  if (list) list->ctx = nullptr;
  TDialog::OnDestroyModal();
}

// ---- The service ----

TDetectVolumeDlg* devscan_window_of(bool israid) {
  std::unique_ptr<TDetectVolumeDlg>& w = g_windows[israid ? 1 : 0];
  if (!w) w = std::make_unique<TDetectVolumeDlg>(israid);
  return w.get();
}

void UNIT_devscan_clear() {
  for (auto& w : g_windows) w.reset();
  selectscanareadlg_old_clear();
  devscan_areadlg_clear();
}

devscan_info* devscan_dlgrun(TUIObjectCtrl* owner, device* dev, uint32_t mask, int64_t first,
                             int64_t last, uint32_t flags, bool novolume,
                             const char16_t* logpath) {
  if (!dev) return nullptr;
  // Remembered so that a failure drops only a context made by this call; one that was there before
  // is kept.
  const bool hadctx = dev->devscan.get() != nullptr;
  // The window may apply changes itself when the context is new or when the caller says that no
  // volume is open on it. Otherwise it has to close first and leave its command in the context.
  const uint8_t mayapply = hadctx ? (novolume ? 1 : 0) : 1;
  bool ok;
  if (logpath && logpath[0]) {
    ok = devscanlog_loadfromfile(owner, dev, logpath);
    if (ok) dev->devscan->windowcmd = kWinCmdLogLoaded;
  } else if (hadctx && dev->devscan->windowcmd != 0) {
    // The window closed so that the application could close the device's volumes first: its
    // command goes on.
    ok = true;
  } else {
    if (hadctx) dev->devscan->mayapply = mayapply;
    ok = devscan_prepare(owner, dev, mask, first, last, flags);
  }
  devscan_info* ctx = dev->devscan.get();
  if (!ok || !ctx) {
    if (!hadctx) dev->devscan.reset();
    return nullptr;
  }
  ctx->mayapply = mayapply;
  // A calculation whose parameters the window applies first is one already.
  const bool raid = devscan_israidscan(ctx) || (ctx->pendingvalid && ctx->pending.mask == kScanMaskRaid &&
                                                dev_israidscan(dev));
  TDetectVolumeDlg* w = devscan_window_of(raid);
  w->setdevscaninfo(ctx);
  w->mayapply = mayapply;
  // Waiting settings go with the apply command: if no command is set they get it, and if a
  // different one is set they are dropped.
  if (ctx->pendingvalid) {
    if (ctx->windowcmd == 0) ctx->windowcmd = kWinCmdApplyPending;
    else if (ctx->windowcmd != kWinCmdApplyPending) ctx->pendingvalid = 0;
  }
  // A command that this window may not carry out goes back to the caller without opening it;
  // reopenrequested then reports it.
  if (ctx->windowcmd && !ctx->mayapply) return ctx;
  // The volume was already chosen before the window closed, so the context is returned at once.
  if (ctx->windowcmd == cmVolOpen || ctx->windowcmd == cmScanOpenParams) {
    ctx->openparams = ctx->windowcmd == cmScanOpenParams;
    ctx->windowcmd = 0;
    return ctx;
  }
  const int32_t result = scandialogrunner(owner, w, nullptr);
  w->stopscan();
  // 1 stands both for a chosen volume and for a command left in the context; the caller tells them
  // apart through reopenrequested. Other results give null, though the device keeps its context.
  return result == 1 ? ctx : nullptr;
}

namespace {

// Passes the application's calls on to the scan functions and reads the outcome of a run from the
// context, since the window has let go of it by then.
class scanservices : public devscan_services {
 public:
  devscan_info* devscan_dlg(TUIObjectCtrl* owner, device* dev, uint32_t mask, int64_t first,
                            int64_t last, uint32_t flags, bool novolume,
                            const char16_t* logpath) override {
    return devscan_dlgrun(owner, dev, mask, first, last, flags, novolume, logpath);
  }
  bool devscan_getloadpath(TUIObjectCtrl* owner, char16_t* path) override {
    return devscanlog_getloadpath(owner, path);
  }
  bool devscan_autosavelogdlg(TUIObjectCtrl* owner, devscan_info* ctx, bool cancel) override {
    return devscanlog_autosavedlg(owner, ctx, cancel);
  }
  bool reopenrequested(devscan_info* ctx) override { return ctx && ctx->windowcmd != 0; }
  void clearreopen(devscan_info* ctx) override {
    // Settings waiting to be applied keep their command, so that the next devscan_dlgrun still
    // finds it.
    if (ctx && ctx->windowcmd != kWinCmdApplyPending) ctx->windowcmd = 0;
  }
  bool raiddialogrequested(devscan_info* ctx) override { return ctx && ctx->openparams; }
  // The chosen row of the RAID calculation as a RAID description.
  bool raid_devscan_getraidparams(TUIObjectCtrl*, devscan_info* ctx, raidparams& out) override {
    devscan_choice c;
    if (!choice(ctx, c) || c.kind != kScanModuleRaid || c.volindex < 0) return false;
    int32_t index = -1;
    {
      // choice has released the lock by now, so the row is checked again before its index is
      // copied. The index, not the row, is used after the lock is left.
      CriticalSectionLock guard(ctx->lock);
      if (c.module->vols.hasarea() && c.volindex < c.module->vols.wincount)
        index = c.module->vols.row(c.volindex)->index;
    }
    auto* m = dynamic_cast<traidscan_module*>(c.module);
    return m && raidscan_getraidparams(m, index, out);
  }
  // Returns false only when no context or no module is selected. With a group header selected it
  // succeeds but leaves the volume fields at their defaults, so callers must check volindex.
  bool choice(devscan_info* ctx, devscan_choice& out) override {
    if (!ctx) return false;
    out = devscan_choice{};
    out.modcount = ctx->module_count;
    const int16_t mi = ctx->modselected;
    tdevscan_module* m = mi >= 0 && mi < kScanModulesMax ? ctx->modules[mi] : nullptr;
    if (!m) return false;
    out.modindex = mi;
    out.module = m;
    out.kind = m->kind;
    out.fsystem = m->fsystem;
    // The row count and the row are read under one lock, so that the bounds check holds for the
    // row it guards.
    CriticalSectionLock guard(ctx->lock);
    out.volcount = m->vols.wincount;
    const int32_t row = ctx->volselected;
    if (row >= 0 && row < m->vols.wincount && m->vols.hasarea()) {
      out.volindex = row;
      out.volstart = m->vols.row(row)->start();
    }
    return true;
  }
};

scanservices g_services;

}  // namespace

void devscan_services_install(bool install) {
  // On removal the services are withdrawn first and the windows destroyed after, so that no new
  // call can come through them to a window being torn down.
  devscanservices_install(install ? &g_services : nullptr);
  if (!install) UNIT_devscan_clear();
}

}  // namespace vorn
