// Whole scan logs through the reader on a small device, then a few scan-loop steps on the loaded
// context: no crash, no hang, bounded allocation, and the position the loop gets is one it can
// go on from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "devices/devfaulty.h"
#include "devices/devinitopen.h"
#include "devices/device.h"
#include "foundation/windos32_textfile.h"
#include "scan/devscan.h"
#include "scan/devscan_log.h"
#include "scan/devscan_logwriter.h"
#include "scan/devscan_loop.h"
#include "scan/devscan_modreg.h"
#include "scan/devscanmod.h"
#include "scan/devscpar.h"

namespace {

using namespace vorn;

// Three modules of one stub class are registered for kinds 0 to 2, and devscan_loadtext builds a
// context for a 96-sector device from the input. Once a log loads, its range, block and position
// are checked before the loop runs, and processblock checks what the loop then hands to the
// modules. The module table and the loop hooks outlive a call, so the end of a run clears them.
constexpr int64_t kSectors = 96;

// A module with a section of its own: "values=" with at most 64 numbers.
class sectionmodule : public tdevscan_module {
 public:
  sectionmodule(devscan_info* ctx, int32_t kind) : tdevscan_module(ctx, kind) {}
  int GetTitle(char16_t* buf, int) override {
    buf[0] = 0;
    return 0;
  }
  void onvolumeschanged() override {}
  bool processblock(uint32_t readable, uint32_t, int64_t sector, int64_t, uint8_t) override {
    // The loop may claim no more readable bytes than the scan buffer holds. The sector is checked
    // only for a call that brings data.
    if (uint64_t(readable) > ctx->scanbuf.size()) __builtin_trap();
    if (readable && (sector < 0 || sector > ctx->lastsector)) __builtin_trap();
    return false;
  }
  void update_volumes_sync(bool, TPopStatusRec*) override {}
  int64_t log_elementsnum() override { return int64_t(values.size()); }
  bool store(logwriter&) override { return true; }
  // Only "values=" lines are parsed, and a later one replaces the list of an earlier one. From
  // "values=3,-7,x" the list becomes 3 and -7: the parse ends at x, where strtoll consumes
  // nothing.
  bool load(TTextFileEx* r, char* line) override {
    bool any = false;
    while (r->loadgetnextstr(line)) {
      any = true;
      if (std::strncmp(line, "values=", 7) != 0) continue;
      values.clear();
      for (const char* p = line + 7; *p && values.size() < 64;) {
        char* end = nullptr;
        const long long v = std::strtoll(p, &end, 10);
        if (end == p) break;
        values.push_back(v);
        // Steps over one separator, whatever character it is, but never over the terminating zero.
        p = *end ? end + 1 : end;
      }
    }
    // An empty section is accepted for the raw kind alone; the other kinds need at least one line.
    return any || kind == kScanModuleRaw;
  }
  std::vector<int64_t> values;
};

template <int32_t K>
tdevscan_module* make(devscan_info* ctx) {
  return devscan_newmodule<sectionmodule>(ctx, K);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  devscan_registermodule(0, make<0>, [](const char* l) { return std::strncmp(l, "[rawscan]", 9) == 0; });
  devscan_registermodule(1, make<1>, [](const char* l) { return std::strncmp(l, "[ntfsscan", 9) == 0; });
  devscan_registermodule(2, make<2>, [](const char* l) { return std::strncmp(l, "[fatscan]", 9) == 0; });
  devinitparams p = devfaulty_params(std::vector<uint8_t>(size_t(kSectors) * 512, 0x5A), 512, {},
                                     nullptr);
  device* dev = open_device(&p, nullptr);
  close_device_initparams(p);
  if (!dev) return 0;
  devscan_loadreport report;
  if (devscan_loadtext(dev, reinterpret_cast<const char*>(data), size, report)) {
    devscan_info* ctx = dev->devscan.get();
    if (!ctx) __builtin_trap();
    if (ctx->rangestart < 0 || ctx->rangeend < ctx->rangestart || ctx->rangeend > kSectors)
      __builtin_trap();
    // The position may equal rangeend, as it does when nothing is left to scan.
    if (ctx->block < 1 || ctx->sec < ctx->rangestart || ctx->sec > ctx->rangeend) __builtin_trap();
    // Nothing is autosaved from a path a log proposes.
    devscan_loop_hooks().store = [](devscan_info*, int) -> bool { __builtin_trap(); };
    devscan_runner r;
    r.ctx = ctx;
    if (devscan_runstart(r)) {
      ctx->runstate = kRunRunning;
      // A run need not finish here: 64 steps bound the cost of one input.
      for (int i = 0; i < 64 && ctx->runstate == kRunRunning; i++) devscan_scanLoop(ctx);
      devscan_runstop(r);
    }
    devscan_updatelogtrack(ctx);
    devscan_loop_hooks().store = nullptr;
  }
  (void)_close_device(dev);
  for (int32_t k = 0; k < 3; k++) devscan_registermodule(k, nullptr, nullptr);
  return 0;
}
