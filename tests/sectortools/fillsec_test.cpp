// Fill Sectors' engine: the pattern buffer with and without sector alignment against a pattern
// built by hand, across blocks of several sizes, a Cancel in the middle, and the failed ranges
// of writes that fail.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <vector>

#include "../devices/devtest_support.h"
#include "../support/testcmd.h"
#include "../volumes/voltest_support.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devices/devlock.h"
#include "foundation/driverex.h"
#include "foundation/driverex_wait.h"
#include "foundation/driverex_progress.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc.h"
#include "foundation/uihooks.h"
#include "sectortools/fillsec.h"

namespace vorn {
namespace {

// The bytes the fill should leave over count sectors.
std::vector<uint8_t> expected(const std::vector<uint8_t>& pattern, bool align, size_t sectors) {
  std::vector<uint8_t> period;
  if (pattern.size() < 512) {
    for (size_t k = 0; k < 512 / pattern.size(); k++) period.insert(period.end(), pattern.begin(), pattern.end());
  } else {
    period = pattern;
  }
  if (align && period.size() % 512) period.resize((period.size() / 512 + 1) * 512, 0);
  std::vector<uint8_t> out(sectors * 512);
  for (size_t i = 0; i < out.size(); i++) out[i] = period[i % period.size()];
  return out;
}

// The fill of a disk in memory (0x77 at first) whose listed sectors fail their writes; the
// writer's hook runs before each write with the bytes written so far.
std::vector<uint8_t> fill(const std::vector<uint8_t>& pattern, bool align, size_t sectors,
                          size_t block, std::set<int64_t> failing, fillresult& r,
                          TPopStatusRec* progress = nullptr,
                          const std::function<void(int64_t)>& beforewrite = nullptr) {
  std::vector<uint8_t> disk(sectors * 512, 0x77);
  std::vector<uint8_t> buffer(block);
  uint32_t period;
  EXPECT_TRUE(fillsec_buildbuffer(pattern.data(), uint32_t(pattern.size()), 512, align, buffer, period));
  int64_t done = 0;
  fillwriter write = [&](int64_t pos, uint32_t count, const uint8_t* data) {
    if (beforewrite) beforewrite(done);
    done += count;
    for (int64_t s = pos / 512; s < (pos + count) / 512; s++)
      if (failing.count(s)) return logerror(kLeReadError);
    std::memcpy(disk.data() + pos, data, count);
    return logerror(kLeOk);
  };
  r = fillsec_run(write, 0, int64_t(disk.size()), buffer, period, 512, progress);
  return disk;
}

TEST(FillSectors, PatternsAcrossBlocks) {
  struct Case {
    std::vector<uint8_t> pattern;
    bool align;
  } cases[] = {
      {{0x00}, false},
      {{0xAA, 0xBB, 0xCC}, false},
      {{0xAA, 0xBB, 0xCC}, true},
      {{0x12, 0x34}, true},
      {std::vector<uint8_t>(700, 0x5A), false},
      {std::vector<uint8_t>(700, 0x5A), true},
  };
  cases[4].pattern[0] = cases[5].pattern[0] = 1;
  for (const Case& c : cases)
    for (size_t block : {512, 1536, 4096}) {
      if (block < c.pattern.size()) continue;  // a pattern longer than the buffer is refused
      fillresult r;
      const std::vector<uint8_t> disk = fill(c.pattern, c.align, 24, block, {}, r);
      EXPECT_EQ(disk, expected(c.pattern, c.align, 24))
          << c.pattern.size() << " bytes, align " << c.align << ", block " << block;
      EXPECT_TRUE(r.failed.empty());
    }
  // AA BB CC without alignment: the third sector starts with BB; with it every sector starts
  // with AA and ends with two zeros.
  fillresult r;
  std::vector<uint8_t> d = fill({0xAA, 0xBB, 0xCC}, false, 4, 1024, {}, r);
  EXPECT_EQ(d[1024], 0xBB);
  d = fill({0xAA, 0xBB, 0xCC}, true, 4, 1024, {}, r);
  for (size_t s = 0; s < 4; s++) {
    EXPECT_EQ(d[s * 512], 0xAA);
    EXPECT_EQ(d[s * 512 + 510], 0);
    EXPECT_EQ(d[s * 512 + 511], 0);
  }
}

TEST(FillSectors, FailedWritesAreReported) {
  fillresult r;
  const std::vector<uint8_t> disk = fill({0x00}, false, 16, 1024, {3, 4, 5, 11}, r);
  EXPECT_EQ(r.written, 16 * 512);
  ASSERT_EQ(r.failed.size(), 2u);
  // A failed block is written again sector by sector: exactly the failing sectors are named.
  EXPECT_EQ(r.failed[0], std::make_pair(int64_t(3), int64_t(5)));
  EXPECT_EQ(r.failed[1], std::make_pair(int64_t(11), int64_t(11)));
  EXPECT_EQ(fillsec_report(r), "3 5\n11 11\n");
  EXPECT_EQ(disk[0], 0);
  EXPECT_EQ(disk[2 * 512], 0) << "the good sector of a failed block is filled";
  EXPECT_EQ(disk[3 * 512], 0x77) << "a failing sector is left as it was";
}

// Cancel confirmed while the third block is written: the blocks before the stop hold the
// pattern, the rest is untouched.
TEST(FillSectors, CancelLeavesTheRestUntouched) {
  sysfunc_initialize();  // this thread stands for the user-interface thread
  srcstr_initialize();
  DriverEx_Initialize();
  SetProgressUIHost(TProgressUIHost{});
  PPopStatusRec progress = _PopStatusInitialize(u"Fill sectors", nullptr);
  ASSERT_NE(progress, nullptr);
  popstatus_cancelenable(progress);  // no question set: a Cancel is confirmed at once
  fillresult r;
  const std::vector<uint8_t> disk =
      fill({0xAB}, false, 32, 4096, {}, r, progress, [&](int64_t done) {
        if (done == 2 * 4096) popstatus_userabort(progress);
      });
  PopStatusClear(progress);
  CurPopstatusReset();
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.written, 3 * 4096);
  for (size_t i = 0; i < disk.size(); i++)
    if (disk[i] != (i < 3 * 4096 ? 0xAB : 0x77)) {
      ADD_FAILURE() << "byte " << i << " is " << int(disk[i]);
      break;
    }
}

// On an image file through the device layer: the bytes equal a pattern built by Python; the
// sectors around the range are untouched (cmp).
TEST(FillSectors, ImageAgainstPython) {
  if (!test::havetool("python3") || !test::havetool("cmp")) GTEST_SKIP();
  test::ScratchDir dir;
  const std::string img = dir.file("f.img"), want = dir.file("want.img");
  test::capture("head -c 1M /dev/urandom > " + img + " && cp " + img + " " + want);
  // Sectors 100..299 with AA BB CC, aligned.
  test::capture("python3 -c \"import sys\nf=open('" + want + "','r+b')\np=(bytes([0xAA,0xBB,0xCC])*170)+bytes(2)\n"
                "f.seek(100*512)\nf.write(p*200)\n\"");
  devinitparams p;
  const std::u16string w(img.begin(), img.end());
  ASSERT_TRUE(get_imagedevice_params(nullptr, p, w.c_str(), -1, 0));
  ASSERT_EQ(devinit_openforwrite(p), 0);
  test::DevicePtr dev(open_device(&p, nullptr));
  close_device_initparams(p);
  ASSERT_TRUE(dev);
  std::vector<uint8_t> buffer(64 * 1024);
  const uint8_t pattern[3] = {0xAA, 0xBB, 0xCC};
  uint32_t period;
  ASSERT_TRUE(fillsec_buildbuffer(pattern, 3, 512, true, buffer, period));
  ASSERT_TRUE(DeviceLockToThread(dev.get()));
  const fillresult r = fillsec_run(fillsec_devwriter(dev.get()), 100 * 512, 200 * 512, buffer,
                                   period, 512, nullptr);
  DeviceUnlockFromThread(dev.get());
  EXPECT_TRUE(r.failed.empty());
  EXPECT_EQ(r.written, 200 * 512);
  dev.reset();
  EXPECT_EQ(test::capture("cmp " + img + " " + want + " && echo same"), "same\n");
}

// Through the device layer over an image whose writes fail on listed sectors (the preloaded
// shim, in a process of its own): the report names exactly those sectors.
TEST(FillSectors, ReportNamesTheSectorsWhoseWritesFailed) {
  test::ScratchDir dir;
  const std::string img = dir.file("f.img");
  test::capture("head -c 1M /dev/zero > " + img);
  const std::string out = test::capture(
      std::string("LD_PRELOAD=") + VORN_EIOSHIM +
      " ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 VORN_EIO_WRITE=" + img +
      " VORN_EIO_WRITE_SECTORS=150-150,250-260 " + VORN_COPYPROBE + " fill " + img + " 100 300");
  EXPECT_EQ(out, "150 150\n250 260\n");
  // The other sectors of the range hold the pattern; the failing ones are still zero.
  EXPECT_EQ(test::capture("od -An -tx1 -j $((149*512)) -N1 " + img), " aa\n");
  EXPECT_EQ(test::capture("od -An -tx1 -j $((150*512)) -N1 " + img), " 00\n");
  EXPECT_EQ(test::capture("od -An -tx1 -j $((261*512)) -N1 " + img), " aa\n");
}

}  // namespace
}  // namespace vorn
