// Threads, critical sections and events over the standard library's primitives.
#include "foundation/uthreads.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "foundation/sysfunc.h"

namespace vorn {

// ---- Critical sections ----

class TCriticalSection {
 public:
  std::recursive_mutex mutex;
};

void InitCriticalSection(PCriticalSection& cs) { cs = new TCriticalSection; }

void DoneCriticalSection(PCriticalSection& cs) {
  delete cs;  // the variable is the documented owner
  cs = nullptr;
}

[[gnu::hot]]
void EnterCriticalSection(PCriticalSection cs) {
  if (cs) cs->mutex.lock();
}

[[gnu::hot]]
void LeaveCriticalSection(PCriticalSection cs) {
  if (cs) cs->mutex.unlock();
}

void SysEnterCriticalSection(PCriticalSection* pcs) {
  if (pcs) EnterCriticalSection(*pcs);
}

// ---- Basic events ----

class TBasicEvent {
 public:
  TBasicEvent(bool manual, bool signalled) : manual_(manual), signalled_(signalled) {}
  // A waiter that takes the signal without the mutex may destroy the event while the set that
  // gave it still notifies under the mutex: the destruction waits for that set to finish.
  ~TBasicEvent() { std::lock_guard<std::mutex> lock(mutex_); }
  TBasicEvent(const TBasicEvent&) = delete;
  TBasicEvent& operator=(const TBasicEvent&) = delete;

  void set() {
    // Notify while holding the mutex: a waiter that wakes may destroy the event at once. With
    // nobody waiting (waiters count themselves under the same mutex) there is nobody to wake.
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_.store(true, std::memory_order_release);
    if (waiters_ == 0) return;
    if (manual_)
      cond_.notify_all();
    else
      cond_.notify_one();
  }

  void reset() {
    // An event that is not signalled needs no lock: the reset takes place before any set that
    // is under way.
    if (!signalled_.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_.store(false, std::memory_order_release);
  }

  int32_t wait(int32_t timeoutms) {
    // A signalled event is taken without the lock: an automatic-reset event by the one waiter
    // whose exchange clears it (a waiter woken for it then finds it clear and waits on).
    if (take()) return kWaitSignalled;
    // A poll of an event that is not signalled needs no lock either: a timed wait that has
    // already expired would still arm a kernel timer and may give up the processor.
    if (timeoutms == 0) return kWaitTimeout;
    std::unique_lock<std::mutex> lock(mutex_);
    auto ready = [this] { return take(); };
    if (ready()) return kWaitSignalled;  // no deadline to compute
    bool got = true;
    waiters_++;
    if (timeoutms < 0)
      cond_.wait(lock, ready);
    else
      got = cond_.wait_for(lock, std::chrono::milliseconds(timeoutms), ready);
    waiters_--;
    return got ? kWaitSignalled : kWaitTimeout;
  }

 private:
  // True when the event is signalled; an automatic-reset event is cleared by the same step.
  bool take() {
    if (manual_) return signalled_.load(std::memory_order_acquire);
    bool expected = true;
    return signalled_.load(std::memory_order_relaxed) &&
           signalled_.compare_exchange_strong(expected, false, std::memory_order_acquire);
  }

  std::mutex mutex_;
  std::condition_variable cond_;
  const bool manual_;
  std::atomic<bool> signalled_;  // set under the mutex; taken and read without it too
  int32_t waiters_ = 0;          // threads blocked in a wait, counted under the mutex
};

PBasicEvent BasicEventCreate(bool manualreset, bool signalled) {
  // The variable that receives the event owns it until BasicEventDestroy.
  return new (std::nothrow) TBasicEvent(manualreset, signalled);
}

void BasicEventDestroy(PBasicEvent& event) {
  delete event;
  event = nullptr;
}

void BasicEventSetNull(PBasicEvent& event) { event = nullptr; }
bool BasicEventAssigned(PBasicEvent event) { return event != nullptr; }

[[gnu::hot]]
void BasicEventSetEvent(PBasicEvent event) {
  if (event) event->set();
}

[[gnu::hot]]
void BasicEventResetEventManual(PBasicEvent event) {
  if (!event) return;
  do event->reset();
  while (event->wait(0) == kWaitSignalled);
}

int32_t BasicEventWaitFor(int32_t timeoutms, PBasicEvent event) {
  if (!event) return kWaitError;
  return event->wait(timeoutms);
}

// ---- Message events ----

bool MsgEventCreate(TMsgEvent& event, bool manualreset, bool signalled) {
  event.msgwait = false;
  event.event = BasicEventCreate(manualreset, signalled);
  return event.event != nullptr;
}

void MsgEventDestroy(TMsgEvent& event) { BasicEventDestroy(event.event); }
void MsgEventSetNull(TMsgEvent& event) { BasicEventSetNull(event.event); }
bool MsgEventAssigned(const TMsgEvent& event) { return event.event != nullptr; }

[[gnu::hot]]
int32_t MsgEventWaitFor(const TMsgEvent& event, int32_t timeoutms) {
  return BasicEventWaitFor(timeoutms, event.event);
}

void MsgEventSetMsgWait(TMsgEvent& event, bool on) { event.msgwait = on; }

// ---- Thread ids ----

static std::atomic<uint32_t> g_nextthreadid{1};
static thread_local uint32_t t_threadid = 0;
static std::atomic<uint32_t> g_mainthreadid{0};

static uint32_t newThreadId() {
  uint32_t id;
  do id = g_nextthreadid.fetch_add(1);
  while (id == 0);
  return id;
}

[[gnu::hot]]
uint32_t GetThreadID() {
  if (t_threadid == 0) t_threadid = newThreadId();
  return t_threadid;
}

uint32_t GetMainThreadID() { return g_mainthreadid.load(); }
void _SetMainThreadID(uint32_t id) { g_mainthreadid = id; }

// ---- Threads ----

std::atomic<TEndEventSignaller> ThreadEndEventSignaller{nullptr};
static std::atomic<TThreadExceptHandler> g_threadexcepthandler{nullptr};

void SetThreadExceptHandler(TThreadExceptHandler handler) { g_threadexcepthandler = handler; }

// The thread's start routine. The start record belongs to the params (waitable thread) or to
// this thread (detached); after the end event is signalled nothing here touches either.
static void _ThreadCaller(TThreadStart* start) {
  TThreadRoutine routine = start->routine;
  intptr_t arg = start->arg;
  TThreadParams* params = start->params;
  t_threadid = start->threadid;
  if (!params) delete start;  // detached: the record is ours

  int32_t result;
  if (TThreadExceptHandler handler = g_threadexcepthandler.load()) {
    try {
      result = routine(arg);
    } catch (...) {
      handler();
      result = 0;
    }
  } else {
    result = routine(arg);
  }

  if (params) {
    // The exit code is complete before the end event can be seen.
    start->exitcode.store(result, std::memory_order_release);
    if (TEndEventSignaller signal = ThreadEndEventSignaller.load())
      signal(params->endevent);
    else
      BasicEventSetEvent(params->endevent.event);
  }
}

void ThreadParamsReset(TThreadParams& params) {
  MsgEventSetNull(params.endevent);
  params.endevent.msgwait = false;
  params.start = nullptr;
  params.threadid = 0;
}

bool _BeginNewThread(TThreadRoutine routine, intptr_t arg, bool wait, TThreadParams& params) {
  ThreadParamsReset(params);
  if (!routine) return false;
  auto* start = new (std::nothrow) TThreadStart;  // owned by params, or by a detached thread
  if (!start) return false;
  start->routine = routine;
  start->arg = arg;
  start->threadid = newThreadId();
  if (wait) {
    if (!MsgEventCreate(params.endevent, true, false)) {
      delete start;
      ThreadParamsReset(params);
      return false;
    }
    start->params = &params;
    params.start = start;
  }
  params.threadid = start->threadid;
  try {
    std::thread(_ThreadCaller, start).detach();
  } catch (const std::system_error&) {
    if (wait) MsgEventDestroy(params.endevent);
    delete start;
    ThreadParamsReset(params);
    return false;
  }
  return true;
}

bool IsThreadParamsReady(const TThreadParams& params) { return params.threadid != 0; }

bool GetThreadExitCodeEx(const TThreadParams& params, int32_t& code, bool& active) {
  code = 0;
  active = false;
  if (!MsgEventAssigned(params.endevent) || !params.start) return false;
  int32_t r = MsgEventWaitFor(params.endevent, 0);
  if (r == kWaitTimeout) {
    active = true;
    return false;
  }
  if (r != kWaitSignalled) return false;
  code = params.start->exitcode.load(std::memory_order_acquire);
  return true;
}

bool GetThreadExitCode(const TThreadParams& params, int32_t& code) {
  bool active;
  return GetThreadExitCodeEx(params, code, active);
}

bool IsThreadActive(const TThreadParams& params) {
  int32_t code;
  bool active;
  GetThreadExitCodeEx(params, code, active);
  return active;
}

bool WaitThreadParams(const TThreadParams& params, int32_t timeoutms) {
  if (!MsgEventAssigned(params.endevent)) return false;
  return MsgEventWaitFor(params.endevent, timeoutms) == kWaitSignalled;
}

void CloseThreadParams(TThreadParams& params) {
  MsgEventDestroy(params.endevent);
  delete params.start;
  ThreadParamsReset(params);
}

void SuspendThreadParams(const TThreadParams&) {}

}  // namespace vorn
