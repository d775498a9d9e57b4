// Logical geometry, the recent-image list, the ATA identification and device titles.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "devices/devcfg.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devices/devtitle.h"
#include "devices/devmod.h"
#include "devjournal_support.h"
#include "devtest_support.h"

namespace vorn {
namespace {

TEST(DevTitleGeometry, SizesGiveHeadsAndTails) {
  devcfg::devcfg_reset();
  devinitparams g;
  // With no sector size given, 512 is taken: 1000000 bytes are 1953 whole sectors and 64 bytes
  // over, so the count is rounded up to 1954 and the 64 go to tailbytes. Cylinders round down:
  // 1954 / (16 * 63) gives 1.
  _PhysToLogicGeometry(0, 0, 0, false, g, 0, 0, 1000000);
  EXPECT_EQ(g.bps, 512u);
  EXPECT_EQ(g.lbasize, 1954u);
  EXPECT_EQ(g.tailbytes, 64u);
  EXPECT_EQ(g.heads, 16);
  EXPECT_EQ(g.sectors, 63);
  EXPECT_EQ(g.cylinders, 1u);
  // 64512 is 1024 * 63, so each limit is the size at which a head count would reach 1024
  // cylinders. One sector below 64512 * 16 still gives 16 heads and 1023 cylinders; at the limit
  // itself the heads go up to 32. After 128 come 240 and then 255, which stays for larger disks
  // however many cylinders result.
  struct Case {
    uint64_t sectors;
    uint16_t heads;
  } cases[] = {{64512ull * 16 - 1, 16}, {64512ull * 16, 32}, {64512ull * 127, 128},
               {64512ull * 128, 240}, {64512ull * 240 - 1, 240}, {64512ull * 240, 255},
               {1ull << 50, 255}};
  for (const Case& c : cases) {
    _PhysToLogicGeometry(0, 0, 512, false, g, 0, c.sectors, 0);
    EXPECT_EQ(g.heads, c.heads) << c.sectors;
    EXPECT_EQ(g.cylinders, c.sectors / (uint64_t(c.heads) * 63));
  }
  _PhysToLogicGeometry(0, 0, 4096, false, g, 0, 100, 0);
  EXPECT_EQ(g.chsdisplay, 0);
  _PhysToLogicGeometry(0, 0, 520, false, g, 0, 100, 0);
  EXPECT_EQ(g.chsdisplay, 1);
  // A hostile physical geometry neither wraps around nor exceeds the cap.
  _PhysToLogicGeometry(0xFFFFFFFF, 0xFFFFFFFF, 512, true, g, UINT64_MAX, 10, 0);
  // The cap wins over the 10 sectors passed as the count.
  EXPECT_EQ(g.lbasize, 9999999999999999ull);
}

TEST(DevTitleGeometry, RawFileOpensWithItsTail) {
  test::ScratchDir dir;
  ASSERT_TRUE(test::writefile(dir.file("a.img"), std::vector<uint8_t>(1000000, 3)));
  devinitparams p;
  std::u16string w = test::u16(dir.file("a.img"));
  // The sector count includes the partial last sector, so it has to be read together with
  // tailbytes.
  ASSERT_TRUE(get_imagedevice_params(nullptr, p, w.c_str(), -1, -1));
  EXPECT_EQ(p.lbasize, 1954u);
  EXPECT_EQ(p.tailbytes, 64u);
  device* dev = open_device(&p, nullptr);
  ASSERT_NE(dev, nullptr);
  // The size is exact to the byte; 1954 full sectors would be 1000448.
  EXPECT_EQ(get_device_size(dev), 1000000);
  EXPECT_TRUE(_close_device(dev));
  // The parameters are released apart from the device, after it is closed.
  close_device_initparams(p);
}

TEST(DevTitleRecent, SamePathSameIndexAndOldestDropped) {
  devserv_cleardevimages();
  // The return value is the path's index. A new path goes in at 0 and moves the others down, which
  // is why "/a" is found at 1 after "/b" was added.
  EXPECT_EQ(devserv_adddevimage(u"/a"), 0);
  EXPECT_EQ(devserv_adddevimage(u"/b"), 0);
  EXPECT_EQ(devserv_adddevimage(u"/a"), 1);  // found, not reordered
  EXPECT_EQ(std::u16string(devserv_getdevimagepath(0)), u"/b");
  // Adding a full list's worth of new paths pushes out "/a" and "/b", leaving "/x0", the first of
  // them, in the last place.
  for (int i = 0; i < kRecentImagesMax; i++) devserv_adddevimage(test::u16("/x" + std::to_string(i)).c_str());
  EXPECT_EQ(devserv_devimagecount(), kRecentImagesMax);
  EXPECT_EQ(std::u16string(devserv_getdevimagepath(kRecentImagesMax - 1)), u"/x0");
  // An index past the end gives type 0.
  EXPECT_EQ(devserv_getdevimagetype(5000), 0);
  std::vector<int32_t> list;
  int32_t sel = -1;
  EXPECT_EQ(get_devices(-1, list, sel), 2048);
  EXPECT_EQ(list[0], -1);
  EXPECT_EQ(sel, 0);
  // The list outlives the test, so it is emptied for the tests that follow.
  devserv_cleardevimages();
}

TEST(DevTitleRecent, ParamsFromTheListFlagDescriptions) {
  test::ScratchDir dir;
  devserv_cleardevimages();
  ASSERT_TRUE(test::writefile(dir.file("r.ini"), std::vector<uint8_t>(600, 'a')));
  int i = devserv_adddevimage(test::u16(dir.file("r.ini")).c_str());
  devinitparams p;
  ASSERT_TRUE(_get_device_initparams(p, -1, -1, -1, 7, i));
  EXPECT_EQ(devserv_getdevimagetype(i), 1);
  EXPECT_EQ(p.callertag, 7);
  EXPECT_EQ(p.devindex, i);
  EXPECT_EQ(p.iosets.handleresetonerror, 0);
  EXPECT_EQ(devparams_resethandle(p, false), 0);  // reopened in place
  EXPECT_GE(p.handle(), 0);
  close_device_initparams(p);
  devinitparams q;
  // The list holds one image, so index 99 fails and q has nothing to release.
  EXPECT_FALSE(_get_device_initparams(q, -1, -1, -1, 0, 99));
  devserv_cleardevimages();
}

TEST(DevTitleAta, IdentifySectors) {
  uint8_t id[512] = {};
  // Stores word i with its low byte first, as the identification sector has it.
  auto w = [&](int i, uint16_t v) {
    id[2 * i] = uint8_t(v);
    id[2 * i + 1] = uint8_t(v >> 8);
  };
  // Bit 15 of word 0 marks a packet device, which here gets 64 heads, 32 sectors and 2048-byte
  // sectors.
  w(0, 0x8580);
  ExDrvParams x;
  ATA_IdSector_to_ExDrvParams(id, x);
  EXPECT_EQ(x.heads, 64u);
  EXPECT_EQ(x.sectors, 32u);
  EXPECT_EQ(x.sectorsize, 2048u);
  EXPECT_EQ(x.atapi, 1);
  w(0, 0x0040);
  // Word 106 says that words 117 and 118 hold the logical sector size, counted in 16-bit words:
  // 2048 words make 4096 bytes.
  w(106, 0x5000);
  w(117, 2048);
  // Word 83 announces 48-bit addressing, so the capacity is taken from word 100 onwards.
  w(83, 0x4400);
  w(100, 0x1234);
  const char model[] = "OVNRD SI K";  // "VORN DISK" with the bytes of each word swapped
  std::memcpy(id + 54, model, 10);
  // The model field is 40 bytes long; the padding must be gone from the parsed name.
  for (int i = 10; i < 40; i++) id[54 + i] = ' ';
  ExDrvParams y;
  ATA_IdSector_to_ExDrvParams(id, y);
  EXPECT_EQ(y.sectorsize, 4096u);
  EXPECT_EQ(y.lba48, 1);
  EXPECT_EQ(y.capacity, 0x1234u);
  EXPECT_STREQ(y.model, "VORN DISK");
}

TEST(DevTitleText, RaidAndImageTitles) {
  devinitparams m;
  devinit_setdefiosets(m.iosets);
  m.devclass = -1;
  m.isnull = 1;
  m.bps = 512;
  m.lbasize = 1000;
  raidparams r;
  raid_initparams(r);
  r.raidtype = 5;
  r.configuration = 1;
  r.lbasize = 1000;
  r.descpath = u"/tmp/sets/raid.ini";
  r.members.resize(3);
  for (raidmember& x : r.members) x.params = m;
  device* dev = open_device(nullptr, &r);
  ASSERT_NE(dev, nullptr);
  char16_t t[256];
  get_devicetitle_ex(dev, nullptr, t, true, true, 255);
  // The configuration is shown one lower than it is stored, so 1 reads "Conf 0", and only the file
  // name of descpath appears.
  EXPECT_EQ(std::u16string(t), u"RAID-5\u00A0-\u00A0Conf\u00A00 (raid.ini)");
  get_devicetitle_ex(dev, nullptr, t, true, false, 255);
  EXPECT_EQ(std::u16string(t), u"RAID");
  get_devicetitle_details(dev, false, t, 255);
  EXPECT_EQ(std::u16string(t), u"\u00A0bd/64K");
  // The text is 7 characters long, yet a limit of 7 yields 0.
  EXPECT_EQ(get_devicetitle_details(dev, false, t, 7), 0);
  EXPECT_TRUE(_close_device(dev));

  devinitparams p;
  p.devclass = -1;
  p.imagetype = 1;
  p.filesize = 3 << 20;
  std::u16string path = u"/img/disk.vhdx";
  // The copy writes no terminator, so it relies on the rest of path being zero.
  std::copy(path.begin(), path.end(), p.path);
  get_devicetitle_ex(nullptr, &p, t, false, true, 255);
  std::u16string title(t);
  EXPECT_EQ(title.rfind(u"VHD\u00A0-", 0), 0u) << std::string(title.begin(), title.end());
  EXPECT_NE(title.find(u" - /img/disk.vhdx"), std::u16string::npos);
  // The short form drops the folder and keeps the file name.
  get_devicetitle_ex(nullptr, &p, t, true, false, 255);
  EXPECT_NE(std::u16string(t).find(u"disk.vhdx"), std::u16string::npos);
  EXPECT_EQ(std::u16string(t).find(u"/img"), std::u16string::npos);
}

// An image with changes not yet applied keeps its name in the short title, with "*" after it.
TEST(DevTitleText, ShortTitleOfAChangedImageKeepsItsName) {
  test::ScratchDir dir;
  const std::string path = dir.file("changed.img");
  ASSERT_TRUE(test::writefile(path, std::vector<uint8_t>(8 * 512, 0)));
  devhandle dev = test::openimage(path);
  ASSERT_NE(dev, nullptr);
  const std::vector<uint8_t> bytes(16, 0xAB);
  ASSERT_EQ(dev_modblock(dev.get(), 0, bytes.data(), 1, bytes.size(), 70000, 1), 0);
  // Without a pending change the title check below would prove nothing about the "*".
  ASSERT_TRUE(devmod_modified(dev.get()));
  char16_t t[256];
  get_devicetitle_ex(dev.get(), nullptr, t, true, false, 255);
  const std::u16string title(t);
  EXPECT_NE(title.find(u"changed.img*"), std::u16string::npos) << std::string(title.begin(), title.end());
}

}  // namespace
}  // namespace vorn
