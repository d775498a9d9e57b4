// The progress window of a TPopStatusRec and the ways it is shown and hidden.
//
// The window's behaviour (when it is shown, when its modal state ends, what Abort does) lives
// here; the dialog itself (a 78 x 6 dialog with the status text, a progress bar and the Abort
// button, command 2) belongs to the framework, which installs a factory for it at start-up.
// Without a factory no window can be shown and the status text goes to the status line.
#pragma once

#include <cstdint>
#include <memory>

namespace vorn {

struct TPopStatusRec;
class tpopstatuswnd;

// Layout in dialog units.
constexpr int kPopWndWidth = 78, kPopWndHeight = 6;
constexpr uint32_t kPopWndTimerMs = 200;
constexpr int32_t kPopWndButtonCommand = 2;
constexpr uint32_t kPopWndButtonFlags = 9;

// What the window needs of the dialog framework; every call on the user-interface thread.
class TPopStatusDialog {
 public:
  virtual ~TPopStatusDialog() = default;
  // Creates and shows the dialog in its modal state without running a loop; calls the window's
  // OnInitDialog. owneruithread: the record's owner is the user-interface thread.
  virtual bool CreateModal(bool owneruithread) = 0;
  // Creates the dialog, calls OnInitDialog, runs the modal loop until the modal state ends and
  // takes the dialog down (OnDestroying); the end result.
  virtual int32_t ExecuteDialog() = 0;
  // Runs the modal loop of a dialog made by CreateModal until EndModalState is called; each
  // pass calls DialogMessageLoopUpdate, the timer calls OnTimer, an idle loop OnDlgEnterIdle.
  // An end requested while no loop ran ends the next loop at once.
  virtual int32_t DoModalLoop() = 0;
  virtual void EndModalState(int32_t result) = 0;
  // Takes down a dialog made by CreateModal (OnDestroying).
  virtual void DestroyModal() = 0;
  virtual bool InModalState() const = 0;
  virtual void SetTitle(const char16_t* title) = 0;
  virtual void SetText(const char16_t* text) = 0;
  virtual void SetBar(int32_t percent) = 0;  // -1: marquee
  virtual void SetButton(bool enabled, const char16_t* caption) = 0;  // nil caption: keep
  virtual void StartTimer(uint32_t ms) = 0;
  virtual void StopTimer() = 0;
  virtual void CancelMode() = 0;  // releases mouse capture and menus
};
using TPopStatusDialogFactory = std::unique_ptr<TPopStatusDialog> (*)(tpopstatuswnd& window);
void SetPopStatusDialogFactory(TPopStatusDialogFactory factory);

// The progress window. The record owns it; the dialog calls its handlers.
class tpopstatuswnd {
 public:
  explicit tpopstatuswnd(TPopStatusRec* rec) : rec_(rec) {}
  TPopStatusRec* record() const { return rec_; }
  TPopStatusDialog* dialog() const { return dlg_.get(); }

  // Handlers, in the dialog's slot order.
  void OnDestroying();
  void OnTimer();
  void OnInitDialog();
  void EndModal(int32_t command);  // the Abort button or closing: a stop request
  void DialogMessageLoopUpdate();
  void OnDlgEnterIdle();

  void WaitStatusCheck(bool forced);
  void PopstatusModalLoop();

  // Builds the platform dialog (UI thread); false when no factory is installed.
  bool BuildDialog();
  void DropDialog();  // UI thread
  bool buttonshown = false;  // the button state last shown
  bool marquee = false;      // the bar mode last shown
  bool inloop = false;

 private:
  TPopStatusRec* rec_;
  std::unique_ptr<TPopStatusDialog> dlg_;
};

bool ShowPopStatusWnd(TPopStatusRec* rec, bool modal, bool fromworker);
bool ShowPopStatusWndCall(TPopStatusRec* rec);
void HidePopstatusWnd(TPopStatusRec* rec);
int32_t PopStatusExecuteSync(intptr_t rec);
bool PopstatusCreateModal(TPopStatusRec* rec);
int32_t PopstatusCreateModalSync(intptr_t rec);
int32_t PopstatusEndModalSync(intptr_t rec);
// Where no window can show the record, its text goes to the status line.
void PopStatusTextToStatusLine(TPopStatusRec* rec);

}  // namespace vorn
