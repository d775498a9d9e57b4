// Many workers post, notify, send and call while the UI thread stand-in drains: no deadlock, no
// lost event, every answer right, in bounded time.
#include <random>
#include <vector>

#include "uwforms_fixture.h"

namespace vorn::test {
namespace {

using Stress = UIThreadTest;

constexpr int kWorkers = 4;
constexpr int kOpsPerWorker = 2500;  // 10,000 operations in all

// Worker threads and the draining test thread both update these, hence the atomics. Each count of
// accepted operations has a matching count from the handling side, and the two must be equal at
// the end.
struct Counts {
  std::atomic<int> posted{0}, notified{0}, sent{0}, called{0}, queuedcalls{0};
  std::atomic<int> gotposted{0}, gotnotified{0}, gotsent{0}, ranqueued{0};
  std::atomic<int> wrong{0};
  std::atomic<int> outstanding{0};  // posted and notified events not yet handled
};
// countQueued receives only an integer, so it reaches the counters through this pointer, which is
// set before any worker starts.
Counts* g_c = nullptr;

int32_t plusOne(intptr_t a) { return int32_t(a + 1); }
int32_t countQueued(intptr_t) {
  ++g_c->ranqueued;
  return 0;
}

TEST_F(Stress, RandomOperationsFromManyWorkers) {
  Counts c;
  g_c = &c;
  FakeWindow windows[2];
  for (auto& w : windows) {
    reg(w);
    w.onCommand = [&c](int32_t id, intptr_t info) -> intptr_t {
      switch (id) {
        case 1:
          // About half of the posts carry no payload and arrive with zero, which leaves nothing to
          // free.
          if (info) freePayload(info);
          ++c.gotposted;
          --c.outstanding;
          return 1;
        case 2:
          ++c.gotnotified;
          --c.outstanding;
          return 1;
        case 3:
          ++c.gotsent;
          // The reply depends on the request, so a worker that got another worker's answer would
          // notice.
          return info + 1;
      }
      return 0;
    };
  }
  std::atomic<int> running{kWorkers};
  std::vector<std::thread> workers;
  for (int k = 0; k < kWorkers; ++k)
    workers.emplace_back([&, k] {
      // Fixed seeds, 1234 to 1237, repeat each worker's choices on every run; only the
      // interleaving varies.
      std::mt19937 rng(1234u + unsigned(k));
      for (int i = 0; i < kOpsPerWorker; ++i) {
        FakeWindow* w = &windows[rng() % 2];
        int op = int(rng() % 5);
        if (op <= 1) {
          // Keep the queue below its bound so that nothing is evicted.
          while (c.outstanding.load() > 600) std::this_thread::yield();
          // Raised before the post, so the handler cannot lower it first. Check and increment are
          // separate steps: four workers that all read 600 can bring it to 604.
          ++c.outstanding;
        }
        switch (op) {
          case 0: {
            bool payload = rng() % 2;
            if (AfxPostCommandToWnd(w, 1, payload ? newPayload(i) : 0, payload ? freePayload : nullptr))
              ++c.posted;
            else
              ++c.wrong;
            break;
          }
          case 1:
            // Unique infos: no notification equals a pending one.
            if (AfxSendCommandToWndEx(w, 2, intptr_t(k) * 1000000 + i, true) == 1)
              ++c.notified;
            else
              ++c.wrong;
            break;
          case 2: {
            // Worker 2 at step 7 sends 2000007 and expects 2000008; steps stay below 2500, so
            // workers' ranges never overlap.
            intptr_t info = intptr_t(k) * 1000000 + i;
            if (AfxSendCommandToWnd(w, 3, info) != info + 1) ++c.wrong;
            ++c.sent;
            break;
          }
          case 3:
            if (callsyncproc(plusOne, i, true) != i + 1) ++c.wrong;
            ++c.called;
            break;
          case 4:
            if (AfxUISynchonizeCallEx(countQueued, 0, false, nullptr, false)) ++c.queuedcalls;
            break;
        }
      }
      --running;
    });

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool timedout = false;
  // Events and queued calls can outlast the workers, so draining goes on until both are used up.
  while (running.load() > 0 || _QueueCount() > 0 || callsyncready()) {
    if (std::chrono::steady_clock::now() > deadline) {
      timedout = true;
      DoneEvents();  // releases every waiting worker
      break;
    }
    int32_t code;
    AfxDrainQueue(512, 200, code);
    TQueueEvent ev;
    DrvGetMessage(ev, 2, false);
  }
  // Joined before the assertion, which may return early: destroying a joinable thread would
  // terminate the program.
  for (auto& t : workers) t.join();
  ASSERT_FALSE(timedout) << "the workers did not finish in time";
  EXPECT_EQ(c.wrong.load(), 0);
  EXPECT_EQ(c.gotposted.load(), c.posted.load());
  EXPECT_EQ(c.gotnotified.load(), c.notified.load());
  EXPECT_EQ(c.gotsent.load(), c.sent.load());
  EXPECT_EQ(c.ranqueued.load(), c.queuedcalls.load());
  EXPECT_EQ(g_drops.load(), 0);
  // Without these, the equalities above would also hold if nothing had run.
  EXPECT_GT(c.posted.load(), 0);
  EXPECT_GT(c.called.load(), 0);
  g_c = nullptr;
}

}  // namespace
}  // namespace vorn::test
