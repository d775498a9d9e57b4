// GPT editing: entries inserted, changed and removed in both copies, the first GPT written on a
// blank disk, and partitions created on a large GPT disk; sgdisk checks every result.
#include <gtest/gtest.h>

#include <cstring>

#include "devices/devmod.h"
#include "foundation/bytes.h"
#include "partitions/partlayout.h"
#include "partitions/partman_edit.h"
#include "partitions/partman_gpt.h"
#include "partitions/partman_mbr.h"
#include "partitions/partman_ops.h"
#include "partman_support.h"

namespace vorn {
namespace {

using test::PmFakeUi;
using test::PmImage;

// The GPT of the partition images: four partitions, the third one with the legacy boot bit.
constexpr char kGptScript[] =
    "truncate -s 16M $IMG; sgdisk -U 6E9C1D39-4C8B-4F27-9F4D-3A1B5C7D9E01 "
    "-n 1:2048:+2M -t 1:0700 -n 2:0:+4M -t 2:8300 -n 3:0:+1M -t 3:ef00 -A 3:set:2 "
    "-n 4:0:+1M -t 4:8300 $IMG >/dev/null";

bool havesgdisk() { return test::havetool("sgdisk"); }

// Gives the first sectors in the order sgdisk prints them, which is by entry number. Comparing
// this vector with a sorted list therefore checks the order of the entries in the table, not just
// which partitions exist.
std::vector<int64_t> firsts(const std::string& image) {
  std::vector<int64_t> v;
  for (const test::SgdiskPart& p : test::parsesgdisk(test::run("sgdisk -p " + image)))
    v.push_back(p.first);
  return v;
}

// Reads the first copy of the entry array, which starts at sector 2 (byte 1024). An entry is 128
// bytes long with its attributes 48 bytes in, and entries count from 0 here: entry 2 has them at
// 1024 + 256 + 48 = 1328.
uint64_t attributes(const std::vector<uint8_t>& img, int entry) {
  return bytes::le64(img, 1024 + size_t(entry) * 128 + 48);
}

TEST(PartManGpt, HeaderCrcWithTheSignatureSwitchedOff) {
  if (!havesgdisk()) GTEST_SKIP() << "sgdisk is not installed";
  PmImage img(kGptScript);
  std::vector<uint8_t> header = test::readfile(img.path);
  // The primary header lies in sector 1, so bytes 512 to 1023 are cut out and changed in memory,
  // and the image stays as it is.
  header = std::vector<uint8_t>(header.begin() + 512, header.begin() + 1024);
  EXPECT_TRUE(TestCRCDefCSign(header));
  std::memset(header.data(), 0, 8);
  EXPECT_TRUE(TestCRCDefCSign(header)) << "a switched-off signature still passes";
  EXPECT_EQ(header[0], 0) << "the header is left as it was";
  // Byte 60 lies in the disk GUID, which the header's CRC covers, so one flipped bit there has to
  // fail the test.
  header[60] ^= 1;
  EXPECT_FALSE(TestCRCDefCSign(header));
}

TEST(PartManGpt, FirstGptPartitionOnABlankDisk) {
  if (!havesgdisk()) GTEST_SKIP() << "sgdisk is not installed";
  test::FixedRandom fixed;
  PmImage img("truncate -s 64M $IMG");
  disk_info* h = img.open();
  ASSERT_NE(h, nullptr);
  PmFakeUi ui;
  int32_t p = kPlaceGpt;
  // The last two arguments are the sector count and then the start, so this asks for sectors 2048
  // to 10239.
  ASSERT_TRUE(__DeviceInsertPartition(test::owner(), h, 0x07, nullptr, kChgCreate, nullptr, &p,
                                      -1, 8192, 2048));
  EXPECT_FALSE(ui.was(2631)) << "nothing to remove on a blank disk";
  ASSERT_TRUE(img.apply());
  EXPECT_TRUE(test::sgdiskclean(img.path)) << test::run("sgdisk -v " + img.path);
  const std::vector<test::SgdiskPart> parts = test::parsesgdisk(test::run("sgdisk -p " + img.path));
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].first, 2048);
  EXPECT_EQ(parts[0].last, 2048 + 8191);
  EXPECT_NE(parts[0].name.find("Basic data partition"), std::string::npos);
  // The protective entry covers the disk after sector 0.
  const std::vector<uint8_t> disk = test::readfile(img.path);
  EXPECT_EQ(disk[446 + 4], 0xEE);
  EXPECT_EQ(bytes::le32(disk, 446 + 8), 1u);
  // 64 MiB is 131072 sectors of 512 bytes, and sector 0 is left out of the count.
  EXPECT_EQ(bytes::le32(disk, 446 + 12), uint32_t(131072 - 1));
  EXPECT_EQ(bytes::le32(disk, 446 + 16 + 12), 0u) << "the protective MBR holds one entry";
}

TEST(PartManGpt, InsertKeepsEntriesInOrderOfStart) {
  if (!havesgdisk()) GTEST_SKIP() << "sgdisk is not installed";
  struct Case {
    uint64_t start, size;
    std::vector<int64_t> want;
  } cases[] = {
      {18432, 4096, {2048, 6144, 14336, 16384, 18432}},
      {40, 1000, {40, 2048, 6144, 14336, 16384}},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh image, because the insert before it has changed the table.
    PmImage img(kGptScript);
    disk_info* h = img.open();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->pinfo.scheme, kSchemeGpt);
    PmFakeUi ui;
    int32_t p = kPlaceGpt;
    ASSERT_TRUE(__DeviceInsertPartition(test::owner(), h, 0x83, nullptr, kChgCreate, nullptr, &p,
                                        -1, c.size, c.start))
        << c.start;
    ASSERT_TRUE(img.apply());
    EXPECT_TRUE(test::sgdiskclean(img.path)) << test::run("sgdisk -v " + img.path);
    EXPECT_EQ(firsts(img.path), c.want) << c.start;
  }
}

TEST(PartManGpt, RemoveMovesTheLaterEntriesDown) {
  if (!havesgdisk()) GTEST_SKIP() << "sgdisk is not installed";
  PmImage img(kGptScript);
  disk_info* h = img.open();
  ASSERT_NE(h, nullptr);
  PmFakeUi ui;
  const int32_t second = test::itemat(h, kPartGptEntry, 6144);
  ASSERT_GE(second, 0);
  ASSERT_TRUE(_DeviceRemovePartitionByNum(test::owner(), h, second));
  EXPECT_TRUE(ui.was(1427));
  ASSERT_TRUE(img.apply());
  EXPECT_TRUE(test::sgdiskclean(img.path)) << test::run("sgdisk -v " + img.path);
  const std::vector<test::SgdiskPart> parts = test::parsesgdisk(test::run("sgdisk -p " + img.path));
  ASSERT_EQ(parts.size(), 3u);
  // Numbers are checked as well as starts: had the removed entry left a hole, the partitions at
  // 14336 and 16384 would still be numbers 3 and 4.
  EXPECT_EQ(parts[1].number, 2);
  EXPECT_EQ(parts[1].first, 14336);
  EXPECT_EQ(parts[2].number, 3);
  EXPECT_EQ(parts[2].first, 16384);
}

TEST(PartManGpt, ActiveFlagOnOneEntryOnly) {
  if (!havesgdisk()) GTEST_SKIP() << "sgdisk is not installed";
  PmImage img(kGptScript);
  disk_info* h = img.open();
  ASSERT_NE(h, nullptr);
  // Attribute bit 2 has the value 4, and sgdisk's partition 3 is entry 2 here. This makes sure the
  // flag is set on another entry before the toggle, so that its clearing can be seen below.
  ASSERT_EQ(attributes(test::readfile(img.path), 2), 4u);
  PmFakeUi ui;
  const int32_t first = test::itemat(h, kPartGptEntry, 2048);
  ASSERT_EQ(PartMan_GetAction(h, first, kActActive), kActActive);
  ASSERT_TRUE(PartMan_ToggleBootable(test::owner(), h, first));
  EXPECT_TRUE(ui.was(2611));
  ASSERT_TRUE(img.apply());
  EXPECT_TRUE(test::sgdiskclean(img.path)) << test::run("sgdisk -v " + img.path);
  const std::vector<uint8_t> disk = test::readfile(img.path);
  EXPECT_EQ(attributes(disk, 0), 4u);
  EXPECT_EQ(attributes(disk, 2), 0u);
}

TEST(PartManGpt, NewPartitionInTheFreeTailShrinksTheOneBefore) {
  if (!havesgdisk()) GTEST_SKIP() << "sgdisk is not installed";
  PmImage img(kGptScript);
  disk_info* h = img.open();
  ASSERT_NE(h, nullptr);
  const int32_t second = test::itemat(h, kPartGptEntry, 6144);
  // The script makes partitions without file systems, so the volume is entered in the item by hand
  // before the insert. The entry covers sectors 6144 to 14335 and the volume ends at 8191, which
  // leaves 8192 to 14335 as the tail.
  part_item& s = h->pinfo.items[size_t(second)];
  s.fsystem = kFsExt;
  s.startgrade = kTestGood;
  s.volsize = 2048 * 512;  // the volume uses the first 1 MiB of the 4 MiB entry
  PmFakeUi ui;
  int32_t p = kPlaceGpt;
  ASSERT_TRUE(__DeviceInsertPartition(test::owner(), h, 0x83, nullptr, kChgCreate, nullptr, &p,
                                      -1, 4096, 10240));
  ASSERT_TRUE(img.apply());
  EXPECT_TRUE(test::sgdiskclean(img.path)) << test::run("sgdisk -v " + img.path);
  const std::vector<test::SgdiskPart> parts = test::parsesgdisk(test::run("sgdisk -p " + img.path));
  ASSERT_EQ(parts.size(), 5u);
  // The entry is cut just before the new partition, not at the volume's end (8191). The new one
  // takes 10240 to 14335, up to where the old entry ended.
  EXPECT_EQ(parts[1].last, 10239);
  EXPECT_EQ(parts[2].first, 10240);
}

TEST(PartManGpt, CreateOnALargeDiskLeaves128MiB) {
  if (!havesgdisk()) GTEST_SKIP() << "sgdisk is not installed";
  PmImage img("truncate -s 20G $IMG; sgdisk -o $IMG >/dev/null");
  disk_info* h = img.open();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->pinfo.scheme, kSchemeGpt);
  // The loop below does not stop at the first match, so the last free item in the list is used; -1
  // remains if there is none.
  int32_t free = -1;
  for (int32_t i = 0; i < h->pinfo.count(); i++)
    if (part_isFree(h->pinfo.items[size_t(i)])) free = i;
  ASSERT_GE(free, 0);
  PmFakeUi ui;
  ui.optionanswer = kPlaceGpt;
  ASSERT_TRUE(_DeviceCreatePartitionByNum(test::owner(), h, free));
  ASSERT_TRUE(img.apply());
  EXPECT_TRUE(test::sgdiskclean(img.path)) << test::run("sgdisk -v " + img.path);
  const std::vector<int64_t> f = firsts(img.path);
  ASSERT_EQ(f.size(), 1u);
  // 0x8000000 bytes are 128 MiB, or 262144 sectors. The start is compared as a lower bound because
  // alignment may put it higher.
  EXPECT_GE(f[0], 0x8000000 / 512);
  EXPECT_EQ(f[0] % partman_alignsec(h), 0);
}

TEST(PartManGpt, SwitchedOffAndOnAgain) {
  if (!havesgdisk()) GTEST_SKIP() << "sgdisk is not installed";
  PmImage img(kGptScript);
  // Taken before the first change, so that the last check can compare the whole listing with it.
  const std::string listing = test::run("sgdisk -p " + img.path);
  disk_info* h = img.open();
  ASSERT_NE(h, nullptr);
  PmFakeUi ui;
  ASSERT_EQ(PartMan_GetAction(h, 0, kActNone), kActGptOff);
  ASSERT_TRUE(PartMan_ResetGPT(test::owner(), h, false));
  EXPECT_TRUE(ui.was(2616));
  ASSERT_TRUE(img.apply());
  const std::vector<uint8_t> off = test::readfile(img.path);
  // Switching off is seen in two places: the boot signature at the end of sector 0 is zero, and
  // sector 1 no longer begins with the GPT signature.
  EXPECT_EQ(bytes::le16(off, 510), 0);
  EXPECT_NE(std::memcmp(off.data() + 512, "EFI PART", 8), 0);
  // The disk is read again, so the action offered next comes from what was written, and the
  // returned pointer replaces the old one.
  h = img.reload();
  ASSERT_EQ(PartMan_GetAction(h, 0, kActNone), kActGptOn);
  ASSERT_TRUE(PartMan_ResetGPT(test::owner(), h, true));
  EXPECT_TRUE(ui.was(2615));
  ASSERT_TRUE(img.apply());
  EXPECT_TRUE(test::sgdiskclean(img.path)) << test::run("sgdisk -v " + img.path);
  EXPECT_EQ(test::run("sgdisk -p " + img.path), listing) << "disk GUID and entries come back";
}

}  // namespace
}  // namespace vorn
