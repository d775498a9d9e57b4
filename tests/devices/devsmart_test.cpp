// SMART and the identification through the SCSI layer, with the drive replaced by recorded
// IDENTIFY and SMART sectors behind a mocked ATA pass-through; the texts of the attribute list;
// the real SG_IO path on a node that speaks no ATA.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devices/devsmart.h"
#include "devsmart_sectors.h"
#include "devtest_support.h"

namespace vorn {
namespace {

using namespace test::smart;

class DevSmart : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::writefile(dir.file("disk"), std::vector<uint8_t>(4096, 0)));
    const std::u16string path = test::u16(dir.file("disk"));
    ASSERT_TRUE(get_imagedevice_params(nullptr, p, path.c_str(), -1, 0));
    // A SATA disk as the enumeration describes it.
    p.isphysical = 1;
    p.exdrv.satpossible = 1;
    p.iosets.scsitimeout = 7;
  }
  void TearDown() override {
    close_device_initparams(p);
  }
  test::ScratchDir dir;
  MockDrive d;
  devinitparams p;
};

TEST_F(DevSmart, RequestsAreAtaPassThroughCommands) {
  d.values.assign(512, 0);
  d.thresholds.assign(512, 0);
  uint8_t buf[512];
  ASSERT_TRUE(read_smart_values(p, buf));
  ASSERT_TRUE(read_smart_thresholds(p, buf));
  ASSERT_TRUE(scsi_sat_getidsector(p, buf, 0));
  const std::vector<std::vector<uint8_t>> want = {
      {0x85, 0x08, 0x0E, 0, 0xD0, 0, 1, 0, 0, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0},
      {0x85, 0x08, 0x0E, 0, 0xD1, 0, 1, 0, 1, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0},
      {0x85, 0x08, 0x0E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xEC, 0},
  };
  EXPECT_EQ(d.cdbs, want);
  EXPECT_EQ(d.timeouts, (std::vector<uint32_t>{7000, 7000, 7000}));
  EXPECT_EQ(d.fd, p.handle());
  // The request record itself: data from the drive, then the task file from byte 12.
  ata_taskfile tf;
  tf.features = 0xD1;
  tf.count = 1;
  tf.lbalow = 1;
  tf.lbamid = 0x4F;
  tf.lbahigh = 0xC2;
  tf.command = 0xB0;
  uint8_t req[kAtaRequestSize];
  ata_buildrequest(tf, req);
  const uint8_t wantreq[kAtaRequestSize] = {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                            0xD1, 1, 1, 0x4F, 0xC2, 0, 0xB0};
  EXPECT_EQ(std::memcmp(req, wantreq, sizeof req), 0);
}

TEST_F(DevSmart, IdentificationRunsOnceAndEnablesSmart) {
  uint8_t flags = 0xFF;
  // Before: not readable, but an identification may be tried.
  EXPECT_FALSE(dev_smartioenabled(nullptr, &p, flags));
  EXPECT_EQ(flags, 4);
  ASSERT_TRUE(dev_sat_ident(nullptr, &p, 0));
  EXPECT_TRUE(p.exdrv.satattempted);
  EXPECT_TRUE(p.exdrv.satsucceeded);
  EXPECT_STREQ(p.exdrv.model, "Samsung SSD 860 EVO 500GB");
  EXPECT_STREQ(p.exdrv.serial, "S3Z9NB0K123456A");
  EXPECT_STREQ(p.exdrv.firmware, "RVT04B6Q");
  EXPECT_EQ(p.exdrv.capacity, 976773168u);
  EXPECT_TRUE(dev_smartioenabled(nullptr, &p, flags));
  EXPECT_EQ(flags, 3);  // supported and enabled
  // At most once per parameters: the second call does not reach the drive.
  const size_t sent = d.cdbs.size();
  EXPECT_FALSE(dev_sat_ident(nullptr, &p, 0));
  EXPECT_EQ(d.cdbs.size(), sent);
  // Supported but switched off.
  p.exdrv.hasidsector = 0;
  p.exdrv.satattempted = 0;
  d.id = identify(false);
  ASSERT_TRUE(dev_sat_ident(nullptr, &p, 0));
  EXPECT_TRUE(dev_smartioenabled(nullptr, &p, flags));
  EXPECT_EQ(flags, 2);
}

TEST_F(DevSmart, WithoutAnAnswerNothingIsEnabled) {
  struct Case {
    const char* what;
    bool satpossible;
    bool answers;
    bool goodsum;
    size_t sent;
  } cases[] = {
      {"no ATA behind the node (NVMe)", false, true, true, 0},
      {"the drive does not answer", true, false, true, 1},
      {"a sector with a wrong checksum", true, true, false, 1},
  };
  for (const Case& c : cases) {
    p.exdrv = ExDrvParams{};
    p.exdrv.satpossible = c.satpossible;
    d.answers = c.answers;
    d.id = identify(true, c.goodsum);
    d.cdbs.clear();
    EXPECT_FALSE(dev_sat_ident(nullptr, &p, 0)) << c.what;
    EXPECT_EQ(d.cdbs.size(), c.sent) << c.what;
    EXPECT_FALSE(p.exdrv.hasidsector) << c.what;
    uint8_t flags = 0xFF;
    EXPECT_FALSE(dev_smartioenabled(nullptr, &p, flags)) << c.what;
    EXPECT_EQ(flags, 0) << c.what;  // tried already, or never possible
  }
  // An image file never reaches the drive layer, nor does a closed record.
  p.exdrv.satpossible = 1;
  p.exdrv.satattempted = 0;
  p.isphysical = 0;
  EXPECT_FALSE(dev_sat_ident(nullptr, &p, 0));
  uint8_t buf[512];
  p.isphysical = 1;
  devinitparams closed = p;
  close_device_initparams(closed);
  d.cdbs.clear();
  EXPECT_FALSE(read_smart_values(closed, buf));
  EXPECT_TRUE(d.cdbs.empty());
  // A RAID set never gets SMART.
  device raid;
  raid.params.raid.members.resize(2);
  uint8_t flags = 0xFF;
  EXPECT_FALSE(dev_smartioenabled(&raid, nullptr, flags));
  EXPECT_EQ(flags, 0);
  EXPECT_FALSE(dev_sat_ident(&raid, nullptr, 0));
}

TEST(DevSmartList, RowsNamesThresholdsAndRawValues) {
  smartview v;
  Sector values(512, 0), thresholds(512, 0);
  entry(values, 0, 0x05, 100, 100, 0);
  entry(values, 2, 0x09, 99, 98, 0xFFFF);
  std::memcpy(v.values, values.data(), 512);
  EXPECT_EQ(smart_rowcount(v.values), 3);  // ids 5, 0, 9
  char16_t t[64];
  auto cell = [&](int row, int column) {
    smart_celltext(v, row, column, t, 63);
    return std::u16string(t);
  };
  EXPECT_EQ(cell(0, 0), u"05");
  EXPECT_EQ(cell(0, 1), u"Reallocated Sectors Count");
  EXPECT_EQ(cell(1, 1), u"");  // an unused entry among used ones
  EXPECT_EQ(cell(2, 1), u"Power-On Hours");
  EXPECT_EQ(cell(2, 2), u"99");
  EXPECT_EQ(cell(2, 3), u"98");
  EXPECT_EQ(cell(0, 4), u"");  // thresholds not read
  threshold(thresholds, 0, 0x09, 0);
  threshold(thresholds, 1, 0x05, 10);
  threshold(thresholds, 2, 0x05, 36);  // a second entry of the same id is not used
  std::memcpy(v.thresholds, thresholds.data(), 512);
  v.thresholdsloaded = 1;
  EXPECT_EQ(cell(0, 4), u"10");
  EXPECT_EQ(cell(2, 4), u"0");
  // Raw values: the six raw bytes and the reserved one, in hexadecimal of growing width.
  const std::u16string nb(1, char16_t(0xA0));
  struct Raw {
    uint64_t raw;
    std::u16string text;
  } raws[] = {
      {0, u"0"},
      {0xFFFF, u"FFFF"},
      {0x10000, u"0001" + nb + u"0000"},
      {0xFFFFFFFF, u"FFFF" + nb + u"FFFF"},
      {0x100000000, u"0001" + nb + u"0000" + nb + u"0000"},
      {0x00AB0000001C0017, u"AB" + nb + u"0000" + nb + u"001C" + nb + u"0017"},
  };
  for (const Raw& r : raws) {
    entry(values, 0, 0xC2, 1, 1, r.raw);
    std::memcpy(v.values, values.data(), 512);
    EXPECT_EQ(cell(0, 5), r.text) << std::hex << r.raw;
  }
  EXPECT_EQ(cell(0, 1), u"Temperature");
  // Every id but the named ones has no name; the table holds 81 names.
  int named = 0;
  for (int id = 0; id < 256; ++id) named += *smart_attrname(uint8_t(id)) != 0;
  EXPECT_EQ(named, 81);
  EXPECT_EQ(std::u16string(smart_attrname(0)), u"");
  EXPECT_EQ(std::u16string(smart_attrname(0xFF)), u"");
  EXPECT_EQ(std::u16string(smart_attrname(0xD3)), u"Vibration During Write");
  std::memset(v.values, 0, 512);
  EXPECT_EQ(smart_rowcount(v.values), 0);
}

TEST(DevSmartSgio, ANodeWithoutAtaAnswersNothing) {
  test::ScratchDir dir;
  ASSERT_TRUE(test::writefile(dir.file("img"), std::vector<uint8_t>(4096, 0)));
  devinitparams p;
  const std::u16string path = test::u16(dir.file("img"));
  ASSERT_TRUE(get_imagedevice_params(nullptr, p, path.c_str(), -1, 0));
  p.isphysical = 1;
  uint8_t buf[512];
  EXPECT_FALSE(read_smart_values(p, buf));  // SG_IO on a file: refused by the kernel
  uint8_t cdb[16] = {0x85};
  EXPECT_NE(sgio_atapassthrough(-1, cdb, 16, buf, 512, 1000), 0);
  close_device_initparams(p);
}

}  // namespace
}  // namespace vorn
