// Cross-thread calls and command delivery.
//
// Worker threads never touch windows. They reach the user-interface thread by commands to a
// window object (posted, notified or sent through the queue) and by synchronous calls: a worker
// hands a routine to the UI thread through one of two call slots and the UI thread runs it from
// its idle processing. The window registry keeps the live window objects: a command reaches
// only a registered window that is not closing and is enabled, unless the window declares the
// command a notification command.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "uwforms/twindows_queue.h"

namespace vorn {

// ---- Hooks ----
// The user-interface exception hook: reports the exception being handled. Null until the shell
// installs its fault report.
extern std::atomic<void (*)()> AfxExceptionHook;
// The toolkit's wake-the-main-thread hook: makes the UI thread's run loop return to its idle
// processing. Null until the host layer installs one.
void AfxSetUIWakeHook(void (*hook)());

// ---- Synchronous calls ----
using TUICallRoutine = int32_t (*)(intptr_t arg);
// An object method without argument: code(data). Present when code is set; it is then called
// instead of the routine and the result is left as it was.
struct TUIMethod {
  void (*code)(void* data) = nullptr;
  void* data = nullptr;
};

// One of the two call slots.
struct TUICallSlot {
  TUICallRoutine routine = nullptr;
  intptr_t arg = 0;
  int32_t* result = nullptr;  // null unless the caller waits
  TUIMethod method;
  PBasicEvent done = nullptr;  // manual reset
  bool busy = false;
  bool waiting = false;
  bool started = false;
  bool failed = false;  // released at shutdown without running
};

void AfxInitializeUICallSync();
// Shutdown: calls not yet started are released with a failure, new calls fail.
void AfxDoneUICallSync();
// True once the call slots are closed (shutdown): no queued call will run any more.
bool AfxUICallSyncClosed();
bool AfxUISynchonizeCallEx(TUICallRoutine routine, intptr_t arg, bool block, int32_t* result,
                           bool wait, TUIMethod method = {});
bool AfxUISynchonizeCall(TUICallRoutine routine, intptr_t arg, bool block, int32_t* result,
                         TUIMethod method = {});
int32_t callsyncproc(TUICallRoutine routine, intptr_t arg, bool block);
int32_t callsyncprocex(TUICallRoutine routine, intptr_t arg, bool block, bool wait);
void AfxUISynchronize();  // UI thread: runs at most one pending call
void AfxSynchronize();
bool incallsync();
bool callsyncready();
int32_t AfxWaitForEventSynchronize(PBasicEvent object, int32_t timeoutms, int32_t& index);
void AfxWaitMessageSynchronize(bool synchronize);
bool AfxGetMessage(TQueueEvent& event, bool wait);
bool AfxMessageReady();
bool IsUIThread();
void AfxResumeUIThread();
void AfxResumeMainThread();

// ---- Windows (UI thread) ----
void AfxWindowRegister(TUIEventTarget* window);
// Leaves the registry; the window's queued events are purged, so that an object later created
// at the same address never receives them.
void AfxWindowUnregister(TUIEventTarget* window);
bool AfxIsWindowRegistered(const TUIEventTarget* window);
// expected nullopt stands for "whatever window is active".
bool _SetThreadActiveWindow(std::optional<TUIEventTarget*> expected, TUIEventTarget* window);
TUIEventTarget* _DrvGetActiveWindow();
TUIEventTarget* _AfxGetWindowToParent();
TUIEventTarget* GetTopLevelParent(TUIEventTarget* window);
void* _AfxGetWinHandleToParent(TUIEventTarget* window, TUIEventTarget*& disabled);
TUIEventTarget* AfxGetMainWindow();
void AfxSetMainWindow(TUIEventTarget* window);

// ---- Command delivery ----
intptr_t AfxSendCommandToWndEx(TUIEventTarget* target, int32_t id, intptr_t info, bool notify);
intptr_t AfxSendCommandToWnd(TUIEventTarget* target, int32_t id, intptr_t info);
intptr_t AfxSendCommand(int32_t id, intptr_t info);
bool AfxSendNotifyCommand(int32_t id, intptr_t info);
bool AfxQueuePutEvent(const TQueueEvent& event);
// Posts a command; with a deleter, info is a heap payload that the queue owns from now on
// (freed with the deleter when the command is dropped, also when this call returns false).
bool AfxPostCommandToWnd(TUIEventTarget* target, int32_t id, intptr_t info,
                         TPayloadDeleter deleter = nullptr);
bool AfxPostCommandEx(int32_t id, intptr_t info);
void AfxPostCommand(int32_t id);
void AfxPostQuitMessage(int32_t exitcode);
bool AfxAppToQuit();
bool DispatchToLocalView(TQueueEvent& event, bool sent);
intptr_t DispatchPostedMessage(TQueueEvent& event);
bool AfxSentEventDispatcher(TQueueEvent& event);

// One pass of the UI thread over its work (the idle handler's core): one pending synchronous
// call, then queued events to their windows, up to maxevents and then only while less than
// budgetms have passed. An exception from a handler goes to AfxExceptionHook and ends the pass.
// True when a quit event was taken; its exit code goes to quitcode.
bool AfxDrainQueue(int maxevents, int budgetms, int32_t& quitcode);

}  // namespace vorn
