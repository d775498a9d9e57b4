// Message-pumping waits: how the user-interface thread waits for a worker without freezing.
//
// The awaited event is polled in slices of at most 50 ms; between slices the waiting thread
// serves the synchronous calls of workers and the sent events of its queue, so that a worker
// that calls into the user-interface thread while being waited for cannot deadlock it. After
// the show delay the progress window comes up; an operation that ends sooner builds none.
//
// The queue and the call slots belong to the framework, which installs them here as the
// progress host at start-up; without a host the waits simply wait.
#pragma once

#include <cstdint>

#include "foundation/driverex_progress.h"
#include "foundation/uthreads.h"

namespace vorn {

using TUISyncRoutine = int32_t (*)(intptr_t arg);

struct TProgressUIHost {
  // Waits (UI thread) for the object or for user-interface work: index 0 the object fired,
  // 1 a synchronous call of a worker is pending, 2 events wait in the queue, -1 nothing.
  int32_t (*waitforevents)(PBasicEvent object, int32_t timeoutms, int32_t& index) = nullptr;
  void (*synchronize)() = nullptr;  // runs a pending synchronous call (UI thread)
  void (*checkqueue)() = nullptr;   // handles sent and notified events without waiting
  // Has the UI thread run routine(arg): wait for the run or not; block for a free slot.
  bool (*callsync)(TUISyncRoutine routine, intptr_t arg, bool block, int32_t* result,
                   bool wait) = nullptr;
  void (*wakeui)() = nullptr;  // makes the UI thread's loop look at its work
};
void SetProgressUIHost(const TProgressUIHost& host);
const TProgressUIHost& ProgressUIHost();

// Where a wait takes its progress record from: none, a temporary record, or a variable (an
// empty variable receives a record for the wait's duration).
struct TPopStatusVar {
  enum class Kind : uint8_t { None, Temp, Var };
  Kind kind = Kind::None;
  PPopStatusRec* var = nullptr;
  static TPopStatusVar none() { return {}; }
  static TPopStatusVar temp() { return {Kind::Temp, nullptr}; }
  static TPopStatusVar of(PPopStatusRec& rec) { return {Kind::Var, &rec}; }
};

// The pending wake-ups of the UI thread (guarded by the progress lock).
int32_t PopStatusPendingSignals();
bool PopStatusTakePendingSignal();

// Signals the event; when the UI thread waits on it, counts the signal and wakes the UI thread
// (only the first of a burst of signals wakes it).
void MsgEventSetEvent(TMsgEvent& event);
// 0 signalled, 1 timed out, other values failures of the event. timeout -1: none.
int32_t MsgWaitEx(TMsgEvent& event, int32_t timeoutms, bool pump, PPopStatusRec rec);
int32_t BasicEventMsgWaitFor(TMsgEvent& event, int32_t timeoutms);
int32_t SysMsgWaitEvent(TMsgEvent& event, int32_t showdelay, int32_t timeoutms, TPopStatusVar var);
int32_t SysCloseThreadEx(TThreadParams& params, int32_t showdelay, TPopStatusVar var);
// Runs routine(arg) on a new thread and returns its result (0 when the thread did not start).
int32_t _CallViaThread(TThreadRoutine routine, intptr_t arg, int32_t showdelay, TPopStatusVar var);

}  // namespace vorn
