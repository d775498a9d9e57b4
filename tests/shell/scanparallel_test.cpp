// A device scan with every file-system and signature module, its modules searching each block
// side by side on helper threads, leaves what the same scan leaves with the modules called one
// after the other: the same found volumes in the same order, the same scan log, the same counts.
// The disk is a real one: NTFS, FAT32 and ext4 volumes made by their tools, the partition table
// zeroed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "../scan/scandriver.h"
#include "fat/exfatscan_module.h"
#include "fat/fatscan_module.h"
#include "ntfssearch/ntfsscan_mod.h"
#include "ntfssearch/ntfsscan_services.h"
#include "rawsearch/rawscanmod.h"
#include "scan/devscan_log.h"
#include "scan/devscan_pool.h"
#include "unixfs/extfsscan.h"
#include "unixfs/hfsscan.h"
#include "unixfs/refsscan.h"
#include "lostdisk_support.h"

namespace vorn {
namespace {

constexpr uint32_t kEveryModule = (1u << kScanModuleRaw) | (1u << kScanModuleNtfs) |
                                  (1u << kScanModuleFat) | (1u << kScanModuleExfat) |
                                  (1u << kScanModuleExt) | (1u << kScanModuleHfs) |
                                  (1u << kScanModuleRefs);

// Every module of the scan, registered for the life of the object; the helper setting restored.
struct everymodule {
  everymodule() {
    rawscan_registermodule(true);
    ntfsscan_registermodule();
    ntfsscan_services_install(true);
    fatscan_registermodule();
    exfatscan_registermodule();
    extfsscan_register();
    hfsscan_register();
    refsscan_register();
  }
  ~everymodule() {
    devscan_blockworkers = saved;
    refsscan_unregister();
    hfsscan_unregister();
    extfsscan_unregister();
    ntfsscan_services_install(false);
    for (int32_t k : {kScanModuleNtfs, kScanModuleFat, kScanModuleExfat})
      devscan_registermodule(k, nullptr, nullptr);
    rawscan_registermodule(false);
  }
  int32_t saved = devscan_blockworkers;
};

// What a finished scan leaves.
struct outcome {
  std::string log;                  // the scan log
  std::vector<std::string> rows;    // every module's found volumes, in their order
  int64_t readsectors = 0;
  uint64_t dispatches = 0;
  bool helpers = false;             // the modules searched on helper threads
};

std::string rowtext(int32_t kind, const foundvolume& v) {
  std::string s = std::to_string(kind) + ":" + std::to_string(v.index) + ":" +
                  std::to_string(v.state);
  for (int64_t x : v.values) s += " " + std::to_string(x);
  for (int32_t p : v.permille) s += " %" + std::to_string(p);
  for (uint8_t b : v.data) s += " " + std::to_string(b);
  return s;
}

class ParallelScan : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    std::string log;
    bool missing = false;
    out = test::lostdisk(log, missing);
    if (missing) GTEST_SKIP() << log;
    ASSERT_FALSE(out.empty()) << log;
  }

  outcome scan(int32_t workers, bool linear) {
    devscan_blockworkers = workers;
    outcome o;
    test::scandriver d;
    d.dev = test::openimagefile(out + "/lostdisk.img");
    if (!d.dev) return o;
    if (!d.prepare(0, int64_t(d.dev->geometry.lbasize) - 1, kEveryModule, linear) ||
        !d.runtocompletion())
      return o;
    devscan_info* ctx = d.ctx();
    o.readsectors = ctx->readsectors;
    o.dispatches = ctx->dispatches;
    o.helpers = ctx->pool != nullptr;
    for (tdevscan_module* m : ctx->modules)
      if (m)
        for (const foundvolume& v : m->vols.entries) o.rows.push_back(rowtext(m->kind, v));
    if (FILE* f = std::tmpfile()) {
      if (devscan_store(ctx, false, ::fileno(f))) {
        std::rewind(f);
        char buf[65536];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) o.log.append(buf, n);
      }
      std::fclose(f);
    }
    d.stop();
    return o;
  }

  std::string out;
  everymodule reg;
};

TEST_P(ParallelScan, LeavesWhatTheModulesOneAfterTheOtherLeave) {
  const bool linear = GetParam();
  const outcome serial = scan(0, linear);
  const outcome side = scan(3, linear);
  ASSERT_GT(serial.readsectors, 0);
  ASSERT_FALSE(serial.log.empty());
  EXPECT_FALSE(serial.helpers);
  EXPECT_TRUE(side.helpers);
  // The volumes are found: NTFS, FAT and ext rows among them.
  for (int32_t kind : {kScanModuleNtfs, kScanModuleFat, kScanModuleExt})
    EXPECT_TRUE(std::any_of(serial.rows.begin(), serial.rows.end(), [&](const std::string& r) {
      return r.rfind(std::to_string(kind) + ":", 0) == 0;
    })) << kind;
  EXPECT_EQ(side.readsectors, serial.readsectors);
  EXPECT_EQ(side.dispatches, serial.dispatches);
  EXPECT_EQ(side.rows, serial.rows);
  EXPECT_EQ(side.log, serial.log);
}

INSTANTIATE_TEST_SUITE_P(Orders, ParallelScan, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "Linear" : "Jumping");
                         });

}  // namespace
}  // namespace vorn
