// A device scan with the default modules over a disk whose partition table and the sectors
// before the first volume were zeroed (NTFS, FAT32 and ext4 intact behind it): every volume is a
// main result of its module at its start, no row of the module in main results starts elsewhere
// inside the volume, and no row claims more than the device holds.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../scan/scandriver.h"
#include "../support/testcmd.h"
#include "fat/exfatscan_module.h"
#include "fat/fatscan_module.h"
#include "ntfssearch/ntfsscan_mod.h"
#include "ntfssearch/ntfsscan_services.h"
#include "unixfs/extfsscan.h"

namespace vorn {
namespace {

// The modules of the file systems on the disk, registered for the life of the object.
struct lostmodules {
  lostmodules() {
    ntfsscan_registermodule();
    ntfsscan_services_install(true);
    fatscan_registermodule();
    exfatscan_registermodule();
    extfsscan_register();
  }
  ~lostmodules() {
    extfsscan_unregister();
    ntfsscan_services_install(false);
    for (int32_t k : {kScanModuleNtfs, kScanModuleFat, kScanModuleExfat})
      devscan_registermodule(k, nullptr, nullptr);
  }
};

TEST(LostVolumesScan, EveryVolumeIsAMainResultAtItsStart) {
  const std::string out = std::string(VORN_EXT_IMAGES) + "/lostdisk";
  int status = 0;
  const std::string log = test::capture(
      std::string(VORN_TEST_FIXTURES) + "/lostdisk.sh " + out + " 2>&1", &status);
  if (status == 77) GTEST_SKIP() << log;
  ASSERT_EQ(status, 0) << log;
  struct vol {
    int32_t kind;
    int64_t start, size;
  };
  std::vector<vol> vols;
  {
    std::ifstream in(out + "/lostdisk.tsv");
    for (vol v; in >> v.kind >> v.start >> v.size;) vols.push_back(v);
  }
  ASSERT_EQ(vols.size(), 3u);
  lostmodules reg;
  test::scandriver d;
  d.dev = test::openimagefile(out + "/lostdisk.img");
  ASSERT_TRUE(d.dev);
  const int64_t devbytes = int64_t(d.dev->geometry.lbasize) * 512;
  // The defaults look for every file system.
  bool widegaps = true;
  const uint32_t mask = devscan_defscanmodules(d.dev.get(), widegaps, -1, -1);
  for (const vol& v : vols) EXPECT_TRUE(mask & (1u << v.kind)) << v.kind;
  EXPECT_TRUE(mask & (1u << kScanModuleExfat));
  EXPECT_FALSE(widegaps);
  ASSERT_TRUE(d.prepare(0, int64_t(d.dev->geometry.lbasize) - 1, mask, true));
  ASSERT_TRUE(d.runtocompletion());
  for (const vol& v : vols) {
    SCOPED_TRACE(v.kind);
    tdevscan_module* m = devscan_getmodule(d.ctx(), v.kind);
    ASSERT_NE(m, nullptr);
    m->update_volumes_sync(true, nullptr);
    bool found = false;
    for (const foundvolume& r : m->vols.entries) {
      EXPECT_LE(r.minsize(), devbytes) << "row " << r.index;
      if (r.state != 0) continue;
      if (r.start() == v.start) found = true;
      EXPECT_FALSE(r.start() > v.start && r.start() < v.start + v.size)
          << "row " << r.index << " at " << r.start() << " inside the volume";
    }
    EXPECT_TRUE(found) << "no main result at " << v.start;
  }
  d.stop();
}

}  // namespace
}  // namespace vorn
