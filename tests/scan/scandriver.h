// The headless scan driver: the scan engine without windows. It opens an image file (or an
// in-memory device, optionally with failing sectors) as a device, prepares a scan (range, module
// mask, order, block, buffer, autosave) through the calls the scan window makes, and starts,
// suspends, resumes and stops it through the engine's run control, or steps the loop on the
// calling thread. A recording module logs every call of its `processblock` slot.
//
// Used by the scan engine's tests and benchmarks and by the module tests: a module under test
// registers its constructor (devscan_registermodule) and is then created by the preparation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devices/devfaulty.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "partitions/diskinfo.h"
#include "scan/devscan.h"
#include "scan/devscan_loop.h"
#include "scan/devscan_modreg.h"
#include "scan/devscan_req.h"
#include "scan/devscanmod.h"
#include "scan/devscpar.h"
#include "scan/scancfg.h"
#include "imagedevice.h"

namespace vorn::test {

// One `processblock` call.
struct blockcall {
  enum Kind : uint8_t { data, task, blockend, completion };
  Kind what = data;
  int32_t kind = 0;  // the module kind
  uint32_t readable = 0, unreadable = 0;
  int64_t sector = 0, gapfree = 0;
  uint8_t flag = 0;
  uint64_t hash = 0;  // FNV-1a of the readable bytes
  bool operator==(const blockcall&) const = default;
};

inline uint64_t fnv1a(const uint8_t* p, size_t n, uint64_t h = 1469598103934665603ull) {
  for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// A module that records its calls. Its behaviour is set by fields: task steps to run before
// reading, completion calls to answer true, memory to report, a data call at which to ask the
// thread to leave (as the window's suspend does), and whether to hash the bytes.
class recordmodule : public tdevscan_module {
 public:
  recordmodule(devscan_info* ctx, int32_t kind) : tdevscan_module(ctx, kind) {}
  int GetTitle(char16_t* buf, int cap) override {
    if (cap > 0) buf[0] = 0;
    return 0;
  }
  void onvolumeschanged() override {}
  bool processblock(uint32_t readable, uint32_t unreadable, int64_t sector, int64_t gapfree,
                    uint8_t flag) override {
    blockcall c{blockcall::data, kind, readable, unreadable, sector, gapfree, flag, 0};
    if (readable == 0 && unreadable == 0) {
      if (taskpending) {
        c.what = blockcall::task;
        calls.push_back(c);
        if (--tasksteps <= 0) {
          taskpending = false;
          return false;
        }
        return true;
      }
      c.what = sector != 0 || gapfree != 0 ? blockcall::blockend : blockcall::completion;
      calls.push_back(c);
      if (c.what == blockcall::completion) return completionbusy-- > 0;
      return false;
    }
    if (hashing && readable <= ctx->scanbuf.size()) c.hash = fnv1a(ctx->scanbuf.data(), readable);
    if (keepbytes) bytes.insert(bytes.end(), ctx->scanbuf.data(), ctx->scanbuf.data() + readable);
    calls.push_back(c);
    if (++datacalls == abortat) ctx->abortreq = true;
    return false;
  }
  void update_volumes_sync(bool, TPopStatusRec*) override {}
  int64_t log_elementsnum() override { return 0; }
  bool store(logwriter&) override { return true; }
  bool load(TTextFileEx*, char*) override { return true; }
  int64_t memallocated(bool quick) override { return quick ? quickmemory : memory; }

  std::vector<blockcall> calls;
  std::vector<uint8_t> bytes;  // readable bytes of every data call, with keepbytes
  bool hashing = true, keepbytes = false;
  int tasksteps = 0;
  int completionbusy = 0;
  int64_t memory = 0, quickmemory = 0;
  int64_t datacalls = 0, abortat = -1;

  std::vector<blockcall> datacallsonly() const {
    std::vector<blockcall> v;
    for (const blockcall& c : calls)
      if (c.what == blockcall::data) v.push_back(c);
    return v;
  }
};

template <int32_t K>
tdevscan_module* makerecordmodule(devscan_info* ctx) {
  return devscan_newmodule<recordmodule>(ctx, K);
}

// Registers recording modules for the kinds of a mask for the life of the object.
struct recordmodules {
  uint32_t kinds;
  explicit recordmodules(uint32_t mask) : kinds(mask) {
    static constexpr devscan_modulector ctors[kScanModulesMax] = {
        makerecordmodule<0>, makerecordmodule<1>, makerecordmodule<2>, makerecordmodule<3>,
        makerecordmodule<4>, makerecordmodule<5>, makerecordmodule<6>, makerecordmodule<7>};
    for (int32_t k = 0; k < kScanModulesMax; k++)
      if (mask & (1u << k)) devscan_registermodule(k, ctors[k], nullptr);
  }
  ~recordmodules() {
    for (int32_t k = 0; k < kScanModulesMax; k++)
      if (kinds & (1u << k)) devscan_registermodule(k, nullptr, nullptr);
  }
};

struct devcloser_ex {
  void operator()(device* d) const { close_device_ex(d); }
};
using devptr = std::unique_ptr<device, devcloser_ex>;

inline devptr openimagefile(const std::string& path) {
  return devptr(test::openimagedevice(path));
}

// iobuffer: the device's I/O buffer in bytes (0 the default), the most a single read piece
// covers.
inline devptr openmemorydevice(std::vector<uint8_t> data, uint32_t bps,
                               const std::vector<devfault>& faults = {},
                               TFaultyImage** image = nullptr, uint32_t iobuffer = 0) {
  devinitparams p = devfaulty_params(std::move(data), bps, faults, image);
  if (iobuffer) p.iosets.buffer = iobuffer;
  devptr d(open_device(&p, nullptr));
  close_device_initparams(p);
  return d;
}

// The block size of the scans prepared while it lives (bytes, a power of two >= 4,096).
struct blockbytes {
  int32_t saved = devscan_volumeseachblock;
  explicit blockbytes(int32_t bytes) { devscan_volumeseachblock = bytes; }
  ~blockbytes() { devscan_volumeseachblock = saved; }
};

// The engine without windows over one device.
struct scandriver {
  devptr dev;
  devscan_runner runner;

  devscan_info* ctx() const { return dev ? dev->devscan.get() : nullptr; }
  recordmodule* module(int32_t kind) const {
    return static_cast<recordmodule*>(devscan_getmodule(ctx(), kind));
  }

  // Prepares a scan of sectors [first, last] with the mask and order, as the window applies a
  // confirmed scan area; bufbytes > 0 overrides the buffer's size before the look-ahead.
  bool prepare(int64_t first, int64_t last, uint32_t mask, bool linear, uint32_t bufbytes = 0,
               const char16_t* autosave = nullptr, int64_t autosavestep = 0) {
    if (!dev || !devscan_prepare_device(dev.get(), mask)) return false;
    newscanparams rec;
    rec.first = first;
    rec.last = last;
    rec.mask = mask;
    rec.linear = linear ? 1 : 0;
    rec.restart = 1;
    if (autosave) {
      for (int i = 0; autosave[i] && i < kAutosavePathMax; i++) rec.autosave[i] = autosave[i];
      rec.autosavestep = autosavestep;
    }
    devscan_info* c = ctx();
    devscan_setparams(c, rec);
    runner.ctx = c;
    if (bufbytes) c->scanbufsize = bufbytes + c->lookahead * c->sectorsize;
    return c != nullptr;
  }
  bool start() { return devscan_runstart(runner) && devscan_runresume(runner); }
  void suspend() { devscan_runsuspend(runner); }
  bool resume() { return devscan_runresume(runner); }
  void stop() { devscan_runstop(runner); }
  // Runs the thread until the scan stops by itself.
  void wait() { devscan_runwait(runner); }
  bool runtocompletion() {
    if (!start()) return false;
    wait();
    return ctx()->runstate == kRunStopped;
  }
  // Steps the loop on the calling thread for at most n blocks (or until it stops); a scan
  // that did not stop is left suspended.
  void runsync(uint32_t n = UINT32_MAX) {
    devscan_info* c = ctx();
    if (c->scanbuf.empty() && !devscan_runstart(runner)) return;
    c->runstate = kRunRunning;
    const uint64_t until = uint64_t(c->blockcount) + n;
    while (c->runstate == kRunRunning && !c->abortreq && c->blockcount < until)
      devscan_scanLoop(c);
    if (c->runstate == kRunRunning) c->runstate = kRunSuspended;  // as the window leaves it
  }
  ~scandriver() {
    if (ctx()) devscan_runstop(runner);
  }
};

}  // namespace vorn::test
