// A scan module that writes and reads a section of its own, for the scan log's tests, fuzz
// target and window tests: its values (the log's element count), the found volumes it reports
// and an option; the sections of the raw, NTFS and FAT kinds by their headers.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/windos32_textfile.h"
#include "scan/devscan_logtrack.h"
#include "scan/devscan_logwriter.h"
#include "scandriver.h"

namespace vorn::test {

inline const char* logheader(int32_t kind) {
  switch (kind) {
    case kScanModuleRaw: return "[rawscan]";
    case kScanModuleNtfs: return "[ntfsscan3.1]";
    case kScanModuleFat: return "[fatscan]";
    default: return "[testscan]";
  }
}

class logmodule : public recordmodule {
 public:
  logmodule(devscan_info* ctx, int32_t kind) : recordmodule(ctx, kind) {}
  int GetTitle(char16_t* buf, int cap) override {
    static const char16_t* names[] = {u"Raw", u"NTFS", u"FAT"};
    const char16_t* n = kind >= 0 && kind < 3 ? names[kind] : u"Test";
    int i = 0;
    for (; n[i] && i + 1 < cap; i++) buf[i] = n[i];
    if (cap > 0) buf[i] = 0;
    return i;
  }
  bool processblock(uint32_t readable, uint32_t unreadable, int64_t sector, int64_t gapfree,
                    uint8_t flag) override {
    const bool r = recordmodule::processblock(readable, unreadable, sector, gapfree, flag);
    if (readable) seen++;
    return r;
  }
  int64_t log_elementsnum() override { return int64_t(values.size()); }
  bool store(logwriter& w) override {
    if (failstore) return false;
    std::string v = "values=";
    for (int64_t x : values) v += std::to_string(x) + ",";
    return w.writeline(logheader(kind), -1) && devscanmodule_logtrackstore(w, ltrack) &&
           w.writeline(v.c_str(), -1) &&
           w.writeline(("volumes=" + std::to_string(volumes)).c_str(), -1);
  }
  bool load(TTextFileEx* r, char* line) override {
    bool any = false;
    while (r->loadgetnextstr(line)) {
      any = true;
      if (devscanmodule_logtrackload(line, ltrack)) continue;
      if (std::strncmp(line, "values=", 7) == 0) {
        values.clear();
        for (const char* p = line + 7; *p && values.size() < 4096;) {
          char* end = nullptr;
          const long long x = std::strtoll(p, &end, 10);
          if (end == p) break;
          values.push_back(x);
          p = *end == ',' ? end + 1 : end;
        }
      } else if (std::strncmp(line, "volumes=", 8) == 0) {
        volumes = std::min(std::atoi(line + 8), 1000);
      }
    }
    return any || kind == kScanModuleRaw;
  }
  void update_volumes_sync(bool, TPopStatusRec*) override {
    if (volumes <= 0) return;
    if (!vols.hasarea()) addvolgroup(0, TextArg::id(1967));
    for (int32_t i = 0; i < volumes; i++) {
      foundvolparams p;
      p.values[kValStart] = int64_t(i + 1) * 1048576;
      p.values[kValMinSize] = 1048576;
      devscan_exportvolumeparams(ctx, this, i, p, 0);
    }
  }

  std::vector<int64_t> values;
  std::atomic<int64_t> seen{0};  // data calls, readable while the scan thread runs
  int32_t volumes = 0;
  bool failstore = false;
};

template <int32_t K>
tdevscan_module* makelogmodule(devscan_info* ctx) {
  return devscan_newmodule<logmodule>(ctx, K);
}

// Registers log modules for raw, NTFS and FAT (with their section tests; "[ntfsscan]" and the
// other older NTFS headers count) for the life of the object.
struct logmodules {
  logmodules() {
    devscan_registermodule(kScanModuleRaw, makelogmodule<kScanModuleRaw>,
                           [](const char* l) { return std::strncmp(l, "[rawscan]", 9) == 0; });
    devscan_registermodule(kScanModuleNtfs, makelogmodule<kScanModuleNtfs>,
                           [](const char* l) { return std::strncmp(l, "[ntfsscan", 9) == 0; });
    devscan_registermodule(kScanModuleFat, makelogmodule<kScanModuleFat>,
                           [](const char* l) { return std::strncmp(l, "[fatscan]", 9) == 0; });
  }
  ~logmodules() {
    for (int32_t k : {kScanModuleRaw, kScanModuleNtfs, kScanModuleFat})
      devscan_registermodule(k, nullptr, nullptr);
  }
};

}  // namespace vorn::test
