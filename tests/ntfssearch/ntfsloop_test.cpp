// The standalone NTFS search's loop: the bisection order of its blocks, suspends in the middle of
// a block, blocks inside known fragments skipped, probing without look-ahead, and the search over
// the lost-volume disk.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <vector>

#include "devices/devfaulty.h"
#include "devices/devinitopen.h"
#include "devices/device.h"
#include "ntfssearch/ntfsloop.h"
#include "ntfssearch/ntfssearchcfg.h"
#include "ntfssearch/nttools.h"
#include "ntfstest_support.h"

namespace vorn {
namespace {

struct memdev {
  device* dev = nullptr;
  explicit memdev(std::vector<uint8_t> bytes) {
    devinitparams p = devfaulty_params(std::move(bytes), 512, {}, nullptr);
    dev = open_device(&p, nullptr);
    close_device_initparams(p);
  }
  ~memdev() {
    if (dev) (void)_close_device(dev);
  }
};

// A search state over the device with the window's buffers.
struct search {
  ntfs_scan_info s;
  explicit search(device* dev, int64_t first, int64_t last, int32_t block) {
    s.dev = dev;
    alloc_ntfs_scan_info(s);
    ntfs_allocrecbuf(s, 1 << 20);
    s.maxvolsize = int64_t(dev->geometry.lbasize) * 512;
    s.blockbuf.resize(std::max<size_t>(size_t(block) * 512, 65536) + 512);
    _ntfs_setscanrange(s, first, last, block);
    ntfs_setrunstate(s, kNtfsRunRunning);
  }
};

struct thorough {
  int32_t saved = ntfsthoroughsearch, shift = ntfsmftshift;
  thorough(int32_t on, int32_t mftshift) {
    ntfsthoroughsearch = on;
    ntfsmftshift = mftshift;
  }
  ~thorough() {
    ntfsthoroughsearch = saved;
    ntfsmftshift = shift;
  }
};

TEST(NtfsSearchSteps, BlocksComeInBisectionOrder) {
  thorough t(1, 4);
  memdev d(std::vector<uint8_t>(1100 * 512, 0));
  search r(d.dev, 0, 1000, 64);
  // A step that reads a block counts it twice; one that starts past the range sets up the next
  // pass and reads its first block.
  std::vector<int64_t> read;
  for (int i = 0; i < 100 && ntfs_runstate(r.s) == kNtfsRunRunning; i++) {
    const int64_t at = r.s.scansec;
    const int32_t runs = r.s.runcounter;
    ntfs_scanLoop(&r.s);
    if (r.s.runcounter == runs + 2) read.push_back(at <= 1000 ? at : r.s.scanfirst);
  }
  std::vector<int64_t> want = {0, 512, 256, 768, 128, 384, 640, 896};
  for (int64_t b = 64; b <= 960; b += 128) want.push_back(b);
  EXPECT_EQ(read, want);
  EXPECT_EQ(ntfs_runstate(r.s), kNtfsRunEnded);
  EXPECT_EQ(r.s.totalread, 1001);
}

TEST(NtfsSearchSteps, AnOffGridFirstSectorStartsWithAShortBlock) {
  thorough t(1, 4);
  memdev d(std::vector<uint8_t>(1100 * 512, 0));
  search r(d.dev, 100, 1000, 64);
  // The blocks read: [100, 128) is the shortened one, all others lie on the grid of sector 0.
  bool shortblock = false;
  for (int i = 0; i < 100 && ntfs_runstate(r.s) == kNtfsRunRunning; i++) {
    const int64_t at = r.s.scansec;
    const int32_t runs = r.s.runcounter;
    ntfs_scanLoop(&r.s);
    if (r.s.runcounter != runs + 2) continue;
    const int64_t b = at <= 1000 ? at : r.s.scanfirst;
    if (b == 100) shortblock = true;
    else EXPECT_EQ(b % 64, 0) << b;
  }
  EXPECT_TRUE(shortblock);
  EXPECT_EQ(r.s.totalread, 901);
}

TEST(NtfsSearchSteps, ASuspendedStepKeepsItsPlaceAndTheSearchFindsTheVolume) {
  thorough t(0, 4);
  std::string why;
  const std::string dir = test::ntfsimages(why);
  if (dir.empty()) GTEST_SKIP() << why;
  std::ifstream in(dir + "/ntfs-512.img", std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  memdev d(bytes);
  search r(d.dev, 0, int64_t(bytes.size() / 512) - 1, 2048);
  // A window that asks the thread to suspend at the first record handled past the first sector.
  struct stopper : ntfs_searchwindow {
    void wakeup() override {}
  } w;
  r.s.window = &w;
  int steps = 0;
  bool suspendedinside = false;
  while (ntfs_runstate(r.s) == kNtfsRunRunning && steps++ < 10000) {
    if (r.s.mftruns.count() > 0 && !suspendedinside) {
      // Suspend, as the window does, and run one step: it stops at its first check point.
      ntfs_setrunstate(r.s, kNtfsRunSuspended);
      const int64_t before = r.s.scansec;
      ntfs_scanLoop(&r.s);
      EXPECT_EQ(r.s.scansec, before) << "a suspended step only closes";
      ntfs_setrunstate(r.s, kNtfsRunRunning);
      suspendedinside = true;
    }
    ntfs_scanLoop(&r.s);
  }
  EXPECT_EQ(ntfs_runstate(r.s), kNtfsRunEnded);
  EXPECT_GT(r.s.runcounter, 0);
  // The volume at 0 is found by the search's own inference.
  ntfsscan_volsortupdate(r.s);
  bool at0 = false;
  for (const volparams& v : r.s.volumes.vols)
    if (v.start == 0 && v.FILE == 1024 && v.CLUS == 512) at0 = true;
  EXPECT_TRUE(at0);
}

TEST(NtfsSearchSteps, TheThreadRunsTheStepsToTheEnd) {
  thorough t(0, 4);
  std::string why;
  const std::string dir = test::ntfsimages(why);
  if (dir.empty()) GTEST_SKIP() << why;
  std::ifstream in(dir + "/ntfs-512.img", std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  memdev d(bytes);
  search r(d.dev, 0, int64_t(bytes.size() / 512) - 1, ntfs_defspblock(512));
  ntfs_searchthread w;
  w.state = &r.s;
  int32_t result = -1;
  std::thread th([&] { result = ntfsscan_threadfunc(w); });
  th.join();
  EXPECT_EQ(result, 1);
  EXPECT_FALSE(w.alive);
  EXPECT_EQ(ntfs_runstate(r.s), kNtfsRunEnded);
  EXPECT_EQ(r.s.totalread, int64_t(bytes.size() / 512));
  EXPECT_GT(r.s.mftruns.count(), 0);
}

TEST(NtfsSearchSteps, NotScannedStretchesSkipKnownFragments) {
  memdev d(std::vector<uint8_t>(4096 * 512, 0));
  search r(d.dev, 0, 4095, 64);
  mftsecfrag f;
  f.ofs = 64 * 512;
  f.file = 0;
  f.len = 128;  // 128 KiB: sectors 64 to 319
  f.FILE = 1024;
  ASSERT_EQ(_InsertMftSecRun(r.s, std::move(f)), 0);
  int64_t x = 0, y = 0;
  getnotscannedrange(r.s, x, y, 100);
  EXPECT_EQ(x, 320);
  EXPECT_EQ(y, 4096);
  getnotscannedrange(r.s, x, y, 10);
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 64);
  // Without thorough search a whole block inside the fragment is skipped unread and counted.
  thorough t(0, 0);
  r.s.scaninc = 128;
  r.s.scanshift = 64;
  r.s.scansec = 192;  // block [192, 256) lies inside the fragment
  r.s.scanset = 0;
  const int32_t runs = r.s.runcounter;
  ntfs_scanLoop(&r.s);
  EXPECT_EQ(r.s.scansec, 320) << "the next block of the pass";
  EXPECT_EQ(r.s.runcounter, runs + 2);
}

TEST(NtfsSearchSteps, AStepWhileNotRunningOnlyCloses) {
  memdev d(std::vector<uint8_t>(256 * 512, 0));
  search r(d.dev, 0, 255, 64);
  ntfs_setrunstate(r.s, kNtfsRunSuspended);
  const int64_t at = r.s.scansec;
  ntfs_scanLoop(&r.s);
  EXPECT_EQ(r.s.scansec, at);
  EXPECT_EQ(r.s.runcounter, 0);
  // Without a block buffer the search ends.
  ntfs_setrunstate(r.s, kNtfsRunRunning);
  r.s.blockbuf.clear();
  ntfs_scanLoop(&r.s);
  EXPECT_EQ(ntfs_runstate(r.s), kNtfsRunEnded);
}

}  // namespace
}  // namespace vorn
