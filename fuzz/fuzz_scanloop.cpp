// The scan loop over positions, buffer fields and unreadable sectors a log or a failing device
// may present: every step ends, every call stays inside the buffer and the device, and a scan
// of a usable context finishes within a bounded number of steps.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "devices/devfaulty.h"
#include "devices/devinitopen.h"
#include "devices/device.h"
#include "scan/devscan.h"
#include "scan/devscan_loop.h"
#include "scan/devscan_modreg.h"
#include "scan/devscanmod.h"
#include "scan/devscpar.h"

namespace {

using namespace vorn;

constexpr int64_t kSectors = 96;

class checkmodule : public tdevscan_module {
 public:
  checkmodule(devscan_info* ctx, int32_t kind) : tdevscan_module(ctx, kind) {}
  int GetTitle(char16_t* buf, int) override {
    buf[0] = 0;
    return 0;
  }
  void onvolumeschanged() override {}
  bool processblock(uint32_t readable, uint32_t unreadable, int64_t sector, int64_t,
                    uint8_t) override {
    if (readable == 0 && unreadable == 0) return false;
    if (uint64_t(readable) > ctx->scanbuf.size()) __builtin_trap();
    if (sector < 0 || sector > ctx->lastsector) __builtin_trap();
    uint32_t s = 0;
    for (uint32_t i = 0; i < readable; i++) s += ctx->scanbuf[i];
    sum += s;
    return false;
  }
  void update_volumes_sync(bool, TPopStatusRec*) override {}
  int64_t log_elementsnum() override { return 0; }
  bool store(logwriter&) override { return true; }
  bool load(TTextFileEx*, char*) override { return true; }
  uint32_t sum = 0;
};

tdevscan_module* makeraw(devscan_info* ctx) { return devscan_newmodule<checkmodule>(ctx, 0); }
tdevscan_module* makentfs(devscan_info* ctx) { return devscan_newmodule<checkmodule>(ctx, 1); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int64_t v[12] = {};
  std::memcpy(v, data, std::min(size, sizeof v));
  devscan_registermodule(0, makeraw, nullptr);
  devscan_registermodule(1, makentfs, nullptr);
  // Failing sectors from the bytes after the positions: pairs of (first, count).
  std::vector<devfault> faults;
  for (size_t i = sizeof v; i + 1 < size && faults.size() < 8; i += 2)
    faults.push_back({devfault::eio, uint64_t(data[i] % kSectors),
                      uint64_t(data[i] % kSectors + data[i + 1] % 16), 0, 5});
  devinitparams p = devfaulty_params(std::vector<uint8_t>(size_t(kSectors) * 512, 0x5A), 512,
                                     faults, nullptr);
  p.iosets.queryioerrors = 0;
  device* dev = open_device(&p, nullptr);
  close_device_initparams(p);
  if (!dev) return 0;
  if (devscan_prepare_device(dev, 3)) {
    devscan_info* ctx = dev->devscan.get();
    newscanparams rec;
    rec.first = 0;
    rec.last = kSectors - 1;
    rec.mask = 3;
    rec.linear = v[0] & 1;
    rec.restart = 1;
    devscan_setparams(ctx, rec);
    devscan_runner r;
    r.ctx = ctx;
    if (devscan_runstart(r)) {
      // Hostile positions, as a loaded log may hold them.
      if (v[0] & 2) {
        ctx->rangestart = v[1];
        ctx->rangeend = v[2];
        ctx->block = int32_t(v[3]);
        ctx->inc = v[4];
        ctx->shift = v[5];
        ctx->first = v[6];
        ctx->sec = v[7];
        ctx->scanflags = uint32_t(v[8]);
      }
      if (v[0] & 4) {
        ctx->lookahead = uint32_t(v[9]);
        ctx->buffill = uint32_t(v[9] >> 32);
        ctx->badrun = uint32_t(v[10]);
        ctx->scanbufsize = uint32_t(v[10] >> 32);
      }
      ctx->runstate = kRunRunning;
      // A usable context finishes: at most a step per sector and pass, and the task and
      // completion steps.
      int steps = 0;
      while (ctx->runstate == kRunRunning && steps < 20000) {
        devscan_scanLoop(ctx);
        steps++;
      }
      if (!(v[0] & 6) && ctx->runstate == kRunRunning) __builtin_trap();
    }
    devscan_runstop(r);
  }
  (void)_close_device(dev);
  devscan_registermodule(0, nullptr, nullptr);
  devscan_registermodule(1, nullptr, nullptr);
  return 0;
}
