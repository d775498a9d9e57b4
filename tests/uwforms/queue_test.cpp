// The event queue: modes, duplicates, eviction, priority, sends, waits and shutdown.
#include <vector>

#include "uwforms_fixture.h"

namespace vorn::test {
namespace {

using Queue = UIThreadTest;

// Takes every posted event in order.
std::vector<TQueueEvent> takeAll() {
  std::vector<TQueueEvent> out;
  TQueueEvent ev;
  while (GetQueueEvent(ev, 0xFFFF, true)) out.push_back(ev);
  return out;
}

TQueueEvent key(TUIEventTarget* t, uint16_t code) {
  TQueueEvent ev;
  ev.kind = evKeyDown;
  ev.target = t;
  ev.keycode = code;
  return ev;
}

TEST_F(Queue, PostTwiceQueuesTwiceNotifyOnce) {
  FakeWindow w;
  reg(w);
  uint32_t ui = GetMainThreadID();
  EXPECT_TRUE(PostThreadEvent(ui, command(&w, 100, 5)));
  EXPECT_TRUE(PostThreadEvent(ui, command(&w, 100, 5)));
  EXPECT_EQ(_QueueCount(), 2);
  // A notification equal to a queued posted command is not queued.
  EXPECT_FALSE(SendThreadNotifyEvent(ui, command(&w, 100, 5)));
  EXPECT_TRUE(SendThreadNotifyEvent(ui, command(&w, 101, 5)));
  EXPECT_FALSE(SendThreadNotifyEvent(ui, command(&w, 101, 5)));
  EXPECT_TRUE(SendThreadNotifyEvent(ui, command(&w, 101, 6)));  // other info
  // A posted command with id 0 is tested like a notification.
  EXPECT_TRUE(PostThreadEvent(ui, command(&w, 0, 1)));
  EXPECT_FALSE(PostThreadEvent(ui, command(&w, 0, 1)));
  EXPECT_EQ(_QueueCount(), 5);
  // GetQueueEvent handles the notifications first and never returns them.
  auto got = takeAll();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(w.handled.load(), 2);
  for (const auto& ev : got) EXPECT_NE(ev.id, 101);
  // Refusals: not the UI thread's id, kind 0.
  EXPECT_FALSE(PostThreadEvent(ui + 1000, command(&w, 1)));
  EXPECT_FALSE(PostThreadEvent(ui, TQueueEvent{}));
  EXPECT_EQ(_QueueCount(), 0);
}

TEST_F(Queue, NotifyAndSendNeedADispatcher) {
  SetSentEventDispatcher(nullptr);
  FakeWindow w;
  EXPECT_FALSE(SendThreadNotifyEvent(GetMainThreadID(), command(&w, 1)));
  TQueueEvent ev = command(&w, 1);
  EXPECT_FALSE(SendThreadEventEx(GetMainThreadID(), ev, nullptr, 0));
  EXPECT_TRUE(PostThreadEvent(GetMainThreadID(), ev));
  takeAll();
  SetSentEventDispatcher(AfxSentEventDispatcher);
}

TEST_F(Queue, FullQueueEvictsNotifiedThenPostedAndRefusesInput) {
  FakeWindow w;
  reg(w);
  w.enabled = false;  // nothing is handled while the test fills the queue
  uint32_t ui = GetMainThreadID();
  ASSERT_TRUE(SendThreadNotifyEvent(ui, command(&w, 7, 7)));
  TQueueEvent n2 = command(&w, 8, 0);
  n2.info = newPayload(8);
  n2.deleter = freePayload;
  ASSERT_TRUE(SendThreadNotifyEvent(ui, n2));
  for (int i = 2; i < kQueueSlots; ++i) ASSERT_TRUE(PostThreadEvent(ui, command(&w, 1000 + i)));
  ASSERT_EQ(_QueueCount(), kQueueSlots);
  // Input finds no move or wheel to evict: refused.
  EXPECT_FALSE(PostThreadEvent(ui, key(&w, 0x1C00)));
  // The oldest notified event goes first (its payload freed, the drop logged once)...
  EXPECT_TRUE(PostThreadEvent(ui, command(&w, 5000)));
  EXPECT_EQ(g_freed.load(), 0);  // the first notification carried no deleter
  EXPECT_TRUE(PostThreadEvent(ui, command(&w, 5001)));
  EXPECT_EQ(g_freed.load(), 1);
  EXPECT_EQ(g_drops.load(), 1);
  // ...then the oldest posted one.
  EXPECT_TRUE(PostThreadEvent(ui, command(&w, 5002)));
  EXPECT_EQ(_QueueCount(), kQueueSlots);
  auto got = takeAll();
  ASSERT_EQ(got.size(), size_t(kQueueSlots));
  EXPECT_EQ(got.front().id, 1003);
  EXPECT_EQ(got.back().id, 5002);
}

TEST_F(Queue, CommandsGoBeforeTrailingInput) {
  FakeWindow w;
  uint32_t ui = GetMainThreadID();
  ASSERT_TRUE(PostThreadEvent(ui, command(&w, 1)));  // A
  ASSERT_TRUE(PostThreadEvent(ui, key(&w, 0x0100)));  // K1
  ASSERT_TRUE(PostThreadEvent(ui, command(&w, 2)));  // B
  ASSERT_TRUE(PostThreadEvent(ui, key(&w, 0x0200)));  // K2
  ASSERT_TRUE(PostThreadEvent(ui, key(&w, 0x0300)));  // K3
  ASSERT_TRUE(PostThreadEvent(ui, command(&w, 3)));  // C
  TQueueEvent q;
  q.kind = evQuit;
  ASSERT_TRUE(PostThreadEvent(ui, q));
  auto got = takeAll();
  std::vector<int> order;
  for (const auto& ev : got)
    order.push_back(ev.kind == evCommand ? ev.id : ev.kind == evQuit ? 99 : -(ev.keycode >> 8));
  // Each command and the quit go in front of the input run at the queue's end.
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 99, -1, -2, -3}));
  // Only some kinds: the mask.
  ASSERT_TRUE(PostThreadEvent(ui, key(&w, 0x0400)));
  ASSERT_TRUE(PostThreadEvent(ui, command(&w, 4)));
  TQueueEvent ev;
  ASSERT_TRUE(GetQueueEvent(ev, evKeyDown, false));
  EXPECT_EQ(ev.kind, evKeyDown);
  ASSERT_TRUE(GetQueueEvent(ev, evCommand, true));
  EXPECT_EQ(ev.id, 4);
  EXPECT_FALSE(GetQueueEvent(ev, evMouseDown, true));
  EXPECT_EQ(ev.kind, 0);
  takeAll();
}

TEST_F(Queue, MovesMergeWithTheQueuedMoveOfTheSameTarget) {
  FakeWindow a, b;
  uint32_t ui = GetMainThreadID();
  TQueueEvent m;
  m.kind = evMouseMove;
  m.target = &a;
  m.x = 1;
  ASSERT_TRUE(PostThreadEvent(ui, m));
  m.target = &b;
  ASSERT_TRUE(PostThreadEvent(ui, m));
  m.target = &a;
  m.x = 2;
  m.y = 3;
  EXPECT_FALSE(PostThreadEvent(ui, m));  // merged: not queued again
  auto got = takeAll();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].x, 2);
  EXPECT_EQ(got[0].y, 3);
  EXPECT_EQ(got[1].x, 1);
}

TEST_F(Queue, SendFromTheUIThreadIsAnsweredAtOnce) {
  FakeWindow w;
  reg(w);
  TQueueEvent ev = command(&w, 42, 10);
  EXPECT_TRUE(SendThreadEventEx(GetMainThreadID(), ev, nullptr, 0));
  EXPECT_EQ(ev.kind, 0);
  EXPECT_EQ(ev.info, 11);
  EXPECT_EQ(_QueueCount(), 0);
  // Earlier notifications are handled first.
  w.onCommand = [&](int32_t id, intptr_t) -> intptr_t { return id == 43 && w.lastid == 43 ? 1 : 0; };
  ASSERT_TRUE(SendThreadNotifyEvent(GetMainThreadID(), command(&w, 44)));
  TQueueEvent ev2 = command(&w, 43);
  EXPECT_TRUE(SendThreadEventEx(GetMainThreadID(), ev2, nullptr, 0));
  EXPECT_EQ(w.handled.load(), 3);
}

TEST_F(Queue, SentIdsWrapToTwo) {
  FakeWindow w;
  reg(w);
  _QueueSetNextSentId(0xFFFFFFFFu);
  PBasicEvent wake1 = nullptr, wake2 = nullptr;
  uint32_t id1 = 0, id2 = 0;
  ASSERT_TRUE(SysPostThreadEvent(GetMainThreadID(), command(&w, 1, 1), kSendMode, &wake1, &id1));
  ASSERT_TRUE(SysPostThreadEvent(GetMainThreadID(), command(&w, 2, 2), kSendMode, &wake2, &id2));
  EXPECT_EQ(id1, 0xFFFFFFFFu);
  EXPECT_EQ(id2, 2u);
  // Handled sent events hold their slots until collected; they are not posted events.
  _ProcessSentEvents();
  EXPECT_TRUE(GetQueueReady(true));
  EXPECT_FALSE(GetQueueReady(false));
  TQueueEvent ev;
  EXPECT_FALSE(GetQueueEvent(ev, 0xFFFF, true));
  TQueueEvent a1, a2;
  EXPECT_TRUE(_WaitSentEvent(id2, wake2, a2, 0));
  EXPECT_TRUE(_WaitSentEvent(id1, wake1, a1, 0));
  EXPECT_EQ(a1.info, 2);
  EXPECT_EQ(a2.info, 3);
  EXPECT_EQ(wake1, nullptr);
  EXPECT_EQ(_QueueCount(), 0);
}

TEST_F(Queue, UnhandledSentEventIsAnsweredOnce) {
  FakeWindow w;
  reg(w);
  w.onCommand = [](int32_t, intptr_t) -> intptr_t { return 0; };  // not handled
  PBasicEvent wake = nullptr;
  uint32_t id = 0;
  ASSERT_TRUE(SysPostThreadEvent(GetMainThreadID(), command(&w, 9), kSendMode, &wake, &id));
  _ProcessSentEvents();
  _ProcessSentEvents();
  EXPECT_EQ(w.handled.load(), 1);
  TQueueEvent answer;
  EXPECT_TRUE(_WaitSentEvent(id, wake, answer, 0));
  EXPECT_EQ(answer.kind, evCommand);
}

TEST_F(Queue, TimedOutSendIsWithdrawnAndItsLateAnswerDropped) {
  FakeWindow w;
  reg(w);
  // Nobody serves the queue: the send times out and its slot is gone.
  bool sent = true;
  std::thread([&] {
    TQueueEvent ev = command(&w, 5);
    sent = SendThreadEventEx(GetMainThreadID(), ev, nullptr, 20);
  }).join();
  EXPECT_FALSE(sent);
  EXPECT_EQ(_QueueCount(), 0);
  // The sender gives up while its event is being handled; the answer finds no slot.
  std::atomic<bool> done{false};
  w.onCommand = [](int32_t, intptr_t) -> intptr_t {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return 1;
  };
  std::thread t([&] {
    TQueueEvent ev = command(&w, 6);
    sent = SendThreadEventEx(GetMainThreadID(), ev, AfxResumeUIThread, 30);
    done = true;
  });
  ASSERT_TRUE(pumpUntil([&] { return w.handled.load() == 1; }));
  t.join();
  EXPECT_TRUE(done.load());
  EXPECT_FALSE(sent);
  EXPECT_EQ(_QueueCount(), 0);
}

TEST_F(Queue, DrvGetMessageWaitsOnceOrUntilAnEvent) {
  TQueueEvent ev;
  DrvGetMessage(ev, 1, false);  // consumes a wake-up left by earlier posts
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(DrvGetMessage(ev, 50, false));
  auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, std::chrono::milliseconds(45));
  EXPECT_LT(waited, std::chrono::milliseconds(1000));
  EXPECT_FALSE(_DrvMessageReady());
  FakeWindow w;
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    PostThreadEvent(GetMainThreadID(), command(&w, 77));
  });
  EXPECT_TRUE(DrvGetMessage(ev, -1, true));
  EXPECT_EQ(ev.id, 77);
  t.join();
  // Off the UI thread nothing is taken.
  bool off = true;
  std::thread([&] { off = DrvGetMessage(ev, 0, false) || GetQueueReady(true); }).join();
  EXPECT_FALSE(off);
}

TEST_F(Queue, WaitForAnObjectWhileStayingResponsive) {
  PBasicEvent obj = BasicEventCreate(true, false);
  int32_t index = 7;
  EXPECT_EQ(DrvWaitForMultipleEvents(obj, nullptr, 30, index), kWaitTimeout);
  EXPECT_EQ(index, -1);
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    PostThreadEvent(GetMainThreadID(), command(nullptr, 3));
  });
  EXPECT_EQ(DrvWaitForMultipleEvents(obj, nullptr, 5000, index), 0);
  EXPECT_EQ(index, 2);  // events wait in the queue
  t.join();
  takeAll();
  EXPECT_EQ(DrvWaitForMultipleEvents(obj, [] { return true; }, 5000, index), 0);
  EXPECT_EQ(index, 1);
  BasicEventSetEvent(obj);
  EXPECT_EQ(DrvWaitForMultipleEvents(obj, nullptr, 5000, index), 0);
  EXPECT_EQ(index, 0);
  BasicEventDestroy(obj);
}

TEST_F(Queue, ShutdownReleasesEveryWaitingSender) {
  FakeWindow w;
  reg(w);
  std::atomic<int> released{0};
  std::vector<std::thread> senders;
  for (int i = 0; i < 3; ++i)
    senders.emplace_back([&] {
      TQueueEvent ev = command(&w, 1);
      if (!SendThreadEventEx(GetMainThreadID(), ev, nullptr, kWaitInfinite)) ++released;
    });
  // A synchronous caller waiting without limit is released too.
  std::thread caller([&] {
    int32_t r = 5;
    if (!AfxUISynchonizeCall([](intptr_t) -> int32_t { return 1; }, 0, true, &r)) ++released;
  });
  // Wait (without serving) until all four wait.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!(callsyncready() && _QueueCount() == 3) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(callsyncready() && _QueueCount() == 3);
  TQueueEvent payload = command(&w, 2, newPayload(2));
  payload.deleter = freePayload;
  ASSERT_TRUE(PostThreadEvent(GetMainThreadID(), payload));
  DoneEvents();
  for (auto& t : senders) t.join();
  caller.join();
  EXPECT_EQ(released.load(), 4);
  EXPECT_EQ(w.handled.load(), 0);
  EXPECT_EQ(g_freed.load(), 1);  // the queued payload is freed
  // After shutdown every new event is refused and a send returns at once.
  TQueueEvent late = command(&w, 3, newPayload(3));
  late.deleter = freePayload;
  EXPECT_FALSE(PostThreadEvent(GetMainThreadID(), late));
  EXPECT_EQ(g_freed.load(), 2);
  std::thread([&] {
    TQueueEvent ev = command(&w, 1);
    EXPECT_FALSE(SendThreadEventEx(GetMainThreadID(), ev, nullptr, kWaitInfinite));
    EXPECT_EQ(callsyncproc([](intptr_t) -> int32_t { return 1; }, 0, true), 0);
  }).join();
}

}  // namespace
}  // namespace vorn::test
