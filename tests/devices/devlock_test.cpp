// The device lock, the user-interface thread's reads through the I/O thread, the
// device-locked worker call, and closing a device whose I/O thread hangs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "devices/devio.h"
#include "devices/devlock.h"
#include "devthread_support.h"
#include "foundation/driverex_progress.h"

namespace vorn {
namespace {

using Clock = std::chrono::steady_clock;
using test::ThreadReader;

int64_t msSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Holds the device on a thread of its own until released.
class Holder {
 public:
  explicit Holder(device* dev) : dev_(dev) {
    t_ = std::thread([this] {
      locked_ = DeviceLockToThread(dev_);
      while (!release_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (locked_) DeviceUnlockFromThread(dev_);
      done_ = true;
    });
    while (!locked_ && !done_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Holder() { release(); }
  void release() {
    release_ = true;
    if (t_.joinable()) t_.join();
  }

 private:
  device* dev_;
  std::thread t_;
  std::atomic<bool> locked_{false}, release_{false}, done_{false};
};

TEST(DevLock, RecursionOwnershipAndTheReleaseNotice) {
  ThreadReader* r;
  devhandle dev = test::threaddevice(64, &r);
  test::NotifyCounter notes;
  // Three locks need three unlocks; only the last one releases.
  ASSERT_TRUE(DeviceLockToThread(dev.get()));
  ASSERT_TRUE(DeviceLockToThread(dev.get()));
  ASSERT_TRUE(DeviceTryLockToThread(dev.get()));
  EXPECT_EQ(dev->oplockcount, 1);  // one operation, however deep
  bool trylock = true, unlock = true;
  std::thread other([&] {
    trylock = DeviceTryLockToThread(dev.get());
    unlock = DeviceUnlockFromThread(dev.get());  // not the owner
  });
  other.join();
  EXPECT_FALSE(trylock);
  EXPECT_FALSE(unlock);
  EXPECT_FALSE(DeviceUnlockFromThread(dev.get()));
  EXPECT_FALSE(DeviceUnlockFromThread(dev.get()));
  EXPECT_EQ(notes.released(), 0);
  EXPECT_TRUE(DeviceUnlockFromThread(dev.get()));
  EXPECT_FALSE(DeviceUnlockFromThread(dev.get()));
  // The other thread wanted the device: its release is told once.
  EXPECT_EQ(notes.released(), 1);
  EXPECT_EQ(dev->oplockcount, 0);
  // Nobody else wanted it: no notice.
  ASSERT_TRUE(DeviceLockToThread(dev.get()));
  EXPECT_TRUE(DeviceUnlockFromThread(dev.get()));
  EXPECT_EQ(notes.released(), 1);
}

TEST(DevLock, TheOperationScopesIgnoreAll) {
  ThreadReader* r;
  devhandle dev = test::threaddevice(64, &r);
  iosets& s = dev->params.init.iosets;
  ASSERT_TRUE(s.queryioerrors);
  ASSERT_TRUE(DeviceLockToThread(dev.get()));
  dev_queryswitch(dev.get(), kIoErrorKind) = 0;  // "Ignore all" within the operation
  DeviceOpLock(dev.get(), true);                   // a nested operation
  DeviceOpLock(dev.get(), false);
  EXPECT_TRUE(dev_iserrorignored(dev.get(), kIoErrorKind));
  EXPECT_TRUE(s.queryioerrors);  // the setting itself stays
  EXPECT_TRUE(DeviceUnlockFromThread(dev.get()));
  EXPECT_FALSE(dev_iserrorignored(dev.get(), kIoErrorKind));
  // Outside an operation it is the setting that goes off.
  dev_queryswitch(dev.get(), kIoErrorKind) = 0;
  EXPECT_FALSE(s.queryioerrors);
  s.queryioerrors = 1;
  // The application's reset forgets the operation's answers.
  ASSERT_TRUE(DeviceLockToThread(dev.get()));
  dev_queryswitch(dev.get(), kIoErrorKind) = 0;
  DeviceOpReset(dev.get());
  EXPECT_FALSE(dev_iserrorignored(dev.get(), kIoErrorKind));
  DeviceUnlockFromThread(dev.get());
}

TEST(DevLock, TheUserInterfaceThreadReadsThroughTheIOThread) {
  ThreadReader* r;
  devhandle dev = test::threaddevice(256, &r);
  std::vector<uint8_t> buf(4 * 512);
  EXPECT_EQ(_readdevi(dev.get(), buf.data(), buf.size(), 10 * 512, nullptr, 0, 0), 0);
  for (size_t i = 0; i < buf.size(); i++) ASSERT_EQ(buf[i], ThreadReader::byteof(10 + i / 512));
  // The device was read by its I/O thread, not by this one.
  const std::set<uint32_t> readers = r->threads();
  ASSERT_EQ(readers.size(), 1u);
  EXPECT_NE(*readers.begin(), GetThreadID());
  EXPECT_TRUE(IsThreadParamsReady(dev->iothread));
  // Writes go the same way.
  std::vector<uint8_t> w(512, 0x42);
  EXPECT_EQ(_writedevi(dev.get(), w.data(), w.size(), 20 * 512, 0, 0), 0);
  EXPECT_EQ(r->written(), std::vector<uint64_t>{20});
  EXPECT_EQ(r->threads(), readers);
}

TEST(DevLock, AUserInterfaceReadWhileAWorkerHoldsTheDevice) {
  ThreadReader* r;
  devhandle dev = test::threaddevice(256, &r);
  test::NotifyCounter notes;
  std::vector<uint8_t> buf(2 * 512, 0xCC);
  {
    Holder worker(dev.get());
    // Waits 300 ms for the device, then gives up with the busy status and zeros.
    auto t = Clock::now();
    EXPECT_EQ(_readdevi(dev.get(), buf.data(), buf.size(), 0, nullptr, kDioBypassCache, 0),
              kDevDoubleAccess);
    const int64_t took = msSince(t);
    EXPECT_GE(took, 290);
    EXPECT_LT(took, 3000);
    EXPECT_EQ(buf, std::vector<uint8_t>(buf.size(), 0));
    // Without waiting it gives up at once.
    t = Clock::now();
    EXPECT_EQ(_readdevi(dev.get(), buf.data(), buf.size(), 0, nullptr, kDioNoWait, 0),
              kDevDoubleAccess);
    EXPECT_LT(msSince(t), 250);
    EXPECT_TRUE(r->asked().empty());
  }
  // The worker's release is told, since this thread wanted the device; now it reads.
  EXPECT_EQ(notes.released(), 1);
  EXPECT_EQ(_readdevi(dev.get(), buf.data(), buf.size(), 0, nullptr, 0, 0), 0);
  EXPECT_EQ(buf[600], ThreadReader::byteof(1));
}

struct CallSeen {
  uint32_t thread = 0;
  bool owner = false;
  TPopStatusRec* attached = nullptr;
};
CallSeen g_seen;
device* g_dev = nullptr;
int32_t noteCall(intptr_t arg) {
  g_seen.thread = GetThreadID();
  g_seen.owner = g_dev->ownerthread.load() == GetThreadID();
  g_seen.attached = g_dev->popstatus;
  return int32_t(arg) * 2;
}
int32_t abortingCall(intptr_t) { ThreadAbortThrow(); }
TEST(DevLock, TheDeviceLockedWorkerCall) {
  ThreadReader* r;
  devhandle dev = test::threaddevice(64, &r);
  g_dev = dev.get();
  // From a worker: inline, holding the device; no progress record (the worker has its own).
  std::thread worker([&] {
    PPopStatusRec rec = nullptr;
    EXPECT_EQ(CallViaThreadLockingDevice(dev.get(), noteCall, 21, 0, TPopStatusVar::of(rec), 0), 42);
    EXPECT_EQ(g_seen.thread, GetThreadID());
    EXPECT_TRUE(g_seen.owner);
    EXPECT_EQ(g_seen.attached, nullptr);
    EXPECT_EQ(rec, nullptr);
  });
  worker.join();
  EXPECT_EQ(dev->ownerthread.load(), 0u);
  {
      // From the user-interface thread: on a new worker that holds the device, with the record
    // made for the call attached to the device's I/O.
    PPopStatusRec rec = nullptr;
    EXPECT_EQ(CallViaThreadLockingDevice(dev.get(), noteCall, 5, 0, TPopStatusVar::of(rec), 0), 10);
    EXPECT_NE(g_seen.thread, GetThreadID());
    EXPECT_TRUE(g_seen.owner);
    EXPECT_NE(g_seen.attached, nullptr);
    EXPECT_EQ(rec, nullptr);  // the record made for the call is gone
    EXPECT_EQ(dev->popstatus, nullptr);
    // While this thread holds the device, a new thread could not take it: inline.
    ASSERT_TRUE(DeviceLockToThread(dev.get()));
    EXPECT_EQ(CallViaThreadLockingDevice(dev.get(), noteCall, 1, 0, TPopStatusVar::none(), 0), 2);
    EXPECT_EQ(g_seen.thread, GetThreadID());
    EXPECT_TRUE(DeviceUnlockFromThread(dev.get()));
    // A routine that raises the worker abort leaves the device unlocked.
    test::AbortCounter aborts;
    EXPECT_EQ(CallViaThreadLockingDevice(dev.get(), abortingCall, 0, 0, TPopStatusVar::temp(), 0), 0);
    EXPECT_EQ(aborts.aborts(), 1);
    EXPECT_EQ(dev->ownerthread.load(), 0u);
  }
}

// A pending abort (the program asks its workers to stop) ends a worker at the start of its next
// read, before the device is asked for anything; the user-interface thread's reads go on and
// leave the request pending.
int32_t readTwice(intptr_t arg) {
  std::vector<uint8_t> buf(512);
  (void)_readdevi(g_dev, buf.data(), buf.size(), 3 * 512, nullptr, 0, 0);
  ThreadAbortRequest();
  (void)_readdevi(g_dev, buf.data(), buf.size(), 60 * 512, nullptr, 0, 0);
  *reinterpret_cast<int*>(arg) = 1;  // not reached
  return 1;
}
TEST(DevLock, APendingAbortStopsAWorkerBeforeItsNextRead) {
  ThreadReader* r;
  devhandle dev = test::threaddevice(64, &r);
  g_dev = dev.get();
  std::vector<uint8_t> buf(512);
  ThreadAbortRequest();
  EXPECT_EQ(_readdevi(dev.get(), buf.data(), buf.size(), 5 * 512, nullptr, 0, 0), 0);
  EXPECT_TRUE(ThreadAbortPending()) << "kept for a worker";
  EXPECT_FALSE(ThreadAbortTakePending()) << "never taken on the user-interface thread";
  r->clear();
  test::AbortCounter aborts;
  int after = 0;
  // The request made before is taken by the worker's first read.
  EXPECT_EQ(CallViaThreadLockingDevice(dev.get(), readTwice, reinterpret_cast<intptr_t>(&after), 0,
                                       TPopStatusVar::none(), 0),
            0);
  EXPECT_EQ(aborts.aborts(), 1);
  EXPECT_TRUE(r->asked().empty()) << "the first read did not reach the device";
  EXPECT_EQ(after, 0);
  EXPECT_FALSE(ThreadAbortPending());
  EXPECT_EQ(dev->ownerthread.load(), 0u);
  // Without a pending abort the first read is made; the request made between them stops the
  // second one.
  EXPECT_EQ(CallViaThreadLockingDevice(dev.get(), readTwice, reinterpret_cast<intptr_t>(&after), 0,
                                       TPopStatusVar::none(), 0),
            0);
  EXPECT_EQ(aborts.aborts(), 2);
  const std::vector<uint64_t> asked = r->asked();
  EXPECT_EQ(std::find(asked.begin(), asked.end(), 60u), asked.end());
  EXPECT_EQ(after, 0);
}

TEST(DevLock, ADeviceWhoseIOThreadHangsStaysOpen) {
  ThreadReader* r;
  devhandle dev = test::threaddevice(256, &r);
  std::vector<uint8_t> buf(512, 0xCC);
  // The I/O thread hangs in a read; the user-interface thread gives up after 300 ms (no
  // waiting) and the late job delivers nothing into its buffer.
  r->hangat(50);
  EXPECT_EQ(_readdevi(dev.get(), buf.data(), buf.size(), 50 * 512, nullptr, kDioNoWait, 0),
            kDevDoubleAccess);
  ASSERT_TRUE(r->waithanging(1000));
  // Closing waits 7,000 ms for the job and fails: nothing is freed under the running read.
  auto t = Clock::now();
  EXPECT_FALSE(_close_device(dev.get()));
  EXPECT_GE(msSince(t), 6900);
  EXPECT_EQ(buf, std::vector<uint8_t>(512, 0));
  // Once the read ends, the device closes.
  r->release();
  EXPECT_TRUE(_close_device(dev.release()));
}

}  // namespace
}  // namespace vorn
