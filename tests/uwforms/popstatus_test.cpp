// Waits of the UI thread for workers, with the progress window: the queue and call slots are
// real, the dialog is a stand-in whose modal loop serves the UI thread's work.
#include <chrono>
#include <thread>

#include "foundation/driverex.h"
#include "foundation/driverex_wait.h"
#include "foundation/srcstr.h"
#include "foundation/uihooks.h"
#include "uwforms/twindows_progress.h"
#include "uwforms_fixture.h"

namespace vorn::test {
namespace {

using Clock = std::chrono::steady_clock;
int64_t msSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// The dialog stand-in: records what the window asks of it.
class FakeDialog : public TPopStatusDialog {
 public:
  explicit FakeDialog(tpopstatuswnd& w) : w_(w) { ++built; }
  ~FakeDialog() override { ++destroyed; }
  // The modal flag is set before OnInitDialog, so InModalState already answers true for whatever
  // the window does there.
  bool CreateModal(bool) override {
    modal_ = true;
    w_.OnInitDialog();
    return true;
  }
  int32_t ExecuteDialog() override {
    CreateModal(false);
    int32_t r = DoModalLoop();
    DestroyModal();
    return r;
  }
  // One round serves synchronous calls and sent events, then the window's update, timer, script
  // and idle work. These may call EndModalState, so ended_ is tested again before the loop goes on
  // to wait. An end requested before the loop starts makes it return at once with that result.
  int32_t DoModalLoop() override {
    ++loops;
    for (;;) {
      if (ended_) break;
      AfxUISynchronize();
      _ProcessSentEvents();
      w_.DialogMessageLoopUpdate();
      if (ended_) break;
      if (timer_ && Clock::now() >= nexttimer_) {
        // The next tick counts from now, not from the missed due time, so a late round gives one
        // tick and not a burst. It is set before OnTimer so that a StartTimer made in there keeps
        // its own time.
        nexttimer_ = Clock::now() + std::chrono::milliseconds(timerms_);
        w_.OnTimer();
        if (ended_) break;
      }
      if (script) script(w_);
      w_.OnDlgEnterIdle();
      if (ended_) break;
      TQueueEvent ev;
      // The wait is limited to 5 ms so that the timer and the script get their turn even when no
      // event comes.
      DrvGetMessage(ev, 5, false);
    }
    // Cleared on the way out, otherwise a second loop on the same dialog would end in its first
    // round.
    ended_ = false;
    return result_;
  }
  // Sets flags only; the loop leaves at its next test of ended_, after the caller has returned.
  void EndModalState(int32_t r) override {
    ended_ = true;
    result_ = r;
    lastend = r;
  }
  // Repeated calls do nothing. modal_ is cleared before OnDestroying, so a nested call returns at
  // once and OnDestroying is not entered twice.
  void DestroyModal() override {
    if (!modal_) return;
    modal_ = false;
    w_.OnDestroying();
  }
  bool InModalState() const override { return modal_; }
  void SetTitle(const char16_t* t) override { title = t; }
  void SetText(const char16_t* t) override { text = t; }
  void SetBar(int32_t p) override { bar = p; }
  void SetButton(bool on, const char16_t* caption) override {
    button = on;
    if (caption) this->caption = caption;
  }
  void StartTimer(uint32_t ms) override {
    timer_ = true;
    timerms_ = ms;
    nexttimer_ = Clock::now() + std::chrono::milliseconds(ms);
  }
  void StopTimer() override { timer_ = false; }
  void CancelMode() override {}

  // Static, because the tests read them after the dialog object is gone; atomic, because a worker
  // thread reads destroyed in WorkerHideWaitsForTheWindowRun.
  static inline std::atomic<int> built{0}, destroyed{0}, loops{0}, lastend{0};
  // Runs once in a loop round that gets that far. Tests capture their locals by reference, so
  // TearDown has to reset it before another test runs a dialog.
  static inline std::function<void(tpopstatuswnd&)> script;
  std::u16string title, text, caption;
  int32_t bar = 0;
  bool button = false;

 private:
  tpopstatuswnd& w_;
  bool modal_ = false, ended_ = false, timer_ = false;
  int32_t result_ = 0;
  uint32_t timerms_ = 200;
  Clock::time_point nexttimer_;
};

std::unique_ptr<TPopStatusDialog> makeFake(tpopstatuswnd& w) { return std::make_unique<FakeDialog>(w); }

std::atomic<int> g_asks{0};
std::u16string g_question;
int answerYes(const char16_t* text, uint32_t) {
  ++g_asks;
  g_question = text;
  return kIdYes;
}
std::atomic<int> g_aborts{0};
// The bare throw rethrows the exception being handled, so this must be called from inside a catch
// block; with no active exception it would terminate the program. Exceptions other than
// EThreadAbort are swallowed uncounted.
void threadExcept() {
  try {
    throw;
  } catch (const EThreadAbort&) {
    ++g_aborts;
  } catch (...) {
  }
}

class PopStatusWaitTest : public UIThreadTest {
 protected:
  void SetUp() override {
    UIThreadTest::SetUp();
    srcstr_initialize();
    DriverEx_Initialize();
    AfxInitializeUICallSync();
    AfxInstallProgressHost();
    SetPopStatusDialogFactory(makeFake);
    SetMessageBoxHook(answerYes);
    SetThreadExceptHandler(threadExcept);
    FakeDialog::built = FakeDialog::destroyed = FakeDialog::loops = FakeDialog::lastend = 0;
    FakeDialog::script = nullptr;
    g_asks = 0;
    g_aborts = 0;
  }
  void TearDown() override {
    SetPopStatusDialogFactory(nullptr);
    SetMessageBoxHook(nullptr);
    SetThreadExceptHandler(nullptr);
    SetProgressUIHost(TProgressUIHost{});
    FakeDialog::script = nullptr;
    // Holds for each test of the fixture: a dialog still alive here means that a window outlived
    // its wait.
    EXPECT_EQ(FakeDialog::built.load(), FakeDialog::destroyed.load());
    UIThreadTest::TearDown();
  }
};

// Takes 100 ms, well under the 300 ms the tests pass as the window's delay. The result is arg + 1,
// so 41 gives 42 and shows that the argument and the exit code both get through.
int32_t quickJob(intptr_t arg) {
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return int32_t(arg) + 1;
}

TEST_F(PopStatusWaitTest, ShortOperationBuildsNoWindow) {
  EXPECT_EQ(_CallViaThread(quickJob, 41, 300, TPopStatusVar::temp()), 42);
  PPopStatusRec rec = nullptr;
  EXPECT_EQ(_CallViaThread(quickJob, 1, 300, TPopStatusVar::of(rec)), 2);
  EXPECT_EQ(rec, nullptr);  // the record made for the call is gone again
  EXPECT_EQ(FakeDialog::built.load(), 0);
}

std::atomic<bool> g_finished{false};
std::atomic<int> g_polls{0};
// arg is the address of the caller's record variable, which must stay alive until the job ends.
// The 200 steps of 10 ms take at least 2 seconds, and i / 2 moves the bar from 0 to 99. An abort
// takes effect at the poll, so g_finished stays false for a stopped job.
int32_t longJob(intptr_t arg) {
  PPopStatusRec rec = *reinterpret_cast<PPopStatusRec*>(arg);
  setpopstatusrequest(rec, TextArg());
  for (int i = 0; i < 200; i++) {
    PopStatusStr(rec, u"Copying sectors", nullptr, i / 2);
    ++g_polls;
    if (popstatus_getbreak(rec)) ThreadAbortThrow();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  g_finished = true;
  return 7;
}

TEST_F(PopStatusWaitTest, AbortFromTheWindowStopsTheWorker) {
  g_finished = false;
  g_polls = 0;
  auto start = Clock::now();
  std::u16string shown;
  FakeDialog::script = [&](tpopstatuswnd& w) {
    // Waiting until 600 ms leaves time for the window to open after its 300 ms delay and receive
    // the worker's text. Once the question was asked, the button is not pressed again.
    if (msSince(start) < 600 || g_asks > 0) return;
    shown = static_cast<FakeDialog*>(w.dialog())->text;
    w.EndModal(cmCancel);  // the Abort button
  };
  PPopStatusRec rec = _PopStatusInitialize(u"Copying sectors", nullptr);
  int32_t r = _CallViaThread(longJob, reinterpret_cast<intptr_t>(&rec), 300, TPopStatusVar::of(rec));
  int64_t took = msSince(start);
  EXPECT_EQ(r, 0);  // the exit code of a worker that was stopped
  EXPECT_EQ(g_aborts.load(), 1);
  EXPECT_FALSE(g_finished);
  // Below the 2000 ms that the job's sleeps alone would need, so a job that ran to its end fails
  // here.
  EXPECT_LT(took, 1800);
  EXPECT_EQ(g_asks.load(), 1);
  EXPECT_EQ(g_question, loadstrW(kStrAbortQuestion));
  EXPECT_EQ(shown, u"Copying sectors");
  EXPECT_EQ(FakeDialog::built.load(), 1);
  EXPECT_FALSE(rec->shared);  // its own setting is back
  PopStatusClear(rec);
  EXPECT_EQ(FakeDialog::destroyed.load(), 1);
}

std::atomic<int> g_synccalls{0};
int32_t syncCall(intptr_t) { return ++g_synccalls; }
// Ten rounds of 80 ms last at least 800 ms, past the 300 ms delay, so the calls go on while the
// window's loop is running and must be served from there.
int32_t callingJob(intptr_t) {
  for (int i = 0; i < 10; i++) {
    callsyncproc(syncCall, 0, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
  }
  return 5;
}

TEST_F(PopStatusWaitTest, UIStaysResponsiveDuringTheWait) {
  FakeWindow win;
  reg(win);
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::atomic<bool> tickerdone{false};
  // A ticker stands for a timer of the UI thread: its commands must keep being handled.
  std::thread ticker([&] {
    while (!stop) {
      if (AfxSendCommandToWnd(&win, 100, 1) == 2) ++sent;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    tickerdone = true;
  });
  g_synccalls = 0;
  EXPECT_EQ(_CallViaThread(callingJob, 0, 300, TPopStatusVar::temp()), 5);
  stop = true;
  // The ticker may still be inside a send that needs the UI thread to answer. Joining without
  // pumping first could leave both threads waiting for each other.
  EXPECT_TRUE(pumpUntil([&] { return tickerdone.load(); }));
  ticker.join();
  EXPECT_EQ(g_synccalls.load(), 10);
  // With 20 ms pauses, about 40 sends fit into the job's 800 ms; half of that leaves room for a
  // slow machine.
  EXPECT_GE(sent.load(), 20);
  EXPECT_GE(win.handled.load(), sent.load());
  EXPECT_EQ(FakeDialog::built.load(), 1);
}

TEST_F(PopStatusWaitTest, TimeOutEndsTheWaitAndTheWindow) {
  TMsgEvent ev;
  ASSERT_TRUE(MsgEventCreate(ev, true, false));
  bool pressed = false;
  FakeDialog::script = [&](tpopstatuswnd& w) {
    if (!pressed) {
      pressed = true;
      w.EndModal(cmCancel);  // Abort does not end a wait
    }
  };
  auto start = Clock::now();
  EXPECT_EQ(SysMsgWaitEvent(ev, 300, 2000, TPopStatusVar::temp()), kWaitTimeout);
  int64_t took = msSince(start);
  // Slightly under the 2000 ms limit, to allow for timer granularity.
  EXPECT_GE(took, 1950);
  EXPECT_LT(took, 2600);
  EXPECT_TRUE(pressed);
  // The last end code is 2 after a timeout and 1 after a signal (see SignalEndsTheWindowLoop).
  // Reading 2 here shows that the wait went on after the earlier cmCancel.
  EXPECT_EQ(FakeDialog::lastend.load(), 2);
  EXPECT_FALSE(ev.msgwait);
  MsgEventDestroy(ev);
}

TEST_F(PopStatusWaitTest, SignalEndsTheWindowLoop) {
  TMsgEvent ev;
  ASSERT_TRUE(MsgEventCreate(ev, true, false));
  std::thread t([&] {
    // 700 ms is past the 100 ms window delay, so the signal arrives while the window is up, and
    // far from the 5000 ms limit, so a return before 1500 ms is due to the signal.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    MsgEventSetEvent(ev);
  });
  auto start = Clock::now();
  EXPECT_EQ(SysMsgWaitEvent(ev, 100, 5000, TPopStatusVar::temp()), kWaitSignalled);
  EXPECT_LT(msSince(start), 1500);
  // Joined before MsgEventDestroy, since the thread uses ev by reference.
  t.join();
  EXPECT_EQ(FakeDialog::lastend.load(), 1);
  MsgEventDestroy(ev);
}

TEST_F(PopStatusWaitTest, WorkerHideWaitsForTheWindowRun) {
  std::atomic<bool> shown{false}, hidden{false};
  std::atomic<int> runsAtHide{-1};
  std::thread worker([&] {
    PPopStatusRec rec = _PopStatusInitialize(u"Own window", nullptr);
    auto start = Clock::now();
    // The 3 second limit lets a window that fails to appear end as a failed check on shown instead
    // of a hang.
    while (msSince(start) < 3000 && !rec->shown) {
      PopStatusStr(rec, u"Own window", nullptr, 10);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Copied before PopStatusClear, after which the record is not touched again.
    shown = rec->shown;
    PopStatusClear(rec);
    // Read on the worker as soon as Clear returns. Reading it on the test thread after the pumping
    // would also pass if the dialog went away later.
    runsAtHide = FakeDialog::destroyed.load();
    hidden = true;
  });
  ASSERT_TRUE(pumpUntil([&] { return hidden.load(); }, 5000));
  worker.join();
  EXPECT_TRUE(shown);
  EXPECT_EQ(FakeDialog::built.load(), 1);
  EXPECT_EQ(runsAtHide.load(), 1);  // the run had ended (its dialog gone) before Clear returned
}

}  // namespace
}  // namespace vorn::test
