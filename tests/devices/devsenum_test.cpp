// The device enumeration on a fake sysfs tree (whole disks, partitions, USB, NVMe, dm, loop,
// optical, RAM disks) and on a real loop device; the titles and parameters of listed disks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "devices/devinitopen.h"
#include "devices/devnotify.h"
#include "devices/devsenum.h"
#include "devices/devtitle.h"
#include "devsysfs_fake.h"
#include "devtest_support.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::FakeSys;
using test::populate;

std::u16string title(int32_t index, bool longtitle) {
  char16_t t[600];
  devs_getdevicetitle(index, t, 599, longtitle);
  return t;
}

std::vector<std::u16string> listed() {
  std::vector<int32_t> list;
  int32_t def = -2;
  devsenum_get_devices(list, def);
  std::vector<std::u16string> out;
  for (int32_t i : list) out.push_back(title(i, true));
  EXPECT_EQ(def, list.empty() ? -1 : list[0]);
  return out;
}

ExDrvParams exdrvof(const std::string& node) {
  ExDrvParams x;
  linux_GetExDrvParams(node.c_str(), -1, x);
  return x;
}

TEST(DevsEnum, ListsDisksInNaturalOrderAndSkipsEmptyNodes) {
  FakeSys f;
  populate(f);
  std::vector<std::u16string> got = listed();
  const std::string d = f.dev + "/";
  std::vector<std::u16string> want;
  for (const char* n : {"dm-0", "loop1", "md0", "nvme0n1", "sda", "sda1", "sda2", "sda10", "sdb",
                        "sr0"}) {
    std::u16string t = test::u16(d + n);
    if (std::string(n) == "dm-0") t += u" (vg0-root)";
    want.push_back(t);
  }
  EXPECT_EQ(got, want);
  // The short title is the node name (the mapper name of a dm device).
  int32_t dm = FindDeviceByDevicePath(test::u16(f.node("dm-0")).c_str());
  ASSERT_GE(dm, 0);
  EXPECT_EQ(title(dm, false), u"vg0-root");
  int32_t sda = FindDeviceByDevicePath(test::u16(f.node("sda")).c_str());
  EXPECT_EQ(title(sda, false), u"sda");
  char path8[64];
  EXPECT_TRUE(devs_getdevicepath8(sda, path8, 63));
  EXPECT_EQ(std::string(path8), f.node("sda"));
  EXPECT_FALSE(devs_getdevicepath8(9999, path8, 63));
  EXPECT_EQ(path8[0], 0);
  // Optical drives are known as such.
  EXPECT_TRUE(devs_deviceiscdrom(FindDeviceByDevicePath(test::u16(f.node("sr0")).c_str())));
  EXPECT_FALSE(devs_deviceiscdrom(sda));
  // Natural order against a given title.
  EXPECT_LT(devs_comparetitle(test::u16(f.node("sda2")).c_str(),
                              FindDeviceByDevicePath(test::u16(f.node("sda10")).c_str())),
            0);
}

TEST(DevsEnum, EntriesKeepTheirIndexWhenDisksComeAndGo) {
  FakeSys f;
  populate(f);
  listed();
  const std::u16string sdb = test::u16(f.node("sdb"));
  const int32_t index = FindDeviceByDevicePath(sdb.c_str());
  ASSERT_GE(index, 0);
  char16_t stored[] = u"stored title";
  devs_getsetdevenhtitle(index, stored, 0);
  // Unplugged: the entry stays, absent, with an empty title; the list leaves it out.
  f.unlist("sdb");
  std::vector<std::u16string> got = listed();
  EXPECT_EQ(std::count(got.begin(), got.end(), sdb), 0);
  EXPECT_EQ(FindDeviceByDevicePath(sdb.c_str()), index);
  EXPECT_EQ(title(index, true), u"");
  char16_t t[64];
  EXPECT_EQ(devs_getsetdevenhtitle(index, t, 63), 0);  // emptied by the refresh
  // Plugged in again (or another disk under that path): the same index.
  fs::create_directory_symlink(f.sys + "/devices/pci0000:00/usb1/1-2/1-2:1.0/host6/target6:0:0/"
                               "6:0:0:0/block/sdb",
                               f.sys + "/class/block/sdb");
  got = listed();
  EXPECT_EQ(std::count(got.begin(), got.end(), sdb), 1);
  EXPECT_EQ(FindDeviceByDevicePath(sdb.c_str()), index);
  // A path added directly finds its entry; a full table takes no more.
  EXPECT_EQ(posix_AddDevice(sdb.c_str()), index);
  devsenum_reset();
  for (int i = 0; i < kDevsEnumMax; ++i)
    ASSERT_EQ(posix_AddDevice(test::u16("/dev/x" + std::to_string(i)).c_str()), i);
  EXPECT_EQ(posix_AddDevice(u"/dev/one-more"), -1);
  EXPECT_EQ(posix_AddDevice(u"/dev/x7"), 7);
}

TEST(DevsEnum, IdentityComesFromTheUsbDeviceOrTheDisk) {
  FakeSys f;
  populate(f);
  listed();
  struct Case {
    const char* node;
    const char* model;
    const char* firmware;
    const char* serial;
    bool sat;
  } cases[] = {
      {"sda", "Samsung SSD 860 EVO 500GB", "4B6Q", "", true},   // libata's "ATA" is dropped
      {"sda1", "Samsung SSD 860 EVO 500GB", "4B6Q", "", false},  // the disk's, no commands
      {"sdb", "SanDisk Ultra Fit", "2.16", "4C530001120", true},  // USB strings win
      {"nvme0n1", "WDC PC SN720", "10109122", "1903AB4400001", false},
      {"dm-0", "", "", "", false},
  };
  for (const Case& c : cases) {
    ExDrvParams x = exdrvof(f.node(c.node));
    EXPECT_STREQ(x.model, c.model) << c.node;
    EXPECT_STREQ(x.firmware, c.firmware) << c.node;
    EXPECT_STREQ(x.serial, c.serial) << c.node;
    EXPECT_EQ(x.satpossible, c.sat) << c.node;
  }
  uint32_t ids = 0;
  char model[96], rev[64], serial[22];
  EXPECT_TRUE(devs_USBGetDeviceStringsEx(f.node("sdb").c_str(), model, 95, rev, 63, serial, 21, ids));
  EXPECT_EQ(ids, 0x55830781u);
  EXPECT_FALSE(devs_USBGetDeviceStringsEx(f.node("sda").c_str(), model, 95, rev, 63, serial, 21, ids));
  EXPECT_EQ(ids, 0u);
  EXPECT_STREQ(model, "");
}

TEST(DevsEnum, UsbFallbacksAndTheExactParent) {
  FakeSys f;
  // A USB bridge without strings: the two ids; release 0x0100 reads 1.0.
  f.usb("pci0000:00/usb2/2-1", "152d", "0578", "", "", "", "0100");
  f.block(f.scsidevice("pci0000:00/usb2/2-1/2-1:1.0/host7/target7:0:0/7:0:0:0", "JMicron", "Tech", "0508"),
          "sdaa", 64);
  // A SATA disk whose name begins like the USB one: it must not take the USB identity.
  f.block(f.scsidevice("pci0000:00/ata3/host2/target2:0:0/2:0:0:0", "ATA", "ST2000DM008", "0001"),
          "sda", 64);
  // A serial longer than a drive's field, with control characters.
  f.usb("pci0000:00/usb3/3-1", "0bda", "9210", "Real\ttek", "RTL9210", "012345678901234567890123", "3109");
  f.block(f.scsidevice("pci0000:00/usb3/3-1/3-1:1.0/host8/target8:0:0/8:0:0:0", "x", "y", "z"),
          "sdc", 64);
  listed();
  ExDrvParams x = exdrvof(f.node("sdaa"));
  EXPECT_STREQ(x.model, "152d 0578");
  EXPECT_STREQ(x.firmware, "1.0");
  x = exdrvof(f.node("sda"));
  EXPECT_STREQ(x.model, "ST2000DM008");
  EXPECT_STREQ(x.firmware, "0001");
  x = exdrvof(f.node("sdc"));
  EXPECT_STREQ(x.model, "Real_tek RTL9210");
  EXPECT_STREQ(x.serial, "01234567890123456789");
  EXPECT_STREQ(x.firmware, "49.9");
}

TEST(DevsEnum, ListedDiskOpensByIndexWithItsTitle) {
  FakeSys f;
  populate(f);
  std::vector<int> notified;
  static std::vector<int>* seen = nullptr;
  seen = &notified;
  SetDevNotifyHook([](int32_t command, intptr_t) { seen->push_back(command); });
  std::vector<int32_t> list;
  int32_t sel = -1;
  ASSERT_EQ(get_devices(0, list, sel), 10);
  EXPECT_EQ(notified, std::vector<int>{kCmdDeviceListChanged});
  SetDevNotifyHook(nullptr);
  const int32_t sda = FindDeviceByDevicePath(test::u16(f.node("sda")).c_str());
  const int32_t dm = FindDeviceByDevicePath(test::u16(f.node("dm-0")).c_str());
  // Before the disk was read: its list title and, as description, its node path.
  char16_t t[600];
  get_devtitle_ex(0, sda, t, 599);
  EXPECT_EQ(std::u16string(t), test::u16(f.node("sda")));
  get_devtitle_descr(0, sda, t, 599);
  EXPECT_EQ(std::u16string(t), test::u16(f.node("sda")));
  // Its size is known from sysfs even when it cannot be opened.
  EXPECT_EQ(devs_devicebytes(sda), uint64_t(2048) * 512);

  devinitparams p;
  ASSERT_TRUE(_get_device_initparams(p, 0, -1, -1, 5, sda));
  EXPECT_EQ(p.devclass, 0);
  EXPECT_EQ(p.devindex, sda);
  EXPECT_EQ(p.callertag, 5);
  EXPECT_TRUE(p.isphysical);
  EXPECT_EQ(p.lbasize, 2048u);
  EXPECT_STREQ(p.exdrv.model, "Samsung SSD 860 EVO 500GB");
  EXPECT_GE(p.handle(), 0);
  // The list now shows the title stored while reading: path, size, model, firmware.
  get_devtitle_ex(0, sda, t, 599);
  const std::u16string stored = t;
  EXPECT_EQ(stored.rfind(test::u16(f.node("sda")), 0), 0u) << std::string(stored.begin(), stored.end());
  EXPECT_NE(stored.find(u"Samsung SSD 860 EVO 500GB"), std::u16string::npos);
  EXPECT_NE(stored.find(u"4B6Q"), std::u16string::npos);
  get_devicetitle_enh(nullptr, &p, t, false, true, true, 599);
  EXPECT_EQ(std::u16string(t), stored);
  close_device_initparams(p);
  // Without model and serial the description names the node; the title, which begins with
  // the node, does not name it twice.
  ASSERT_TRUE(_get_device_initparams(p, 0, -1, -1, 0, dm));
  get_device_titledescr(p, t, false, 599);
  EXPECT_NE(std::u16string(t).find(test::u16(f.node("dm-0"))), std::u16string::npos);
  get_devicetitle_enh(nullptr, &p, t, false, true, true, 599);
  const std::u16string title = t, node = test::u16(f.node("dm-0"));
  EXPECT_EQ(title.find(node), 0u);
  EXPECT_EQ(title.find(node, 1), std::u16string::npos) << std::string(title.begin(), title.end());
  close_device_initparams(p);
  // An index the table does not hold opens nothing.
  EXPECT_FALSE(_get_device_initparams(p, 0, -1, -1, 0, 4000));
  EXPECT_LT(p.handle(), 0);
  // An optical drive of the list is of drive type 5.
  ASSERT_TRUE(_get_device_initparams(p, 0, -1, -1, 0,
                                     FindDeviceByDevicePath(test::u16(f.node("sr0")).c_str())));
  EXPECT_EQ(diskserv_GetDriveType(p), 5);
  close_device_initparams(p);
}

// A real block device: a loop device with 4,096-byte sectors, found in /sys and measured with
// the block ioctls.
TEST(DevsEnum, RealLoopDeviceIsListedAndMeasured) {
  if (geteuid() != 0) GTEST_SKIP() << "loop devices need root";
  if (std::system("command -v losetup >/dev/null 2>&1") != 0) GTEST_SKIP() << "no losetup";
  test::ScratchDir dir;
  const std::string img = dir.file("loop.img");
  ASSERT_TRUE(test::writefile(img, std::vector<uint8_t>(4u << 20, 0x5A)));
  const std::string out = dir.file("loopdev");
  if (std::system(("losetup --find --show --sector-size 4096 " + img + " > " + out +
                   " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "losetup could not attach an image";
  std::string loop;
  std::ifstream(out) >> loop;
  struct Detach {
    std::string dev;
    ~Detach() { (void)!std::system(("losetup -d " + dev).c_str()); }
  } detach{loop};
  devsenum_reset();
  std::vector<int32_t> list;
  int32_t def = -1;
  devsenum_get_devices(list, def);
  const int32_t index = FindDeviceByDevicePath(test::u16(loop).c_str());
  ASSERT_GE(index, 0) << loop;
  EXPECT_NE(std::find(list.begin(), list.end(), index), list.end());
  devinitparams p;
  ASSERT_TRUE(_get_device_initparams(p, 0, -1, -1, 0, index));
  EXPECT_EQ(p.bps, 4096u);
  EXPECT_EQ(p.lbasize, 1024u);
  EXPECT_EQ(p.exdrv.sectorsize, 4096u);
  EXPECT_EQ(p.exdrv.capacity, 1024u);
  EXPECT_EQ(p.exdrv.physsectorsize, 4096u);
  EXPECT_FALSE(p.exdrv.satpossible);
  // Opened for reading only.
  EXPECT_EQ(::fcntl(p.handle(), F_GETFL) & O_ACCMODE, O_RDONLY);
  close_device_initparams(p);
  devsenum_reset();
}

}  // namespace
}  // namespace vorn
