// Cross-thread calls, the window registry and command delivery.
#include "uwforms/twindows_calls.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "foundation/datetime.h"
#include "foundation/sysfunc.h"

namespace vorn {

// Lets worker threads run code on the UI thread and routes commands to registered windows. A
// worker fills one of two slots under the slot lock and wakes the UI thread, whose
// AfxUISynchronize takes the oldest call, runs it and signals the slot's done event if the worker
// waits. Commands travel as queue events, and DispatchToLocalView checks the target against the
// registry before its HandleEvent runs. AfxDrainQueue joins both paths: one pending call, then
// queued events. AfxInitializeUICallSync must come first, since without the lock worker calls are
// refused.
std::atomic<void (*)()> AfxExceptionHook{nullptr};

namespace {

std::atomic<void (*)()> g_wakehook{nullptr};

// ---- Call slots ----
PCriticalSection g_slotlock = nullptr;
PBasicEvent g_slotfree = nullptr;  // automatic reset, initially set
TUICallSlot g_slots[2];
// Stamps come from g_queued, which grows by one per claimed slot under the slot lock, so the
// smaller stamp marks the older call.
uint64_t g_slotorder[2] = {};  // when each slot's call was queued
uint64_t g_queued = 0;
std::atomic<int> g_incall{0};
std::atomic<bool> g_callsdown{false};

class SlotLock {
 public:
  SlotLock() { EnterCriticalSection(g_slotlock); }
  ~SlotLock() { LeaveCriticalSection(g_slotlock); }
};

// The caller must hold the slot lock. The started and failed flags are left alone because the next
// claim sets them again; setting g_slotfree lets a blocked worker rescan the slots.
void releaseSlot(TUICallSlot& s) {
  s.busy = false;
  s.routine = nullptr;
  s.method = {};
  s.result = nullptr;
  BasicEventSetEvent(g_slotfree);
}

// ---- Windows ----
std::vector<TUIEventTarget*> g_registry;
TUIEventTarget* g_active = nullptr;
std::atomic<TUIEventTarget*> g_mainwindow{nullptr};

}  // namespace

void AfxSetUIWakeHook(void (*hook)()) { g_wakehook = hook; }

bool IsUIThread() { return IsMainThread(); }

void AfxResumeUIThread() {
  if (auto hook = g_wakehook.load()) hook();
}

void AfxResumeMainThread() {
  DrvResumeMainThread();
  AfxResumeUIThread();
}

// ---- Synchronous calls ----

void AfxInitializeUICallSync() {
  // The lock and events are created once and kept after shutdown, so a later call here just
  // reopens the slots by clearing g_callsdown.
  static std::once_flag once;
  std::call_once(once, [] {
    InitCriticalSection(g_slotlock);
    g_slotfree = BasicEventCreate(false, true);
    for (auto& s : g_slots) s.done = BasicEventCreate(true, false);
  });
  g_callsdown = false;
}

void AfxDoneUICallSync() {
  if (!g_slotlock) return;
  SlotLock lock;
  g_callsdown = true;
  for (auto& s : g_slots) {
    if (!s.busy || s.started) continue;  // a started call is finished by the UI thread
    // A waiting worker still reads its slot after waking, so the slot is marked failed and left
    // for that worker to release. A call without a waiter has nobody to do that and is released
    // here.
    if (s.waiting) {
      s.failed = true;
      s.started = true;  // never taken now
      BasicEventSetEvent(s.done);
    } else {
      releaseSlot(s);
    }
  }
  // Wakes a worker blocked on full slots, which then loops, sees g_callsdown and returns false.
  BasicEventSetEvent(g_slotfree);
}

bool AfxUICallSyncClosed() { return !g_slotlock || g_callsdown.load(); }

static int32_t runCall(TUICallRoutine routine, intptr_t arg, TUIMethod method, int32_t result) {
  // A method takes precedence over the routine and hands back the incoming result unchanged; with
  // neither set, the incoming result is also the answer.
  if (method.code) {
    method.code(method.data);
    return result;
  }
  return routine ? routine(arg) : result;
}

bool AfxUISynchonizeCallEx(TUICallRoutine routine, intptr_t arg, bool block, int32_t* result,
                           bool wait, TUIMethod method) {
  if (IsUIThread()) {
    runCall(routine, arg, method, 0);
    return true;
  }
  if (!g_slotlock) return false;
  TUICallSlot* slot = nullptr;
  for (;;) {
    {
      SlotLock lock;
      if (g_callsdown) return false;
      for (auto& s : g_slots)
        if (!s.busy) {
          slot = &s;
          break;
        }
      if (slot) {
        g_slotorder[size_t(slot - g_slots)] = ++g_queued;
        slot->busy = true;
        slot->routine = routine;
        slot->arg = arg;
        slot->method = method;
        // A caller that does not wait may have returned before the routine runs, so its result
        // pointer must not be kept in the slot.
        slot->result = wait ? result : nullptr;
        // The event is manual reset and stays signalled from the slot's previous waited call.
        // Clearing it before the lock is released keeps this worker from waking on the old signal.
        if (wait) BasicEventResetEventManual(slot->done);
        slot->waiting = wait;
        slot->started = false;
        slot->failed = false;
      }
    }
    if (slot) break;
    if (!block) return false;
    // Retry on every release; the slice only guards against a release seen by another waiter.
    BasicEventWaitFor(50, g_slotfree);
  }
  AfxResumeUIThread();
  if (!wait) {
    if (result) *result = 1;
    return true;
  }
  if (block) {
    BasicEventWaitFor(kWaitInfinite, slot->done);
  } else if (BasicEventWaitFor(1, slot->done) != kWaitSignalled) {
    // After the 1 ms wait the call can be withdrawn only while it has not started, which the lock
    // decides. Once started, the UI thread still holds the result pointer and will signal done, so
    // the worker has to wait for the end before leaving.
    bool withdrawn = false;
    {
      SlotLock lock;
      if (!slot->started) {
        releaseSlot(*slot);
        withdrawn = true;
      }
    }
    if (withdrawn) return false;
    BasicEventWaitFor(kWaitInfinite, slot->done);
  }
  bool ok;
  {
    // The waiting worker, not the UI thread, frees the slot, so failed is read before another
    // worker can claim it and reset the flag.
    SlotLock lock;
    ok = !slot->failed;
    slot->failed = false;
    releaseSlot(*slot);
  }
  return ok;
}

bool AfxUISynchonizeCall(TUICallRoutine routine, intptr_t arg, bool block, int32_t* result,
                         TUIMethod method) {
  return AfxUISynchonizeCallEx(routine, arg, block, result, true, method);
}

int32_t callsyncproc(TUICallRoutine routine, intptr_t arg, bool block) {
  return callsyncprocex(routine, arg, block, true);
}

int32_t callsyncprocex(TUICallRoutine routine, intptr_t arg, bool block, bool wait) {
  // On the UI thread the routine runs here and its own result is the answer.
  if (IsUIThread()) return routine ? routine(arg) : 0;
  int32_t r = 0;
  if (!AfxUISynchonizeCallEx(routine, arg, block, &r, wait)) return 0;
  return wait ? r : 1;
}

void AfxUISynchronize() {
  if (!IsUIThread() || !g_slotlock) return;
  TUICallSlot* slot = nullptr;
  TUICallRoutine routine;
  intptr_t arg;
  TUIMethod method;
  int32_t* resultptr;
  bool waiting;
  int32_t result = 0;
  {
    SlotLock lock;
    // The oldest call first, so that a worker calling again and again never starves the other.
    for (size_t k = 0; k < std::size(g_slots); k++) {
      TUICallSlot& s = g_slots[k];
      // With stamps 7 in slot 0 and 5 in slot 1, slot 0 is picked first and then replaced by slot
      // 1, because 5 is older.
      if (s.busy && !s.started && (!slot || g_slotorder[k] < g_slotorder[size_t(slot - g_slots)]))
        slot = &s;
    }
    if (!slot) return;
    routine = slot->routine;
    arg = slot->arg;
    method = slot->method;
    resultptr = slot->result;
    waiting = slot->waiting;
    if (resultptr) result = *resultptr;
    // The fields were copied above, so a call without a waiter can give up its slot before its
    // routine runs. A waited call keeps the slot and is marked started, which blocks withdrawal
    // and a second pick.
    if (waiting)
      slot->started = true;
    else
      releaseSlot(*slot);
  }
  auto finish = [&] {
    if (!waiting) return;
    {
      SlotLock lock;
      // The result must be stored before done is signalled: once awake, the worker may return and
      // its result variable may be gone.
      if (resultptr) *resultptr = result;
      BasicEventSetEvent(slot->done);
    }
    --g_incall;
  };
  if (waiting) ++g_incall;
  try {
    result = runCall(routine, arg, method, result);
  } catch (...) {
    // With a hook the exception is reported and the waiter gets 0. Without one, finish has to run
    // before the rethrow, or the worker would wait forever and g_incall would stay raised.
    auto hook = AfxExceptionHook.load();
    if (hook) hook();
    result = 0;
    if (!hook) {
      finish();
      throw;
    }
  }
  finish();
}

void AfxSynchronize() { AfxUISynchronize(); }

bool incallsync() { return g_incall.load() > 0; }

// Serves as the wake condition in AfxWaitForEventSynchronize, so a thread waiting for an event can
// also notice a call that has not started.
bool callsyncready() {
  if (!g_slotlock) return false;
  SlotLock lock;
  for (auto& s : g_slots)
    if (s.busy && !s.started) return true;
  return false;
}

int32_t AfxWaitForEventSynchronize(PBasicEvent object, int32_t timeoutms, int32_t& index) {
  return DrvWaitForMultipleEvents(object, callsyncready, timeoutms, index);
}

void AfxWaitMessageSynchronize(bool synchronize) {
  DrvWaitMessage();
  if (synchronize) AfxSynchronize();
}

bool AfxGetMessage(TQueueEvent& event, bool wait) {
  return DrvGetMessage(event, wait ? -1 : 0, true);
}

bool AfxMessageReady() { return _DrvMessageReady(); }

// ---- Windows ----

void AfxWindowRegister(TUIEventTarget* window) {
  if (!IsUIThread() || !window) return;
  // Capacity grows in steps of 256: at size 0 room is made for 256 entries, at size 256 for 512.
  if (g_registry.size() % 256 == 0) g_registry.reserve(g_registry.size() + 256);
  g_registry.push_back(window);
}

void AfxWindowUnregister(TUIEventTarget* window) {
  if (!IsUIThread() || !window) return;
  if (g_active == window) g_active = nullptr;
  auto it = std::find(g_registry.begin(), g_registry.end(), window);
  if (it != g_registry.end()) g_registry.erase(it);
  // Registration does not filter duplicates and one call removes one entry, so the queue is purged
  // only when the window's last entry is gone.
  if (std::find(g_registry.begin(), g_registry.end(), window) == g_registry.end())
    _PurgeQueueTarget(window);
}

bool AfxIsWindowRegistered(const TUIEventTarget* window) {
  return window && std::find(g_registry.begin(), g_registry.end(), window) != g_registry.end();
}

bool _SetThreadActiveWindow(std::optional<TUIEventTarget*> expected, TUIEventTarget* window) {
  // Acts as compare-and-set: with an expected window given, the active one changes only if it
  // still matches. The return value is true either way.
  if (!expected || *expected == g_active) g_active = window;
  return true;
}

TUIEventTarget* _DrvGetActiveWindow() { return g_active; }
TUIEventTarget* _AfxGetWindowToParent() { return g_active; }

TUIEventTarget* GetTopLevelParent(TUIEventTarget* window) {
  // A step budget guards against a parent cycle.
  for (int steps = 0; window && steps < 10000; ++steps) {
    TUIEventTarget* parent = window->ParentTarget();
    if (!window->IsEmbeddedChild() || !parent) break;
    window = parent;
  }
  return window;
}

void* _AfxGetWinHandleToParent(TUIEventTarget* window, TUIEventTarget*& disabled) {
  disabled = nullptr;
  TUIEventTarget* owner = GetTopLevelParent(window);
  if (!owner) owner = g_active;
  if (!owner) owner = AfxGetMainWindow();
  if (!owner) return nullptr;
  if (owner->ViewEnabled()) {
    // The owner is reported in disabled only if this call disabled it, so the caller knows whether
    // there is a window to enable again.
    owner->Enable(false);
    disabled = owner;
  }
  return owner->PlatformForm();
}

TUIEventTarget* AfxGetMainWindow() { return g_mainwindow.load(); }
void AfxSetMainWindow(TUIEventTarget* window) { g_mainwindow = window; }

// ---- Command delivery ----

static TQueueEvent commandEvent(TUIEventTarget* target, int32_t id, intptr_t info) {
  TQueueEvent ev;
  ev.kind = evCommand;
  ev.target = target;
  ev.id = id;
  ev.info = info;
  return ev;
}

intptr_t AfxSendCommandToWndEx(TUIEventTarget* target, int32_t id, intptr_t info, bool notify) {
  if (!target) return 0;
  TQueueEvent ev = commandEvent(target, id, info);
  if (!IsUIThread()) {
    if (notify) {
      bool queued = SendThreadNotifyEvent(GetMainThreadID(), ev);
      AfxResumeUIThread();
      return queued ? 1 : 0;
    }
    SendThreadEventEx(GetMainThreadID(), ev, AfxResumeUIThread, kWaitInfinite);
  } else {
    // The direct path does not look at ViewEnabled, so a disabled window still receives commands
    // sent from the UI thread.
    if (!AfxIsWindowRegistered(target) || target->IsClosing()) return 0;
    target->HandleEvent(ev);
    if (notify) return 1;
  }
  // A kind of 0 marks the event as handled, and info then carries the handler's answer; otherwise
  // the sender gets 0.
  return ev.kind == 0 ? ev.info : 0;
}

intptr_t AfxSendCommandToWnd(TUIEventTarget* target, int32_t id, intptr_t info) {
  return AfxSendCommandToWndEx(target, id, info, false);
}

intptr_t AfxSendCommand(int32_t id, intptr_t info) {
  return AfxSendCommandToWndEx(AfxGetMainWindow(), id, info, false);
}

bool AfxSendNotifyCommand(int32_t id, intptr_t info) {
  return AfxSendCommandToWndEx(AfxGetMainWindow(), id, info, true) != 0;
}

bool AfxQueuePutEvent(const TQueueEvent& event) {
  bool r = _PutCommandEvent(event);
  AfxResumeUIThread();
  return r;
}

bool AfxPostCommandToWnd(TUIEventTarget* target, int32_t id, intptr_t info,
                         TPayloadDeleter deleter) {
  TQueueEvent ev = commandEvent(target, id, info);
  ev.deleter = deleter;
  if (!target) {
    _DropQueueEvent(ev, "no window");
    return false;
  }
  return AfxQueuePutEvent(ev);
}

bool AfxPostCommandEx(int32_t id, intptr_t info) {
  return AfxPostCommandToWnd(AfxGetMainWindow(), id, info);
}

void AfxPostCommand(int32_t id) { AfxPostCommandToWnd(AfxGetMainWindow(), id, 0); }

void AfxPostQuitMessage(int32_t exitcode) {
  TQueueEvent ev;
  ev.kind = evQuit;
  ev.id = exitcode;
  AfxQueuePutEvent(ev);
}

bool AfxAppToQuit() { return false; }

bool DispatchToLocalView(TQueueEvent& event, bool) {
  // An event without a target goes to the main window. A notification command skips just the
  // enabled check; the window must still be registered and not closing.
  TUIEventTarget* target = event.target ? event.target : AfxGetMainWindow();
  const char* dropped = nullptr;
  if (!target || !AfxIsWindowRegistered(target))
    dropped = "no window";
  else if (target->IsClosing())
    dropped = "window closing";
  else if (!(event.kind == evCommand && target->IsNotifyCommand(event.id)) &&
           !target->ViewEnabled())
    dropped = "window disabled";
  if (dropped) {
    _DropQueueEvent(event, dropped);
    return false;
  }
  target->HandleEvent(event);
  return true;
}

intptr_t DispatchPostedMessage(TQueueEvent& event) {
  if (event.kind != evCommand) return 0;
  DispatchToLocalView(event, false);
  return event.kind == 0 ? event.info : 0;
}

bool AfxSentEventDispatcher(TQueueEvent& event) { return DispatchToLocalView(event, true); }

bool AfxDrainQueue(int maxevents, int budgetms, int32_t& quitcode) {
  if (!IsUIThread()) return false;
  // Must be called from inside a catch block, since the bare throw passes on the exception being
  // handled when no hook is installed.
  auto report = [] {
    auto hook = AfxExceptionHook.load();
    if (!hook) throw;
    hook();
  };
  try {
    AfxUISynchronize();
  } catch (...) {
    report();
  }
  uint64_t start = gettickcount();
  for (int n = 0;; ++n) {
    // Both limits must be reached to stop. With maxevents 10 and budgetms 5, ten events may run
    // however long they take, and more follow only while under 5 ms have passed.
    if (n >= maxevents && gettickcount() - start >= uint64_t(budgetms)) break;
    TQueueEvent ev;
    if (!GetQueueEvent(ev, 0xFFFF, true)) break;
    if (ev.kind == evQuit) {
      // Events behind the quit event stay in the queue.
      quitcode = ev.id;
      return true;
    }
    try {
      DispatchPostedMessage(ev);
    } catch (...) {
      report();
      break;
    }
  }
  return false;
}

}  // namespace vorn
