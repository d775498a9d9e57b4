// Threads, critical sections and events.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/sysfunc.h"
#include "foundation/uthreads.h"

using namespace vorn;

namespace {

// Runs thread, event and critical section calls against real threads, so the checks depend on
// ordering as much as on return values. A thread test starts a routine, waits on its params, reads
// the exit code and closes the params last. Routines given to _BeginNewThread capture nothing
// here, so they share state with the tests through static or file-level atomics, which a test
// resets before it starts a thread. The event and lock tests use capturing std::thread lambdas
// instead and join them before destroying what they share.
std::atomic<int> g_release{0};

// Polls the flag each millisecond, which keeps the thread active for as long as a test needs. The
// thread ends only after g_release is set, and its argument comes back as the exit code.
int32_t waitThenReturn(intptr_t arg) {
  while (!g_release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return int32_t(arg);
}

int32_t raises(intptr_t) { throw std::runtime_error("worker fault"); }

std::atomic<int> g_handlercalls{0};
void countingHandler() {
  // Called while the exception is current.
  try {
    // A bare throw needs a current exception, otherwise std::terminate ends the process, so this
    // handler works only when called from inside a catch.
    throw;
  } catch (const std::runtime_error&) {
    ++g_handlercalls;
  }
}

TEST(Threads, ExitCodeIsMinusOneUntilTheRoutineReturns) {
  g_release = 0;
  TThreadParams p;
  // The routine will return -1, the same value the start record holds while it runs, so only the
  // call's result can tell the two states apart.
  ASSERT_TRUE(_BeginNewThread(waitThenReturn, -1, true, p));
  EXPECT_TRUE(IsThreadParamsReady(p));
  // Both outputs start with values opposite to the expected ones, which proves that a call
  // returning false still writes them.
  int32_t code = 7;
  bool active = false;
  EXPECT_FALSE(GetThreadExitCodeEx(p, code, active));
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(active);
  EXPECT_EQ(p.start->exitcode.load(), -1);
  // Must time out, because g_release is still 0 and the routine cannot return yet.
  EXPECT_FALSE(WaitThreadParams(p, 10));
  g_release = 1;
  ASSERT_TRUE(WaitThreadParams(p, 5000));
  // The routine's own -1 is a real exit code once the thread has ended.
  EXPECT_TRUE(GetThreadExitCode(p, code));
  EXPECT_EQ(code, -1);
  EXPECT_FALSE(IsThreadActive(p));
  CloseThreadParams(p);
  EXPECT_FALSE(IsThreadParamsReady(p));
  EXPECT_FALSE(GetThreadExitCode(p, code));
}

TEST(Threads, DetachedThreadRunsWithoutEndEvent) {
  static std::atomic<int> ran{0};
  ran = 0;
  TThreadParams p;
  ASSERT_TRUE(_BeginNewThread([](intptr_t a) -> int32_t { ran = int(a); return 0; }, 5, false, p));
  // Without an end event there is no start record either, so the params count as ready while no
  // exit code can be read from them.
  EXPECT_FALSE(MsgEventAssigned(p.endevent));
  EXPECT_EQ(p.start, nullptr);
  EXPECT_TRUE(IsThreadParamsReady(p));
  int32_t code;
  EXPECT_FALSE(GetThreadExitCode(p, code));
  // With no event to wait on, the test polls. The limit of 5000 sleeps of one millisecond turns a
  // thread that never ran into a failure instead of a hang.
  for (int i = 0; i < 5000 && !ran; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(ran.load(), 5);
}

TEST(Threads, RaisingRoutineWithHandlerGivesZeroAndSignals) {
  g_handlercalls = 0;
  SetThreadExceptHandler(countingHandler);
  TThreadParams p;
  ASSERT_TRUE(_BeginNewThread(raises, 0, true, p));
  ASSERT_TRUE(WaitThreadParams(p, 5000));
  // Neither 0 nor the running value -1, so the 0 expected below must have been written by the
  // call.
  int32_t code = -5;
  EXPECT_TRUE(GetThreadExitCode(p, code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(g_handlercalls.load(), 1);
  CloseThreadParams(p);
  SetThreadExceptHandler(nullptr);
}

TEST(Threads, EndEventGoesThroughInstalledSignaller) {
  static std::atomic<int> signalled{0};
  signalled = 0;
  // Counts before it sets the event, so a waiter released by this set already sees the raised
  // count.
  ThreadEndEventSignaller = [](TMsgEvent& e) {
    ++signalled;
    BasicEventSetEvent(e.event);
  };
  TThreadParams p;
  ASSERT_TRUE(_BeginNewThread([](intptr_t) -> int32_t { return 3; }, 0, true, p));
  ASSERT_TRUE(WaitThreadParams(p, 5000));
  ThreadEndEventSignaller = nullptr;
  EXPECT_EQ(signalled.load(), 1);
  CloseThreadParams(p);
}

TEST(Threads, IdsAreDistinctAndTheMainThreadIsRecorded) {
  sysfunc_initialize();
  EXPECT_NE(GetThreadID(), 0u);
  EXPECT_EQ(GetThreadID(), GetMainThreadID());
  EXPECT_TRUE(IsMainThread());
  uint32_t other = 0;
  // The preset values are the wrong answers, so the thread must overwrite both. Plain variables
  // suffice because join orders its writes before the reads below.
  bool othermain = true;
  std::thread([&] {
    other = GetThreadID();
    othermain = IsMainThread();
  }).join();
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, GetThreadID());
  EXPECT_FALSE(othermain);
  // A started thread knows the id recorded in its params.
  static std::atomic<uint32_t> seen{0};
  seen = 0;
  TThreadParams p;
  ASSERT_TRUE(_BeginNewThread([](intptr_t) -> int32_t { seen = GetThreadID(); return 0; }, 0,
                              true, p));
  ASSERT_TRUE(WaitThreadParams(p, 5000));
  EXPECT_EQ(seen.load(), p.threadid);
  CloseThreadParams(p);
}

TEST(Events, WaitResultsAndResetModes) {
  PBasicEvent e = BasicEventCreate(false, false);
  ASSERT_TRUE(BasicEventAssigned(e));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(BasicEventWaitFor(0, e), kWaitTimeout);
  // A zero timeout must only poll; half a second leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
  EXPECT_EQ(BasicEventWaitFor(20, e), kWaitTimeout);
  BasicEventSetEvent(e);
  EXPECT_EQ(BasicEventWaitFor(0, e), kWaitSignalled);
  EXPECT_EQ(BasicEventWaitFor(0, e), kWaitTimeout);  // automatic reset
  BasicEventDestroy(e);
  EXPECT_FALSE(BasicEventAssigned(e));
  EXPECT_EQ(BasicEventWaitFor(0, e), kWaitError);

  // The second argument is the initial state: this event is signalled without any set before it.
  PBasicEvent m = BasicEventCreate(true, true);
  EXPECT_EQ(BasicEventWaitFor(0, m), kWaitSignalled);
  EXPECT_EQ(BasicEventWaitFor(0, m), kWaitSignalled);  // stays set
  // Without this reset the unlimited wait below would return at once and prove nothing about
  // waking.
  BasicEventResetEventManual(m);
  EXPECT_EQ(BasicEventWaitFor(0, m), kWaitTimeout);
  // A waiter without limit is woken from another thread.
  std::thread t([m] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    BasicEventSetEvent(m);
  });
  EXPECT_EQ(BasicEventWaitFor(kWaitInfinite, m), kWaitSignalled);
  t.join();
  BasicEventDestroy(m);

  TMsgEvent me;
  ASSERT_TRUE(MsgEventCreate(me, true, false));
  EXPECT_FALSE(me.msgwait.load());
  MsgEventSetMsgWait(me, true);
  EXPECT_TRUE(me.msgwait.load());
  EXPECT_EQ(MsgEventWaitFor(me, 0), kWaitTimeout);
  MsgEventDestroy(me);
  EXPECT_FALSE(MsgEventAssigned(me));
}

TEST(Events, ASignalIsTakenOnce) {
  // Waiters that find the event signalled take it without its mutex, sleeping ones under it:
  // each signal of an automatic-reset event wakes exactly one of them.
  PBasicEvent e = BasicEventCreate(false, false);
  std::atomic<int> taken{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; i++)
    waiters.emplace_back([&, i] {
      // Waiters 1 and 3 poll with a zero timeout while 0 and 2 sleep up to 5 ms, so both ways of
      // taking a signal compete. Limited waits also let the loop notice stop without a further
      // signal.
      while (!stop)
        if (BasicEventWaitFor(i % 2 ? 0 : 5, e) == kWaitSignalled) taken++;
    });
  constexpr int kSignals = 2000;
  for (int i = 0; i < kSignals; i++) {
    // The next set waits until this signal is taken; two sets in a row could merge into one and
    // the count would fall short.
    BasicEventSetEvent(e);
    while (taken.load() <= i) std::this_thread::yield();
    ASSERT_EQ(taken.load(), i + 1) << "signal " << i << " was taken twice";
  }
  stop = true;
  for (std::thread& t : waiters) t.join();
  // Repeated after the joins to catch a second take that was counted only after the last check in
  // the loop.
  EXPECT_EQ(taken.load(), kSignals);
  BasicEventDestroy(e);
}

TEST(Events, AWaiterAsleepWithoutLimitIsWokenByEverySet) {
  // A set wakes only when somebody waits: waiters sleeping without a time limit must each be
  // woken by a signal meant for them, or they sleep for ever.
  for (bool manual : {false, true}) {
    PBasicEvent e = BasicEventCreate(manual, false);
    std::atomic<int> woken{0};
    std::atomic<bool> stop{false};
    std::atomic<int> ended{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; i++)
      waiters.emplace_back([&] {
        while (!stop && BasicEventWaitFor(kWaitInfinite, e) == kWaitSignalled) {
          // A manual event stays set, so the waiter clears it itself. Resetting before counting
          // keeps this waiter from wiping out the set that the main loop sends once it sees the
          // count.
          if (manual) BasicEventResetEventManual(e);
          woken++;
        }
        ended++;
      });
    constexpr int kSignals = 3000;
    for (int i = 0; i < kSignals; i++) {
      // Every few rounds the waiters are given time to fall asleep first.
      if (i % 64 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      BasicEventSetEvent(e);
      // Turns a lost wake-up into a failed check; the waiters themselves have no time limit.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (woken.load() <= i && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
      // Greater rather than equal, since one set of a manual event may wake several waiters.
      ASSERT_GT(woken.load(), i) << "signal " << i << " woke nobody (manual " << manual << ")";
    }
    stop = true;
    // Setting stop is not enough for waiters asleep without a limit, and one set may release only
    // one of them, so sets repeat until all three have counted themselves out.
    while (ended.load() < int(waiters.size())) {
      BasicEventSetEvent(e);
      std::this_thread::yield();
    }
    for (std::thread& t : waiters) t.join();
    BasicEventDestroy(e);
  }
}

TEST(Events, TheThreadThatTookTheSignalMayDestroyTheEvent) {
  // The set is still under way (it notifies under the mutex) when a waiter takes the signal
  // and destroys the event: the destruction waits for it (under the address sanitizer, a use
  // after free otherwise).
  std::atomic<PBasicEvent> handed{nullptr};
  std::atomic<bool> stop{false};
  std::thread setter([&] {
    // The exchange hands each event over once, so the setter never sets a pointer that the main
    // loop has already destroyed.
    while (!stop)
      if (PBasicEvent e = handed.exchange(nullptr)) BasicEventSetEvent(e);
  });
  for (bool manual : {false, true})
    for (int i = 0; i < 200000; i++) {
      PBasicEvent e = BasicEventCreate(manual, false);
      handed = e;
      // Polling takes the signal as early as possible, which makes it likely that the set call is
      // still running when the event is destroyed.
      while (BasicEventWaitFor(0, e) != kWaitSignalled) {
      }
      BasicEventDestroy(e);
    }
  stop = true;
  setter.join();
}

TEST(CriticalSections, AreRecursiveAndExclusive) {
  PCriticalSection cs = nullptr;
  InitCriticalSection(cs);
  ASSERT_NE(cs, nullptr);
  EnterCriticalSection(cs);
  // Takes the address of the pointer, unlike the call above, yet must count as a second entry into
  // the same section.
  SysEnterCriticalSection(&cs);  // the holder enters again
  std::atomic<bool> got{false};
  std::thread t([&] {
    CriticalSectionLock lock(cs);
    got = true;
  });
  // Gives the other thread time to reach the lock, so that a section wrongly left open would show.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(got.load());
  LeaveCriticalSection(cs);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(got.load());  // still held once
  LeaveCriticalSection(cs);
  t.join();
  EXPECT_TRUE(got.load());
  // Comes after the join, because the other thread's lock must be released before the section goes
  // away.
  DoneCriticalSection(cs);
  EXPECT_EQ(cs, nullptr);
}

}  // namespace
