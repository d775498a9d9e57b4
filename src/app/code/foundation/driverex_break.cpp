// The break channel of the progress record: Cancel, stop requests, hooks and confirmation.
#include "foundation/driverex_progress.h"
#include "foundation/srcstr.h"
#include "foundation/uihooks.h"

namespace vorn {

namespace {

// Carries a wish to stop from the user or another thread to the operation that owns a progress
// record. Requests set the flags requested and forced under PopStatusLock; the operation polls
// them with popstatus_getbreakex, which asks for confirmation unless the stop is forced. An
// installed hook takes over the decision on its own thread. Questions can be asked on the UI
// thread only, so popstatus_userabort confirms there for a worker and forces the stop. Hooks and
// confirmations are called with the lock released.
bool mayUpdate(const TPopStatusRec* rec) { return rec->shared || rec->owner == GetThreadID(); }
bool usable(const TPopStatusRec* rec) { return rec && !rec->statictarget && mayUpdate(rec); }

// Asks the record's confirmation (UI thread): the poll's callback, else the confirmation
// routine, else the question box; none of them configured confirms without asking.
bool confirm(PPopStatusRec rec, TPopStatusConfirm callback, intptr_t callbackdata, bool& asked) {
  TPopStatusConfirmation c;
  {
    // The settings are copied so that the question, which may stay open for long, runs without the
    // lock.
    CriticalSectionLock lock(PopStatusLock());
    c = rec->confirm;
  }
  // asked tells the caller whether a real answer was given or the stop was simply accepted.
  asked = callback || c.func || !c.question.isNil();
  if (!asked) return true;
  UpdatePopStatus(rec, true);
  if (callback) return callback(callbackdata, c.question);
  if (c.func) return c.func(c.data, c.question);
  const char16_t* q = c.question.isId() ? loadstrW(c.question.strId()) : c.question.text();
  return FoundationMessageBox(q, kAbortQuestionFlags) == kIdYes;
}

}  // namespace

void popstatus_cancelenableex(PPopStatusRec rec, TPopStatusConfirm func, intptr_t data,
                              TextArg question, TextArg caption) {
  if (!usable(rec)) return;
  TPopStatusHook hook = nullptr;
  intptr_t hookdata = 0;
  {
    CriticalSectionLock lock(PopStatusLock());
    // A routine replaces the question, which is then dropped. With neither, a later request is
    // confirmed without asking.
    rec->confirm = func ? TPopStatusConfirmation{func, data, TextArg()}
                        : TPopStatusConfirmation{nullptr, 0, question};
    hook = rec->hook;
    hookdata = rec->hookdata;
    if (!caption.isNil() || !rec->cancelenabled) rec->redrawnow = true;
    rec->cancelenabled = true;
    if (!caption.isNil()) {
      rec->caption = caption;
      rec->captionpending = true;
    }
  }
  if (hook) hook(hookdata, kHookConfirmChanged, reinterpret_cast<intptr_t>(&rec->confirm));
}

void setpopstatusrequest(PPopStatusRec rec, TextArg question) {
  // A nil question is replaced by the standard one, so this variant asks, whereas
  // popstatus_cancelenable clears any confirmation.
  popstatus_cancelenableex(rec, nullptr, 0,
                           question.isNil() ? TextArg::id(kStrAbortQuestion) : question, TextArg());
}

void popstatus_cancelenable(PPopStatusRec rec) {
  popstatus_cancelenableex(rec, nullptr, 0, TextArg(), TextArg());
}

bool popstatus_cancelenabled(PPopStatusRec rec) {
  if (!rec) return false;
  CriticalSectionLock lock(PopStatusLock());
  return rec->cancelenabled;
}

void popstatus_sethook(PPopStatusRec rec, TPopStatusConfirmation*& confirmation,
                       TPopStatusHook hook, intptr_t data) {
  if (!usable(rec)) return;
  bool pending = false, forced = false;
  {
    CriticalSectionLock lock(PopStatusLock());
    rec->hook = hook;
    rec->hookdata = data;
    if (hook) {
      // The caller receives a pointer into the record, so it must not be used after the record is
      // gone.
      confirmation = &rec->confirm;
      // Polls call the hook only on the thread that installed it.
      rec->hookthread = GetThreadID();
      if (rec->requested || rec->forced) {
        pending = true;
        forced = rec->forced;
        // A request made before the hook existed is handed to it once, below. forced stays set, so
        // the next poll still sees a forced stop.
        rec->requested = false;
      }
    } else {
      confirmation = nullptr;
      rec->hookthread = 0;
    }
  }
  if (pending) hook(data, kHookPending, forced ? 1 : 0);
}

void popstatus_setbreakex(PPopStatusRec rec, bool forceifhook, bool force) {
  if (!rec || rec->statictarget) return;
  CriticalSectionLock lock(PopStatusLock());
  rec->requested = true;
  // A poll that calls a hook discards a state without the forced bit, so a plain request would be
  // lost there unless the hook forces it.
  if (force || (forceifhook && rec->hook)) rec->forced = true;
}

void popstatus_setbreak(PPopStatusRec rec) { popstatus_setbreakex(rec, true, false); }

void popstatus_userabort(PPopStatusRec rec) {
  if (!rec) return;
  TPopStatusHook hook;
  intptr_t data;
  bool forworker;
  {
    CriticalSectionLock lock(PopStatusLock());
    hook = rec->hook;
    data = rec->hookdata;
    forworker = rec->inwait || rec->windowclosed || rec->owner != GetThreadID();
    if (!hook) {
      // Nothing to do when cancelling is not enabled or a stop is already certain.
      if (!rec->cancelenabled || rec->forced) return;
      rec->requested = true;
      rec->forced = false;
    }
  }
  if (hook) {
    hook(data, kHookAbortPressed, 0);
    return;
  }
  // An operation on this same thread finds the request at its next poll and asks then.
  if (!forworker || !IsMainThread()) return;
  // A worker polls on its own thread, where an unconfirmed request is dropped: the request is
  // confirmed here, on the UI thread, and then forced so that the worker's next poll stops it.
  {
    CriticalSectionLock lock(PopStatusLock());
    // Another press while the question is open must not open a second one.
    if (rec->asking) return;
    rec->asking = true;
  }
  bool asked;
  bool ok = confirm(rec, nullptr, 0, asked);
  CriticalSectionLock lock(PopStatusLock());
  rec->asking = false;
  // A refusal drops the request but leaves forced alone, so a stop forced while the question was
  // open still counts.
  rec->requested = false;
  if (ok) rec->forced = true;
}

bool popstatus_getbreakex(PPopStatusRec rec, bool clear, TPopStatusConfirm callback,
                          intptr_t callbackdata) {
  if (!rec || rec->statictarget) return false;
  // Polling itself makes the operation cancellable, without a question, if nobody enabled it
  // before.
  if (!popstatus_cancelenabled(rec)) popstatus_cancelenable(rec);
  if (!mayUpdate(rec)) return false;
  UpdatePopStatus(rec, false);
  int32_t state;
  TPopStatusHook hook = nullptr;
  intptr_t hookdata = 0;
  int32_t mode = 0;
  {
    CriticalSectionLock lock(PopStatusLock());
    state = (rec->requested ? kBreakRequested : 0) | (rec->forced ? kBreakForced : 0);
    // Both flags are cleared together with the reading, so a request arriving later is kept for
    // the next poll.
    if (clear) rec->requested = rec->forced = false;
    if (rec->hook && rec->hookthread == GetThreadID()) {
      hook = rec->hook;
      hookdata = rec->hookdata;
      mode = clear ? kHookPollClear : kHookPoll;
    }
  }
  if (hook) {
    hook(hookdata, mode, reinterpret_cast<intptr_t>(&state));
    // The hook may change state through the pointer; only a forced stop counts after it, and no
    // question follows.
    if (!(state & kBreakForced)) state = 0;
  }
  if (state == 0) return false;
  if (state & kBreakForced) return true;
  // Another thread cannot ask, so an unforced request does not stop it.
  if (!IsMainThread()) return false;
  bool asked;
  if (!confirm(rec, callback, callbackdata, asked)) {
    CriticalSectionLock lock(PopStatusLock());
    rec->requested = false;
    return false;
  }
  // When the flags are kept, a confirmed answer is stored as forced; otherwise each following poll
  // would ask again.
  if (asked && !clear) {
    CriticalSectionLock lock(PopStatusLock());
    rec->forced = true;
  }
  return true;
}

// This poll consumes the request, while popstatus_checkbreak leaves a confirmed stop in place for
// later polls, such as those of outer loops.
bool popstatus_getbreak(PPopStatusRec rec) { return popstatus_getbreakex(rec, true, nullptr, 0); }
bool popstatus_checkbreak(PPopStatusRec rec) { return popstatus_getbreakex(rec, false, nullptr, 0); }

}  // namespace vorn
