// Message-pumping waits of the user-interface thread.
#include "foundation/driverex_wait.h"

#include <algorithm>
#include <mutex>

#include "foundation/datetime.h"
#include "foundation/driverex.h"
#include "foundation/driverex_popwnd.h"

namespace vorn {

namespace {

TProgressUIHost g_host;  // written at start-up (and by tests) before any wait
int32_t g_pending = 0;   // guarded by the progress lock

class PopLock : public CriticalSectionLock {
 public:
  PopLock() : CriticalSectionLock(PopStatusLock()) {}
};

constexpr int32_t kSliceMs = 50;
constexpr int32_t kEndlessBudgetMs = 100;

}  // namespace

void SetProgressUIHost(const TProgressUIHost& host) { g_host = host; }
const TProgressUIHost& ProgressUIHost() { return g_host; }

int32_t PopStatusPendingSignals() {
  PopLock lock;
  return g_pending;
}

bool PopStatusTakePendingSignal() {
  PopLock lock;
  if (g_pending <= 0) return false;
  g_pending--;
  return true;
}

[[gnu::hot]]
void MsgEventSetEvent(TMsgEvent& event) {
  // Without the user-interface thread waiting on it the event is only set: a wait that starts
  // later marks itself first and then looks at the event.
  if (!event.msgwait.load()) {
    BasicEventSetEvent(event.event);
    return;
  }
  bool wake = false;
  {
    PopLock lock;
    bool waits = event.msgwait.load();
    BasicEventSetEvent(event.event);
    if (waits) wake = g_pending++ == 0;
  }
  if (wake && g_host.wakeui) g_host.wakeui();
}

int32_t MsgWaitEx(TMsgEvent& event, int32_t timeoutms, bool pump, PPopStatusRec rec) {
  if (!IsMainThread()) return MsgEventWaitFor(event, timeoutms);
  // The UI thread waits on the event from here on, so that its signal wakes this wait.
  bool marked = false;
  {
    PopLock lock;
    if (!event.msgwait) event.msgwait = marked = true;
  }
  const uint64_t start = gettickcount();
  int32_t result = kWaitTimeout;
  for (;;) {
    int32_t remaining = kEndlessBudgetMs;
    if (timeoutms >= 0) {
      uint64_t used = gettickcount() - start;
      remaining = used >= uint64_t(timeoutms) ? 0 : timeoutms - int32_t(used);
    }
    int32_t slice = std::min(remaining, kSliceMs);
    result = MsgEventWaitFor(event, slice);
    if (result != kWaitTimeout) break;
    remaining -= slice;
    if (remaining <= 0) break;  // result stays 1
    if (pump && rec) UpdatePopStatus(rec, false);
    if (!g_host.waitforevents) continue;
    int32_t index = -1;
    int32_t r = g_host.waitforevents(event.event, std::min(remaining, kSliceMs), index);
    {
      // This thread has looked at its work: later signals wake it again.
      PopLock lock;
      g_pending = 0;
    }
    if (r != kWaitSignalled && r != kWaitTimeout) {
      result = r;
      break;
    }
    if (index == 0) {
      result = kWaitSignalled;
      break;
    }
    if (index < 0) continue;
    if (index == 1 && !pump) break;  // the caller must let the UI thread run the call
    if (pump && g_host.synchronize) g_host.synchronize();
    if (g_host.checkqueue) g_host.checkqueue();
  }
  if (marked) {
    PopLock lock;
    event.msgwait = false;
  }
  return result;
}

int32_t BasicEventMsgWaitFor(TMsgEvent& event, int32_t timeoutms) {
  return MsgWaitEx(event, timeoutms, false, nullptr);
}

int32_t SysMsgWaitEvent(TMsgEvent& event, int32_t showdelay, int32_t timeoutms, TPopStatusVar var) {
  const uint64_t start = gettickcount();
  auto remaining = [&]() -> int32_t {
    if (timeoutms < 0) return kWaitInfinite;
    uint64_t used = gettickcount() - start;
    return used >= uint64_t(timeoutms) ? 0 : timeoutms - int32_t(used);
  };
  PPopStatusRec local = nullptr;
  PPopStatusRec* slot = nullptr;
  bool create = false, wasshown = false;
  if (var.kind == TPopStatusVar::Kind::Temp ||
      (var.kind == TPopStatusVar::Kind::Var && var.var && !*var.var)) {
    if (IsMainThread())
      if (PPopStatusRec cur = CurPopStatus()) UpdatePopStatus(cur, true);
    slot = var.kind == TPopStatusVar::Kind::Temp ? &local : var.var;
    create = true;
  } else if (var.kind == TPopStatusVar::Kind::Var && var.var) {
    PPopStatusRec r = *var.var;
    PopLock lock;
    if (!r->statictarget && (r->shared || r->owner == GetThreadID())) {
      slot = var.var;
      wasshown = r->shown;
    }
  }
  if (!slot || !IsMainThread()) return MsgWaitEx(event, timeoutms, true, nullptr);

  if (!wasshown) {
    // A short operation shows no window.
    int32_t first = timeoutms < 0 ? showdelay : std::min(showdelay, timeoutms);
    int32_t r = MsgWaitEx(event, std::max(first, 0), false, nullptr);
    if (r != kWaitTimeout) return r;
    if (remaining() == 0) return kWaitTimeout;
  }
  if (create) *slot = _PopStatusInitialize(TextArg(), nullptr);
  PPopStatusRec rec = *slot;
  {
    PopLock lock;
    rec->showdelay = showdelay;
    rec->awaited = &event;
    rec->waitstart = start;  // the time-out counts from the call
    rec->waittimeout = timeoutms;
    rec->waitresult = 1;
    rec->waittimedout = false;
    rec->inwait = true;
    rec->shownatwaitstart = rec->shown;
    event.msgwait = true;
  }
  auto leaveWait = [&] {
    PopLock lock;
    rec->inwait = false;
    rec->awaited = nullptr;
    event.msgwait = false;
  };
  bool ran = false;
  if (rec->shown && rec->window) {
    rec->window->PopstatusModalLoop();
    ran = true;
  } else if (timeoutms == kWaitInfinite) {
    ran = ShowPopStatusWnd(rec, true, false);
  } else if (ShowPopStatusWnd(rec, false, false)) {
    bool up;
    {
      PopLock lock;
      up = rec->modalup && rec->window;
    }
    if (up) {
      rec->window->PopstatusModalLoop();
      ran = true;
    }
  }
  if (!ran) {
    // A worker's show of this shared record may be under way: let it finish and use it.
    bool started;
    {
      PopLock lock;
      started = rec->showstarted;
    }
    if (started && g_host.synchronize) g_host.synchronize();
    bool up;
    {
      PopLock lock;
      up = rec->modalup && rec->window && rec->window->dialog();
    }
    if (up) {
      rec->window->PopstatusModalLoop();
      ran = true;
    }
  }
  if (!ran) {
    // No window: the wait goes on without it, the text on the status line.
    leaveWait();
    PopStatusTextToStatusLine(rec);
    int32_t r = MsgWaitEx(event, remaining(), true, nullptr);
    PopLock lock;
    rec->waitresult = r;
  }
  int32_t result;
  {
    PopLock lock;
    result = rec->waitresult;
  }
  leaveWait();
  if (create) {
    popstatus_clearwrotestr(rec);
    PopStatusClear(*slot);
  }
  return result;
}

int32_t SysCloseThreadEx(TThreadParams& params, int32_t showdelay, TPopStatusVar var) {
  if (!MsgEventAssigned(params.endevent)) return 0;
  int32_t r = SysMsgWaitEvent(params.endevent, showdelay, kWaitInfinite, var);
  // The parameter record is freed below: the thread must have ended by then.
  if (r != kWaitSignalled) MsgEventWaitFor(params.endevent, kWaitInfinite);
  int32_t code = 0;
  if (!GetThreadExitCode(params, code)) code = 0;
  CloseThreadParams(params);
  return code;
}

namespace {

struct CallViaThreadStart {
  TThreadRoutine routine;
  intptr_t arg;
  PPopStatusRec* recvar;
  std::atomic<bool> started{false};
};

int32_t callviathreadfunc(intptr_t p) {
  auto* s = reinterpret_cast<CallViaThreadStart*>(p);
  TThreadRoutine routine = s->routine;
  intptr_t arg = s->arg;
  s->started = true;
  return routine(arg);
}

}  // namespace

int32_t _CallViaThread(TThreadRoutine routine, intptr_t arg, int32_t showdelay, TPopStatusVar var) {
  PPopStatusRec local = nullptr;
  PPopStatusRec* slot = nullptr;
  bool created = false, wasshared = false;
  if (var.kind == TPopStatusVar::Kind::Temp ||
      (var.kind == TPopStatusVar::Kind::Var && var.var)) {
    slot = var.kind == TPopStatusVar::Kind::Temp ? &local : var.var;
    if (!*slot) {
      *slot = PopStatusInitializeRemote(TextArg(), nullptr);
      created = true;
    } else {
      wasshared = PopStatusSetRemoteUse(*slot, true);
    }
  }
  CallViaThreadStart start{routine, arg, slot, {}};
  TThreadParams params;
  int32_t result = 0;
  if (_BeginNewThread(callviathreadfunc, reinterpret_cast<intptr_t>(&start), true, params))
    result = SysCloseThreadEx(params, showdelay,
                              slot ? TPopStatusVar::of(*slot) : TPopStatusVar::none());
  if (slot) {
    if (created)
      PopStatusClear(*slot);
    else
      PopStatusSetRemoteUse(*slot, wasshared);
  }
  return result;
}

}  // namespace vorn
