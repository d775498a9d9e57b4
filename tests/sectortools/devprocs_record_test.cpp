// The copy record's checks on real files and loop devices: which sides share storage and which
// way a copy over an overlap must run, whether a writer thread is of use, and the names it
// proposes for destination files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devtest_support.h"
#include "sectortools/devprocs_record.h"
#include "testcmd.h"
#include "imagedevice.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kSectors = 4096, kSs = 512;

devhandle openimage(const std::string& path) {
  return devhandle(test::openimagedevice(path));
}

class CopyRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = ::testing::TempDir() + "/copyrecord" + std::to_string(::getpid());
    fs::create_directories(dir);
    a = dir + "/a.img";
    b = dir + "/b.img";
    ASSERT_TRUE(test::writefile(a, std::vector<uint8_t>(kSectors * kSs, 1)));
    ASSERT_TRUE(test::writefile(b, std::vector<uint8_t>(kSectors * kSs, 2)));
  }
  void TearDown() override {
    for (devcopyparams* r : {&rec}) {
      if (r->srcfile >= 0) ::close(r->srcfile);
      if (r->dstfile >= 0) ::close(r->dstfile);
    }
    fs::remove_all(dir);
  }
  // The source or destination as a file of the record.
  void setfile(bool source, const std::string& path) {
    const std::u16string& w = source ? wsrc : wdst;
    (source ? wsrc : wdst) = test::u16(path);
    (source ? rec.srcfilename : rec.dstfilename) = w.c_str();
    int& fd = source ? rec.srcfile : rec.dstfile;
    fd = ::open(path.c_str(), source ? O_RDONLY : O_RDWR);
  }
  void range(int64_t first, int64_t dstfirst, bool back) {
    rec.srcofs = first * kSs;
    rec.dstofs = dstfirst * kSs;
    rec.srcsize = 1000 * kSs;
    rec.copyback = back;
  }

  std::string dir, a, b;
  devcopyparams rec;
  std::u16string wsrc, wdst;
};

// Sectors 0-999 onto 10-1009 of one storage must run in reverse; onto 2000-2999 either way;
// downward (10-1009 onto 0-999) only forward; onto the same sectors never. One table for every way of naming one storage:
// one device, two opens of one image, the image as a device and as a file, one file twice.
TEST_F(CopyRecord, OverlapOnOneStorageNeedsTheRightDirection) {
  struct Case {
    int64_t src, dst;
    bool back;
    int32_t want;
  };
  const Case cases[] = {
      {0, 10, false, kStrWrongDirection}, {0, 10, true, 0},    {10, 0, false, 0},
      {10, 0, true, kStrWrongDirection},  {0, 2000, false, 0}, {0, 2000, true, 0},
      {2000, 0, true, 0},                 {5, 5, false, kStrSamePlace},
      {5, 5, true, kStrSamePlace},
  };
  devhandle one = openimage(a), two = openimage(a);
  ASSERT_TRUE(one && two);
  enum Sides { kOneDevice, kTwoOpens, kDeviceToFile, kFileToDevice, kFileToFile };
  for (int sides = kOneDevice; sides <= kFileToFile; ++sides) {
    rec.srcdev = sides == kFileToDevice || sides == kFileToFile ? nullptr : one.get();
    rec.dstdev = sides == kOneDevice ? one.get() : sides == kTwoOpens || sides == kFileToDevice ? two.get() : nullptr;
    if (!rec.srcdev) setfile(true, a);
    if (!rec.dstdev) setfile(false, a);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "sides " << sides << ": " << c.src << " -> " << c.dst
                                      << (c.back ? " reverse" : " forward"));
      range(c.src, c.dst, c.back);
      std::string what;
      EXPECT_EQ(CopyData_Overlap(rec, what), c.want);
    }
    for (int* fd : {&rec.srcfile, &rec.dstfile}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
    rec.srcfilename = rec.dstfilename = nullptr;
  }
}

TEST_F(CopyRecord, OtherStorageNeverOverlaps) {
  devhandle da = openimage(a), db = openimage(b);
  ASSERT_TRUE(da && db);
  range(0, 10, false);
  std::string what;
  rec.srcdev = da.get();
  rec.dstdev = db.get();
  EXPECT_EQ(CopyData_Overlap(rec, what), 0);
  rec.dstdev = nullptr;
  setfile(false, b);
  EXPECT_EQ(CopyData_Overlap(rec, what), 0);
  // A destination file not made yet, beside the source image.
  ::close(rec.dstfile);
  rec.dstfile = -1;
  wdst = test::u16(dir + "/new.img");
  rec.dstfilename = wdst.c_str();
  EXPECT_EQ(CopyData_Overlap(rec, what), 0);
}

TEST_F(CopyRecord, AWriterThreadOnlyForTwoDevices) {
  devhandle one = openimage(a), two = openimage(a), other = openimage(b);
  ASSERT_TRUE(one && two && other);
  EXPECT_TRUE(devs_may_share_handles(one.get(), one.get()));
  EXPECT_TRUE(devs_may_share_handles(one.get(), two.get()));
  EXPECT_FALSE(devs_may_share_handles(one.get(), other.get()));
  EXPECT_FALSE(devs_may_share_handles(one.get(), nullptr));
  EXPECT_FALSE(devs_may_share_handles(nullptr, nullptr));
}

// A new copy runs forward from 0 or in reverse from 0 or the end; anything between goes on from
// an earlier one. What is left is never below 0.
TEST(CopyNumbers, ContinuationsAndWhatIsLeft) {
  struct Case {
    bool back;
    int64_t from;
    bool continues;
  } cases[] = {{false, 0, false}, {false, 512, true}, {true, 0, false},
               {true, 4096, false}, {true, 512, true}};
  for (const Case& c : cases) {
    devcopyparams rec;
    rec.srcsize = 4096;
    rec.copyback = c.back;
    rec.continuefrom = c.from;
    EXPECT_EQ(copy_iscontinuation(rec), c.continues) << c.back << " " << c.from;
  }
  EXPECT_EQ(copy_left(4096, 1024, 512), 2560);
  EXPECT_EQ(copy_left(512, 4096, 0), 0);  // a log of a larger source
}

TEST(CopyNames, HostNamesFromTitles) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"Disk 1_lba2048_2048.bin", u"Disk 1_lba2048_2048.bin"},
      {u"/dev/sda_lba0_8.bin", u"_dev_sda_lba0_8.bin"},
      {u"a\tb\x01" u"c\x7F", u"a_b_c_"},
      {u".", u"__"},
      {u"..", u"___"},
      {u"", u"_"},
      {u"...", u"..."},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(copy_safename(in), want);
  EXPECT_EQ(copy_safename(std::u16string_view(u"x\0y", 3)), u"x_y");
}

// Loop devices (root): a device backed by the other side, and a destination file in a file
// system that lies on the source.
TEST_F(CopyRecord, LoopDevicesAndFileSystemsOnTheSource) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for losetup and mount";
  if (!test::havetool("losetup") || !test::havetool("mkfs.ext4"))
    GTEST_SKIP() << "losetup or mkfs.ext4 is not installed";
  int rc = 0;
  std::string loopa = test::capture("losetup -f --show " + a + " 2>/dev/null", &rc);
  while (!loopa.empty() && loopa.back() == '\n') loopa.pop_back();
  if (rc != 0 || loopa.rfind("/dev/loop", 0) != 0) GTEST_SKIP() << "no loop device here";
  struct Detach {
    std::string node;
    ~Detach() { test::capture("losetup -d " + node + " 2>/dev/null"); }
  } detacha{loopa};
  devhandle image = openimage(a), loop = openimage(loopa);
  ASSERT_TRUE(image && loop);
  range(0, 2000, false);
  std::string what;
  // The loop device reads the image: the two are one storage, addressed apart.
  rec.srcdev = image.get();
  rec.dstdev = loop.get();
  EXPECT_EQ(CopyData_Overlap(rec, what), kStrOverlapping) << what;
  rec.srcdev = loop.get();
  rec.dstdev = image.get();
  EXPECT_EQ(CopyData_Overlap(rec, what), kStrOverlapping) << what;
  rec.dstdev = nullptr;
  setfile(false, a);
  EXPECT_EQ(CopyData_Overlap(rec, what), kStrOverlapping) << what;
  ::close(rec.dstfile);
  rec.dstfile = -1;
  rec.dstfilename = nullptr;
  rec.srcdev = nullptr;
  setfile(true, a);
  rec.dstdev = loop.get();
  EXPECT_EQ(CopyData_Overlap(rec, what), kStrOverlapping) << what;
  ::close(rec.srcfile);
  rec.srcfile = -1;
  rec.srcfilename = nullptr;

  // A file system on b, mounted through a loop device: a file in it lies on b.
  if (test::capture("mkfs.ext4 -q -F " + b + " >/dev/null 2>&1; echo $?") != "0\n")
    GTEST_SKIP() << "mkfs.ext4 failed";
  const std::string mnt = dir + "/mnt";
  fs::create_directories(mnt);
  test::capture("mount -o loop " + b + " " + mnt + " 2>/dev/null", &rc);
  if (rc != 0) GTEST_SKIP() << "cannot mount a loop device here";
  struct Unmount {
    std::string at;
    ~Unmount() { test::capture("umount " + at + " 2>/dev/null"); }
  } unmount{mnt};
  devhandle imageb = openimage(b);
  ASSERT_TRUE(imageb);
  rec.srcdev = imageb.get();
  rec.dstdev = nullptr;
  wdst = test::u16(mnt + "/copy.img");
  rec.dstfilename = wdst.c_str();
  EXPECT_EQ(CopyData_Overlap(rec, what), kStrOverlapping);
  EXPECT_NE(what.find("b.img"), std::string::npos) << what;
  // The same file system is no source of a copy from image a.
  rec.srcdev = image.get();
  EXPECT_EQ(CopyData_Overlap(rec, what), 0) << what;
}

}  // namespace
}  // namespace vorn
