// The progress record: creation, reporting, display composition and ending.
#include "foundation/driverex_progress.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "foundation/datetime.h"
#include "foundation/driverex.h"
#include "foundation/driverex_wait.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc_format.h"

namespace vorn {

// Keeps the progress records: creates them, stores the reported text and percentage, and decides
// by time when they reach the screen. A report changes fields under the one lock, then
// UpdatePopStatus goes through PopStatusProcessUpdates to a show attempt, a throttled redraw or a
// pass of the window's modal loop. Drawing ends in UpdatePopStatusStrSync, which works on the UI
// thread only; a worker's window picks up the fields on its timer. PopStatusClear ends a popup
// record, but only blanks a static one, which writes into a control and is freed by
// PopStatusDestroyStatic.
std::atomic<int32_t> popstatusdefaultdelay{kPopStatusShowDelay};

namespace {

PCriticalSection g_lock = nullptr;
PPopStatusRec g_current = nullptr;  // guarded by g_lock

uint64_t now() { return gettickcount(); }
bool onUI() { return IsMainThread(); }
// A shared record takes updates from any thread, another one only from the thread that created it.
bool mayUpdate(const TPopStatusRec* rec) { return rec->shared || rec->owner == GetThreadID(); }

// Copies or formats a text into dst (at most max units and a terminator).
void putText(char16_t* dst, int max, TextArg text, const FmtArgs* args) {
  const char16_t* src = text.isId() ? loadstrW(text.strId()) : text.text();
  dst[0] = 0;
  if (!src) return;
  if (args) {
    FormatStrW(dst, src, args, max);
    return;
  }
  int n = 0;
  while (n < max && src[n]) {
    dst[n] = src[n];
    n++;
  }
  dst[n] = 0;
}

}  // namespace

PCriticalSection PopStatusLock() {
  static std::once_flag once;
  std::call_once(once, [] { InitCriticalSection(g_lock); });
  return g_lock;
}

#define POPLOCK CriticalSectionLock poplock_(PopStatusLock())

void ThreadAbortThrow() { throw EThreadAbort(); }

namespace {
std::atomic<uint8_t> g_abortpending{0};
}  // namespace

void ThreadAbortRequest() { g_abortpending.store(1); }
bool ThreadAbortPending() { return g_abortpending.load() != 0; }
// The thread test comes first, so a call on the UI thread leaves the request pending. The exchange
// hands a request to one worker only, even if several ask at once.
bool ThreadAbortTakePending() { return !onUI() && g_abortpending.exchange(0) != 0; }

void EnterAwayState() {}

// ---- Creation and ending ----

PPopStatusRec _PopStatusInitializeEx(TextArg text, const FmtArgs* args, bool shared,
                                     TPopStatusControl* control) {
  if (onUI()) {
    // The current record is pushed to the screen before a new one is made. This happens before the
    // lock is taken, since an update may call the dialog.
    PPopStatusRec cur = CurPopStatus();
    if (cur) UpdatePopStatus(cur, true);
  }
  POPLOCK;
  // Owned by the caller's variable from here on; freed by PopStatusClear or
  // PopStatusDestroyStatic.
  auto* rec = new TPopStatusRec;
  rec->statictarget = control != nullptr;
  rec->control = control;
  rec->shared = shared && !rec->statictarget;
  rec->showdelay = rec->shared ? kPopStatusRemoteDelay : popstatusdefaultdelay.load();
  // The show delay counts from here: created at tick 1000 with a delay of 300, the window is due
  // at 1300.
  rec->lastupdate = now();
  rec->owner = GetThreadID();
  if (onUI() && !rec->statictarget) g_current = rec;
  if (text.isNil() && !rec->statictarget) text = TextArg::id(kStrCompleting);
  if (!text.isNil()) putText(rec->text, kPopStatusTextUnits - 1, text, args);
  return rec;
}

PPopStatusRec _PopStatusInitialize(TextArg text, const FmtArgs* args) {
  return _PopStatusInitializeEx(text, args, false, nullptr);
}

PPopStatusRec PopStatusInitializeRemote(TextArg text, const FmtArgs* args) {
  return _PopStatusInitializeEx(text, args, true, nullptr);
}

PPopStatusRec PopStatusInitializeStatic(TPopStatusControl* control) {
  return _PopStatusInitializeEx(TextArg(), nullptr, false, control);
}

// Makes a record only when the caller has none. An existing static record takes the new text, if
// there is one; an existing popup record keeps its own.
void PopStatusAttachOrInit(PPopStatusRec& rec, TextArg text, const FmtArgs* args) {
  if (!rec) {
    rec = _PopStatusInitialize(text, args);
    return;
  }
  if (rec->statictarget && !text.isNil()) PopStatusStr(rec, text, args, -1);
}

static void freeRecord(PPopStatusRec& rec) {
  {
    POPLOCK;
    if (g_current == rec) g_current = nullptr;
    rec->window.reset();
    BasicEventDestroy(rec->windowclosed);
  }
  delete rec;
  rec = nullptr;
}

// Blanks a static record but keeps it, and frees a popup record. For a popup record, a call from a
// thread other than the owner does nothing.
void PopStatusClear(PPopStatusRec& rec) {
  if (!rec) return;
  if (rec->statictarget) {
    bool redraw;
    {
      POPLOCK;
      redraw = rec->displayset;
      if (redraw) {
        rec->text[0] = 0;
        rec->percent = -1;
        rec->nothingtoshow = true;
        rec->textchanged = true;
        rec->percentchanged = true;
      }
    }
    if (redraw) UpdatePopStatus(rec, true);
    return;
  }
  if (rec->owner != GetThreadID()) return;
  {
    POPLOCK;
    if (g_current == rec) g_current = nullptr;
  }
  // Comes before the free, because the UI thread may read the record until the worker's window has
  // ended.
  HidePopstatusWnd(rec);
  freeRecord(rec);
}

void PopStatusDestroyStatic(PPopStatusRec& rec) {
  if (!rec || !rec->statictarget) return;
  freeRecord(rec);
}

void PopStatusCancelMode(PPopStatusRec) {}

void CurPopstatusReset() {
  POPLOCK;
  g_current = nullptr;
}

PPopStatusRec CurPopStatus() {
  POPLOCK;
  return g_current;
}

void _PopStatusForgetCurrent(PPopStatusRec rec) {
  POPLOCK;
  if (g_current == rec) g_current = nullptr;
}

// ---- Reporting ----

void PopStatusStr(PPopStatusRec rec, TextArg text, const FmtArgs* args, int32_t percent) {
  if (!rec) return;
  if (!rec->statictarget) {
    if (text.isNil()) return;
    if (!mayUpdate(rec)) return;
  }
  {
    POPLOCK;
    if (text.isNil()) {
      rec->text[0] = 0;
      rec->nothingtoshow = true;
    } else {
      bool keep = text == kKeepText;
      // A kept empty text with percent -1 leaves nothing to show, while a kept empty text with
      // percent 40 still has a percentage to show.
      rec->nothingtoshow = percent == -1 && keep && rec->text[0] == 0;
      if (!keep) {
        putText(rec->text, kPopStatusTextUnits - 1, text, args);
        if (rec->text[0] == 0 && percent == -1) rec->nothingtoshow = true;
      }
    }
    rec->textchanged = true;
    if (percent != rec->percent) {
      rec->percent = percent;
      rec->percentchanged = true;
    }
  }
  UpdatePopStatus(rec, false);
}

void _PopStatusStrPercent(PPopStatusRec rec, int32_t percent) {
  PopStatusStr(rec, kKeepText, nullptr, percent);
}

void ForcePopStatusStr(PPopStatusRec rec, TextArg text, const FmtArgs* args, int32_t percent) {
  PopStatusStr(rec, text, args, percent);
  UpdatePopStatus(rec, true);
}

void PopStatusSetTitle(PPopStatusRec rec, TextArg title) {
  if (!rec) return;
  POPLOCK;
  rec->title = title;
  rec->titlepending = true;
}

bool PopStatusSetRemoteUse(PPopStatusRec rec, bool on) {
  if (!rec) return false;
  POPLOCK;
  bool was = rec->shared;
  if (rec->statictarget) return was;
  rec->shared = on;
  if (on) rec->showdelay = kPopStatusRemoteDelay;
  return was;
}

// A redraw: true when it took effect (a worker never draws, see below).
static bool PopStatusSysUpdateStr(PPopStatusRec rec) {
  {
    POPLOCK;
    bool up = rec->statictarget || (rec->window && rec->shown);
    // Having nothing to draw counts as done, so the caller restarts the redraw interval.
    if (!up || (!rec->displayset && rec->nothingtoshow)) return true;
  }
  if (onUI()) {
    UpdatePopStatusStrSync(rec);
    return true;
  }
  // The window's own timer draws for a worker.
  POPLOCK;
  // False makes the caller leave redrawnow and lastupdate as they are, so the redraw stays due.
  return !(rec->inwait || rec->windowclosed);
}

// The show-or-redraw step.
static void PopstatusSysUpdate(PPopStatusRec rec) {
  bool redraw = false, show = false;
  {
    POPLOCK;
    if (!mayUpdate(rec) && !rec->statictarget) return;
    uint64_t t = now();
    // Forced updates skip both the time test and the count. With lastupdate 1000 and period 200 an
    // update is due from tick 1200; a tick below lastupdate is due too, so a clock that went back
    // cannot stall updates.
    auto due = [&](uint64_t period, bool forced) {
      if (forced) return true;
      rec->updatecount++;
      return t < rec->lastupdate || rec->lastupdate + period <= t;
    };
    if (rec->statictarget || rec->shown) {
      redraw = due(kPopStatusRedrawMs, rec->redrawnow);
    } else if (rec->showstarted) {
      return;
    } else {
      show = due(uint64_t(std::max(rec->showdelay, 0)), rec->shownow);
      if (show) {
        rec->shownow = false;
        // An unforced retry after a failed attempt therefore waits another full delay instead of
        // following at the next report.
        rec->lastupdate = t;  // the time of the last show attempt
      }
    }
  }
  if (redraw && PopStatusSysUpdateStr(rec)) {
    POPLOCK;
    rec->lastupdate = now();
    rec->redrawnow = false;
  }
  if (show && !rec->statictarget) ShowPopStatusWndCall(rec);
}

static void PopStatusProcessUpdates(PPopStatusRec rec) {
  if (onUI() && rec->statictarget) {
    bool now_;
    {
      POPLOCK;
      // A forced redraw of a static record on the UI thread is drawn at once, past the throttle.
      now_ = rec->redrawnow;
      rec->redrawnow = false;
    }
    if (now_) {
      UpdatePopStatusStrSync(rec);
      return;
    }
  }
  bool run;
  {
    POPLOCK;
    // On the UI thread a shown window is redrawn by PopstatusModalLoop and the timer, so the
    // throttled step is left to the other cases.
    run = !rec->shown || (!onUI() && !rec->inwait);
  }
  if (run) PopstatusSysUpdate(rec);
  if (!onUI() || rec->statictarget) return;
  // Keeps the window of a loop on the UI thread responsive. A window that a wait or a worker
  // runs already has its loop going: no loop inside it.
  tpopstatuswnd* w = nullptr;
  {
    POPLOCK;
    if (rec->modalup && rec->window && !rec->inwait && !rec->windowclosed && !rec->window->inloop)
      w = rec->window.get();
  }
  if (w) w->PopstatusModalLoop();
}

void UpdatePopStatus(PPopStatusRec rec, bool force) {
  if (!rec) return;
  if (!rec->statictarget && !mayUpdate(rec)) return;
  if (force) {
    POPLOCK;
    if (rec->statictarget || rec->shown)
      rec->redrawnow = true;
    else
      rec->shownow = true;
  }
  PopStatusProcessUpdates(rec);
}

void UpdatePopStatusOnTimer(PPopStatusRec rec) {
  if (!rec || !rec->statictarget || !onUI()) return;
  {
    POPLOCK;
    // Raising the count moves the dots on even when no report came in.
    rec->updatecount++;
  }
  UpdatePopStatusStrSync(rec);
}

void popstatus_clearwrotestr(PPopStatusRec rec) {
  if (!rec) return;
  bool wrote;
  {
    POPLOCK;
    wrote = rec->wrotestatus;
    rec->wrotestatus = false;
  }
  if (wrote) StatusStrClear();
}

// ---- Display ----

bool popstatus_getstrtextW(PPopStatusRec rec) {
  if (!rec->statictarget) {
    bool changed = rec->textchanged || rec->percentchanged || !rec->displayset;
    if (changed) {
      int n = 0;
      while (n < kPopStatusDisplayUnits - 1 && rec->text[n]) {
        rec->display[n] = rec->text[n];
        n++;
      }
      rec->display[n] = 0;
      rec->textchanged = rec->percentchanged = false;
      rec->displayset = true;
    }
    return changed;
  }
  // lastseen starts at -1 and updatecount at 0, so the first composition counts as movement and
  // takes phase from 0 to 1.
  bool moved = rec->updatecount != rec->lastseen;
  if (moved) {
    rec->lastseen = rec->updatecount;
    rec->phase = (rec->phase + 1) & 3;
  }
  if (!(moved || rec->textchanged || rec->percentchanged)) return false;
  char16_t buf[kPopStatusDisplayUnits];
  constexpr int kMax = kPopStatusDisplayUnits - 1;
  int n = 0;
  if (rec->percent != -1) {
    FmtArgs a;
    a.h(uint16_t(rec->percent));
    n = FormatStrW(buf, u"%h%%", &a, kMax);
  }
  if (rec->text[0] && n + 3 <= kMax) {
    // Phases 0 to 3 put the gap at places 0, 1, 2 and 1, so it swings back and forth. The text
    // Load with percent -1 gives ". .Load" at phase 1 and ".. Load" at phase 2.
    int blank = rec->phase < 3 ? rec->phase : 1;
    for (int i = 0; i < 3; i++) buf[n + i] = i == blank ? u' ' : u'.';
    n += 3;
  }
  for (int i = 0; n < kMax && rec->text[i]; i++) buf[n++] = rec->text[i];
  buf[n] = 0;
  std::memcpy(rec->display, buf, size_t(n + 1) * sizeof(char16_t));
  rec->textchanged = rec->percentchanged = false;
  rec->displayset = true;
  return true;
}

void UpdatePopStatusStrSync(PPopStatusRec rec) {
  if (!rec || !onUI()) return;
  char16_t display[kPopStatusDisplayUnits];
  char16_t titlebuf[kPopStatusDisplayUnits];
  bool changed, settitle = false, setcaption = false, enabled;
  TextArg caption;
  int32_t percent;
  TPopStatusDialog* dlg = nullptr;
  {
    POPLOCK;
    if (!rec->statictarget) {
      if (!rec->window || !rec->window->dialog()) return;
      dlg = rec->window->dialog();
      if (rec->titlepending && rec->modalup) {
        TextArg t = rec->title.isNil() ? TextArg::id(kStrPleaseWait) : rec->title;
        putText(titlebuf, kPopStatusDisplayUnits - 1, t, nullptr);
        rec->titlepending = false;
        settitle = true;
      }
    }
    changed = popstatus_getstrtextW(rec);
    // Copied out so that the dialog or control is called after the lock is released, while other
    // threads go on reporting.
    std::memcpy(display, rec->display, sizeof display);
    percent = rec->percent;
    enabled = rec->cancelenabled;
    if (rec->captionpending) {
      caption = rec->caption;
      rec->captionpending = false;
      setcaption = true;
    }
  }
  if (rec->statictarget) {
    if (changed && rec->control) rec->control->SetStatusText(display);
    return;
  }
  if (settitle) dlg->SetTitle(titlebuf);
  if (changed) dlg->SetText(display);
  // popstatus_updatebb: the bar and the button at every redraw.
  tpopstatuswnd* w = rec->window.get();
  w->marquee = percent < 0;
  dlg->SetBar(percent < 0 ? -1 : std::min(percent, 100));
  char16_t capbuf[64];
  if (setcaption) putText(capbuf, 63, caption, nullptr);
  w->buttonshown = enabled;
  // A new caption is passed once; later redraws pass null, which keeps it.
  dlg->SetButton(enabled, setcaption ? capbuf : nullptr);
}

// ---- Throttling ----

bool timetoupdateex(uint64_t& last, uint64_t period) {
  // last moves only on success: with last 1000 and period 200, tick 1199 gives false, while tick
  // 1200 gives true and sets last to 1200.
  uint64_t t = now();
  if (t < last || t >= last + period) {
    last = t;
    return true;
  }
  return false;
}

bool timetoupdate(uint64_t& last) { return timetoupdateex(last, kPopStatusRedrawMs); }
void resettimetoupdate(uint64_t& last) { last = now(); }

}  // namespace vorn
