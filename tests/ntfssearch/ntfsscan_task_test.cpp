// The NTFS module in the device scan: its calculation task over the MFT fragments, run by the
// scan engine over the disk of tests/fixtures/ntfs-lost.sh, whose partition table is gone.
#include <gtest/gtest.h>

#include <fstream>

#include "../scan/scandriver.h"
#include "ntfs/ntfsopen.h"
#include "ntfs/ntfsvol.h"
#include "ntfssearch/ntfsscan_mod.h"
#include "ntfssearch/ntfsscan_services.h"
#include "ntfssearch/nttools.h"
#include "ntfstest_support.h"
#include "scan/devscan_modreg.h"

namespace vorn {
namespace {

constexpr uint32_t kNtfsMask = 1u << kScanModuleNtfs;

struct truthline {
  std::string name;
  int64_t start, size, clus, recsize, indxsize, mftclus;
};

std::string lostdisk(std::vector<truthline>& truth, std::string& why) {
  const std::string dir = test::ntfsimages(why);
  if (dir.empty()) return dir;
  int status = 0;
  const std::string log =
      test::capture(std::string(VORN_TEST_FIXTURES) + "/ntfs-lost.sh " + dir + " 2>&1", &status);
  if (status != 0) {
    why = "tests/fixtures/ntfs-lost.sh: " + (status == 77 ? log : "failed: " + log);
    return "";
  }
  std::ifstream in(dir + "/lost/truth.tsv");
  truthline t;
  while (in >> t.name >> t.start >> t.size >> t.clus >> t.recsize >> t.indxsize >> t.mftclus)
    truth.push_back(t);
  return dir + "/lost/lost.img";
}

// Registers the NTFS module for the life of the object.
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

tntfsscan_module* ntfsof(const test::scandriver& d) {
  return static_cast<tntfsscan_module*>(devscan_getmodule(d.ctx(), kScanModuleNtfs));
}

class NtfsDeviceScan : public ::testing::TestWithParam<bool> {};

TEST_P(NtfsDeviceScan, EveryLostVolumeIsAMainResultAtItsStart) {
  std::vector<truthline> truth;
  std::string why;
  const std::string img = lostdisk(truth, why);
  if (img.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(truth.size(), 5u);
  ntfsmodule reg;
  test::scandriver d;
  d.dev = test::openimagefile(img);
  ASSERT_TRUE(d.dev);
  const int64_t last = int64_t(d.dev->geometry.lbasize) - 1;
  ASSERT_TRUE(d.prepare(0, last, kNtfsMask, GetParam()));
  ASSERT_TRUE(d.runtocompletion());
  tntfsscan_module* m = ntfsof(d);
  ASSERT_NE(m, nullptr);
  EXPECT_FALSE(m->taskrunning);
  const foundvolumelist& l = m->vols;
  for (const truthline& t : truth) {
    SCOPED_TRACE(t.name);
    const foundvolume* row = nullptr;
    for (const foundvolume& v : l.entries)
      if (v.start() == t.start && ntfsscan_getvoldata(v).clus == uint32_t(t.clus) &&
          ntfsscan_getvoldata(v).recsize == uint32_t(t.recsize))
        row = &v;
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->state, kGroupMain);
    // Opened as the scan window opens a row: the volume's parameters from the candidate and
    // the fragment holding its record 0.
    initparams p;
    ntfs_devscan_newvolume(d.dev.get(), m, false, row->index, false, p);
    EXPECT_EQ(p.volstart, t.start);
    EXPECT_EQ(p.clustersize, uint32_t(t.clus));
    EXPECT_EQ(p.mftrecsize, uint32_t(t.recsize));
    EXPECT_EQ(p.indxrecsize, uint32_t(t.indxsize));
    if (t.name == "ntfs-tree") continue;  // its records 0 to 15 are gone
    EXPECT_EQ(p.mftsource, kMftSourceMft);
    if (t.name != "reformatted") {
      EXPECT_EQ(p.mftcluster, t.mftclus);
    }
    std::unique_ptr<tntfs_volume> vol = tntfs_volume::Open(d.dev.get(), p, 0);
    EXPECT_TRUE(vol) << "opens with the MFT the scan found";
  }
  // Every row comes from the calculation (its start index) and is confirmed by records.
  for (const foundvolume& v : l.entries) {
    EXPECT_GT(ntfsscan_getvoldata(v).startindex, 0);
    EXPECT_GT(v.checkcount(), 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Order, NtfsDeviceScan, ::testing::Values(true, false),
                         [](const auto& i) { return i.param ? "Linear" : "Jumping"; });

}  // namespace
}  // namespace vorn
