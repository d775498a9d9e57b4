// The device description store on image files: the stored line and section, the description
// text and its CRC-32, the comparison with stored texts, and a device opened from its line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "devices/devcfg.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devices/devio.h"
#include "devices/devparams.h"
#include "devices/devraid.h"
#include "devices/devraidinfo.h"
#include "devices/devraidmap.h"
#include "devices/devstore.h"
#include "devices/devtitle.h"
#include "devtest_support.h"
#include "foundation/u_crc32.h"
#include "foundation/windos32.h"

namespace vorn {
namespace {

// Checks that a device turned into text can be recognised and opened again from that text. The
// fixture writes two image files with different contents, and the tests open them either singly or
// joined into a set. Text then goes two ways: compared in memory with its CRC-32, or written
// through a file handle, closed, read back and loaded. Parameters from opened() belong to the
// test, which has to close them.
class DevStore : public ::testing::Test {
 protected:
  void SetUp() override {
    devcfg::devcfg_reset();
    crc32initialize();
    for (int i = 0; i < 2; i++) {
      // The name has a space in it, so the stored lines must carry a path with a space.
      paths[i] = dir.file("disk " + std::to_string(i) + ".img");
      // 16 sectors of 512 bytes, 8192 in all; the tests' sizes of 16 and 32 sectors rest on this.
      // The seed differs per file, so reading the wrong image would show.
      ASSERT_TRUE(test::writefile(paths[i], test::randombytes(16 * 512, uint32_t(i + 7))));
    }
  }
  // Uses EXPECT because gtest's ASSERT macros can only return from a void function; after a
  // failure the caller still gets a record.
  devinitparams opened(int i) {
    devinitparams p;
    const std::u16string w = test::u16(paths[i]);
    EXPECT_TRUE(get_imagedevice_params(nullptr, p, w.c_str(), -1, 0));
    return p;
  }
  std::string readall(const std::string& path) {
    std::string s;
    char b[4096];
    const int fd = ::open(path.c_str(), O_RDONLY);
    // A failed open or read ends the loop, so the caller gets an empty or shortened string and its
    // comparison fails.
    for (ssize_t n; fd >= 0 && (n = ::read(fd, b, sizeof b)) > 0;) s.append(b, size_t(n));
    if (fd >= 0) ::close(fd);
    return s;
  }
  test::ScratchDir dir;
  std::string paths[2];
};

TEST_F(DevStore, SingleDeviceLineTextCrcAndReload) {
  devinitparams p = opened(0);
  devhandle dev(open_device(&p, nullptr));
  ASSERT_NE(dev, nullptr);
  EXPECT_FALSE(device_issectionstore(dev.get()));

  char unquoted[1200] = {}, quoted[1200] = {};
  ASSERT_GT(devinit_paramstostring(p, unquoted, false, 1151, nullptr, false, true), 0);
  ASSERT_GT(devinit_paramstostring(p, quoted, false, 1151, nullptr, false, false), 0);
  uint32_t length = 0;
  EXPECT_EQ(devicetostr(dev.get(), true, &length), unquoted);
  // The reported length counts the terminating zero, and the CRC below covers that byte too.
  EXPECT_EQ(length, std::strlen(unquoted) + 1);
  uint32_t crc = 0;
  ASSERT_TRUE(devicetostr_crc32(dev.get(), crc));
  EXPECT_EQ(crc, crc32(unquoted, ptrdiff_t(std::strlen(unquoted)) + 1));
  // A stored line matches written either way; another device's does not.
  EXPECT_TRUE(device_is_str(dev.get(), nullptr, unquoted));
  EXPECT_TRUE(device_is_str(dev.get(), nullptr, quoted));
  // The second argument is compared as section text, the third as a line, so a single device does
  // not match its own line in the section slot.
  EXPECT_FALSE(device_is_str(dev.get(), unquoted, nullptr));
  devinitparams other = opened(1);
  char otherline[1200] = {};
  devinit_paramstostring(other, otherline, false, 1151, nullptr, false, true);
  EXPECT_FALSE(device_is_str(dev.get(), nullptr, otherline));
  close_device_initparams(other);

  // Stored as a key line; the section routine writes nothing for it.
  const std::string file = dir.file("store.txt");
  const int32_t fd = CreateFileEx(test::u16(file).c_str());
  ASSERT_GE(fd, 0);
  // Returns true although it writes nothing. Both calls share one file, so the exact comparison
  // below would expose any stray output.
  EXPECT_TRUE(device_storesection(dev.get(), nullptr, fd, "srcdev=", nullptr, false));
  EXPECT_TRUE(device_storeparam(dev.get(), nullptr, fd, "srcdev=", true));
  CloseHandle(fd);
  EXPECT_EQ(readall(file), std::string("srcdev=") + quoted + "\n");

  // The stored line opens the same image again.
  devhandle again(_device_load(nullptr, nullptr, unquoted));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->geometry.lbasize, 16u);
  EXPECT_TRUE(device_is_str(again.get(), nullptr, unquoted));
  EXPECT_EQ(_device_load(nullptr, nullptr, "not a line"), nullptr);
  close_device_initparams(p);
}

TEST_F(DevStore, RaidSetSectionAndText) {
  raidparams r;
  raid_initparams(r);
  r.raidtype = kRaidJbod;
  r.raidbps = 512;
  for (int i = 0; i < 2; i++) {
    devinitparams p = opened(i);
    // Takes sectors 0 to 15 of each image and returns the new member's index. The parameters are
    // closed right after, so the set has to open from r alone.
    ASSERT_EQ(_raid_adddisk(nullptr, r, p, 0, 16), i);
    close_device_initparams(p);
  }
  raid_updatesize(r, false);
  devhandle set(open_device(nullptr, &r));
  ASSERT_NE(set, nullptr);
  EXPECT_TRUE(device_issectionstore(set.get()));
  const std::string text = devicetostr(set.get(), true);
  EXPECT_NE(text.find("raidtype=-2"), std::string::npos) << text;
  EXPECT_TRUE(device_is_str(set.get(), text.c_str(), nullptr));
  uint32_t crc = 0;
  EXPECT_TRUE(devicetostr_crc32(set.get(), crc));
  EXPECT_EQ(crc, crc32(text.c_str(), ptrdiff_t(text.size()) + 1));

  const std::string file = dir.file("set.txt");
  const int32_t fd = CreateFileEx(test::u16(file).c_str());
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(device_storeinfo(set.get(), nullptr, fd, nullptr, nullptr, true));  // no header
  EXPECT_TRUE(device_storeparam(set.get(), nullptr, fd, "dstdev=", false));       // not its form
  EXPECT_TRUE(device_storesection(set.get(), nullptr, fd, nullptr, "[srcRAID]", false));
  CloseHandle(fd);
  const std::string stored = readall(file);
  // Searching backwards from position 0 is a prefix test; it also proves that the two calls before
  // left no bytes in the file.
  EXPECT_EQ(stored.rfind("[srcRAID]\n", 0), 0u) << stored;
  EXPECT_EQ(stored.substr(stored.size() - 2), "\n\n");
  close_devraidparams_ex(r);
}

// A stored section of one member opens as that member's plain device, two as a set; a section
// that is missing opens nothing.
TEST_F(DevStore, RaidSectionOfOneMemberOpensThePlainDevice) {
  auto section = [&](int members) {
    raidparams r;
    raid_initparams(r);
    r.raidtype = kRaidJbod;
    for (int i = 0; i < members; i++) {
      devinitparams p = opened(i);
      EXPECT_EQ(_raid_adddisk(nullptr, r, p, 0, 16), i);
      close_device_initparams(p);
    }
    raid_updatesize(r, false);
    const std::string file = dir.file("section" + std::to_string(members) + ".txt");
    const int32_t fd = CreateFileEx(test::u16(file).c_str());
    EXPECT_GE(fd, 0);
    EXPECT_GT(raid_storeinfo(r, nullptr, fd, "[dstRAID]", nullptr, 0, false, false), 0u);
    CloseHandle(fd);
    close_devraidparams_ex(r);
    return readall(file);
  };
  // The reader is finished before the device is returned, so the device must work without it.
  auto load = [&](const std::string& text, const char* name) {
    TTextFileEx reader;
    reader.loadinitEx(false, -1, text.data(), text.size(), kRaidLineMax, '[', 0);
    device* dev = device_raidload(nullptr, nullptr, name, reader, nullptr);
    reader.loaddone();
    return devhandle(dev);
  };
  const std::string one = section(1);
  devhandle dev = load(one, "[dstRAID]");
  ASSERT_NE(dev, nullptr) << one;
  EXPECT_FALSE(dev_israid(dev.get()));
  EXPECT_EQ(dev->geometry.lbasize, 16u);
  std::vector<uint8_t> got(16 * 512);
  // Zero means success. Equal bytes show that the plain device starts at sector 0 of its image.
  ASSERT_EQ(_readdevi(dev.get(), got.data(), got.size(), 0, nullptr, 0, 0), 0);
  EXPECT_EQ(got, test::readfile(paths[0]));
  dev.reset();

  devhandle set = load(section(2), "[dstRAID]");
  ASSERT_NE(set, nullptr);
  EXPECT_TRUE(dev_israid(set.get()));
  // Two members of 16 sectors each, joined end to end: 16 + 16 = 32.
  EXPECT_EQ(set->geometry.lbasize, 32u);
  set.reset();

  // The text holds only a [dstRAID] section, so this name finds no match.
  EXPECT_EQ(load(one, "[srcRAID]"), nullptr);
}

}  // namespace
}  // namespace vorn
