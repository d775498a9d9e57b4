// The ReFS boot record (the real sample, graded and damaged), its recognition from the backup,
// and the superblock and checkpoints read from the real samples.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devices/devfaulty.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devtest_support.h"
#include "foundation/bytes.h"
#include "unixfs/refsdrv.h"

namespace vorn {
namespace {

std::vector<uint8_t> sample(const std::string& name) {
  return test::readfile(std::string(VORN_TEST_FIXTURES) + "/refs/" + name);
}

void resum(std::vector<uint8_t>& b) {
  bytes::putle16(b, refs_boot::kChecksum, refs_fsrs_checksum(b, bytes::le16(b, refs_boot::kFsrsLength)));
}

TEST(RefsBoot, TheRealBootRecordIsGraded) {
  const std::vector<uint8_t> boot = sample("volume_header.1");
  ASSERT_EQ(boot.size(), 512u);
  EXPECT_EQ(refs_fsrs_checksum(boot, 512), 0x3407);
  EXPECT_TRUE(refs_fsrs_valid(boot));
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
    bool fixsum;
    uint32_t size;
    testtype grade;
  } cases[] = {
      {"as made", 0, 0, false, 512, kTestGood},
      {"a wrong checksum alone", refs_boot::kChecksum, 1, false, 512, kTestGood},
      {"read with 4,096-byte sectors", 0, 0, false, 4096, kTestPlausible},
      {"2,048 bytes per sector", refs_boot::kBytesPerSector, 2048, false, 512, kTestPlausible},
      {"1,000 bytes per sector", refs_boot::kBytesPerSector, 1000, false, 512, kTestInvalid},
      {"1,000 bytes per sector, sound FSRS", refs_boot::kBytesPerSector, 1000, true, 512,
       kTestPlausible},
      {"3 sectors per cluster", refs_boot::kSectorsPerCluster, 3, false, 512, kTestInvalid},
      {"3 sectors per cluster, sound FSRS", refs_boot::kSectorsPerCluster, 3, true, 512,
       kTestPlausible},
      {"another name", refs_boot::kName, 0x53465452, false, 512, kTestInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> b = boot;
    if (c.at) bytes::putle32(b, c.at, c.value);
    if (c.at == refs_boot::kChecksum) bytes::putle16(b, c.at, 1);
    if (c.fixsum) resum(b);
    EXPECT_EQ(testrefsvolheader(b, c.size), c.grade);
  }
  fsbootrecog r;
  const int64_t sectors = 0x1E0000, back = (sectors - 1) * 512 + 4096;
  ASSERT_TRUE(refs_recognize_boot(boot, 512, r, false, back));
  EXPECT_EQ(r.fsystem, 7u);
  EXPECT_EQ(r.volstart, 4096);
  EXPECT_EQ(r.copypos, back);
  EXPECT_EQ(r.volsize, sectors * 512);
  refs_initparams p;
  refs_setinitparams(kLeOk, p, kTestGood, kTestNone, back, 4096, boot);
  EXPECT_FALSE(p.v3);
  EXPECT_EQ(p.unit, 16384u);
  EXPECT_EQ(p.sectorsize, 512u);
  EXPECT_EQ(p.sectors, sectors);
}

struct memdev {
  explicit memdev(std::vector<uint8_t> data) {
    data.resize((data.size() + 511) / 512 * 512);
    devinitparams p = devfaulty_params(std::move(data), 512, {}, nullptr);
    dev.reset(open_device(&p, nullptr));
    close_device_initparams(p);
  }
  devhandle dev;
};

// The version-3 samples: the superblock at page 30 names the checkpoint at 0x13F8 (present)
// and one past the device (unreadable): the first is chosen. With page 30 unreadable the
// superblock is found at N - 2.
TEST(RefsBoot, SuperblockAndCheckpoints) {
  const std::vector<uint8_t> sb = sample("superblock.2"), cp = sample("checkpoint.2");
  const int64_t n = 0x13F8 + 4;
  for (bool backup : {false, true}) {
    SCOPED_TRACE(backup);
    std::vector<uint8_t> disk(size_t(n) * 4096);
    std::vector<uint8_t> s = sb;
    if (backup) bytes::putle64(s, 0x20, uint64_t(n - 2));
    std::memcpy(disk.data() + (backup ? n - 2 : 30) * 4096, s.data(), s.size());
    std::memcpy(disk.data() + 0x13F8 * 4096, cp.data(), cp.size());
    memdev m(disk);
    refs_initparams p;
    p.v3 = 1;
    p.sectorsize = 512;
    p.unit = 4096;
    p.pagesize = 16384;
    p.sectors = n * 8;
    p.volsig = 0x68E0A7BB;
    refs_checkpoints c;
    ASSERT_TRUE(refs_readcheckpoints(m.dev.get(), p, {}, c));
    EXPECT_EQ(c.superpage, backup ? n - 2 : 30);
    EXPECT_EQ(c.pages[0], 0x13F8);
    EXPECT_EQ(c.pages[1], 0xEE34);
    EXPECT_EQ(c.chosen, 0);
    EXPECT_EQ(c.refs[0][0], 0x133B2);
    EXPECT_EQ(c.volsig[0], 0x68E0A7BBu);
    EXPECT_NE(c.error, kLeOk);  // the second checkpoint could not be read
  }
}

// The driver's slots over the real boot record: recognition of both copies, the record read at a
// device position, updates, the label rule.
TEST(RefsBoot, DriverSlots) {
  const std::vector<uint8_t> boot = sample("volume_header.1");
  std::vector<uint8_t> disk(8192);
  std::memcpy(disk.data() + 1024, boot.data(), boot.size());
  memdev m(disk);
  trefsdrv d;
  EXPECT_EQ(d.paramsize, sizeof(refs_initparams));
  fsbootrecog r;
  ASSERT_TRUE(d.recognize_boot(boot, 512, r, true, 1024));
  EXPECT_EQ(r.startgrade, kTestGood);
  EXPECT_EQ(r.volstart, 1024);
  std::vector<uint8_t> other = boot;
  other[3] = 'X';
  EXPECT_FALSE(d.recognize_boot(other, 512, r, true, 0));
  refs_initparams p;
  ASSERT_TRUE(d.setinitparamsex(m.dev.get(), kViewTypeRefsBoot, 1024, &p));
  EXPECT_EQ(p.volstart, 1024);
  EXPECT_EQ(p.bootgrade, kTestGood);
  EXPECT_EQ(p.sectors, 0x1E0000);
  EXPECT_FALSE(d.setinitparamsex(m.dev.get(), 1, 1024, &p));
  d.initparams_update(&p, true, false, false, 1000 * 512 + 7, 0);
  EXPECT_EQ(p.sectors, 1000);
  d.initparams_update(&p, false, false, true, 4096, kTestPlausible);
  EXPECT_EQ(p.backupgrade, kTestPlausible);
  EXPECT_EQ(p.backuppos, 4096);
  refs_initparams q = p;
  EXPECT_TRUE(d.initparams_thesame(&p, &q, true));
  q.sectors = 999;
  EXPECT_FALSE(d.initparams_thesame(&p, &q, true));
  EXPECT_TRUE(d.initparams_thesame(&p, &q, false));
  char16_t label[256];
  bool aborted = false;
  EXPECT_EQ(d.getvollabel(nullptr, &p, label, 255, 0, aborted, 0), -1);  // untested, no label
  p.objgrades[0] = kTestGood;
  EXPECT_EQ(d.getvollabel(nullptr, &p, label, 255, 0, aborted, 0), 0);
  std::memcpy(p.label, u"Data", 10);
  EXPECT_EQ(d.getvollabel(nullptr, &p, label, 255, 0, aborted, 0), 4);
  EXPECT_EQ(std::u16string(label), u"Data");
}

}  // namespace
}  // namespace vorn
