// Synchronous calls, the window registry and command delivery.
#include <stdexcept>
#include <vector>

#include "uwforms_fixture.h"

namespace vorn::test {
namespace {

using Calls = UIThreadTest;

std::atomic<int> g_hookcalls{0};
void countHook() { ++g_hookcalls; }

// Waits without serving the UI side.
bool waitFor(const std::function<bool()>& pred, int ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST_F(Calls, OnTheUIThreadACallRunsAtOnce) {
  static int ran = 0;
  ran = 0;
  int32_t r = 55;
  EXPECT_TRUE(AfxUISynchonizeCallEx([](intptr_t a) -> int32_t { ran = int(a); return 9; }, 4,
                                    false, &r, true));
  EXPECT_EQ(ran, 4);
  EXPECT_EQ(r, 55);  // nothing stored through the result pointer
  EXPECT_EQ(callsyncproc([](intptr_t a) -> int32_t { return int32_t(a * 2); }, 21, true), 42);
  EXPECT_FALSE(callsyncready());
}

TEST_F(Calls, WorkerCallRunsOnTheUIThreadWithItsResult) {
  static std::atomic<bool> onui{false};
  onui = false;
  int32_t result = 0;
  std::thread t([&] {
    result = callsyncproc([](intptr_t a) -> int32_t { onui = IsUIThread(); return int32_t(a + 1); },
                          41, true);
  });
  ASSERT_TRUE(pumpUntil([&] { return result != 0; }));
  t.join();
  EXPECT_EQ(result, 42);
  EXPECT_TRUE(onui.load());
  // A method is called instead of the routine; the result is left as it was.
  static std::atomic<int> methodcalls{0};
  methodcalls = 0;
  int32_t r = 17;
  std::thread t2([&] {
    TUIMethod m{[](void* d) { ++*static_cast<std::atomic<int>*>(d); }, &methodcalls};
    EXPECT_TRUE(AfxUISynchonizeCall(nullptr, 0, true, &r, m));
  });
  ASSERT_TRUE(pumpUntil([&] { return methodcalls == 1; }));
  t2.join();
  EXPECT_EQ(r, 17);
}

TEST_F(Calls, RaisingRoutineGoesToTheHookWithResultZero) {
  g_hookcalls = 0;
  AfxExceptionHook = countHook;
  int32_t result = -1;
  bool ok = false;
  std::thread t([&] {
    result = 99;
    ok = AfxUISynchonizeCall([](intptr_t) -> int32_t { throw std::runtime_error("x"); }, 0, true,
                             &result);
  });
  ASSERT_TRUE(waitFor([] { return callsyncready(); }));
  AfxUISynchronize();  // does not raise
  t.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(g_hookcalls.load(), 1);
  EXPECT_FALSE(incallsync());
  // Without a hook the exception goes on, and the worker is still released.
  AfxExceptionHook = nullptr;
  std::thread t2([&] {
    result = 99;
    ok = AfxUISynchonizeCall([](intptr_t) -> int32_t { throw std::runtime_error("y"); }, 0, true,
                             &result);
  });
  ASSERT_TRUE(waitFor([] { return callsyncready(); }));
  EXPECT_THROW(AfxUISynchronize(), std::runtime_error);
  t2.join();
  EXPECT_EQ(result, 0);
}

TEST_F(Calls, TwoSlotsUnderContention) {
  std::atomic<int> finished{0};
  auto slow = [](intptr_t a) -> int32_t { return int32_t(a); };
  std::vector<std::thread> holders;
  std::vector<int32_t> results(3, 0);
  for (int i = 0; i < 2; ++i)
    holders.emplace_back([&, i] {
      results[size_t(i)] = callsyncproc(slow, 10 + i, true);
      ++finished;
    });
  // Once both slots are taken a non-blocking call fails at once (until then it may still find
  // a free slot and simply queue a call that runs later).
  ASSERT_TRUE(waitFor([&] {
    bool queued = true;
    std::thread([&] { queued = AfxUISynchonizeCallEx(slow, 0, false, nullptr, false); }).join();
    return !queued;
  }));
  // A third blocking caller waits until a slot is released.
  std::atomic<bool> thirddone{false};
  std::thread third([&] {
    results[2] = callsyncproc(slow, 12, true);
    thirddone = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(thirddone.load());
  ASSERT_TRUE(pumpUntil([&] { return thirddone.load() && finished.load() == 2; }));
  for (auto& t : holders) t.join();
  third.join();
  EXPECT_EQ(results[0], 10);
  EXPECT_EQ(results[1], 11);
  EXPECT_EQ(results[2], 12);
  ASSERT_TRUE(pumpUntil([] { return !callsyncready(); }));
}

TEST_F(Calls, ACallerThatCallsAgainAndAgainDoesNotStarveTheOther) {
  // One worker's call is back in its slot before the next pass; the other slot still gets its
  // turn (the error dialog of a device is queued while progress calls keep coming).
  std::atomic<bool> stop{false}, served{false};
  std::thread busy([&] {
    while (!stop) callsyncproc([](intptr_t) -> int32_t { return 0; }, 0, true);
  });
  ASSERT_TRUE(waitFor([] { return callsyncready(); }));
  std::thread once([&] {
    callsyncproc([](intptr_t p) -> int32_t {
      reinterpret_cast<std::atomic<bool>*>(p)->store(true);
      return 0;
    }, reinterpret_cast<intptr_t>(&served), true);
  });
  for (int pass = 0; pass < 100 && !served; pass++) {
    AfxUISynchronize();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(served.load());
  stop = true;
  for (int pass = 0; pass < 1000 && callsyncready(); pass++) AfxUISynchronize();
  busy.join();
  once.join();
}

TEST_F(Calls, NonWaitedCallReleasesItsSlotBeforeRunning) {
  static std::atomic<int> freeinside{-1};
  freeinside = -1;
  auto probe = [](intptr_t) -> int32_t {
    // Both slots were busy; this one was released when taken.
    std::thread([] {
      freeinside = AfxUISynchonizeCallEx([](intptr_t) -> int32_t { return 0; }, 0, false, nullptr,
                                         false);
    }).join();
    return 0;
  };
  std::thread([&] {
    int32_t r = 0;
    EXPECT_TRUE(AfxUISynchonizeCallEx(probe, 0, false, &r, false));
    EXPECT_EQ(r, 1);
    EXPECT_TRUE(AfxUISynchonizeCallEx([](intptr_t) -> int32_t { return 0; }, 0, false, nullptr,
                                      false));
  }).join();
  AfxUISynchronize();
  EXPECT_EQ(freeinside.load(), 1);
  AfxUISynchronize();
  AfxUISynchronize();
  EXPECT_FALSE(callsyncready());
  // A non-blocking waited-for call that is not begun within 1 ms is withdrawn.
  bool ok = true;
  std::thread([&] {
    int32_t r = 0;
    ok = AfxUISynchonizeCallEx([](intptr_t) -> int32_t { return 1; }, 0, false, &r, true);
  }).join();
  EXPECT_FALSE(ok);
  EXPECT_FALSE(callsyncready());
}

TEST_F(Calls, WorkerCommandsRespectTheEnabledState) {
  FakeWindow main;
  reg(main);
  AfxSetMainWindow(&main);
  main.enabled = false;
  main.notifyids = {500};
  intptr_t r1 = -1, r2 = -1;
  std::thread t([&] {
    r1 = AfxSendCommand(400, 1);  // dropped: disabled
    r2 = AfxSendCommand(500, 1);  // a notification command gets through
  });
  ASSERT_TRUE(pumpUntil([&] { return r2 != -1; }));
  t.join();
  EXPECT_EQ(r1, 0);
  EXPECT_EQ(r2, 2);
  EXPECT_EQ(main.handled.load(), 1);
  // On the UI thread a send reaches the disabled registered window.
  EXPECT_EQ(AfxSendCommand(400, 5), 6);
  // Closing or unregistered targets get nothing.
  FakeWindow other;
  EXPECT_EQ(AfxSendCommandToWnd(&other, 1, 1), 0);
  reg(other);
  other.closing = true;
  EXPECT_EQ(AfxSendCommandToWnd(&other, 1, 1), 0);
  EXPECT_EQ(AfxSendCommandToWndEx(&other, 1, 1, true), 0);
  other.closing = false;
  EXPECT_EQ(AfxSendCommandToWndEx(&other, 1, 1, true), 1);
  EXPECT_EQ(AfxSendCommandToWnd(nullptr, 1, 1), 0);
}

TEST_F(Calls, NotificationsFromAWorkerAreQueuedOnce) {
  FakeWindow main;
  reg(main);
  AfxSetMainWindow(&main);
  bool a = false, b = true;
  std::thread([&] {
    a = AfxSendNotifyCommand(600, 3);
    b = AfxSendNotifyCommand(600, 3);
  }).join();
  EXPECT_TRUE(a);
  EXPECT_FALSE(b);
  _ProcessSentEvents();
  EXPECT_EQ(main.handled.load(), 1);
  // From the UI thread both are handled at once.
  EXPECT_TRUE(AfxSendNotifyCommand(600, 3));
  EXPECT_TRUE(AfxSendNotifyCommand(600, 3));
  EXPECT_EQ(main.handled.load(), 3);
}

TEST_F(Calls, PostedCommandsAndPayloads) {
  FakeWindow main, closing, disabled;
  reg(main);
  reg(closing);
  reg(disabled);
  AfxSetMainWindow(&main);
  EXPECT_FALSE(AfxPostCommandToWnd(nullptr, 1, 0));
  EXPECT_EQ(_QueueCount(), 0);
  EXPECT_FALSE(AfxPostCommandToWnd(nullptr, 1, newPayload(1), freePayload));
  EXPECT_EQ(g_freed.load(), 1);

  static int received = 0;
  received = 0;
  main.onCommand = [](int32_t, intptr_t info) -> intptr_t {
    int* p = reinterpret_cast<int*>(info);
    if (!p) return 1;
    received = *p;
    delete p;  // the handler takes the payload over
    return 1;
  };
  EXPECT_TRUE(AfxPostCommandToWnd(&main, 700, newPayload(70), freePayload));
  closing.closing = true;
  EXPECT_TRUE(AfxPostCommandToWnd(&closing, 701, newPayload(71), freePayload));
  disabled.enabled = false;
  EXPECT_TRUE(AfxPostCommandToWnd(&disabled, 702, newPayload(72), freePayload));
  AfxPostCommand(703);
  AfxPostQuitMessage(3);
  int32_t code = -1;
  EXPECT_TRUE(AfxDrainQueue(512, 200, code));
  EXPECT_EQ(code, 3);
  EXPECT_EQ(received, 70);
  EXPECT_EQ(g_freed.load(), 3);  // closing and disabled targets dropped theirs
  EXPECT_EQ(g_drops.load(), 3);
  EXPECT_EQ(main.handled.load(), 2);
  EXPECT_FALSE(AfxAppToQuit());
}

TEST_F(Calls, UnregisteringPurgesQueuedEvents) {
  FakeWindow w;
  reg(w);
  w.enabled = false;
  ASSERT_TRUE(AfxPostCommandToWnd(&w, 1, newPayload(1), freePayload));
  ASSERT_TRUE(AfxPostCommandToWnd(&w, 2, 0));
  // A worker's pending send to the window is answered with a failure.
  intptr_t r = -1;
  std::thread t([&] { r = AfxSendCommandToWnd(&w, 3, 0); });
  ASSERT_TRUE(waitFor([] { return _QueueCount() == 3; }));
  _SetThreadActiveWindow(std::nullopt, &w);
  AfxWindowUnregister(&w);
  registered_.erase(&w);
  t.join();
  EXPECT_EQ(r, 0);
  EXPECT_EQ(_QueueCount(), 0);
  EXPECT_EQ(g_freed.load(), 1);
  EXPECT_EQ(g_drops.load(), 1);
  EXPECT_EQ(_DrvGetActiveWindow(), nullptr);
  EXPECT_FALSE(AfxIsWindowRegistered(&w));
}

TEST_F(Calls, ActiveWindowAndOwnerForDialogs) {
  FakeWindow top, child, other;
  child.embedded = true;
  child.parent = &top;
  EXPECT_EQ(GetTopLevelParent(&child), &top);
  EXPECT_EQ(GetTopLevelParent(nullptr), nullptr);
  EXPECT_TRUE(_SetThreadActiveWindow(std::nullopt, &other));
  EXPECT_TRUE(_SetThreadActiveWindow(&top, &child));  // not the expected one: unchanged
  EXPECT_EQ(_AfxGetWindowToParent(), &other);
  EXPECT_TRUE(_SetThreadActiveWindow(&other, &top));
  EXPECT_EQ(_DrvGetActiveWindow(), &top);
  TUIEventTarget* disabled = nullptr;
  EXPECT_EQ(_AfxGetWinHandleToParent(&child, disabled), &top);
  EXPECT_EQ(disabled, &top);
  EXPECT_FALSE(top.enabled.load());
  EXPECT_EQ(_AfxGetWinHandleToParent(nullptr, disabled), &top);  // the active window
  EXPECT_EQ(disabled, nullptr);  // already disabled
  _SetThreadActiveWindow(std::nullopt, nullptr);
  EXPECT_EQ(_AfxGetWinHandleToParent(nullptr, disabled), nullptr);
}

}  // namespace
}  // namespace vorn::test
