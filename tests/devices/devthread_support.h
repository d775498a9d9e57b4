// Test helpers for the device's threads (in the test program whose main thread stands for the
// user-interface thread): an in-memory device that notes which threads read it and can be made to hang in a
// read, and a counter of the device layer's notifications.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "devices/devcfg.h"
#include "devices/device.h"
#include "devices/devimage.h"
#include "devices/devio.h"
#include "devices/devinitopen.h"
#include "devices/devnotify.h"
#include "foundation/driverex_progress.h"
#include "foundation/uthreads.h"

namespace vorn::test {

// An in-memory device of 512-byte sectors whose sector i holds the byte i * 7 + 1 at every
// position. It notes the threads that read it and the sectors asked for; a read of a sector in
// bad fails with EIO; a read of the hang sector waits until release().
class ThreadReader : public TImageReader {
 public:
  ThreadReader(uint64_t sectors, std::set<uint64_t> bad = {}) : sectors_(sectors), bad_(std::move(bad)) {}
  static uint8_t byteof(uint64_t s) { return uint8_t(s * 7 + 1); }
  int32_t read(uint64_t s, uint32_t count, uint32_t bps, void* buffer, uint32_t& done) override {
    {
      std::unique_lock<std::mutex> lock(m_);
      threads_.insert(GetThreadID());
      for (uint32_t i = 0; i < count; i++) asked_.push_back(s + i);
      if (hang_ >= s && hang_ < s + count) {
        hanging_ = true;
        cv_.notify_all();
        cv_.wait(lock, [this] { return released_; });
        hanging_ = false;
      }
    }
    done = 0;
    uint8_t* b = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < count; i++, done++) {
      if (bad_.count(s + i)) return 5;
      std::memset(b + uint64_t(i) * bps, byteof(s + i), bps);
    }
    return 0;
  }
  int32_t write(uint64_t s, uint32_t count, uint32_t, const void*, uint32_t& done) override {
    std::lock_guard<std::mutex> lock(m_);
    for (uint32_t i = 0; i < count; i++) written_.push_back(s + i);
    done = count;
    return 0;
  }
  void hangat(uint64_t s) {
    std::lock_guard<std::mutex> lock(m_);
    hang_ = s;
    released_ = false;
  }
  bool waithanging(int ms) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return hanging_; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(m_);
    released_ = true;
    hang_ = UINT64_MAX;
    cv_.notify_all();
  }
  std::set<uint32_t> threads() {
    std::lock_guard<std::mutex> lock(m_);
    return threads_;
  }
  std::vector<uint64_t> asked() {
    std::lock_guard<std::mutex> lock(m_);
    return asked_;
  }
  std::vector<uint64_t> written() {
    std::lock_guard<std::mutex> lock(m_);
    return written_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(m_);
    threads_.clear();
    asked_.clear();
    written_.clear();
  }

 private:
  uint64_t sectors_;
  std::set<uint64_t> bad_;
  std::mutex m_;
  std::condition_variable cv_;
  uint64_t hang_ = UINT64_MAX;
  bool hanging_ = false, released_ = true;
  std::set<uint32_t> threads_;
  std::vector<uint64_t> asked_, written_;
};

// A device of the given sectors on a ThreadReader (the reader stays the parameters'; the
// pointer is for the test's looks); cachebytes other than 0 sets the size of its cache.
inline devhandle threaddevice(uint64_t sectors, ThreadReader** reader, std::set<uint64_t> bad = {},
                              uint32_t cachebytes = 0) {
  devcfg::devcfg_reset();
  if (cachebytes) devcfg::diskcache = cachebytes;
  devinitparams p;
  devinit_setdefiosets(p.iosets);
  p.devclass = -1;
  p.bps = 512;
  p.lbasize = sectors;
  p.filesize = sectors * 512;
  p.heads = 255;
  p.sectors = 63;
  auto r = std::make_unique<ThreadReader>(sectors, std::move(bad));
  *reader = r.get();
  devinit_attachreader(p, std::move(r));
  devhandle dev(open_device(&p, nullptr));
  close_device_initparams(p);
  devcfg::devcfg_reset();
  return dev;
}

// Counts the device layer's notifications while it lives.
class NotifyCounter {
 public:
  NotifyCounter() {
    for (auto& c : counts()) c = 0;
    SetDevNotifyHook(hook);
  }
  ~NotifyCounter() { SetDevNotifyHook(nullptr); }
  int released() const { return counts()[0]; }
  int bufferfree() const { return counts()[1]; }

 private:
  static std::array<std::atomic<int>, 2>& counts() {
    static std::array<std::atomic<int>, 2> c;
    return c;
  }
  static void hook(int32_t command, intptr_t) {
    if (command == kCmdDeviceReleased) counts()[0]++;
    if (command == kCmdDeviceBufferFree) counts()[1]++;
  }
};

// A worker's whole read of sectors 0 .. 99, as one operation.
struct ReadAll {
  device* dev;
  std::vector<uint8_t> buf = std::vector<uint8_t>(100 * 512);
  devio_status status = -1;
};
inline int32_t readall(intptr_t arg) {
  auto* a = reinterpret_cast<ReadAll*>(arg);
  a->status = _readdev(a->dev, 0, a->buf.data(), 0, a->buf.size(), nullptr, nullptr, 0, 0);
  return 1;
}

// A worker that reads sector by sector and polls its progress record's break after each; the
// record asks its stop question before a stop stands.
struct Stepper {
  device* dev;
  PPopStatusRec rec = nullptr;
  std::atomic<int> reads{0};
  std::atomic<bool> finished{false};
  devio_status last = 0;
};
inline int32_t stepper(intptr_t arg) {
  auto* s = reinterpret_cast<Stepper*>(arg);
  setpopstatusrequest(s->rec, TextArg());
  std::vector<uint8_t> buf(512);
  for (int64_t i = 0; i < 100; i++) {
    s->last = _readdev(s->dev, 0, buf.data(), i, 512, nullptr, nullptr, 0, 0);
    s->reads++;
    if (popstatus_getbreak(s->rec)) ThreadAbortThrow();
  }
  s->finished = true;
  return 1;
}

// Counts the worker aborts that reach the threads' exception handler while it lives.
class AbortCounter {
 public:
  AbortCounter() {
    count() = 0;
    SetThreadExceptHandler(handler);
  }
  ~AbortCounter() { SetThreadExceptHandler(nullptr); }
  int aborts() const { return count(); }

 private:
  static std::atomic<int>& count() {
    static std::atomic<int> c{0};
    return c;
  }
  static void handler() {
    try {
      throw;
    } catch (const EThreadAbort&) {
      count()++;
    } catch (...) {
    }
  }
};

}  // namespace vorn::test
