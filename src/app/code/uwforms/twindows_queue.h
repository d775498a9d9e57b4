// The user-interface thread's event queue.
//
// Any thread may hand the UI thread an event in one of three modes: posted (queued, taken later
// by the UI thread's loops), notified (queued, handled at the UI thread's next queue access,
// nobody waits) or sent (queued, handled at the next queue access while the sender waits for
// the handled copy). Only command and quit events pass through the queue in practice; the rules
// for input kinds (merging of moves, input priority) hold for any caller that posts them.
//
// A posted or notified command may carry a heap payload in its info together with the deleter
// that frees it. From the call on the queue owns the payload: a handler that receives the event
// takes it over; when the event is dropped instead (refused, evicted, its window gone, closing
// or disabled, shutdown) the queue frees it with the deleter and logs the drop once.
#pragma once

#include <cstdint>

#include "foundation/uthreads.h"

namespace vorn {

class TUIEventTarget;

// Event kinds; bits 8-11 are the priority class: 0 input, 1 command, 2 quit.
enum : uint16_t {
  evNothing = 0,
  evMouseDown = 1,
  evMouseUp = 2,
  evMouseMove = 4,
  evMouseWheel = 12,
  evKeyDown = 16,
  evKeyUp = 32,
  evCommand = 256,
  evQuit = 512,
};

// The framework's command ids (they share the id space with the application's commands).
enum uicommands : int32_t {
  cmOK = 1,
  cmCancel = 2,
  cmYes = 6,
  cmNo = 7,
  cmClose = 8,
  cmExit = 10,
  cmNextLayer = 17,
  cmNextPage = 18,
  cmFontChanged = 19,
  cmDialogShown = 23,
  cmInputBoxCustom = 24,
  cmDialogInit = 25,
  cmDialogEnding = 26,
  cmPanelActivated = 27,
  cmHelp = 29,
  cmDialogHelp = 30,
  cmTrackBarMoved = 54,
  cmItemClicked = 55,
  cmComboChosen = 56,
  cmSelChanged = 57,
  cmItemChanged = 58,
  cmCheckToggled = 59,
  cmTextChanged = 60,
  cmPageSelected = 61,
  cmSelectPage = 62,
  cmOption0 = 80,  // 80..89: item (id - 80) of a dialog's main option group
  cmCloseRequest = 264,
  cmFilesDropped = 272,
  cmMenuWhileDisabled = 273,
  cmRegisterShortcut = 274,
  cmHint0 = 369,  // 369..371
  cmLayer0 = 2305,  // 2305..2311
  cmQueryClosePanels = 4106,
  cmPrivate = 0x400,  // ids from here on are private to a dialog
};

// Frees the heap payload carried in a command's info.
using TPayloadDeleter = void (*)(intptr_t info);

// The record every HandleEvent receives. Command and quit events use id and info (a quit
// carries its exit code in id); key events keycode, charcode and repeat; mouse events buttons,
// dblclick, control, shift, wheel, x and y. A handled event has kind 0, target = the handler,
// every payload field 0 except info, which holds the handler's result.
struct TQueueEvent {
  uint16_t kind = evNothing;
  TUIEventTarget* target = nullptr;  // null means the main window
  int32_t id = 0;
  intptr_t info = 0;  // parameter on the way in, result on the way out (may carry a pointer)
  uint16_t keycode = 0;  // high byte scan code (set 1), low byte shift state
  char16_t charcode = 0;
  uint8_t repeat = 0;
  uint8_t buttons = 0;
  uint8_t dblclick = 0;
  uint8_t control = 0;
  uint8_t shift = 0;
  int32_t wheel = 0;
  int32_t x = 0, y = 0;
  TPayloadDeleter deleter = nullptr;  // set when info carries a heap payload
};

// The window object seen by the queue and the command delivery. The window base implements it.
class TUIEventTarget {
 public:
  virtual ~TUIEventTarget() = default;
  virtual void HandleEvent(TQueueEvent& event) = 0;
  // Commands delivered even while the object is disabled.
  virtual bool IsNotifyCommand(int32_t) { return false; }
  // Own enabled state and, for an embedded child, its parent's.
  virtual bool ViewEnabled() const { return true; }
  // Set while the object is being destroyed: no command reaches it then.
  virtual bool IsClosing() const { return false; }
  virtual bool IsEmbeddedChild() const { return false; }
  virtual TUIEventTarget* ParentTarget() const { return nullptr; }
  virtual void Enable(bool) {}
  virtual void* PlatformForm() const { return nullptr; }
};

constexpr int kQueueSlots = 1024;

void InitEvents();
// Shutdown: refuses further events, releases every waiting sender (and synchronous caller)
// with a failure, and frees the payloads of the events still queued.
void DoneEvents();
void InitEventsQueue();
void DoneEventsQueue();

enum : int { kPostMode = 0, kNotifyMode = 1, kSendMode = 2 };
bool SysPostThreadEvent(uint32_t threadid, const TQueueEvent& event, int mode,
                        PBasicEvent* wake, uint32_t* sentid);
bool PostThreadEvent(uint32_t threadid, const TQueueEvent& event);
bool SendThreadNotifyEvent(uint32_t threadid, const TQueueEvent& event);
bool _PutCommandEvent(const TQueueEvent& event);
// Sends and waits up to timeoutms (-1 without limit); true when the handled copy came back
// into event. On the UI thread itself the event is dispatched at once.
bool SendThreadEventEx(uint32_t threadid, TQueueEvent& event, void (*wakecallback)(),
                       int32_t timeoutms);
// The sender's half of a send: waits for the answer to the event queued with sentid, takes it
// into event, withdraws the slot and destroys the wake object.
bool _WaitSentEvent(uint32_t sentid, PBasicEvent& wake, TQueueEvent& event, int32_t timeoutms);
void DrvResumeMainThread();

// The sent-event dispatcher: delivers a notified or sent event; null until the UI layer starts.
using TSentEventDispatcher = bool (*)(TQueueEvent& event);
void SetSentEventDispatcher(TSentEventDispatcher dispatcher);

// UI thread only.
void _ProcessSentEvents();
bool GetQueueReady(bool any);
bool GetQueueEvent(TQueueEvent& event, uint16_t mask, bool remove);
bool DrvGetMessage(TQueueEvent& event, int32_t timeoutms, bool remove);
bool _DrvMessageReady();
void DrvWaitMessage();
// Waits for object while staying responsive; index 0 object signalled, 1 the callback asked to
// return, 2 events wait in the queue. Result: 0, or the wait result that ended the wait.
int32_t DrvWaitForMultipleEvents(PBasicEvent object, bool (*callback)(), int32_t timeoutms,
                                 int32_t& index);

// Called by the window registry when a window leaves it: its queued events are purged (their
// payloads freed), and senders waiting on it are released with a failure.
void _PurgeQueueTarget(const TUIEventTarget* target);

// How a dropped event is reported; the default writes one line to standard error.
using TQueueDropLog = void (*)(const TQueueEvent& event, const char* reason);
void SetQueueDropLog(TQueueDropLog log);
// Frees a dropped event's payload and logs the drop (outside every lock).
void _DropQueueEvent(const TQueueEvent& event, const char* reason);

// Test seams.
int _QueueCount();
void _QueueSetNextSentId(uint32_t id);

}  // namespace vorn
