// The device layer reads older scan logs through the section tests that the FAT and NTFS
// searches register at start-up; the searches' states hang from the device record.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "devices/device.h"
#include "devices/devfaulty.h"
#include "devices/devraidinfo.h"
#include "fat/fatscan.h"
#include "ntfssearch/ntfsscan.h"

namespace vorn {
namespace {

TEST(ScanLogSections, OlderLogsOfTheSearches) {
  struct Case {
    const char* first;
    const char* ntfs;
    const char* fat;
  } cases[] = {
      {"[ntfsscan3.1]", "[ntfsscan3.1]", nullptr},
      {"[ntfsscan]", "[ntfsscan]", nullptr},
      {"[ntfsscan2]", "[ntfsscan2]", nullptr},
      {"[ntfsscan3]x", "[ntfsscan3]", nullptr},
      {"[NTFSSCAN]", nullptr, nullptr},
      {"[fatscan]", nullptr, "[fatscan]"},
      {"[exfatscan]", nullptr, nullptr},
  };
  dev_registerscansection(ntfsscan_isloadsection);
  dev_registerscansection(fatscan_isloadsection);
  char tmpl[] = "/tmp/vorn-scanlog-XXXXXX";
  const int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  for (const Case& c : cases) {
    const char* n = ntfsscan_isloadsection(c.first);
    const char* f = fatscan_isloadsection(c.first);
    EXPECT_STREQ(n, c.ntfs) << c.first;
    EXPECT_STREQ(f, c.fat) << c.first;
    // An older log: the scanned range stands for the device, as a NULL device.
    const std::string log = std::string(c.first) + "\nscan_range=\"0-1048576\"\n";
    ASSERT_EQ(ftruncate(fd, 0), 0);
    ASSERT_EQ(pwrite(fd, log.data(), log.size(), 0), ssize_t(log.size()));
    devinitparams p;
    const bool older = c.ntfs || c.fat;
    EXPECT_EQ(dev_loadfromIniHandle(nullptr, nullptr, fd, p), older) << c.first;
    if (older) {
      EXPECT_TRUE(p.isnull);
      EXPECT_EQ(p.lbasize, 2048u);
    }
  }
  close(fd);
  unlink(tmpl);
  dev_clearscansections();
}

TEST(ScanLogSections, SearchStatesBelongToTheDevice) {
  devinitparams p = devfaulty_params(std::vector<uint8_t>(64 * 512), 512, {}, nullptr);
  devhandle dev(open_device(&p, nullptr));
  ASSERT_NE(dev, nullptr);
  fat_scan_info* fat = nullptr;
  ntfs_scan_info* ntfs = nullptr;
  EXPECT_TRUE(fat_prepare_device_to_scan(dev.get(), fat, true));
  EXPECT_TRUE(ntfs_prepare_device_to_scan(dev.get(), ntfs, true));
  ASSERT_NE(fat, nullptr);
  EXPECT_EQ(fat, dev->fatscan.get());
  EXPECT_EQ(ntfs, dev->ntfsscan.get());
  EXPECT_EQ(fat->dev, dev.get());
  ASSERT_TRUE(fat_allocscanbuffer(fat));  // a scan's read buffer: the state scans
  EXPECT_TRUE(fat->scanning());
  fat_scan_info* again = nullptr;
  EXPECT_TRUE(fat_prepare_device_to_scan(dev.get(), again, true));  // the buffer is kept
  EXPECT_TRUE(fat->scanning());
  EXPECT_TRUE(fat_prepare_device_to_scan(dev.get(), again, false));  // the same state, readied
  EXPECT_EQ(again, fat);
  EXPECT_FALSE(fat->scanning());
  clear_ntfs_scan_info(ntfs);
  EXPECT_EQ(dev->ntfsscan.get(), ntfs);  // emptied, still the device's
}

}  // namespace
}  // namespace vorn
