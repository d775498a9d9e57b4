// The I/O error dialog as the worker sees it. A worker that meets a failing sector shows the
// device's error dialog on the user-interface thread without waiting for it, and then waits
// for the answer on the device's dialog-result event; the dialog stays up for the next error
// of the same piece and is closed by the worker when the piece is finished. The worker only
// sets fields under the device's dialog lock, signals events and wakes the user-interface
// loop; the dialog itself belongs to the device dialogs, which install the host below.
//
// Nobody to ask (no host, no user-interface thread, its call queue closed, the dialog gone
// without an answer): the sector is ignored and the fact logged; a worker never waits forever.
#pragma once

#include <cstdint>

#include "devices/devioerr.h"
#include "foundation/sysfunc.h"

namespace vorn {

struct TPopStatusRec;
class TUIObjectCtrl;

// The user-interface side of the error dialog.
struct TDevIoDialogHost {
  // Queues routine(arg) to the user-interface thread without waiting for it; false when that
  // cannot be done (no user-interface thread, its call queue closed).
  bool (*queue)(int32_t (*routine)(intptr_t), intptr_t arg) = nullptr;
  // True while the user-interface thread still takes queued calls.
  bool (*alive)() = nullptr;
  // Wakes the user-interface loop so that the dialog looks at the device's fields again.
  void (*wake)(device* dev) = nullptr;
  // Runs the device's dialog modally (user-interface thread) until a close is requested.
  void (*run)(device* dev) = nullptr;
  // The break query's questions; true when the stop is confirmed. Called on the worker.
  bool (*breakquery)(TUIObjectCtrl* owner, TextArg question, device* dev, int32_t flag) = nullptr;
};
// Installs the host (a copy is kept); an empty host removes it.
void dev_setiodialoghost(const TDevIoDialogHost& host);
const TDevIoDialogHost& dev_iodialoghost();

// A question that nobody could be asked: the device's status text of the failure, and the
// member and the failing sector it is about (the first of the sectors the text names).
struct devunasked {
  const char16_t* text = nullptr;
  int32_t member = 0;
  uint64_t sector = 0;
};
// Where such questions are logged. The default writes to standard error a line per run of
// adjacent failing sectors, when the run ends (a failure elsewhere, the device closed, the
// program ending), and after 100 lines of one device only counts the runs, said when it closes.
using TDevIoUnaskedLog = void (*)(device* dev, const devunasked& what);
void dev_setunaskedlog(TDevIoUnaskedLog log);  // nil: the default
// Ends the default log's runs of the device (called when it closes).
void dev_flushunaskedlog(const device* dev);

// Shows the device's dialog for the request, or wakes it when it is up already; false when it
// cannot be shown. Called on the worker.
bool drviodlg_show(dev_iorequest& req, int kind);
// The answer of the dialog, or 0. With wait (milliseconds, -1 without limit) it waits that long
// for one while the dialog is up.
int32_t DevIODlgWaitResult(device* dev, int32_t wait);
// Sets the answer; clearflags also clears the abort confirmation and the error-seen flag.
void drviodlg_setresult(device* dev, int32_t answer, bool clearflags);
// Asks the dialog to enable Retry (and focus it) when a is false or b is true.
void DevIODlgEnableRetryConfirm(device* dev, bool a, bool b);
void deviodlg_enableRetryButton(device* dev);
void drviodlg_ResumeDlgThread(device* dev);
// True while the device's dialog runs (queued or shown, not yet finished).
bool drviodlg_isup(device* dev);
// Runs the device's dialog (user-interface thread); the queued routine of drviodlg_show.
int32_t DevIODlgExecuteSync(intptr_t dev);
// The stop question of a break request: nil or id 0 confirms at once; otherwise the host asks.
bool dev_breakqueryfunc(TUIObjectCtrl* owner, TextArg question, device* dev, int32_t flag);

}  // namespace vorn
