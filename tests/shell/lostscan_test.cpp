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
#include "../support/hostilentfs.h"
#include "../support/treefiles.h"
#include "../support/testcmd.h"
#include "lostdisk_support.h"
#include "fat/exfatscan_module.h"
#include "fat/fatscan_module.h"
#include "ntfs/ntfsopen.h"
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

// The disk (built once per build folder) scanned to its end with the modules the defaults choose.
class LostVolumesScan : public ::testing::Test {
 protected:
  struct lostvol {
    int32_t kind;
    int64_t start, size;
  };
  void SetUp() override {
    std::string log;
    bool missing = false;
    out = test::lostdisk(log, missing);
    if (missing) GTEST_SKIP() << log;
    ASSERT_FALSE(out.empty()) << log;
    {
      std::ifstream in(out + "/lostdisk.tsv");
      for (lostvol v; in >> v.kind >> v.start >> v.size;) vols.push_back(v);
    }
    ASSERT_EQ(vols.size(), 3u);
    d.dev = test::openimagefile(out + "/lostdisk.img");
    ASSERT_TRUE(d.dev);
    mask = devscan_defscanmodules(d.dev.get(), widegaps, -1, -1);
    ASSERT_TRUE(d.prepare(0, int64_t(d.dev->geometry.lbasize) - 1, mask, true));
    ASSERT_TRUE(d.runtocompletion());
  }
  void TearDown() override { d.stop(); }

  std::string out;
  std::vector<lostvol> vols;
  lostmodules reg;
  test::scandriver d;
  bool widegaps = true;
  uint32_t mask = 0;
};

TEST_F(LostVolumesScan, EveryVolumeIsAMainResultAtItsStart) {
  const int64_t devbytes = int64_t(d.dev->geometry.lbasize) * 512;
  // The defaults look for every file system.
  for (const lostvol& v : vols) EXPECT_TRUE(mask & (1u << v.kind)) << v.kind;
  EXPECT_TRUE(mask & (1u << kScanModuleExfat));
  EXPECT_FALSE(widegaps);
  for (const lostvol& v : vols) {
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
}

// The NTFS row of the same disk opened as the scan window opens it spans the volume its boot
// sector describes (the scan's own size is an estimate from the clusters it saw in use): its last
// cluster reads without a past-the-end error, and a recovery of its files reports no bad file and
// writes the bytes tsk_recover takes from the volume.
TEST_F(LostVolumesScan, FoundNtfsVolumeReadsToItsEnd) {
  int64_t start = -1, size = 0;
  for (const lostvol& v : vols)
    if (v.kind == kScanModuleNtfs) start = v.start, size = v.size;
  ASSERT_GT(start, 0);
  int status = 0;
  tdevscan_module* m = devscan_getmodule(d.ctx(), kScanModuleNtfs);
  ASSERT_NE(m, nullptr);
  m->update_volumes_sync(true, nullptr);
  const foundvolume* row = nullptr;
  for (const foundvolume& r : m->vols.entries)
    if (r.state == 0 && r.start() == start) row = &r;
  ASSERT_NE(row, nullptr);
  EXPECT_LT(row->minsize(), size) << "the scan's estimate no longer falls short of the volume";
  initparams p;
  ntfs_devscan_newvolume(d.dev.get(), m, false, row->index, false, p);
  EXPECT_EQ(p.volstart, start);
  EXPECT_GE(int64_t(p.totalsectors) * p.sectorsize, size);
  EXPECT_LE(p.volstart + int64_t(p.totalsectors) * p.sectorsize,
            int64_t(d.dev->geometry.lbasize) * 512);
  std::unique_ptr<tntfs_volume> vol = tntfs_volume::Open(d.dev.get(), p, 0);
  ASSERT_TRUE(vol);
  {
    // The last whole cluster: the volume's last sector holds the backup boot sector.
    const int64_t last = (size / 512 - 1) / (p.clustersize / 512) - 1;
    std::vector<uint8_t> buf(p.clustersize);
    devio_request req;
    req.buffer = buf.data();
    req.count = uint32_t(buf.size());
    EXPECT_EQ(getput_clusters(vol->cio, 0, req, last), kLeOk) << "cluster " << last;
  }
  hostile::tempfolder ours(::testing::TempDir());
  ASSERT_FALSE(ours.path.empty());
  const hostile::outcome o = hostile::recoverntfs(d.dev.get(), std::move(vol), false, ours.path,
                                                  hostile::budget{}, kRmNormal);
  EXPECT_TRUE(o.ran && o.completed && !o.aborted);
  EXPECT_EQ(o.counters.badrecovered, 0);
  EXPECT_EQ(o.counters.badoutputs, 0);
  EXPECT_EQ(o.counters.openfailed, 0);
  EXPECT_GE(o.outputs, 60);
  if (test::havetool("tsk_recover")) {
    hostile::tempfolder theirs(::testing::TempDir());
    test::capture("tsk_recover -a -o " + std::to_string(start / 512) + " " +
                      test::quote(out + "/lostdisk.img") + " " + theirs.path + " 2>&1",
                  &status);
    ASSERT_EQ(status, 0);
    const auto got = test::files(ours.path + "/"), want = test::files(theirs.path + "/");
    ASSERT_GE(want.size(), 60u);
    for (const auto& [path, sum] : want) {
      const auto g = got.find(path);
      if (g == got.end()) {
        ADD_FAILURE() << "not recovered: " << path;
        continue;
      }
      EXPECT_TRUE(g->second == sum) << "bytes differ: " << path;
    }
  }
}

}  // namespace
}  // namespace vorn
