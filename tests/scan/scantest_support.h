// Helpers of the scan engine's tests: a context that no device holds, and a module that answers
// every slot the base leaves to its derived types with nothing.
#pragma once

#include <memory>
#include <string>

#include "scan/devscan.h"
#include "scan/devscanmod.h"

namespace vorn::test {

// A scan context without a device, freed at the end of the test.
struct ctxptr {
  devscan_info* ctx = devscan_allocinfo(nullptr);
  ~ctxptr() { devscan_freeinfo(ctx); }
  devscan_info* operator->() const { return ctx; }
  operator devscan_info*() const { return ctx; }  // NOLINT: handed to the engine's calls
};

// A module of a given kind whose own slots do nothing; counts its destructions.
class stubmodule : public tdevscan_module {
 public:
  stubmodule(devscan_info* ctx, int32_t kind, int* destroyed = nullptr)
      : tdevscan_module(ctx, kind), destroyed_(destroyed) {}
  ~stubmodule() override {
    if (destroyed_) ++*destroyed_;
  }
  int GetTitle(char16_t* buf, int cap) override {
    static const char16_t title[] = u"Test";
    int n = 0;
    for (; n < cap && title[n]; n++) buf[n] = title[n];
    buf[n] = 0;
    return n;
  }
  void onvolumeschanged() override {}
  bool processblock(uint32_t, uint32_t, int64_t, int64_t, uint8_t) override { return false; }
  void update_volumes_sync(bool, TPopStatusRec*) override {}
  int64_t log_elementsnum() override { return elements; }
  bool store(logwriter&) override { return true; }
  bool load(TTextFileEx*, char*) override { return true; }
  int64_t elements = 0;

 private:
  int* destroyed_;
};

inline std::u16string text(const char16_t* s) { return std::u16string(s); }

}  // namespace vorn::test
