// Boot-sector recognition through the driver table: the two readings of one sector and which
// one survives, the order in which a buffer is classified, and the view types handed out.
#include "partitions/partboot.h"

#include <gtest/gtest.h>

#include <vector>

#include "fakedrv.h"
#include "partsupport.h"

namespace vorn {
namespace {

using test::PartDevice;
constexpr int64_t S = 512;
constexpr int64_t kMiB = 1048576;

// The bytes 0x55, 0xAA at offset 510 read as 0xAA55 in little-endian order.
std::vector<uint8_t> signedsector() {
  std::vector<uint8_t> s(512, 0);
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

// A sector that a driver reads both as a volume's first sector and as another volume's copy.
TEST(BootReadings, OneOfTwoReadingsIsDroppedByTheFirstRuleThatSeparatesThem) {
  // Each row ties on the rules of the rows before it, so only the rule it names can decide. In the
  // fourth row both starts are sector-aligned, but 8 MiB + 512 misses the 1 MiB block. In the
  // cylinder row neither start is block-aligned, and 16065 is 255 heads x 63 sectors while 16066
  // is one sector past that boundary.
  struct Case {
    const char* what;
    testtype startgrade, copygrade;
    int64_t startvol, copyvol;
    bool keepstart, keepcopy;
  } cases[] = {
      {"start valid, copy plausible: copy dropped", 1, 4, 8 * kMiB, 4 * kMiB, true, false},
      {"copy valid, start plausible: start dropped", 4, 2, 8 * kMiB, 4 * kMiB, false, true},
      {"both valid, copy starts before the device", 2, 2, 8 * kMiB, -4 * kMiB, true, false},
      {"equal grades, only the start is sector-aligned", 2, 2, 8 * kMiB, 4 * kMiB + 100, true,
       false},
      {"equal grades, only the copy's start is block-aligned", 2, 2, 8 * kMiB + 512, 4 * kMiB,
       false, true},
      {"equal grades, only the start on a cylinder boundary", 2, 2, 16065 * S, 16066 * S, true,
       false},
      {"nothing separates them: both stay", 2, 2, 8 * kMiB, 4 * kMiB, true, true},
  };
  // 16 MiB is large enough for the starts at 4 and 8 MiB to lie inside the device, leaving -4 MiB
  // as the only one outside it.
  PartDevice dev = test::openmemory(std::vector<uint8_t>(16 * kMiB), 512);
  ASSERT_NE(dev, nullptr);
  test::FakeAnswers drv;
  test::DriverTable table;
  table.set(kFsNtfs, &drv);
  const std::vector<uint8_t> sector = signedsector();
  for (const Case& c : cases) {
    // The driver claims both readings every time, so a missing one was dropped by fstestbootex and
    // not refused by the driver.
    drv.startok = drv.copyok = true;
    drv.start = fsbootrecog{};
    drv.start.fsystem = kFsNtfs;
    drv.start.startgrade = c.startgrade;
    drv.start.volstart = c.startvol;
    drv.copy = fsbootrecog{};
    drv.copy.fsystem = kFsNtfs;
    drv.copy.copygrade = c.copygrade;
    drv.copy.volstart = c.copyvol;
    fsbootresult res;
    // The sector is said to lie at 12 MiB, with an alignment block of 1 MiB; the signature is not
    // required and the copy reading is asked for.
    fstestbootex(kFsNtfs, dev.get(), 512, res, sector, false, true, true, 12 * kMiB, 1048576);
    EXPECT_EQ(bool(res.start().recognized), c.keepstart) << c.what;
    EXPECT_EQ(bool(res.copy().recognized), c.keepcopy) << c.what;
  }
}

TEST(BootReadings, SignatureRequirementAndMissingDrivers) {
  PartDevice dev = test::openmemory(std::vector<uint8_t>(16 * kMiB), 512);
  test::FakeAnswers drv;
  drv.startok = true;
  drv.start.fsystem = kFsFat32;
  drv.start.startgrade = kTestGood;
  test::DriverTable table;
  table.set(kFsFat32, &drv);
  std::vector<uint8_t> sector(512, 0);  // no 0xAA55
  fsbootresult res;
  fstestbootex(kFsFat32, dev.get(), 512, res, sector, true, false, true, 0, 65536);
  EXPECT_FALSE(res.start().recognized) << "FAT needs the signature when it is required";
  // Same sector and driver as before; only the signature requirement is lifted.
  fstestbootex(kFsFat32, dev.get(), 512, res, sector, false, false, true, 0, 65536);
  EXPECT_TRUE(res.start().recognized);
  EXPECT_FALSE(res.copy().recognized) << "the copy reading was not asked";
  table.set(kFsExt, &drv);
  fstestbootex(kFsExt, dev.get(), 512, res, sector, true, false, true, 1024, 65536);
  EXPECT_TRUE(res.start().recognized) << "ext has no signature to require";
  // 4 and 8 have no driver set in this test, and 0 and -1 are no file-system numbers at all; they
  // must not be used to index the table.
  for (int32_t fs : {0, 4, 8, -1}) {
    // res still holds the ext start recognised above, so the check also shows that a call without
    // a driver clears the earlier result.
    fstestbootex(fs, dev.get(), 512, res, sector, false, true, true, 0, 65536);
    EXPECT_FALSE(res.start().recognized || res.copy().recognized) << fs;
  }
}

// Builds a FAT16 boot sector (bytes per sector, sectors per cluster, root entries, total
// sectors, FAT size).
std::vector<uint8_t> fat16bpb(uint16_t bps, uint8_t spc, uint16_t root, uint16_t total,
                              uint16_t fatsize, bool sig) {
  std::vector<uint8_t> s(512, 0);
  // Low byte first: 512 is 0x0200, stored as 0x00, 0x02.
  s[11] = uint8_t(bps), s[12] = uint8_t(bps >> 8);
  s[13] = spc;
  s[17] = uint8_t(root), s[18] = uint8_t(root >> 8);
  s[19] = uint8_t(total), s[20] = uint8_t(total >> 8);
  s[22] = uint8_t(fatsize), s[23] = uint8_t(fatsize >> 8);
  if (sig) s[510] = 0x55, s[511] = 0xAA;
  return s;
}

TEST(BufferType, FileSystemsAreTriedWhereTheirStructuresCanLie) {
  PartDevice dev = test::openmemory(std::vector<uint8_t>(16 * kMiB), 512);
  test::FakeAnswers ext, ntfs;
  ext.startok = true;
  ext.start.fsystem = kFsExt;
  ext.start.startgrade = kTestGood;
  ext.start.volsize = 4 * kMiB;
  ntfs.startok = true;
  ntfs.start.fsystem = kFsNtfs;
  ntfs.start.startgrade = kTestGood;
  test::DriverTable table;
  table.set(kFsExt, &ext);
  bootbuftype t;
  const std::vector<uint8_t> empty(512, 0);
  EXPECT_FALSE(get_buf_boot_type(dev.get(), empty, 0, t)) << "no ext superblock at byte 0";
  ASSERT_TRUE(get_buf_boot_type(dev.get(), empty, 1024, t));
  EXPECT_EQ(t.fs, kFsExt);
  EXPECT_EQ(t.volsize, 4 * kMiB);
  table.set(kFsNtfs, &ntfs);
  // With both drivers set and the same buffer, byte 0 goes to NTFS and byte 1024 to ext.
  ASSERT_TRUE(get_buf_boot_type(dev.get(), empty, 0, t));
  EXPECT_EQ(t.fs, kFsNtfs);
  ASSERT_TRUE(get_buf_boot_type(dev.get(), empty, 1024, t));
  EXPECT_EQ(t.fs, kFsExt) << "NTFS is not tried at byte 1024";
}

TEST(BufferType, TableAndFatParameterBlockWithoutDrivers) {
  PartDevice dev = test::openmemory(std::vector<uint8_t>(16 * kMiB), 512);
  // Nothing is set in this table, so what is recognised below comes from the built-in tests alone.
  test::DriverTable none;
  std::vector<uint8_t> mbr(512, 0);
  test::putentry(mbr, 0, 0, 0x07, 2048, 4096);
  test::putsig(mbr, 0);
  bootbuftype t;
  ASSERT_TRUE(get_buf_boot_type(dev.get(), mbr, 0, t));
  EXPECT_TRUE(t.istable);
  EXPECT_FALSE(get_buf_boot_type(dev.get(), mbr, 1024, t)) << "no table test at byte 1024";

  // Each row expected to fail changes one field of a good row: 256 bytes per sector, 3 sectors per
  // cluster (not a power of two), no root entries, no total, or no FAT size.
  struct Case {
    uint16_t bps;
    uint8_t spc;
    uint16_t root, total, fatsize;
    bool fat;
  } cases[] = {
      {512, 4, 512, 20000, 20, true},  {4096, 8, 512, 2000, 2, true},
      {1024, 1, 224, 2880, 9, true},   {256, 1, 224, 2880, 9, false},
      {512, 3, 512, 20000, 20, false}, {512, 4, 0, 20000, 20, false},
      {512, 4, 512, 0, 20, false},     {512, 4, 512, 20000, 0, false},
  };
  for (const Case& c : cases) {
    // Built without the 0xAA55 signature, so the parameter block alone has to be enough.
    const auto s = fat16bpb(c.bps, c.spc, c.root, c.total, c.fatsize, false);
    const bool got = get_buf_boot_type(dev.get(), s, 0, t);
    // got is tested first because t is shared by all rows and means something only after a
    // successful call. A volsize of 0 is expected although the block holds a sector total.
    EXPECT_EQ(got && t.fs == kFsFat && !t.istable && t.volsize == 0, c.fat)
        << c.bps << " " << int(c.spc) << " " << c.root << " " << c.total << " " << c.fatsize;
  }
}

TEST(ProtectiveMbr, LegacyAndHybrid) {
  // Legacy means a signed sector whose single entry is 0xEE. Hybrid means one 0xEE beside other
  // types, in whichever slot it stands. Two 0xEE entries are neither.
  struct Case {
    std::vector<uint8_t> types;
    bool sig, legacy, hybrid;
  } cases[] = {
      {{0xEE}, true, true, false},
      {{0xEE, 0x07}, true, false, true},
      {{0x07, 0xEE, 0x83}, true, false, true},
      {{0xEE, 0xEE}, true, false, false},
      {{0x07}, true, false, false},
      {{0xEE}, false, false, false},
      {{}, true, false, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> s(512, 0);
    // Entries start at sectors 1, 4097 and 8193 and are 4096 long, so they adjoin without
    // overlapping.
    for (size_t k = 0; k < c.types.size(); k++)
      test::putentry(s, 0, int(k), c.types[k], uint32_t(1 + 4096 * k), 4096);
    if (c.sig) test::putsig(s, 0);
    EXPECT_EQ(legacyMBRofGPT(s), c.legacy) << c.types.size() << " " << c.sig;
    EXPECT_EQ(hybridMBRofGPT(s), c.hybrid) << c.types.size() << " " << c.sig;
  }
}

TEST(ViewTypes, BootSectorsTablesAndTheDefault) {
  const std::pair<int32_t, viewt> boot[] = {{1, 8},   {2, 9},   {3, 11},  {4, 134},
                                            {5, 128}, {6, 141}, {7, 145}, {8, 0}};
  // A copy's view number is one above that of its boot sector, except for file system 1, where
  // both are 8.
  const std::pair<int32_t, viewt> copy[] = {{1, 8},   {2, 10},  {3, 12},  {4, 135},
                                            {5, 129}, {6, 142}, {7, 146}, {0, 0}};
  for (auto [fs, v] : boot) EXPECT_EQ(get_fsboot_viewtype(fs, false), v) << fs;
  for (auto [fs, v] : copy) EXPECT_EQ(get_fsboot_viewtype(fs, true), v) << fs;

  std::vector<uint8_t> img(16 * kMiB, 0);
  test::putentry(img, 0, 0, 0x07, 2048, 4096);
  test::putsig(img, 0);
  const int64_t ntfs = 2048 * S;
  // The sector count leaves out the boot copy in the last sector: 4095 + 1 = 4096 sectors, which
  // fills the partition entry above.
  test::ntfsboot(img, size_t(ntfs), 4095);
  PartDevice dev = test::openmemory(img, 512);
  test::FakeDrivers drivers;
  EXPECT_EQ(_get_bootsector_viewtype(dev.get(), 0), kViewMbr);
  EXPECT_EQ(_get_bootsector_viewtype(dev.get(), ntfs), kViewNtfsBoot);
  // The partition runs from 1 MiB to 3 MiB, so 4 MiB holds only zeros and the global default is
  // returned.
  EXPECT_EQ(_get_bootsector_viewtype(dev.get(), 4 * kMiB), defviewtype);
  defviewtype = kViewText;
  EXPECT_EQ(_get_bootsector_viewtype(dev.get(), 4 * kMiB), kViewText);
  // defviewtype is a global, so it is put back to the hex view; otherwise later tests in the same
  // process would see the text view.
  defviewtype = kViewHex;
}

}  // namespace
}  // namespace vorn
