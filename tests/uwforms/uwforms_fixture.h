// Shared fixture of the framework's tests: the test's main thread stands in for the UI thread.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "foundation/sysfunc.h"
#include "uwforms/twindows_calls.h"
#include "uwforms/twindows_queue.h"

namespace vorn::test {

// A window: counts the commands it handles; by default answers info + 1.
class FakeWindow : public TUIEventTarget {
 public:
  void HandleEvent(TQueueEvent& ev) override {
    if (ev.kind != evCommand) return;
    ++handled;
    lastid = ev.id;
    intptr_t r = onCommand ? onCommand(ev.id, ev.info) : ev.info + 1;
    // A nonzero answer replaces the event with a cleared one that carries it in info; zero leaves
    // the event as it came. Without onCommand, info 4 is answered with 5, but info -1 gives 0 and
    // so looks unanswered.
    if (r) {
      ev = TQueueEvent{};
      ev.target = this;
      ev.info = r;
    }
  }
  bool IsNotifyCommand(int32_t id) override { return notifyids.count(id) != 0; }
  bool ViewEnabled() const override { return enabled; }
  bool IsClosing() const override { return closing; }
  bool IsEmbeddedChild() const override { return embedded; }
  TUIEventTarget* ParentTarget() const override { return parent; }
  void Enable(bool on) override { enabled = on; }
  // The window's own address serves as a non-null form handle.
  void* PlatformForm() const override { return const_cast<FakeWindow*>(this); }

  std::atomic<int> handled{0};
  std::atomic<int32_t> lastid{0};
  std::function<intptr_t(int32_t, intptr_t)> onCommand;
  std::set<int32_t> notifyids;
  std::atomic<bool> enabled{true};
  bool closing = false;
  bool embedded = false;
  TUIEventTarget* parent = nullptr;
};

// These counters are shared by all tests in the program, so SetUp sets them back to zero.
inline std::atomic<int> g_drops{0};
inline std::atomic<int> g_freed{0};
inline void countDrop(const TQueueEvent&, const char*) { ++g_drops; }
// info must come from newPayload, since it is deleted as an int; g_freed then tells a test how
// many payloads were released.
inline void freePayload(intptr_t info) {
  delete reinterpret_cast<int*>(info);
  ++g_freed;
}
inline intptr_t newPayload(int v) { return reinterpret_cast<intptr_t>(new int(v)); }

class UIThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sysfunc_initialize();  // this thread is the UI thread
    InitEvents();
    SetSentEventDispatcher(AfxSentEventDispatcher);
    AfxSetUIWakeHook(DrvResumeMainThread);
    SetQueueDropLog(countDrop);
    g_drops = 0;
    g_freed = 0;
  }
  void TearDown() override {
    // Events are shut down first, then the windows are unregistered and the global hooks cleared;
    // an event still queued after that fails the test.
    DoneEvents();
    for (auto* w : registered_) AfxWindowUnregister(w);
    AfxSetMainWindow(nullptr);
    AfxExceptionHook = nullptr;
    _SetThreadActiveWindow(std::nullopt, nullptr);
    EXPECT_EQ(_QueueCount(), 0);
  }
  // The set keeps only the pointer, for TearDown to unregister; ownership stays with the test.
  FakeWindow* reg(FakeWindow& w) {
    AfxWindowRegister(&w);
    registered_.insert(&w);
    return &w;
  }
  // Runs UI passes until pred holds or the time is up.
  bool pumpUntil(const std::function<bool()>& pred, int ms = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The condition is tested before the deadline, so one that already holds costs no pass, and
    // one met in the last pass still succeeds.
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      int32_t code;
      AfxDrainQueue(512, 200, code);
      TQueueEvent ev;
      DrvGetMessage(ev, 2, false);
    }
    return true;
  }
  // Only builds the event; sending or posting it is up to the test.
  static TQueueEvent command(TUIEventTarget* target, int32_t id, intptr_t info = 0) {
    TQueueEvent ev;
    ev.kind = evCommand;
    ev.target = target;
    ev.id = id;
    ev.info = info;
    return ev;
  }

  std::set<FakeWindow*> registered_;
};

}  // namespace vorn::test
