// MBR tables and partition insertion, creating and removing partitions: each operation is
// journalled, applied to an image made by sfdisk, and the image is read back by sfdisk.
#include <gtest/gtest.h>

#include <cstring>

#include "devices/devmod.h"
#include "foundation/bytes.h"
#include "partitions/partman_edit.h"
#include "partitions/partman_mbr.h"
#include "fakedrv.h"
#include "partitions/partman_ops.h"
#include "partitions/partreload.h"
#include "partman_support.h"

namespace vorn {
namespace {

using test::PmFakeUi;
using test::PmImage;

// The sfdisk image of the partition images: three primaries and an extended partition with
// three logicals (records at 34816, 45056 and 55296).
constexpr char kMbrScript[] =
    "truncate -s 64M $IMG; sfdisk -q $IMG >/dev/null <<'SF'\n"
    "label: dos\nlabel-id: 0x12345678\n"
    "start=2048, size=16384, type=7, bootable\nstart=18432, size=8192, type=83\n"
    "start=26624, size=8192, type=c\nstart=34816, size=90112, type=5\n"
    "size=8192, type=6\nsize=8192, type=b\nsize=16384, type=83\nSF\n";

bool havesfdisk() { return test::havetool("sfdisk"); }

TEST(PartManTables, MakeEntryFieldsSlotsAndLimits) {
  test::FixedRandom fixed;
  PmFakeUi ui;
  test::PartDevice dev = test::openmemory(std::vector<uint8_t>(1 << 20, 0), 512);
  disk_info* h = test::startlist(dev.get(), false);
  ASSERT_NE(h, nullptr);
  uint8_t t[512] = {};
  // A fresh MBR: signature set, a disk signature from the random source, the entry in slot 0.
  ASSERT_TRUE(_makeentry(test::owner(), false, t, 0, h, false, 2048, 4096, 2048, 0x83, -1));
  EXPECT_EQ(bytes::le16(std::span<const uint8_t>(t, 512), 510), 0xAA55);
  EXPECT_NE(bytes::le32(std::span<const uint8_t>(t, 512), 440), 0u);
  mbrentry e = mbr_getentry(t, 0);
  EXPECT_EQ(e.type, 0x83);
  EXPECT_EQ(e.start, 2048u);
  EXPECT_EQ(e.count, 4096u);
  // Entries stay sorted by start; an extended type is written as 0x0F when asked.
  h->pinfo.scheme = kSchemeMbr;
  ASSERT_TRUE(_makeentry(test::owner(), false, t, 0, h, false, 900000, 100, 900000, 7, -1));
  ASSERT_TRUE(_makeentry(test::owner(), false, t, 0, h, true, 10000, 100, 10000, 5, -1));
  EXPECT_EQ(mbr_getentry(t, 0).start, 2048u);
  EXPECT_EQ(mbr_getentry(t, 1).start, 10000u);
  EXPECT_EQ(mbr_getentry(t, 1).type, 0x0F);
  EXPECT_EQ(mbr_getentry(t, 2).start, 900000u);
  EXPECT_EQ(getnexteno(t), 1);
  // The CHS fields beyond 32 bits of sectors.
  ASSERT_TRUE(_makeentry(test::owner(), false, t, 0, h, false, 0xFFFFF000, 0x2000, 0xFFFFF000,
                         7, -1));
  const uint8_t* last = t + 446 + 48;
  EXPECT_EQ(last[5], 0xFF);
  EXPECT_EQ(last[6], 0xFF);
  EXPECT_EQ(last[7], 0xFF);
  // Full table; a relative start beyond 32 bits.
  EXPECT_FALSE(_makeentry(test::owner(), true, t, 0, h, false, 5000, 10, 5000, 7, -1));
  EXPECT_TRUE(ui.was(1434));
  EXPECT_NE(ui.asked.back().text.find(u"extended partition containing logical disks"), std::u16string::npos);
  EXPECT_FALSE(_makeentry(test::owner(), false, t, 0, h, false, 1ull << 32, 10, 1ull << 32, 7, -1));
  EXPECT_EQ(ui.asked.back().id, 2642);
  EXPECT_FALSE(diskpart_modified(dev.get()));
}

TEST(PartManTables, TableSectorForALogical) {
  test::PartDevice dev = test::openmemory(std::vector<uint8_t>(1 << 20, 0), 512);
  disk_info* h = test::startlist(dev.get(), false);
  h->pinfo.alignblock = 1 << 20;  // 2048 sectors
  struct Case {
    uint64_t lower, start, want;
  } cases[] = {
      {0, 4096, 2048},       // aligned: one unit before
      {3000, 4096, 3000},    // not below the lower bound
      {0, 16065 * 3, 16065 * 3 - 63},
      {0, 16065 + 63, 16065},
      {0, 64 * 7, 64 * 6},
      {0, 1001, 1001 - 63},
  };
  for (const Case& c : cases) EXPECT_EQ(gettablesec(h, c.lower, c.start), c.want) << c.start;
}

TEST(PartManInsert, RefusalsAndPlacements) {
  if (!havesfdisk()) GTEST_SKIP() << "sfdisk is not installed";
  PmImage img(kMbrScript);
  disk_info* h = img.open();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->pinfo.scheme, kSchemeMbr);
  PmFakeUi ui;
  struct Case {
    uint64_t start, size;
    uint16_t error;      // 0: the query answers
    int32_t placements;  // bits of the possible placements
  } cases[] = {
      {0, 100, 1430, 0},
      {131000, 200, 1430, 0},
      {70000, 100, 1431, 0},  // inside the last logical
      // After the last logical: the MBR is full, so only a logical.
      {80000, 1000, 0, kPlaceBit(kPlaceLogical)},
      // Right at the end of the last logical: only a primary, and the MBR is full.
      {73728, 1000, 1434, 0},
      // Reaching from the gap after the primaries into the used extended partition.
      {1000, 40000, 1431, 0},
  };
  for (const Case& c : cases) {
    ui.asked.clear();
    int32_t placements = 0, def = -1;
    const bool ok = __DeviceInsertPartition(test::owner(), h, 6, nullptr, kChgCreate, &placements,
                                            &def, -1, c.size, c.start);
    EXPECT_EQ(ok, c.error == 0) << c.start;
    if (c.error) {
      ASSERT_FALSE(ui.asked.empty()) << c.start;
      EXPECT_EQ(ui.asked.back().id, c.error) << c.start;
    } else {
      EXPECT_EQ(placements, c.placements) << c.start;
    }
  }
  EXPECT_FALSE(diskpart_modified(img.dev.get()));
}

TEST(PartManInsert, PrimaryIntoAFullMbrFailsWithTheLimits) {
  if (!havesfdisk()) GTEST_SKIP() << "sfdisk is not installed";
  PmImage img(
      "truncate -s 64M $IMG; sfdisk -q $IMG >/dev/null <<'SF'\nlabel: dos\n"
      "start=2048, size=8192, type=83\nstart=10240, size=8192, type=83\n"
      "start=40960, size=8192, type=83\nstart=61440, size=8192, type=83\nSF\n");
  disk_info* h = img.open();
  ASSERT_NE(h, nullptr);
  PmFakeUi ui;
  int32_t p = kPlacePrimary;
  EXPECT_FALSE(__DeviceInsertPartition(test::owner(), h, 6, nullptr, kChgCreate, nullptr, &p, -1,
                                       4096, 18432));
  ASSERT_FALSE(ui.asked.empty());
  EXPECT_EQ(ui.asked.back().id, 1434);
  EXPECT_NE(ui.asked.back().text.find(u"extended partition containing logical disks"), std::u16string::npos);
  EXPECT_FALSE(diskpart_modified(img.dev.get()));
}

TEST(PartManInsert, EntriesStaySortedAndApplyThenRollbackRestoresTheImage) {
  if (!havesfdisk()) GTEST_SKIP() << "sfdisk is not installed";
  PmImage img(
      "truncate -s 64M $IMG; sfdisk -q $IMG >/dev/null <<'SF'\nlabel: dos\n"
      "start=2048, size=8192, type=83\nstart=100000, size=8192, type=7\nSF\n");
  const std::string before = img.sha();
  disk_info* h = img.open();
  ASSERT_NE(h, nullptr);
  PmFakeUi ui;
  int32_t p = kPlacePrimary;
  ASSERT_TRUE(__DeviceInsertPartition(test::owner(), h, 0x0C, nullptr, kChgCreate, nullptr, &p,
                                      -1, 8192, 40960));
  EXPECT_EQ(img.sha(), before) << "nothing reaches the image before the apply";
  ASSERT_TRUE(img.apply());
  EXPECT_EQ(test::sfdisktable(img.path), "2048:8192:83\n40960:8192:c\n100000:8192:7\n");
  ASSERT_TRUE(devmod_rollrecntactions(img.dev.get(), true));
  ASSERT_TRUE(img.apply());
  EXPECT_EQ(img.sha(), before);
}

TEST(PartManInsert, LogicalWithoutExtendedCreatesOne) {
  if (!havesfdisk()) GTEST_SKIP() << "sfdisk is not installed";
  PmImage img(
      "truncate -s 64M $IMG; sfdisk -q $IMG >/dev/null <<'SF'\nlabel: dos\n"
      "start=2048, size=8192, type=83\nstart=10240, size=8192, type=83\nSF\n");
  disk_info* h = img.open();
  ASSERT_NE(h, nullptr);
  const uint64_t unit = partman_alignsec(h);
  PmFakeUi ui;
  int32_t p = kPlaceLogical;
  ASSERT_TRUE(__DeviceInsertPartition(test::owner(), h, 0x83, nullptr, kChgCreate, nullptr, &p,
                                      -1, 8192, 40960));
  EXPECT_TRUE(ui.was(1422));
  ASSERT_TRUE(img.apply());
  const uint64_t T = 40960 - unit;  // one alignment unit before, not below the primaries' end
  EXPECT_EQ(test::sfdisktable(img.path),
            "2048:8192:83\n10240:8192:83\n" + std::to_string(T) + ":" +
                std::to_string(40960 + 8192 - T) + ":f\n40960:8192:83\n");
}

TEST(PartManInsert, LogicalBetweenTwoGetsItsOwnRecord) {
  if (!havesfdisk()) GTEST_SKIP() << "sfdisk is not installed";
  PmImage img(
      "truncate -s 64M $IMG; sfdisk -q $IMG >/dev/null <<'SF'\nlabel: dos\n"
      "start=2048, size=8192, type=83\nstart=20480, size=100000, type=5\n"
      "start=22528, size=20000, type=83\nstart=90112, size=8192, type=7\nSF\n");
  disk_info* h = img.open();
  ASSERT_NE(h, nullptr);
  // The first logical holds a volume that ends well before its entry: its entry gives up the
  // sector where the new record goes.
  const int32_t first = test::itemat(h, kPartLogical, 22528);
  ASSERT_GE(first, 0);
  part_item& f = h->pinfo.items[size_t(first)];
  f.fsystem = kFsFat;
  f.startgrade = kTestGood;
  f.volsize = 10000 * 512;
  PmFakeUi ui;
  int32_t p = kPlaceLogical;
  ASSERT_TRUE(__DeviceInsertPartition(test::owner(), h, 0x0C, nullptr, kChgCreate, nullptr, &p,
                                      -1, 8192, 40960));
  ASSERT_TRUE(img.apply());
  const uint64_t N = gettablesec(h, 22528 + 10000, 40960);
  EXPECT_EQ(test::sfdisktable(img.path),
            "2048:8192:83\n20480:100000:5\n22528:" + std::to_string(N - 22528) +
                ":83\n40960:8192:c\n90112:8192:7\n");
}

TEST(PartManInsert, ExtendedThatCannotGrowFailsBeforeWriting) {
  if (!havesfdisk()) GTEST_SKIP() << "sfdisk is not installed";
  // A sparse 3 TiB image: the extended partition's size field cannot reach the new logical's end.
  PmImage img(
      "truncate -s 3T $IMG; sfdisk -q $IMG >/dev/null <<'SF'\nlabel: dos\n"
      "start=2048, size=4026531840, type=f\nstart=4096, size=8192, type=83\nSF\n");
  disk_info* h = img.open();
  ASSERT_NE(h, nullptr);
  ASSERT_GE(h->pinfo.extpnum, 0);
  PmFakeUi ui;  // answers Yes to "goes beyond 2TiB"
  int32_t p = kPlaceLogical;
  EXPECT_FALSE(__DeviceInsertPartition(test::owner(), h, 0x83, nullptr, kChgCreate, nullptr, &p,
                                       -1, 0x20000000, 4026535936ull));
  EXPECT_TRUE(ui.was(2634));
  EXPECT_EQ(ui.asked.back().id, 2642);
  EXPECT_FALSE(diskpart_modified(img.dev.get())) << "no logical outside its container";
}

TEST(PartManCreate, PrimaryInFreeSpaceOfAnEmptyDisk) {
  test::FixedRandom fixed;
  PmImage img("truncate -s 64M $IMG");
  disk_info* h = img.open();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->pinfo.items[0].kind, kPartRoot);
  PmFakeUi ui;
  ui.optionanswer = kPlacePrimary;
  ASSERT_TRUE(_DeviceCreatePartitionByNum(test::owner(), h, 0));
  EXPECT_EQ(ui.optionenabled, 0xFu) << "all four placements on a disk without a table";
  const uint64_t unit = partman_alignsec(h);
  EXPECT_EQ(ui.presetstart, unit);
  ASSERT_TRUE(img.apply());
  if (!havesfdisk()) GTEST_SKIP() << "sfdisk is not installed";
  EXPECT_EQ(test::sfdisktable(img.path),
            std::to_string(unit) + ":" + std::to_string(131072 - unit) + ":6\n");
  EXPECT_NE(test::run("sfdisk -J " + img.path).find("\"id\": \"0x"), std::string::npos);
}

TEST(PartManCreate, LogicalInTheFreeSpaceOfTheExtendedPartition) {
  if (!havesfdisk()) GTEST_SKIP() << "sfdisk is not installed";
  PmImage img(kMbrScript);
  disk_info* h = img.open();
  ASSERT_NE(h, nullptr);
  int32_t free = -1;
  for (int32_t i = 0; i < h->pinfo.count(); i++)
    if (h->pinfo.items[size_t(i)].kind == kPartFree &&
        h->pinfo.items[size_t(i)].start == 73728 * 512)
      free = i;
  ASSERT_GE(free, 0);
  PmFakeUi ui;
  ui.optionanswer = kPlaceLogical;
  ASSERT_TRUE(_DeviceCreatePartitionByNum(test::owner(), h, free));
  EXPECT_EQ(ui.optionenabled, uint32_t(kPlaceBit(kPlaceLogical)));
  ASSERT_TRUE(img.apply());
  const std::vector<test::SfPart> parts = test::sfdiskparts(img.path);
  ASSERT_EQ(parts.size(), 8u);
  EXPECT_EQ(parts[7].start, int64_t(ui.presetstart));
  EXPECT_GT(parts[7].start, 73728);
  EXPECT_LE(parts[7].start + parts[7].size, 34816 + 90112);
}

TEST(PartManInsertFound, ALostVolumeGetsItsEntryBack) {
  const std::string lost = test::imagepath("lost-deleted.img");
  if (!test::exists(lost)) GTEST_SKIP() << "lost-deleted.img was not made (sfdisk or mkfs missing)";
  test::FakeDrivers drivers;
  tfsdrv exfat, refs;  // kinds an NTFS-type entry may hold, recognising nothing
  fsdrivers[3] = &exfat;
  fsdrivers[6] = &refs;
  PmImage img("cp " + lost + " $IMG");
  disk_info* h = img.open();
  ASSERT_NE(h, nullptr);
  h->pinfo.viewmode = 2;
  bool aborted = false;
  UpdatePartitionsFoundInfo(h, 2, false, aborted);
  // The NTFS partition whose entry was deleted.
  const int32_t found = test::itemat(h, kPartUnlinked, 133120);
  ASSERT_GE(found, 0);
  EXPECT_EQ(PartMan_GetAction(h, found, kActNone), kActInsert);
  PmFakeUi ui;
  ui.optionanswer = kPlacePrimary;
  bool removed = false;
  const bool inserted = _DeviceInsertPartitionByNum(test::owner(), h, found, removed, true);
  ASSERT_TRUE(inserted);
  EXPECT_FALSE(removed);
  ASSERT_TRUE(img.apply());
  EXPECT_EQ(test::sfdisktable(img.path), "2048:131072:c\n133120:98304:7\n231424:131072:83\n");
}

TEST(PartManRemove, EntriesAndRecords) {
  if (!havesfdisk()) GTEST_SKIP() << "sfdisk is not installed";
  const std::string primaries = "2048:16384:7\n18432:8192:83\n26624:8192:c\n";
  struct Case {
    uint8_t kind;
    int64_t start;
    std::string want;
  } cases[] = {
      // The first record's only logical: the second record's entries move up into it.
      {kPartLogical, 36864, primaries + "34816:90112:5\n47104:8192:b\n57344:16384:83\n"},
      // A logical in a later record: the record before skips it.
      {kPartLogical, 47104, primaries + "34816:90112:5\n36864:8192:6\n57344:16384:83\n"},
      // The extended partition, with its logicals.
      {kPartExtended, 34816, primaries},
      {kPartPrimary, 18432, "2048:16384:7\n26624:8192:c\n34816:90112:5\n36864:8192:6\n"
                            "47104:8192:b\n57344:16384:83\n"},
  };
  for (const Case& c : cases) {
    PmImage img(kMbrScript);
    disk_info* h = img.open();
    ASSERT_NE(h, nullptr);
    const int32_t item = test::itemat(h, c.kind, c.start);
    ASSERT_GE(item, 0) << c.start;
    PmFakeUi ui;
    ASSERT_TRUE(_DeviceRemovePartitionByNum(test::owner(), h, item)) << c.start;
    EXPECT_TRUE(ui.was(c.kind == kPartExtended ? 1426 : 1427));
    ASSERT_TRUE(img.apply());
    EXPECT_EQ(test::sfdisktable(img.path), c.want) << c.start;
    // The list read back agrees.
    disk_info* again = img.reload();
    EXPECT_EQ(test::itemat(again, c.kind, c.start), -1) << c.start;
  }
}

TEST(PartManChange, TypeBootAndSize) {
  if (!havesfdisk()) GTEST_SKIP() << "sfdisk is not installed";
  PmImage img(kMbrScript);
  disk_info* h = img.open();
  ASSERT_NE(h, nullptr);
  PmFakeUi ui;
  const int32_t second = test::itemat(h, kPartPrimary, 18432);
  ASSERT_TRUE(_DeviceChangePartition(test::owner(), h, second, 0x0C, 0x80, 4096, 0, kChgActive));
  ASSERT_TRUE(img.apply());
  EXPECT_EQ(test::sfdisktable(img.path).rfind("2048:16384:7\n18432:4096:c\n26624:8192:c\n", 0),
            0u);
  const std::string json = test::run("sfdisk -J " + img.path);
  // Only the changed entry is active now.
  EXPECT_EQ(json.find("\"bootable\": true"), json.rfind("\"bootable\": true"));
  const std::vector<uint8_t> mbr = test::readfile(img.path);
  EXPECT_EQ(mbr[446], 0);
  EXPECT_EQ(mbr[446 + 16], 0x80);
  // Too big for an MBR entry.
  ui.asked.clear();
  EXPECT_FALSE(_DeviceChangePartition(test::owner(), h, second, std::nullopt, std::nullopt,
                                      1ull << 33, 0, kChgActive));
  EXPECT_EQ(ui.asked.back().id, 2637);
}

}  // namespace
}  // namespace vorn
