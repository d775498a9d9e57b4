// The I/O error dialog and the stop questions of a device's break.
#include "devices/devioerr_ui.h"

#include <string>

#include "devices/device.h"
#include "devices/devioerr_dlg.h"
#include "devices/devtitle.h"
#include "foundation/srcstr.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/tstddlg_msgbox.h"
#include "uwforms/tviews_ctrls.h"
#include "uwforms/twindows_calls.h"

namespace vorn {
namespace {

// String ids.
constexpr uint16_t kStrRetry = 1068, kStrIgnore = 1069, kStrIgnoreAll = 1070, kStrAbort = 1071;
constexpr uint16_t kStrParameters = 1092, kStrHelp = 1299, kStrRisks = 1107;
constexpr uint16_t kStrAbortQuestion = 1281;   // "Do you wish to abort?"
constexpr uint16_t kStrChooseAction = 3262;    // "Choose the action"
constexpr uint16_t kStrActionAbort = 3264;     // options "&Abort", "Device I/O parameters..."
constexpr uint16_t kStrYes = 1306, kStrNo = 1307;
constexpr int32_t kHelpIoErrors = 4167;

// The layout in character cells.
constexpr int32_t kWidth = 72, kHeight = 11;
// Buttons start at 2 + i * 17, so the four stand at columns 2, 19, 36 and 53; the last ends at 68,
// inside the 72-cell width. A wider button or step must still keep 2 + 3 * step + width within
// kWidth.
constexpr int32_t kButtonWidth = 15, kButtonStep = 17, kButtonRow = 4;

constexpr int32_t kParamsAccepted = 1;  // the I/O-parameters callback's "accepted"

}  // namespace

tdrviodialog::tdrviodialog(device* d) : TDialog(TRect{0, 0, kWidth, kHeight}, TextArg(u""), 0), dev(d) {
  helpcontext = kHelpIoErrors;
  char16_t title[256];
  get_devicetitle_ex(dev, nullptr, title, false, false, 255);
  SetUIText(title, true);
  message = NewTextW(TRect{2, 1, kWidth - 2, kButtonRow - 1}, TextArg(text));
  // The three arrays are parallel: index i picks the caption, the command and the member that
  // receives the button, so they must keep one order. For i = 2 that is "Ignore all",
  // cmIoIgnoreAll and ignoreall, at x = 36.
  const uint16_t captions[] = {kStrRetry, kStrIgnore, kStrIgnoreAll, kStrAbort};
  const uint16_t commands[] = {4, 5, cmIoIgnoreAll, 3};
  TBMPButtonCtrl** buttons[] = {&retry, &ignore, &ignoreall, &abort};
  for (int i = 0; i < 4; i++) {
    const int32_t x = 2 + i * kButtonStep;
    *buttons[i] = NewButton(TRect{x, kButtonRow, x + kButtonWidth, kButtonRow + 2},
                            TextArg::id(captions[i]), commands[i],
                            commands[i] == 5 ? uint32_t(TButtonCtrl::kDefault) : 0u);
  }
  NewText(TRect{2, kButtonRow + 3, kWidth - 2, kButtonRow + 5}, TextArg::id(kStrRisks));
  NewButton(TRect{kWidth - 2 - 2 * kButtonWidth - 2, kHeight - 2, kWidth - 4 - kButtonWidth, kHeight},
            TextArg::id(kStrParameters), cmIoParameters, 0);
  NewButton(TRect{kWidth - 2 - kButtonWidth, kHeight - 2, kWidth - 2, kHeight}, TextArg::id(kStrHelp),
            cmDialogHelp, 0);
}

// Update(true) comes before the focus call because it enables Ignore and may move the focus to
// Retry; the dialog thus opens on Ignore even when a retry request was already pending. dlgvisible
// is set here so that breakquery knows the dialog is up.
void tdrviodialog::OnInitDialog(void* record) {
  TDialog::OnInitDialog(record);
  RestoreWindowPosition();
  dev->dlgvisible = 1;
  Update(true);
  SetFocusButton(ignore);
}

// Takes what the worker left in the device under dlglock, then changes the controls from local
// copies after the lock is released. A forced call also sets the two ignore buttons, which later
// passes leave alone.
void tdrviodialog::Update(bool force) {
  bool changed = false, enableretry = false;
  {
    CriticalSectionLock lock(dev->dlglock);
    // The flag is cleared in the same locked section that copies the text, so a writer holding
    // dlglock cannot slip a new text in between and have it go unnoticed.
    if (force || dev->iorequest.textchanged) {
      dev->iorequest.textchanged = 0;
      std::copy(std::begin(dev->statustext), std::end(dev->statustext), text);
      changed = true;
    }
    // A retry request is consumed once: it is read and reset together, so the next pass does not
    // pull the focus back to Retry.
    enableretry = dev->retryenable;
    dev->retryenable = 0;
  }
  if (changed) SetItemText(message, TextArg(text));
  abort->Enable(dev->iojob.abortallowed != 0);
  if (force) {
    ignore->Enable(true);
    ignoreall->Enable(dev->oplockcount > 0);  // "Ignore all" lasts for an operation
  }
  if (enableretry) {
    retry->Enable(true);
    SetFocusButton(retry);
  }
}

bool tdrviodialog::Valid(int32_t command) {
  switch (command) {
    case 4:
    case 5:
    case kAnsRetryParams:
    case cmIoIgnoreAll:
      return true;
    case 3:
      return dev->iojob.abortallowed != 0;
    default:
      return false;  // Escape and the close box do nothing
  }
}

void tdrviodialog::EndModal(int32_t command) {
  // An answer goes to the waiting worker; the dialog stays until the worker closes it.
  if (command <= 0 || command == cmCancel) return;
  // Update may have put the focus on Retry, which can be disabled below, so the focus moves to
  // Ignore first.
  SetFocusButton(ignore);
  bool hookquery;
  {
    CriticalSectionLock lock(dev->dlglock);
    hookquery = dev->breakhookactive && dev->breakhookdata;
  }
  // Retry is disabled once an answer is given and comes back when the worker sets retryenable
  // again. Abort with an active break hook is the exception: Retry keeps its state.
  if (command == 4 || command == kAnsRetryParams || command == 5 || command == cmIoIgnoreAll ||
      (command == 3 && !hookquery))
    retry->Enable(false);
  drviodlg_setresult(dev, command, false);
}

void tdrviodialog::HandleEvent(TQueueEvent& event) {
  if (event.kind == evCommand && event.id == cmIoIgnoreAll) {
    // The command is checked against the button's state, and it is cleared even when refused, so
    // the base class does not see it.
    if (ignoreall->ViewEnabled()) EndModal(cmIoIgnoreAll);
    ClearEvent(event);
    return;
  }
  if (event.kind == evCommand && event.id == cmIoParameters) {
    // Parameters bypasses EndModal, so the focus and the Retry button stay as they are.
    drviodlg_setresult(dev, kAnsParameters, false);
    ClearEvent(event);
    return;
  }
  TDialog::HandleEvent(event);
}

void tdrviodialog::DialogMessageLoopUpdate() {
  // This is how the run ends: EndModal only passes answers on, while a close request from the
  // worker sets the result and drops the modal state. Without a request the pass polls for new
  // text and a retry request.
  if (dev->dlgcloserequested) {
    dev->dlgvisible = 0;
    CriticalSectionLock lock(dev->dlglock);
    result = dev->dlgresult.load();
    SetModalStateFlag(false);
    return;
  }
  Update(false);
}

namespace {

// The dialog's run on the user-interface thread: a dialog object for the run.
void rundialog(device* dev) {
  tdrviodialog d(dev);
  ExecuteDialog(nullptr, &d, nullptr);
  dev->dlgvisible = 0;
}

bool paramsaccepted(TUIObjectCtrl* owner, device* dev, int32_t flag) {
  return dev->ioparamscallback && dev->ioparamscallback(owner, dev, flag) == kParamsAccepted;
}

// The stop question of a break: the action choice while the error dialog is not up, else a
// Yes/No question (with Parameters while the dialog is not up).
bool breakquery(TUIObjectCtrl* owner, TextArg question, device* dev, int32_t flag) {
  // Read once, so the choice of question and the buttons offered agree even if the dialog appears
  // or goes meanwhile.
  const bool visible = dev->dlgvisible;
  if (question.isId() && question.strId() == kStrChooseAction) {
    if (visible) {
      question = TextArg::id(kStrAbortQuestion);
    } else {
      for (;;) {
        uint32_t option = 0;
        const int32_t r = DlgOptionRequestEx(owner, 0, question, TMsgArg(), TextArg(),
                                             kMsgOk | kMsgCancel | 3, 0, TListStr::id(kStrActionAbort),
                                             2, 3, 0, TListStr(), &option);
        if (r != cmOK) return false;
        if (option == 0) return true;
        // Accepted parameters lead back to the question; declined ones count as "do not stop".
        if (!paramsaccepted(owner, dev, flag)) return false;
      }
    }
  }
  const std::u16string buttons = std::u16string(loadstrW(kStrYes)) + u'\t' + loadstrW(kStrNo) +
                                 u'\t' + loadstrW(kStrParameters);
  for (;;) {
    // kMsgOk adds the Parameters button, and cmOK is its answer below. With the error dialog up it
    // is left out, since that dialog has its own.
    const uint32_t flags = kMsgYes | kMsgNo | kMsgDefNegative | 1 | (visible ? 0u : uint32_t(kMsgOk));
    const int32_t r = MessageBoxEx(owner, TextArg(), question, TMsgArg(), TextArg(), flags,
                                   TListStr::text(buttons.c_str()));
    if (r == cmYes) return true;
    if (r != cmOK || visible || !paramsaccepted(owner, dev, flag)) return false;
  }
}

bool queuecall(int32_t (*routine)(intptr_t), intptr_t arg) {
  return AfxUISynchonizeCallEx(routine, arg, true, nullptr, false);
}

}  // namespace

void devioerr_installdialog() {
  TDevIoDialogHost h;
  h.queue = queuecall;
  h.alive = [] { return !AfxUICallSyncClosed(); };
  h.wake = [](device*) { AfxResumeMainThread(); };
  h.run = rundialog;
  h.breakquery = breakquery;
  dev_setiodialoghost(h);
}

}  // namespace vorn
