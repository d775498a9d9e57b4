// Whether a recovery destination lies on the source: the file system holding the destination
// is followed through a fake sysfs (partitions, device-mapper slaves, loop backing files) and
// the mount table to the disks and images it is stored on.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "devices/devmount.h"
#include "devtest_support.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

class DestOnSource : public ::testing::Test {
 protected:
  void SetUp() override {
    sys = dir.file("sys");
    dest = dir.file("out/a/b");  // missing levels: the deepest existing ancestor counts
    fs::create_directories(dir.file("out"));
    struct stat st;
    ASSERT_EQ(stat(dir.file("out").c_str(), &st), 0);
    destid = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    roots.sysblock = sys + "/block";
    roots.sysdevblock = sys + "/dev/block";
    roots.mountinfo = dir.file("mountinfo");
    std::ofstream(roots.mountinfo) << "";
    fs::create_directories(roots.sysdevblock);
    // Two disks: sdb with partitions sdb1 and sdb2, and sdc.
    disk("sdb", "8:16");
    disk("sdb/sdb1", "8:17", true);
    disk("sdb/sdb2", "8:18", true);
    disk("sdc", "8:32");
    devmount_setroots(roots);
  }
  void TearDown() override { devmount_resetroots(); }

  // A device folder below sys/devices with its number, linked from sys/dev/block.
  std::string disk(const std::string& rel, const std::string& id, bool partition = false) {
    const std::string folder = sys + "/devices/" + rel;
    fs::create_directories(folder);
    std::ofstream(folder + "/dev") << id << "\n";
    if (partition) std::ofstream(folder + "/partition") << "1\n";
    fs::create_symlink(folder, roots.sysdevblock + "/" + id);
    return folder;
  }
  static devsource blk(unsigned maj, unsigned min) {
    devsource s;
    s.block = true;
    s.rdev = makedev(maj, min);
    return s;
  }
  bool onsource(const devsource& s) { return devmount_destonsource(&s, 1, dest.c_str(), what); }

  test::ScratchDir dir;
  std::string sys, dest, destid, what;
  devmount_roots roots;
};

TEST_F(DestOnSource, DeviceMapperOverAPartitionOfTheSourceDisk) {
  // The destination's file system is dm-0, stacked on sdb2.
  const std::string dm = disk("dm-0", destid);
  fs::create_directories(dm + "/slaves");
  fs::create_symlink("../../sdb/sdb2", dm + "/slaves/sdb2");
  EXPECT_TRUE(onsource(blk(8, 16)));  // the whole disk
  EXPECT_EQ(what, "on sdb2");
  EXPECT_TRUE(onsource(blk(8, 17)));  // another partition of the same disk
  EXPECT_TRUE(onsource(blk(8, 18)));
  EXPECT_FALSE(onsource(blk(8, 32)));  // another disk
  EXPECT_FALSE(onsource(blk(7, 99)));  // a device sysfs does not know
}

TEST_F(DestOnSource, LoopDeviceBackedByTheSourceImage) {
  const std::string image = dir.file("disk.img");
  ASSERT_TRUE(test::writefile(image, std::vector<uint8_t>(4096)));
  const std::string other = dir.file("other.img");
  ASSERT_TRUE(test::writefile(other, std::vector<uint8_t>(4096)));
  const std::string loop = disk("loop3", destid);
  fs::create_directories(loop + "/loop");
  std::ofstream(loop + "/loop/backing_file") << image << "\n";
  devsource s;
  ASSERT_TRUE(devmount_sourceof(image.c_str(), s));
  EXPECT_FALSE(s.block);
  EXPECT_TRUE(onsource(s));
  EXPECT_EQ(what, "in " + image);
  ASSERT_TRUE(devmount_sourceof(other.c_str(), s));
  EXPECT_FALSE(onsource(s));
}

TEST_F(DestOnSource, FileSystemWithoutADeviceFollowsTheMountTable) {
  // A FUSE mount of the image itself (as ntfs-3g mounts an image file), then of a partition.
  const std::string image = dir.file("disk.img");
  ASSERT_TRUE(test::writefile(image, std::vector<uint8_t>(4096)));
  std::ofstream(roots.mountinfo) << "20 1 0:1 / / rw - ext4 /dev/root rw\n"
                                 << "31 20 " << destid << " / /mnt rw - fuseblk " << image
                                 << " rw\n";
  devsource s;
  ASSERT_TRUE(devmount_sourceof(image.c_str(), s));
  EXPECT_TRUE(onsource(s));
  EXPECT_FALSE(onsource(blk(8, 16)));
  // Nothing known about the destination: not on the source.
  std::ofstream(roots.mountinfo) << "";
  EXPECT_FALSE(onsource(s));
  EXPECT_TRUE(what.empty());
}

TEST_F(DestOnSource, StackedDevicesEndOnACycle) {
  // Two devices naming each other as slaves: the walk ends without an answer.
  const std::string a = disk("dm-0", destid);
  const std::string b = disk("dm-1", "253:1");
  fs::create_directories(a + "/slaves");
  fs::create_directories(b + "/slaves");
  fs::create_symlink("../../dm-1", a + "/slaves/dm-1");
  fs::create_symlink("../../dm-0", b + "/slaves/dm-0");
  EXPECT_FALSE(onsource(blk(8, 16)));
}

// A recovery from image files asks about its destination only when it is on the file system of
// an image, or a source is a disk, or nothing is known of the destination.
TEST_F(DestOnSource, ImageFilesOnAnotherFileSystemThanTheDestination) {
  const std::string image = dir.file("disk.img");
  ASSERT_TRUE(test::writefile(image, std::vector<uint8_t>(4096)));
  devsource here;
  ASSERT_TRUE(devmount_sourceof(image.c_str(), here));
  devsource elsewhere = here;
  elsewhere.dev = here.dev + 1;
  struct Case {
    std::vector<devsource> sources;
    std::string dest;
    bool other;
  } cases[] = {
      {{here}, dest, false},                      // the image's own file system
      {{elsewhere}, dest, true},                  // another file system
      {{elsewhere, here}, dest, false},           // one member of a set beside the destination
      {{elsewhere, blk(8, 16)}, dest, false},  // a disk: its place is not known here
      {{}, dest, false},
      {{elsewhere}, "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(devmount_destonotherfs(c.sources.data(), int(c.sources.size()), c.dest.c_str()),
              c.other)
        << c.sources.size() << " " << c.dest;
}

}  // namespace
}  // namespace vorn
