// Shared by the NTFS module's tests: the module and its services registered for the life of an
// object, and ntfs-tree.img in memory with a search over it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ntfssearch/ntfsscan_mod.h"
#include "ntfssearch/ntfsscan_services.h"
#include "ntfstest_support.h"
#include "ntfsvol_support.h"
#include "ntsearch_support.h"
#include "scan/devscan_modreg.h"

namespace vorn::test {

// Registers the NTFS module and its services for the life of the object.
struct ntfsmodule {
  ntfsmodule() {
    ntfsscan_registermodule();
    ntfsscan_services_install(true);
  }
  ~ntfsmodule() {
    ntfsscan_services_install(false);
    devscan_registermodule(kScanModuleNtfs, nullptr, nullptr);
  }
};

// ntfs-tree.img in memory: 2,110 MFT records from cluster 4 (4 KiB clusters, 1 KiB records).
class ntfstreebytes : public ::testing::Test {
 protected:
  static constexpr int64_t kMft = 4 * 4096;
  static constexpr uint32_t kRec = 1024;
  void SetUp() override {
    std::string why;
    const std::string dir = ntfsimages(why);
    if (dir.empty()) GTEST_SKIP() << why;
    bytes = readfile(dir + "/ntfs-tree.img");
    ASSERT_GT(bytes.size(), size_t(8 << 20));
  }
  void zerorecs(int64_t first, int64_t n) {
    std::fill(bytes.begin() + kMft + first * kRec, bytes.begin() + kMft + (first + n) * kRec, 0);
  }
  // A search over the bytes as a device; the hit of record `no` handed over as the loop does,
  // without the start evidence.
  struct search {
    NtfsDevice dev;
    std::unique_ptr<searchrun> run;
  };
  search hit(int64_t no, uint32_t bufbytes = 1 << 20) {
    search s;
    s.dev = memorydevice(bytes);
    s.run = std::make_unique<searchrun>(s.dev.get(), bufbytes);
    const int64_t p = kMft + no * kRec;
    s.run->s.mode4 = 1;  // the assembly alone
    ntfs_onrecfound(s.run->s, bytes.data() + p, kRec, p, p / 512);
    return s;
  }
  std::vector<uint8_t> bytes;
};

}  // namespace vorn::test
