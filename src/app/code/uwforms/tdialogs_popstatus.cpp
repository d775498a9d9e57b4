// The progress window's dialog over TDialog.
#include "uwforms/tdialogs_popstatus.h"

#include "foundation/srcstr.h"
#include "uwforms/tdialogs.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/tviews_ctrls.h"
#include "uwforms/twindows_progress.h"

namespace vorn {

namespace {

// Presents the progress window's work object, a tpopstatuswnd, as a TDialog. Dialog slots such as
// the timer, idle and abort calls pass to that object while forward is true, and the adapter class
// turns the object's requests back into dialog calls. A caller either goes through CreateModal,
// DoModalLoop and DestroyModal, or lets ExecuteDialog do the whole run. Both classes share the
// created and endpending flags, which tell whether a run is open and whether an end arrived
// between loops.
constexpr int kStrPleaseWait = 1321;
constexpr int kStrAbort = 1282;
constexpr int32_t kTimerId = 1;

// The dialog: its slots go to the window object while forwarding is on.
class TPopStatusForm : public TDialog {
 public:
  explicit TPopStatusForm(tpopstatuswnd& w)
      : TDialog(TRect{0, 0, kPopWndWidth, kPopWndHeight}, TextArg(loadstrW(kStrPleaseWait)), 1),
        w_(w) {
    TRect c;
    GetClientRect(c);
    const int32_t W = c.Right - c.Left, H = c.Bottom - c.Top;
    text = NewText(TRect{3, 1, W - 3, H - 3}, TextArg(u""));
    bar = NewProgressBar(TRect{3, H - 2, W - 18, H - 1});
    // The button starts three columns after the bar's right edge (W - 18 to W - 15) and is two
    // rows high, so it reaches one row below the bar.
    button = NewButton(TRect{W - 15, H - 2, W - 2, H}, TextArg(loadstrW(kStrAbort)),
                       uint16_t(kPopWndButtonCommand), kPopWndButtonFlags);
  }
  ~TPopStatusForm() override {
    // Forwarding goes off first, so an OnDestroying raised by DestroyWindow does not reach the
    // window object.
    forward = false;
    DestroyTimer(timer);
    if (uiobj) DestroyWindow();
  }

  void OnDestroying() override {
    DestroyTimer(timer);
    if (forward) w_.OnDestroying();
    TDialog::OnDestroying();
  }
  void OnTimer(int32_t id) override {
    if (id == kTimerId && forward) w_.OnTimer();
  }
  void OnInitDialog(void* rec) override {
    TDialog::OnInitDialog(rec);
    // Lets EndState act at once during setup: CreateModalEx tests modalstate right after
    // OnInitDialog and gives up if it was cleared.
    initialising = true;
    if (forward) w_.OnInitDialog();
    initialising = false;
  }
  // Abort and the close box ask the work to stop; they never close the window themselves.
  void EndModal(int32_t command) override {
    // The base version is not called, so modalstate stays set until the window object calls
    // EndModalState.
    if (forward) w_.EndModal(command);
  }
  void DialogMessageLoopUpdate() override {
    if (forward) w_.DialogMessageLoopUpdate();
  }
  void OnDlgEnterIdle() override {
    if (forward) w_.OnDlgEnterIdle();
    // The window object's idle work may have ended the modal state; the base idle pass is then
    // skipped.
    if (modalstate) TDialog::OnDlgEnterIdle();
  }

  // Ends the modal state with a result, or the next loop when none runs.
  void EndState(int32_t r) {
    // DoModalLoop resets result and modalstate on entry, so an end that arrives between loops is
    // kept aside. After one loop has returned, EndState(2) makes the adapter's next DoModalLoop
    // return 2 at once.
    if (!inownloop && !initialising) {
      endpending = true;
      pendingresult = r;
      return;
    }
    result = r;
    SetModalStateFlag(false);
    if (!IsUIThread()) AfxResumeMainThread();
  }

  tpopstatuswnd& w_;
  bool forward = true;
  bool created = false;
  bool initialising = false;
  bool endpending = false;
  int32_t pendingresult = 0;
  TStaticCtrl* text = nullptr;
  TProgressCtrl* bar = nullptr;
  TBMPButtonCtrl* button = nullptr;
  HostTimer timer = nullptr;
};

class TPopStatusDialogImpl : public TPopStatusDialog {
 public:
  explicit TPopStatusDialogImpl(tpopstatuswnd& w) : form_(std::make_unique<TPopStatusForm>(w)) {}
  ~TPopStatusDialogImpl() override { form_->forward = false; }

  bool CreateModal(bool) override {
    form_->endpending = false;
    form_->created = form_->CreateModal(nullptr, nullptr, true);
    return form_->created;
  }
  int32_t ExecuteDialog() override {
    form_->endpending = false;
    form_->created = true;
    // The qualifier is needed: a plain ExecuteDialog would find this member instead of the free
    // function.
    const int32_t r = vorn::ExecuteDialog(nullptr, form_.get(), nullptr);
    form_->created = false;
    return r;
  }
  int32_t DoModalLoop() override {
    if (form_->endpending) {
      form_->endpending = false;
      return form_->pendingresult;
    }
    return form_->DoModalLoop(true);
  }
  void EndModalState(int32_t r) override { form_->EndState(r); }
  void DestroyModal() override {
    if (!form_->created) return;
    // Cleared before the form closes, so a nested call made during the teardown returns at the
    // check above.
    form_->created = false;
    form_->DestroyModal();
  }
  // Stays true after EndModalState, until DestroyModal or the end of ExecuteDialog clears created.
  bool InModalState() const override { return form_->created; }
  void SetTitle(const char16_t* title) override {
    if (title) form_->SetUIText(title, true);
  }
  void SetText(const char16_t* text) override { form_->SetItemText(form_->text, TextArg(text ? text : u"")); }
  void SetBar(int32_t percent) override {
    if (percent < 0)
      form_->bar->Marquee(true);
    else
      form_->bar->SetPos(percent);
  }
  void SetButton(bool enabled, const char16_t* caption) override {
    form_->button->Enable(enabled);
    if (caption) form_->SetItemText(form_->button, TextArg(caption));
  }
  void StartTimer(uint32_t ms) override {
    // The previous timer goes first, so a restart does not leave two timers with the same id.
    form_->DestroyTimer(form_->timer);
    form_->timer = form_->CreateTimer(kTimerId, int32_t(ms));
  }
  void StopTimer() override { form_->DestroyTimer(form_->timer); }
  void CancelMode() override {}  // the framework holds no mouse capture or open menu here

 private:
  std::unique_ptr<TPopStatusForm> form_;
};

}  // namespace

// The dialog keeps a reference to window, which must outlive it.
std::unique_ptr<TPopStatusDialog> MakePopStatusDialog(tpopstatuswnd& window) {
  return std::make_unique<TPopStatusDialogImpl>(window);
}

void AfxInstallPopStatusDialog() {
  SetPopStatusDialogFactory(MakePopStatusDialog);
  AfxInstallProgressHost();
}

}  // namespace vorn
