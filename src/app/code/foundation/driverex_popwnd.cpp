// The progress window: showing and hiding it from the record's thread, and its handlers.
#include "foundation/driverex_popwnd.h"

#include <atomic>

#include "foundation/datetime.h"
#include "foundation/driverex.h"
#include "foundation/driverex_progress.h"
#include "foundation/driverex_wait.h"

namespace vorn {

namespace {

// Puts a progress record on screen in one of three ways and takes it down again: as a modal run on
// the UI thread, as a whole dialog run queued there for a worker, or as a dialog created there
// without a loop. The record's flags, guarded by the progress lock, tie the ways together:
// showstarted is claimed before the window is built, modalup is set once the dialog has come up,
// and waitresult leaves 1 to make a worker's window end. The handlers turn these flags into
// redraws and modal ends.
std::atomic<TPopStatusDialogFactory> g_factory{nullptr};

class PopLock : public CriticalSectionLock {
 public:
  PopLock() : CriticalSectionLock(PopStatusLock()) {}
};

PPopStatusRec recOf(intptr_t arg) { return reinterpret_cast<PPopStatusRec>(arg); }
intptr_t argOf(PPopStatusRec rec) { return reinterpret_cast<intptr_t>(rec); }

// Runs routine(rec) on the UI thread and waits for it; false when it could not be run.
bool callOnUI(TUISyncRoutine routine, PPopStatusRec rec, int32_t& result) {
  if (IsMainThread()) {
    result = routine(argOf(rec));
    return true;
  }
  const TProgressUIHost& host = ProgressUIHost();
  return host.callsync && host.callsync(routine, argOf(rec), true, &result, true);
}

}  // namespace

void SetPopStatusDialogFactory(TPopStatusDialogFactory factory) { g_factory.store(factory); }

bool tpopstatuswnd::BuildDialog() {
  if (dlg_) return true;
  TPopStatusDialogFactory f = g_factory.load();
  if (f) dlg_ = f(*this);
  return dlg_ != nullptr;
}

void tpopstatuswnd::DropDialog() { dlg_.reset(); }

// ---- Showing and hiding ----

bool ShowPopStatusWnd(TPopStatusRec* rec, bool modal, bool fromworker) {
  if (!rec || rec->statictarget) return false;
  {
    PopLock lock;
    // Testing and claiming showstarted in one lock scope lets only one of two competing threads
    // build the window; the other gets false.
    if (rec->showstarted) return false;
    rec->showstarted = true;
    rec->window = std::make_unique<tpopstatuswnd>(rec);
    int n = 0;
    // The text can hold 2047 units but the display only 1023 and the terminator: a text of 1500
    // units keeps its first 1023.
    for (; n < kPopStatusDisplayUnits - 1 && rec->text[n]; n++) rec->display[n] = rec->text[n];
    rec->display[n] = 0;
  }
  auto fail = [rec] {
    PopLock lock;
    rec->window.reset();
    rec->showstarted = false;
    return false;
  };
  if (fromworker) {
    const TProgressUIHost& host = ProgressUIHost();
    {
      PopLock lock;
      if (!rec->windowclosed) rec->windowclosed = BasicEventCreate(true, false);
      // 1 means keep running: HidePopstatusWnd sets 0, and the handlers end a worker's window on
      // any value but 1.
      rec->waitresult = 1;
    }
    // This call does not wait, so the worker goes on while the UI thread runs the dialog;
    // HidePopstatusWnd later waits for the end of that run.
    if (rec->windowclosed && host.callsync &&
        host.callsync(PopStatusExecuteSync, argOf(rec), false, nullptr, false))
      return true;
    {
      PopLock lock;
      BasicEventDestroy(rec->windowclosed);
    }
    return fail();
  }
  if (modal) {
    if (!IsMainThread() || !rec->window->BuildDialog()) return fail();
    tpopstatuswnd* w = rec->window.get();
    {
      PopLock lock;
      rec->modalrun = true;
    }
    w->inloop = true;
    w->dialog()->ExecuteDialog();
    w->inloop = false;
    w->DropDialog();
    {
      PopLock lock;
      rec->showstarted = false;
    }
    // modalrun is still set, so this call only drops the window and returns before the waiting and
    // end-modal branches.
    HidePopstatusWnd(rec);
    PopLock lock;
    rec->modalrun = false;
    return true;
  }
  if (!PopstatusCreateModal(rec)) return fail();
  return true;
}

bool ShowPopStatusWndCall(TPopStatusRec* rec) {
  if (!rec) return false;
  bool worker;
  {
    PopLock lock;
    if (rec->showstarted) return false;  // another thread shows it
    // A shared record, or one inside a wait, takes the create-only path instead, as does a call on
    // the UI thread.
    worker = !IsMainThread() && !rec->shared && !rec->inwait;
  }
  if (ShowPopStatusWnd(rec, false, worker)) return true;
  PopStatusTextToStatusLine(rec);
  return false;
}

void PopStatusTextToStatusLine(TPopStatusRec* rec) {
  char16_t buf[kPopStatusDisplayUnits];
  {
    PopLock lock;
    int n = 0;
    for (; n < kPopStatusDisplayUnits - 1 && rec->text[n]; n++) buf[n] = rec->text[n];
    buf[n] = 0;
    rec->wrotestatus = true;
  }
  WriteStatusStrW(buf);
}

void HidePopstatusWnd(TPopStatusRec* rec) {
  if (!rec) return;
  PBasicEvent closed = nullptr;
  bool endsync = false;
  {
    PopLock lock;
    if (rec->modalrun) {
      rec->window.reset();
      return;
    }
    if (rec->windowclosed) {
      // The UI thread runs (or will run) the window for this worker: always wait for that run,
      // which reads the record until it signals the event.
      closed = rec->windowclosed;
      // A run that has not begun sees the 0 in OnInitDialog and withdraws; a running one sees it
      // in WaitStatusCheck.
      rec->waitresult = 0;
    } else if (!rec->showstarted || !rec->modalup) {
      return;
    } else {
      endsync = true;
    }
    rec->showstarted = rec->modalup = rec->shown = false;
  }
  if (closed) {
    if (auto wake = ProgressUIHost().wakeui) wake();
    // Waits without the lock: PopStatusExecuteSync needs it to set the event, so holding it here
    // would block both threads.
    BasicEventWaitFor(kWaitInfinite, closed);
    PopLock lock;
    BasicEventDestroy(rec->windowclosed);
  } else if (endsync) {
    int32_t r;
    if (!callOnUI(PopstatusEndModalSync, rec, r)) {
      // The UI thread is gone: its dialog may not be destroyed from here.
      PopLock lock;
      if (rec->window) (void)rec->window.release();
    }
  }
  PopLock lock;
  rec->window.reset();
}

int32_t PopStatusExecuteSync(intptr_t arg) {
  PPopStatusRec rec = recOf(arg);
  tpopstatuswnd* w;
  {
    PopLock lock;
    w = rec->window.get();
  }
  if (w && w->BuildDialog()) {
    w->inloop = true;
    w->dialog()->ExecuteDialog();
    w->inloop = false;
    w->DropDialog();
  }
  // After this signal the worker may free the record.
  PopLock lock;
  rec->showstarted = rec->modalup = rec->shown = false;
  // Set while the lock is held: the woken worker must take the lock before it destroys the event,
  // so the event outlives this call.
  BasicEventSetEvent(rec->windowclosed);
  return 1;
}

bool PopstatusCreateModal(TPopStatusRec* rec) {
  int32_t r = 0;
  return callOnUI(PopstatusCreateModalSync, rec, r) && r != 0;
}

int32_t PopstatusCreateModalSync(intptr_t arg) {
  PPopStatusRec rec = recOf(arg);
  tpopstatuswnd* w;
  {
    PopLock lock;
    w = rec->window.get();
  }
  if (!w || !w->BuildDialog()) return 0;
  if (!w->dialog()->CreateModal(rec->owner == GetMainThreadID())) {
    w->DropDialog();
    return 0;
  }
  return 1;
}

int32_t PopstatusEndModalSync(intptr_t arg) {
  PPopStatusRec rec = recOf(arg);
  tpopstatuswnd* w;
  {
    PopLock lock;
    w = rec->window.get();
  }
  if (w && w->dialog()) {
    w->dialog()->DestroyModal();
    w->DropDialog();
  }
  return 0;
}

// ---- Handlers ----

void tpopstatuswnd::OnInitDialog() {
  dlg_->SetBar(-1);
  marquee = true;
  dlg_->StartTimer(kPopWndTimerMs);
  bool withdrawn;
  {
    PopLock lock;
    // HidePopstatusWnd may have run between the request and this point, leaving showstarted false
    // or waitresult 0; the window then must not be marked as shown.
    withdrawn = !rec_->showstarted || (rec_->windowclosed && rec_->waitresult != 1);
    if (!withdrawn) {
      rec_->shown = true;
      rec_->modalup = true;
      rec_->titlepending = true;
    }
    rec_->shownow = rec_->redrawnow = false;
  }
  _PopStatusForgetCurrent(rec_);
  popstatus_clearwrotestr(rec_);
  if (withdrawn) {
    dlg_->StopTimer();
    // No loop runs yet, so this end applies to the loop that follows, which ends at once.
    dlg_->EndModalState(2);
    return;
  }
  UpdatePopStatusStrSync(rec_);
}

void tpopstatuswnd::OnTimer() {
  WaitStatusCheck(true);
  UpdatePopStatusStrSync(rec_);
}

void tpopstatuswnd::EndModal(int32_t) { popstatus_userabort(rec_); }

void tpopstatuswnd::DialogMessageLoopUpdate() {
  bool already;
  {
    PopLock lock;
    already = rec_->inwait && rec_->shownatwaitstart;
  }
  if (!already) WaitStatusCheck(false);
}

void tpopstatuswnd::OnDlgEnterIdle() {
  bool own;
  {
    PopLock lock;
    // Neither a wait nor a worker depends on this loop, so once idle it ends and hands control
    // back to the reporting code.
    own = !rec_->inwait && !rec_->windowclosed;
  }
  if (own) {
    // A loop of the UI thread itself: its next update runs the loop again.
    dlg_->StopTimer();
    dlg_->EndModalState(2);
    return;
  }
  WaitStatusCheck(false);
}

void tpopstatuswnd::OnDestroying() {
  {
    PopLock lock;
    if (rec_->awaited) rec_->awaited->msgwait = false;
    rec_->shown = rec_->showstarted = rec_->modalup = false;
    rec_->shownow = rec_->redrawnow = false;
  }
  _PopStatusForgetCurrent(rec_);
  if (dlg_) dlg_->StopTimer();
  popstatus_clearwrotestr(rec_);
}

// Ends the modal state with 1 when the awaited event gave a result, and with 2 on a timeout or a
// withdrawn worker window. The decision is made under the lock, the dialog calls after it.
void tpopstatuswnd::WaitStatusCheck(bool forced) {
  if (!dlg_) return;
  const bool modal = dlg_->InModalState();
  int32_t end = 0;  // the modal result to end with, 0 none
  bool capture = false, stoptimer = false;
  {
    PopLock lock;
    TMsgEvent* ev = rec_->inwait ? rec_->awaited : nullptr;
    if (!forced && ev && PopStatusTakePendingSignal()) forced = true;
    if (forced && ev) {
      capture = !rec_->shownatwaitstart;
      if (modal && rec_->waitresult == 1 && !rec_->waittimedout) {
        // A timeout of 0 only polls the event, so the UI thread is not held up.
        int32_t r = MsgEventWaitFor(*ev, 0);
        uint64_t t = gettickcount();
        if (r != kWaitTimeout) {
          rec_->waitresult = r;
          end = 1;
          stoptimer = true;
        } else if (rec_->waittimeout > 0 &&
                   (t < rec_->waitstart || rec_->waitstart + uint64_t(rec_->waittimeout) <= t)) {
          // With waitstart 1000 and waittimeout 500 the wait expires at tick 1500, not at 1499; a
          // tick below waitstart also counts as expired.
          rec_->waittimedout = true;
          rec_->waitresult = 1;
          end = 2;
          stoptimer = true;
        } else {
          capture = false;
        }
      } else if (modal) {
        end = rec_->waitresult != 1 ? 1 : 2;
      }
    } else if (rec_->windowclosed && rec_->waitresult != 1) {
      end = 2;
      stoptimer = true;
      capture = forced;
    }
  }
  if (stoptimer) dlg_->StopTimer();
  if (capture) dlg_->CancelMode();
  if (end) dlg_->EndModalState(end);
}

void tpopstatuswnd::PopstatusModalLoop() {
  bool redraw = false;
  {
    PopLock lock;
    uint64_t t = gettickcount();
    if (t < rec_->lastupdate || rec_->lastupdate + kPopStatusRedrawMs <= t) {
      rec_->lastupdate = t;
      redraw = true;
    }
  }
  if (redraw) UpdatePopStatusStrSync(rec_);
  if (!dlg_) return;
  // OnDlgEnterIdle stops the timer when it ends a pass, so each pass starts it anew.
  dlg_->StartTimer(kPopWndTimerMs);
  // Keeps PopStatusProcessUpdates from starting a second loop inside this one when progress is
  // reported from within it.
  inloop = true;
  dlg_->DoModalLoop();
  inloop = false;
}

}  // namespace vorn
