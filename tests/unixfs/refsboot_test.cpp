// The ReFS boot record (the real sample, graded and damaged), its recognition from the backup,
// and the superblock and checkpoints read from the real samples.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devtest_support.h"
#include "refs_build.h"
#include "foundation/bytes.h"
#include "unixfs/refsdrv.h"

namespace vorn {
namespace {

void resum(std::vector<uint8_t>& b) {
  bytes::putle16(b, refs_boot::kChecksum, refs_fsrs_checksum(b, bytes::le16(b, refs_boot::kFsrsLength)));
}

TEST(RefsBoot, TheRealBootRecordIsGraded) {
  const std::vector<uint8_t> boot = test::refssample("volume_header.1");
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

// The version-3 samples: the superblock at page 30 names the checkpoint at 0x13F8 (present)
// and one past the device (unreadable): the first is chosen. With page 30 unreadable the
// superblock is found at N - 2.
TEST(RefsBoot, SuperblockAndCheckpoints) {
  const std::vector<uint8_t> sb = test::refssample("superblock.2"), cp = test::refssample("checkpoint.2");
  const int64_t n = 0x13F8 + 4;
  for (bool backup : {false, true}) {
    SCOPED_TRACE(backup);
    std::vector<uint8_t> disk(size_t(n) * 4096);
    std::vector<uint8_t> s = sb;
    if (backup) bytes::putle64(s, 0x20, uint64_t(n - 2));
    std::memcpy(disk.data() + (backup ? n - 2 : 30) * 4096, s.data(), s.size());
    std::memcpy(disk.data() + 0x13F8 * 4096, cp.data(), cp.size());
    test::refsmemdev m(disk);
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
  const std::vector<uint8_t> boot = test::refssample("volume_header.1");
  std::vector<uint8_t> disk(8192);
  std::memcpy(disk.data() + 1024, boot.data(), boot.size());
  test::refsmemdev m(disk);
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

// A version-1 volume made of built pages: the superblock names two checkpoints, the newer one's
// object table leads to the volume information (with the label) and the root directory.
TEST(RefsDriver, VersionOneVolumeIsConfirmed) {
  using test::refsrow;
  std::vector<uint8_t> disk(48 * 16384);
  auto put = [&](int64_t page, const std::vector<uint8_t>& bytes) {
    std::memcpy(disk.data() + page * 16384, bytes.data(), bytes.size());
  };
  std::vector<uint8_t> sb(16384);
  bytes::putle64(sb, 0, 30);
  bytes::putle64(sb, 0xA0, 32);
  bytes::putle64(sb, 0xA8, 33);
  put(30, sb);
  for (int k = 0; k < 2; k++) {
    std::vector<uint8_t> cp(16384);
    bytes::putle64(cp, 0, uint64_t(32 + k));
    bytes::putle64(cp, 8, uint64_t(5 + 2 * k));  // the second is newer
    bytes::putle32(cp, 0x58, 1);
    bytes::putle32(cp, 0x5C, 0x60);
    bytes::putle64(cp, 0x60, uint64_t(40 + k));  // its object table
    put(32 + k, cp);
  }
  auto objkey = [](uint64_t id) {
    std::vector<uint8_t> k(16);
    bytes::putle64(k, 8, id);
    return k;
  };
  // Object-table rows refer to a table's root in the long layout (a short one would read as an
  // inner row's child reference).
  auto objref = [](int64_t page) {
    std::vector<uint8_t> v(96);
    bytes::putle64(v, 0x20, uint64_t(page));
    bytes::putle32(v, 0x40, 0x08020000);
    bytes::putle32(v, 0x44, 8);
    return v;
  };
  put(41, test::refspage(false, 16384, 41, 2, {{objkey(0x500), objref(42)}, {objkey(0x600), objref(43)}}));
  std::vector<uint8_t> label;
  for (char16_t c : std::u16string(u"Archive")) label.insert(label.end(), {uint8_t(c), uint8_t(c >> 8)});
  put(42, test::refspage(false, 16384, 42, 0x500, {{test::le64bytes(0x510), label}}));
  put(43, test::refspage(false, 16384, 43, 0x600, {{test::le64bytes(0x10), {1}}}));
  test::refsmemdev m(disk);
  refs_initparams p;
  p.sectorsize = 512;
  p.unit = p.pagesize = 16384;
  p.sectors = int64_t(disk.size() / 512);
  trefsdrv d;
  uint8_t copy = 0, start = 0;
  bool aborted;
  ASSERT_TRUE(d.initparams_testfs(m.dev.get(), &p, copy, start, 0, aborted, nullptr));
  EXPECT_EQ(start, kTestGood);
  EXPECT_EQ(p.objchoice, 1);
  EXPECT_EQ(p.objpages[0], 40);
  EXPECT_EQ(p.objpages[1], 41);
  EXPECT_EQ(std::u16string(p.label), u"Archive");
  EXPECT_TRUE(p.tested);
  // Without the newer checkpoint's object table, the older copy (page 40, missing) fails too.
  std::memset(disk.data() + 41 * 16384, 0, 16384);
  test::refsmemdev m2(disk);
  refs_initparams q;
  q.sectorsize = 512;
  q.unit = q.pagesize = 16384;
  q.sectors = p.sectors;
  EXPECT_FALSE(d.initparams_testfs(m2.dev.get(), &q, copy, start, 0, aborted, nullptr));
  EXPECT_EQ(q.objgrades[0], kTestInvalid);
  EXPECT_EQ(q.objgrades[1], kTestInvalid);
}

}  // namespace
}  // namespace vorn
