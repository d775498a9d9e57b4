// The progress record of long operations and its break channel.
//
// A worker (or the user-interface thread itself, for short loops) writes a status text and a
// percentage into a TPopStatusRec; the record decides by time whether and when the progress
// window is shown, redraws it at a limited rate, and carries the user's stop request from the
// window's Abort button back to the code that polls it. Workers never touch windows: they set
// fields under the one progress lock and leave showing, drawing and confirming to the
// user-interface thread. A confirmed stop reaches a worker as the "Thread User Abort" exception.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>

#include "foundation/argblock.h"
#include "foundation/driverex_popwnd.h"
#include "foundation/sysfunc.h"
#include "foundation/uthreads.h"

namespace vorn {

// String ids of the record's texts.
constexpr uint16_t kStrCompleting = 1280;  // "Completing current operation..."
constexpr uint16_t kStrAbortQuestion = 1281;  // "Do you wish to abort?"
constexpr uint16_t kStrAbortButton = 1282;  // "&Abort"
constexpr uint16_t kStrPleaseWait = 1321;  // "Please, wait..."

constexpr int kPopStatusTextUnits = 2048;  // 2,047 characters and the terminator
constexpr int kPopStatusDisplayUnits = 1024;
constexpr int32_t kPopStatusShowDelay = 300;
constexpr int32_t kPopStatusRemoteDelay = 500;
constexpr uint64_t kPopStatusRedrawMs = 200;

// The question box of an unforced request: Yes/No, the negative button default, icon 1.
constexpr uint32_t kAbortQuestionFlags = 0x311;

// The worker's stop: raised by ThreadAbortThrow, caught by the thread start routine.
class EThreadAbort : public std::runtime_error {
 public:
  EThreadAbort() : std::runtime_error("Thread User Abort") {}
};
[[noreturn]] void ThreadAbortThrow();
// The pending abort: the program asks its workers to stop. The sector I/O engine takes it at the
// start of a worker's next read and raises the worker abort there (never on the user-interface
// thread, where the request stays pending).
void ThreadAbortRequest();
// True when an abort is pending; take clears it.
bool ThreadAbortPending();
bool ThreadAbortTakePending();

// A confirmation routine: true confirms the stop.
using TPopStatusConfirm = bool (*)(intptr_t data, TextArg question);
struct TPopStatusConfirmation {
  TPopStatusConfirm func = nullptr;
  intptr_t data = 0;
  TextArg question;
};

// The break hook of the owning operation: hook(data, mode, arg).
//   mode 0: the confirmation changed; arg is the address of the record's TPopStatusConfirmation.
//   mode 1 (poll with clear), 2 (poll without clear): arg is the address of the int32_t state
//           bits (1 requested, 2 forced), which the hook may change.
//   mode 3: the user pressed Abort or closed the window; arg 0.
//   mode 4: a request was pending when the hook was installed; arg is the forced flag (0 or 1).
using TPopStatusHook = void (*)(intptr_t data, int32_t mode, intptr_t arg);
enum : int32_t { kHookConfirmChanged = 0, kHookPollClear = 1, kHookPoll = 2, kHookAbortPressed = 3,
                 kHookPending = 4 };
constexpr int32_t kBreakRequested = 1, kBreakForced = 2;

// The control that a static-target record writes into (a status field of a dialog); the
// framework implements it. Called on the user-interface thread only.
class TPopStatusControl {
 public:
  virtual ~TPopStatusControl() = default;
  virtual void SetStatusText(const char16_t* text) = 0;
};

struct TPopStatusRec {
  uint32_t owner = 0;
  TMsgEvent* awaited = nullptr;        // the event a message-pumping wait waits for
  PBasicEvent windowclosed = nullptr;  // while the UI thread runs the window for a worker
  int32_t waitresult = 1;
  uint64_t waitstart = 0;
  int32_t waittimeout = 0;  // -1 or 0: none
  bool waittimedout = false;
  bool statictarget = false;
  TPopStatusControl* control = nullptr;
  std::unique_ptr<tpopstatuswnd> window;  // the progress window while one is built
  bool shown = false;
  bool requested = false;
  bool forced = false;
  bool showstarted = false;
  bool modalup = false;
  bool wrotestatus = false;
  bool shownow = false;
  bool redrawnow = false;
  bool titlepending = false;
  bool cancelenabled = false;
  TPopStatusHook hook = nullptr;
  intptr_t hookdata = 0;
  uint32_t hookthread = 0;
  TPopStatusConfirmation confirm;
  TextArg caption;  // pending button caption, applied once
  bool captionpending = false;
  int32_t showdelay = kPopStatusShowDelay;
  uint64_t lastupdate = 0;
  int32_t lastseen = -1;  // activity mark: update count last composed
  int32_t phase = 0;
  int32_t updatecount = 0;
  bool modalrun = false;
  bool shared = false;
  bool inwait = false;
  bool shownatwaitstart = false;
  bool asking = false;  // a confirmation question is up for this record
  char16_t text[kPopStatusTextUnits] = {};
  int32_t percent = -1;
  bool displayset = false;
  bool textchanged = false;
  bool percentchanged = false;
  bool nothingtoshow = false;
  char16_t display[kPopStatusDisplayUnits] = {};
  TextArg title;  // nil: string 1321
};
using PPopStatusRec = TPopStatusRec*;

// The one lock of every progress record, the current record and the pending wake-up count.
PCriticalSection PopStatusLock();
// The default show delay of popup records (ms).
extern std::atomic<int32_t> popstatusdefaultdelay;

// Creation and ending. A text is a string id or a UTF-16 text; args is the formatter's argument
// block or nil.
PPopStatusRec _PopStatusInitializeEx(TextArg text, const FmtArgs* args, bool shared,
                                     TPopStatusControl* control);
PPopStatusRec _PopStatusInitialize(TextArg text, const FmtArgs* args);
PPopStatusRec PopStatusInitializeRemote(TextArg text, const FmtArgs* args);
PPopStatusRec PopStatusInitializeStatic(TPopStatusControl* control);
void PopStatusAttachOrInit(PPopStatusRec& rec, TextArg text, const FmtArgs* args);
void PopStatusClear(PPopStatusRec& rec);
void PopStatusDestroyStatic(PPopStatusRec& rec);
void PopStatusCancelMode(PPopStatusRec rec);
void CurPopstatusReset();
PPopStatusRec CurPopStatus();  // the UI thread's current record (tests and the waits)
void _PopStatusForgetCurrent(PPopStatusRec rec);  // forgets rec when it is the current one

// Reporting. kKeepText (no valid string id) leaves the text as it is.
constexpr TextArg kKeepText = TextArg::id(0xFFFF);
void PopStatusStr(PPopStatusRec rec, TextArg text, const FmtArgs* args, int32_t percent);
void _PopStatusStrPercent(PPopStatusRec rec, int32_t percent);
void ForcePopStatusStr(PPopStatusRec rec, TextArg text, const FmtArgs* args, int32_t percent);
void PopStatusSetTitle(PPopStatusRec rec, TextArg title);
bool PopStatusSetRemoteUse(PPopStatusRec rec, bool on);
void UpdatePopStatus(PPopStatusRec rec, bool force);
void UpdatePopStatusOnTimer(PPopStatusRec rec);
void popstatus_clearwrotestr(PPopStatusRec rec);

// Composes the display text (UI thread, lock held by the caller): true when it changed.
bool popstatus_getstrtextW(PPopStatusRec rec);
// Redraws the window or control (UI thread).
void UpdatePopStatusStrSync(PPopStatusRec rec);

// Stop channel.
void popstatus_cancelenableex(PPopStatusRec rec, TPopStatusConfirm func, intptr_t data,
                              TextArg question, TextArg caption);
void setpopstatusrequest(PPopStatusRec rec, TextArg question);
void popstatus_cancelenable(PPopStatusRec rec);
bool popstatus_cancelenabled(PPopStatusRec rec);
void popstatus_sethook(PPopStatusRec rec, TPopStatusConfirmation*& confirmation,
                       TPopStatusHook hook, intptr_t data);
void popstatus_setbreakex(PPopStatusRec rec, bool forceifhook, bool force);
void popstatus_setbreak(PPopStatusRec rec);
// The callback confirms in place of the record's confirmation (called with the question).
bool popstatus_getbreakex(PPopStatusRec rec, bool clear, TPopStatusConfirm callback,
                          intptr_t callbackdata);
bool popstatus_getbreak(PPopStatusRec rec);
bool popstatus_checkbreak(PPopStatusRec rec);
// The Abort button or closing the window: records the user's request.
void popstatus_userabort(PPopStatusRec rec);

// Throttling over a caller-owned tick variable.
bool timetoupdateex(uint64_t& last, uint64_t period);
bool timetoupdate(uint64_t& last);
void resettimetoupdate(uint64_t& last);

void EnterAwayState();

}  // namespace vorn
