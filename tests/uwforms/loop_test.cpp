// The main window's loops over the queue, run without a toolkit.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "uwforms/twindows.h"
#include "uwforms_fixture.h"

namespace vorn {
namespace {

// A main window that counts its commands; a handler may spin or raise.
class LoopWindow : public TMainWindow {
 public:
  LoopWindow() : TMainWindow(u"loop") {}
  int32_t OnCommand(int32_t id, intptr_t info) override {
    ids.push_back(id);
    if (onCommand) onCommand();
    if (spinus) {
      auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(spinus);
      while (std::chrono::steady_clock::now() < end) {
      }
    }
    if (id == raiseid) throw std::runtime_error("handler failed");
    return TMainWindow::OnCommand(id, info);
  }
  bool IsNotifyCommand(int32_t id) override { return id == notifyid; }
  void OnEnterIdle(bool& done) override {
    ++enteridle;
    done = true;
  }
  std::vector<int32_t> ids;
  std::function<void()> onCommand;
  int spinus = 0;
  int32_t raiseid = -1;
  int32_t notifyid = -1;
  int enteridle = 0;
};

class LoopTest : public test::UIThreadTest {
 protected:
  void SetUp() override {
    UIThreadTest::SetUp();
    AfxInitializeUICallSync();
    w.embeddedchild = false;
    AfxWindowRegister(&w);
    w.registered = true;
    _SetMainWindowObject(&w);
  }
  void TearDown() override {
    _SetMainWindowObject(nullptr);
    AfxWindowUnregister(&w);
    w.registered = false;
    UIThreadTest::TearDown();
  }
  void post(int n, int32_t id = 1000) {
    for (int i = 0; i < n; ++i) AfxPostCommandToWnd(&w, id + i, 0);
  }
  LoopWindow w;
};

TEST_F(LoopTest, BatchOf512ThenBudget) {
  // 1,000 quick commands are all handled in one idle pass; a fresh main loop each time.
  // (Handlers that take no time: a loaded machine must not push the pass past its budget.)
  post(1000);
  w.spinus = 0;
  bool done = false;
  w.UIOnIdle(done);
  EXPECT_EQ(w.ids.size(), 1000u);
  EXPECT_TRUE(done);
  EXPECT_EQ(w.waitdepth, 0);
  // With 1 ms each the pass returns right after the 512th (512 ms have passed by then).
  w.ids.clear();
  post(600);
  w.spinus = 1000;
  w.UIOnIdle(done);
  EXPECT_EQ(w.ids.size(), 512u);
  EXPECT_FALSE(done);
  w.spinus = 0;
  w.UIOnIdle(done);
  EXPECT_EQ(w.ids.size(), 600u);
  EXPECT_TRUE(done);
}

TEST_F(LoopTest, QuitEndsThePass) {
  post(2);
  AfxPostQuitMessage(3);
  post(2, 2000);
  bool done = false;
  w.UIOnIdle(done);
  EXPECT_TRUE(done);
  EXPECT_TRUE(AfxAppTerminated());
  EXPECT_EQ(w.ids, (std::vector<int32_t>{1000, 1001}));
  EXPECT_EQ(_QueueCount(), 2);
}

TEST_F(LoopTest, RaisingHandlerGoesToHookAndLoopGoesOn) {
  static int hooked = 0;
  hooked = 0;
  AfxExceptionHook = [] { ++hooked; };
  w.raiseid = 1001;
  post(3);
  bool done = false;
  w.UIOnIdle(done);
  EXPECT_EQ(hooked, 1);
  EXPECT_EQ(w.ids, (std::vector<int32_t>{1000, 1001, 1002}));
  EXPECT_EQ(w.waitdepth, 0);
  // Without a hook the exception leaves the loop and the wait depth is restored.
  AfxExceptionHook = nullptr;
  post(1, 1001);
  EXPECT_THROW(w.UIOnIdle(done), std::runtime_error);
  EXPECT_EQ(w.waitdepth, 0);
}

TEST_F(LoopTest, WaitDepthDispatchesNothing) {
  post(2);
  w.StartWaitLoop(true);
  bool done = true;
  w.UIOnIdle(done);
  EXPECT_FALSE(done);
  EXPECT_TRUE(w.ids.empty());
  w.StartWaitLoop(false);
  w.UIOnIdle(done);
  EXPECT_EQ(w.ids.size(), 2u);
  w.StartWaitLoop(true);
  w.UIOnIdle(done);
  EXPECT_TRUE(done);  // nothing left
  w.StartSomeIdle(true);
  w.UIOnIdle(done);
  EXPECT_FALSE(done);
  w.StartWaitLoop(false);
}

TEST_F(LoopTest, ModalPassDropsCommandsForDisabledMainWindow) {
  test::FakeWindow dialog;
  reg(dialog);
  w.notifyid = 1001;
  w.enabled = false;  // the running dialog disabled the main window
  AfxStartModalLoop(true);
  post(2);  // 1000 dropped, 1001 is a notify command
  AfxPostCommandToWnd(&dialog, 55, 0);
  bool done = false;
  w.UIOnIdle(done);
  EXPECT_TRUE(done);
  EXPECT_EQ(w.ids, (std::vector<int32_t>{1001}));
  EXPECT_EQ(dialog.handled, 1);
  // A quit taken by a modal pass waits until the modal loop ends.
  AfxPostQuitMessage(4);
  w.UIOnIdle(done);
  EXPECT_EQ(_QueueCount(), 0);
  AfxStartModalLoop(false);
  EXPECT_TRUE(w.modalend);
  TQueueEvent ev;
  ASSERT_TRUE(GetQueueEvent(ev, 0xFFFF, true));
  EXPECT_EQ(ev.kind, evQuit);
  EXPECT_EQ(ev.id, 4);
  w.enabled = true;
}

TEST_F(LoopTest, SynchronousCallRunsFirst) {
  static std::atomic<bool> ran{false};
  ran = false;
  bool ranfirst = false;
  w.onCommand = [&] { ranfirst = ran.load(); };
  post(1);
  int32_t result = 0;
  std::thread worker([&] {
    AfxUISynchonizeCall([](intptr_t) -> int32_t { ran = true; return 9; }, 0, true, &result);
  });
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!callsyncready() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  bool done = false;
  w.UIOnIdle(done);
  worker.join();
  EXPECT_EQ(result, 9);
  EXPECT_TRUE(ranfirst);
  EXPECT_EQ(w.ids.size(), 1u);
}

TEST_F(LoopTest, ContinueIdle) {
  w.loopstart = uiTickMs();
  EXPECT_TRUE(w.ContinueIdle());
  post(1);
  EXPECT_FALSE(w.ContinueIdle());
  bool done;
  w.UIOnIdle(done);
  w.loopstart = uiTickMs() - 150;
  EXPECT_FALSE(w.ContinueIdle());
}

}  // namespace
}  // namespace vorn
