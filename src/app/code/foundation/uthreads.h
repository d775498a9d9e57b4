// Threads, critical sections and events: a thin layer over std::thread, std::recursive_mutex and
// std::condition_variable.
//
// Every worker thread starts through _BeginNewThread, which runs the routine inside a start
// routine that catches escaping exceptions (when a thread exception handler is installed),
// stores the routine's result as the thread's exit code and then signals an end event that the
// starter can wait on.
#pragma once

#include <atomic>
#include <cstdint>

namespace vorn {

// ---- Critical sections: recursive; a variable holding nil means not created. ----
class TCriticalSection;
using PCriticalSection = TCriticalSection*;

void InitCriticalSection(PCriticalSection& cs);
void DoneCriticalSection(PCriticalSection& cs);  // frees it and sets the variable to nil
void EnterCriticalSection(PCriticalSection cs);  // waits without limit
void LeaveCriticalSection(PCriticalSection cs);
void SysEnterCriticalSection(PCriticalSection* pcs);

// Holds a critical section for the lifetime of the guard (nothing when enter is false).
class CriticalSectionLock {
 public:
  explicit CriticalSectionLock(PCriticalSection cs, bool enter = true) : cs_(enter ? cs : nullptr) {
    EnterCriticalSection(cs_);
  }
  ~CriticalSectionLock() { LeaveCriticalSection(cs_); }
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

 private:
  PCriticalSection cs_;
};

// Leaves a critical section that the thread holds for the lifetime of the guard (around a wait
// that must not hold it) and enters it again at the end, also when an exception passes
// (nothing when leave is false).
class CriticalSectionRelease {
 public:
  explicit CriticalSectionRelease(PCriticalSection cs, bool leave = true)
      : cs_(leave ? cs : nullptr) {
    LeaveCriticalSection(cs_);
  }
  ~CriticalSectionRelease() { EnterCriticalSection(cs_); }
  CriticalSectionRelease(const CriticalSectionRelease&) = delete;
  CriticalSectionRelease& operator=(const CriticalSectionRelease&) = delete;

 private:
  PCriticalSection cs_;
};

// ---- Basic events: manual or automatic reset, nil when not created. ----
class TBasicEvent;
using PBasicEvent = TBasicEvent*;

// Wait results.
constexpr int32_t kWaitSignalled = 0, kWaitTimeout = 1, kWaitAbandoned = 2, kWaitError = 3;
constexpr int32_t kWaitInfinite = -1;

PBasicEvent BasicEventCreate(bool manualreset, bool signalled);  // nil when creation failed
void BasicEventDestroy(PBasicEvent& event);                      // frees it, variable nil
void BasicEventSetNull(PBasicEvent& event);                      // variable nil, not freed
bool BasicEventAssigned(PBasicEvent event);
void BasicEventSetEvent(PBasicEvent event);
void BasicEventResetEventManual(PBasicEvent event);
// Waits up to timeoutms (-1 without limit): 0 signalled, 1 time-out, 2 abandoned, 3 error.
// An automatic-reset event is reset by the wait that sees it signalled.
int32_t BasicEventWaitFor(int32_t timeoutms, PBasicEvent event);

// ---- An event that also records whether the user-interface thread waits on it. ----
struct TMsgEvent {
  PBasicEvent event = nullptr;
  std::atomic<bool> msgwait{false};  // the UI thread waits on this event
};

bool MsgEventCreate(TMsgEvent& event, bool manualreset, bool signalled);  // clears the flag
void MsgEventDestroy(TMsgEvent& event);
void MsgEventSetNull(TMsgEvent& event);
bool MsgEventAssigned(const TMsgEvent& event);
int32_t MsgEventWaitFor(const TMsgEvent& event, int32_t timeoutms);
void MsgEventSetMsgWait(TMsgEvent& event, bool on);

// ---- Threads ----
using TThreadRoutine = int32_t (*)(intptr_t arg);
struct TThreadStart;

// The caller-owned record of a started thread.
struct TThreadParams {
  TMsgEvent endevent;             // manual reset; signalled when the routine has returned
  TThreadStart* start = nullptr;  // the start record; nil for a detached thread
  uint32_t threadid = 0;          // 0 when no thread is attached
};

// The start record made by _BeginNewThread.
struct TThreadStart {
  TThreadRoutine routine = nullptr;
  intptr_t arg = 0;
  TThreadParams* params = nullptr;  // nil for a detached thread
  std::atomic<int32_t> exitcode{-1};  // -1 until the routine returns
  uint32_t threadid = 0;
};

// The thread exception handler: called while an exception escaping a worker is current.
using TThreadExceptHandler = void (*)();
// The end-event signaller (the message-pumping waits install theirs); nil signals directly.
using TEndEventSignaller = void (*)(TMsgEvent& event);
extern std::atomic<TEndEventSignaller> ThreadEndEventSignaller;

// Starts routine(arg) on a new thread. With wait the params get a manual-reset end event and
// the start record; without wait the thread is detached (the params keep only the thread id).
bool _BeginNewThread(TThreadRoutine routine, intptr_t arg, bool wait, TThreadParams& params);
void ThreadParamsReset(TThreadParams& params);
bool IsThreadParamsReady(const TThreadParams& params);
bool GetThreadExitCodeEx(const TThreadParams& params, int32_t& code, bool& active);
bool GetThreadExitCode(const TThreadParams& params, int32_t& code);
bool IsThreadActive(const TThreadParams& params);
bool WaitThreadParams(const TThreadParams& params, int32_t timeoutms);
// Frees the end event and the start record; call only after the thread has ended.
void CloseThreadParams(TThreadParams& params);
void SuspendThreadParams(const TThreadParams& params);
void SetThreadExceptHandler(TThreadExceptHandler handler);

// The calling thread's id: a non-zero 32-bit number, unique among the process's threads.
uint32_t GetThreadID();
// The id of the user-interface thread (recorded by sysfunc_initialize); IsMainThread() is
// declared in sysfunc.h.
uint32_t GetMainThreadID();
void _SetMainThreadID(uint32_t id);

}  // namespace vorn
