// A scan on its thread, suspended at random points and resumed (also run under
// ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include "looptest_support.h"
#include "scan/devscan_pool.h"

namespace vorn::test {
namespace {

// Up to n distinct data-call numbers (1 .. the reference's data calls - 1) to break the scan at.
std::set<int64_t> breakpoints(const std::vector<blockcall>& reference, int64_t n, uint32_t seed) {
  std::mt19937 g(seed);
  int64_t total = 0;
  for (const blockcall& c : reference) total += c.what == blockcall::data;
  std::set<int64_t> points;
  while (int64_t(points.size()) < std::min<int64_t>(n, total - 1))
    points.insert(1 + int64_t(g() % uint64_t(total - 1)));
  return points;
}

// A buffer smaller than the block: several reads per block, the look-ahead carried over, and
// a scan suspended at random points resumes with the same calls, each sector still read once.
TEST(DevscanRun, SuspendedAtRandomPointsAndResumed) {
  const int64_t sectors = 40 * kBlock + 5;
  for (bool linear : {true, false}) {
    SCOPED_TRACE(linear ? "linear" : "jumping");
    std::vector<blockcall> reference;
    {
      fixture f(sectors, {}, 16384);  // 16 KiB blocks read in 1.5 KiB pieces
      ASSERT_TRUE(f.d.prepare(0, sectors - 1, 3, linear, 3 * kBps));
      ASSERT_TRUE(f.d.runtocompletion());
      reference = f.ntfs()->calls;
      expectcover(f.ntfs()->datacallsonly(), f.data, 0, sectors);
    }
    fixture f(sectors, {}, 16384);
    ASSERT_TRUE(f.d.prepare(0, sectors - 1, 3, linear, 3 * kBps));
    const std::set<int64_t> points = breakpoints(reference, 100, linear ? 11 : 12);
    ASSERT_TRUE(devscan_runstart(f.d.runner));
    int suspensions = 0;
    for (int64_t p : points) {
      f.ntfs()->abortat = p;
      ASSERT_TRUE(f.d.resume());
      f.d.wait();
      if (f.d.ctx()->runstate != kRunRunning) break;
      f.d.suspend();
      EXPECT_EQ(f.d.ctx()->runstate, kRunSuspended);
      suspensions++;
    }
    f.ntfs()->abortat = -1;
    if (f.d.ctx()->runstate == kRunSuspended) {
      ASSERT_TRUE(f.d.resume());
      f.d.wait();
    }
    EXPECT_GT(suspensions, 50);
    EXPECT_EQ(f.d.ctx()->runstate, kRunStopped);
    EXPECT_EQ(f.ntfs()->calls, reference);
    for (int64_t s = 0; linear && s < sectors; s++) EXPECT_EQ(f.image->touched(uint64_t(s)), 1u) << s;
  }
}

// Stopped (as the scan window's "Stop" does: the thread ended, the buffers freed) at random
// points and started again: the scan goes on at the sector where it stopped and the modules are
// offered the same blocks as without a break. The device reads again at most what a stop dropped
// from the buffer (the read-ahead past the position), never more.
TEST(DevscanRun, StoppedAtRandomPointsAndStartedAgain) {
  const int64_t sectors = 40 * kBlock + 5;
  for (bool linear : {true, false}) {
    SCOPED_TRACE(linear ? "linear" : "jumping");
    std::vector<blockcall> reference;
    std::vector<uint32_t> touched;
    {
      fixture f(sectors, {}, 16384);  // 16 KiB blocks read in 1.5 KiB pieces
      ASSERT_TRUE(f.d.prepare(0, sectors - 1, 3, linear, 3 * kBps));
      ASSERT_TRUE(f.d.runtocompletion());
      reference = f.ntfs()->calls;
      for (int64_t s = 0; s < sectors; s++) touched.push_back(f.image->touched(uint64_t(s)));
    }
    fixture f(sectors, {}, 16384);
    ASSERT_TRUE(f.d.prepare(0, sectors - 1, 3, linear, 3 * kBps));
    const std::set<int64_t> points = breakpoints(reference, 30, linear ? 21 : 22);
    int stops = 0;
    int64_t dropped = 0;  // sectors in the buffer past the position at each stop
    for (int64_t p : points) {
      f.ntfs()->abortat = p;
      ASSERT_TRUE(f.d.start());
      f.d.wait();
      devscan_info* c = f.d.ctx();
      if (c->runstate != kRunRunning) break;
      const int64_t sec = c->sec;
      dropped += int64_t(c->scanbufsize / kBps);
      f.d.stop();
      EXPECT_EQ(c->runstate, kRunIdle);
      EXPECT_EQ(c->sec, sec) << "a stop keeps the position";
      stops++;
    }
    f.ntfs()->abortat = -1;
    ASSERT_TRUE(f.d.runtocompletion());
    EXPECT_GT(stops, 20);
    EXPECT_EQ(f.ntfs()->calls, reference);
    int64_t again = 0;
    for (int64_t s = 0; s < sectors; s++) {
      const uint32_t t = f.image->touched(uint64_t(s));
      EXPECT_GE(t, touched[size_t(s)]) << s;
      again += int64_t(t) - touched[size_t(s)];
    }
    EXPECT_LE(again, dropped);
  }
}

// The record modules declared self-contained and searching side by side on two helpers, over a
// device with unreadable sectors, the scan suspended at random points: every module gets the
// calls it gets when the modules are called one after the other without a break (the unreadable
// runs among them), and each sector is read as often as there.
TEST(DevscanRun, ModulesSideBySideSuspendedAndResumed) {
  const int64_t sectors = 40 * kBlock + 5;
  const std::vector<devfault> faults = {{devfault::eio, 300, 301, 0, 5},
                                        {devfault::eio, 1000, 1100, 0, 5}};
  const int32_t saved = devscan_blockworkers;
  for (bool linear : {true, false}) {
    SCOPED_TRACE(linear ? "linear" : "jumping");
    std::vector<blockcall> rawcalls, ntfscalls;
    std::vector<uint32_t> touched;
    {
      devscan_blockworkers = 0;
      fixture f(sectors, faults, 16384);
      ASSERT_TRUE(f.d.prepare(0, sectors - 1, 3, linear, 3 * kBps));
      ASSERT_TRUE(f.d.runtocompletion());
      rawcalls = f.raw()->calls;
      ntfscalls = f.ntfs()->calls;
      for (int64_t s = 0; s < sectors; s++) touched.push_back(f.image->touched(uint64_t(s)));
    }
    devscan_blockworkers = 2;
    fixture f(sectors, faults, 16384);
    ASSERT_TRUE(f.d.prepare(0, sectors - 1, 3, linear, 3 * kBps));
    f.raw()->blockthreads = f.ntfs()->blockthreads = 1;
    ASSERT_TRUE(devscan_runstart(f.d.runner));
    for (int64_t p : breakpoints(ntfscalls, 30, linear ? 21 : 22)) {
      f.ntfs()->abortat = p;
      ASSERT_TRUE(f.d.resume());
      f.d.wait();
      if (f.d.ctx()->runstate != kRunRunning) break;
      f.d.suspend();
    }
    f.ntfs()->abortat = -1;
    if (f.d.ctx()->runstate == kRunSuspended) {
      ASSERT_TRUE(f.d.resume());
      f.d.wait();
    }
    EXPECT_EQ(f.d.ctx()->runstate, kRunStopped);
    EXPECT_TRUE(f.d.ctx()->pool);
    EXPECT_EQ(f.raw()->calls, rawcalls);
    EXPECT_EQ(f.ntfs()->calls, ntfscalls);
    for (int64_t s = 0; s < sectors; s++)
      EXPECT_EQ(f.image->touched(uint64_t(s)), touched[size_t(s)]) << s;
  }
  devscan_blockworkers = saved;
}

// Every job runs once, those of a helper that asks the caller for something get it done on the
// caller's thread, and the error of the lowest-numbered failing job comes back once all ran.
TEST(DevscanPool, RunsEveryJobAndHandsErrorsAndRequestsToTheCaller) {
  devscan_pool pool(3);
  struct round {
    std::atomic<int32_t> runs[8] = {};
    std::thread::id caller = std::this_thread::get_id();
    std::atomic<int32_t> oncaller{0}, elsewhere{0};
    devscan_pool* pool = nullptr;
  } r;
  r.pool = &pool;
  for (int pass = 0; pass < 50; pass++) {
    for (auto& n : r.runs) n = 0;
    try {
      pool.run(8, [](void* arg, int32_t i) {
        auto* r = static_cast<round*>(arg);
        r->runs[i]++;
        if (std::this_thread::get_id() != r->caller)
          r->pool->oncaller([](void* a) {
            auto* r = static_cast<round*>(a);
            (std::this_thread::get_id() == r->caller ? r->oncaller : r->elsewhere)++;
          }, r);
        if (i == 5 || i == 2) throw std::runtime_error(std::to_string(i));
      }, &r);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "2");
    }
    for (auto& n : r.runs) EXPECT_EQ(n.load(), 1);
  }
  EXPECT_EQ(r.elsewhere.load(), 0);
}

}  // namespace
}  // namespace vorn::test
