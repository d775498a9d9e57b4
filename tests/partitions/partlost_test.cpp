// Lost partitions found again on disks made by sfdisk, mkfs.fat, mkntfs and mke2fs: an entry
// deleted after mkfs, and a wiped MBR over FAT32, NTFS and ext4, compared with the fixture's
// layout and with what testdisk's quick search and deeper search find.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../support/testdisk.h"
#include "fakedrv.h"
#include "partitions/partinsert.h"
#include "partitions/partman_ops.h"
#include "partitions/partreload.h"
#include "partitions/partview.h"
#include "partsupport.h"

namespace vorn {
namespace {

using test::PartDevice;
constexpr int64_t S = 512;
// The fixture's layout, in sectors: FAT32, NTFS, ext4.
constexpr int64_t kFatStart = 2048, kNtfsStart = 133120, kExtStart = 231424;

using test::testdisk;
using test::TestdiskFinds;

// vorn's file-system items with a good boot sector, by start (sectors) and file system.
std::set<std::pair<int64_t, int32_t>> volumes(const partitions_info& l) {
  std::set<std::pair<int64_t, int32_t>> v;
  for (const part_item& it : l.items)
    if (part_isFileSystem(it) && testtype_good(it.startgrade)) v.insert({it.start / S, it.fsystem});
  return v;
}

struct Searched {
  PartDevice dev;
  partitions_info* list = nullptr;
  bool aborted = false;
};
// The search of level 2: the express search, or with deeper the widening search that the
// dialog's "Found" and "Find More" run.
Searched search(const std::string& image, bool deeper = false) {
  Searched r;
  r.dev = test::openimage(image);
  if (!r.dev) return r;
  PreparePartitionsInfo(r.dev.get(), false);
  disk_info* h = dev_diskinfo(r.dev.get());
  h->pinfo.viewmode = 2;
  UpdatePartitionsFoundInfo(h, 2, deeper, r.aborted);
  r.list = &h->pinfo;
  return r;
}

class LostPartitions : public ::testing::Test {
 protected:
  void SetUp() override {
    // The kinds that an NTFS-type entry may hold are all known (the stand-ins recognise
    // nothing of exFAT and ReFS).
    fsdrivers[3] = &exfat;
    fsdrivers[6] = &refs;
  }
  test::FakeDrivers drivers;
  tfsdrv exfat, refs;
};

TEST_F(LostPartitions, AnEntryDeletedAfterMkfsIsFoundAgain) {
  const std::string img = test::imagepath("lost-deleted.img");
  if (!test::exists(img)) GTEST_SKIP() << "lost-deleted.img was not made (sfdisk or mkfs missing)";
  Searched r = search(img);
  ASSERT_NE(r.list, nullptr);
  const partitions_info& l = *r.list;
  EXPECT_EQ(test::sfdiskparts(img).size(), 2u) << "sfdisk lists the two entries left";
  auto v = volumes(l);
  EXPECT_TRUE(v.count({kNtfsStart, kFsNtfs})) << "the deleted NTFS partition is found again";
  EXPECT_TRUE(v.count({kFatStart, kFsFat32}));
  EXPECT_TRUE(v.count({kExtStart, kFsExt}));
  for (const part_item& it : l.items) {
    if (it.start != kNtfsStart * S || !part_isFileSystem(it)) continue;
    EXPECT_FALSE(partortable_isused(it)) << "no entry describes it";
    EXPECT_TRUE(part_isrelfs(l, int32_t(&it - l.items.data())));
  }
  bool shown = false;
  for (const part_viewrow& row : l.viewrows)
    shown |= l.viewitems[size_t(row.item)].start == kNtfsStart * S;
  EXPECT_TRUE(shown) << "the found volume has a row";
}

TEST_F(LostPartitions, AWipedMbrGivesFoundVolumesAtTheRightStarts) {
  const std::string img = test::imagepath("lost-wiped.img");
  if (!test::exists(img)) GTEST_SKIP() << "lost-wiped.img was not made (sfdisk or mkfs missing)";
  Searched r = search(img);
  ASSERT_NE(r.list, nullptr);
  const partitions_info& l = *r.list;
  EXPECT_EQ(l.scheme, kSchemeNone);
  auto v = volumes(l);
  const std::set<std::pair<int64_t, int32_t>> want = {
      {kFatStart, kFsFat32}, {kNtfsStart, kFsNtfs}, {kExtStart, kFsExt}};
  EXPECT_EQ(v, want);

  const TestdiskFinds td = testdisk(img);
  if (!td.ran) GTEST_SKIP() << "testdisk is not installed";
  std::set<int64_t> ours;
  for (auto [start, fs] : v) ours.insert(start);
  EXPECT_EQ(td.quick, ours) << "testdisk's quick search finds the same three partitions";
  // Its deeper search also lists candidates from ext's backup superblocks, a few sectors off
  // the real start; the real starts are among them.
  for (int64_t s : ours) EXPECT_TRUE(td.deeper.count(s)) << s;
  std::ostringstream extra;
  for (int64_t s : td.deeper)
    if (!ours.count(s)) extra << s << ' ';
  RecordProperty("testdisk_deeper_only", extra.str());
}

// Logical partitions behind a zeroed MBR: the extended boot records are intact, so the quick
// search that finds the first one follows its chain and gets every logical partition back in
// one search; the deeper search ends (each table sector is listed once) within a time limit.
TEST_F(LostPartitions, ZeroedMbrEntriesLeaveTheLogicalsToTheirChain) {
  const std::string img = test::imagepath("lost-ebr.img");
  if (!test::exists(img)) GTEST_SKIP() << "lost-ebr.img was not made (sfdisk or mkfs missing)";
  // The fixture's layout: an ext4 primary, then NTFS, FAT16 and ext4 logicals far apart.
  constexpr int64_t kPrimary = 2048, kLogNtfs = 36864, kLogFat = 100352, kLogExt = 200704;
  const std::set<std::pair<int64_t, int32_t>> want = {
      {kPrimary, kFsExt}, {kLogNtfs, kFsNtfs}, {kLogFat, kFsFat}, {kLogExt, kFsExt}};
  for (bool deeper : {false, true}) {
    SCOPED_TRACE(deeper ? "Find More" : "Found");
    const auto t0 = std::chrono::steady_clock::now();
    Searched r = search(img, deeper);
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_NE(r.list, nullptr);
    disk_info* h = dev_diskinfo(r.dev.get());
    EXPECT_FALSE(r.aborted);
    EXPECT_LT(secs, 60.0) << "the search ends";
    const partitions_info& l = h->pinfo;
    EXPECT_EQ(volumes(l), want);
    // Every table sector is listed once, and links lead to the tables (not to where a link
    // counted from the device's start or from a later table would point).
    std::map<int64_t, int> tables;
    for (const part_item& it : l.items)
      if (_part_isMBRTable(it)) tables[it.start]++;
    for (const auto& [at, n] : tables) EXPECT_EQ(n, 1) << "table at " << at / S;
    EXPECT_EQ(tables.size(), 3u);
    for (int64_t ebr : {34816, 98304, 198656})
      EXPECT_TRUE(tables.count(ebr * S)) << "the extended boot record at " << ebr;
    EXPECT_LT(l.count(), 64) << "no item is inserted again and again";
    if (!deeper) continue;
    // Pressed again, the deeper search widens on from where it stopped and ends at the
    // device's end: then a press adds nothing.
    int presses = 0;
    for (int32_t before = -1; before != l.count() && presses < 100; presses++) {
      before = l.count();
      UpdatePartitionsFoundInfo(h, 2, true, r.aborted);
    }
    EXPECT_LT(presses, 100);
    EXPECT_LT(l.count(), 64);
  }
  const TestdiskFinds td = testdisk(img);
  if (!td.ran) GTEST_SKIP() << "testdisk is not installed";
  for (auto [start, fs] : want) EXPECT_TRUE(td.deeper.count(start)) << "testdisk finds " << start;
}

// The commonest loss: a FAT32 primary and an extended partition with NTFS, FAT16 and ext4
// logicals, the MBR's four entries zeroed. The express search and the widening search that the
// dialog's "Found" runs both meet the first extended boot record right after the FAT32 volume
// and follow its chain: every logical comes back in the first press, under the tables of its
// chain, each checked by its boot sector, as testdisk's quick search lists them.
TEST_F(LostPartitions, TheFirstSearchFollowsTheChainBehindZeroedMbrEntries) {
  const std::string img = test::imagepath("lost-logicals.img");
  if (!test::exists(img)) GTEST_SKIP() << "lost-logicals.img was not made (sfdisk, mtools or mkfs missing)";
  struct Want {
    int64_t start, size;
    int32_t fs;
    int64_t table;  // the extended boot record holding its entry, 0 for none
  };
  const Want want[] = {{2048, 100352, kFsFat32, 0},
                       {104448, 100352, kFsNtfs, 102400},
                       {206848, 67584, kFsFat, 204800},
                       {276480, 116736, kFsExt, 274432}};
  for (bool deeper : {false, true}) {
    SCOPED_TRACE(deeper ? "widening search" : "express search");
    Searched r = search(img, deeper);
    ASSERT_NE(r.list, nullptr);
    ASSERT_FALSE(r.aborted);
    const partitions_info& l = *r.list;
    disk_info* h = dev_diskinfo(r.dev.get());
    std::set<int64_t> starts;
    for (const part_item& it : l.items)
      if (part_isFileSystem(it) && testtype_good(it.startgrade)) starts.insert(it.start / S);
    EXPECT_EQ(starts, (std::set<int64_t>{2048, 104448, 206848, 276480}));
    for (const Want& w : want) {
      SCOPED_TRACE(w.start);
      const part_item* v = nullptr;
      for (const part_item& it : l.items)
        if (part_isFileSystem(it) && it.start == w.start * S) v = &it;
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(v->size, w.size * S);
      EXPECT_EQ(v->fsystem, w.fs);
      EXPECT_TRUE(testtype_good(v->startgrade)) << "checked by its boot sector";
      if (!w.table) continue;
      ASSERT_TRUE(v->hasentry) << "a logical keeps its entry";
      ASSERT_TRUE(l.valid(v->parenttable));
      EXPECT_EQ(l.items[size_t(v->parenttable)].start, w.table * S);
      EXPECT_EQ(l.items[size_t(v->parenttable)].tablegrade, kTestGood);
    }
    std::map<int64_t, int> tables;
    for (const part_item& it : l.items)
      if (_part_isMBRTable(it) && it.start > 0) tables[it.start / S]++;
    EXPECT_EQ(tables, (std::map<int64_t, int>{{102400, 1}, {204800, 1}, {274432, 1}}));
    // The chain is a found extended partition from its first record to the last logical's
    // end, which the partition manager offers to insert.
    std::vector<int32_t> found;
    for (int32_t i = 0; i < l.count(); i++)
      if (part_isfoundextended(l.items[size_t(i)])) found.push_back(i);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(l.items[size_t(found[0])].start, 102400 * S);
    EXPECT_EQ(l.items[size_t(found[0])].size, (393216 - 102400) * S);
    EXPECT_EQ(PartMan_GetAction(h, found[0], kActNone), kActInsert);
  }
  const TestdiskFinds td = testdisk(img);
  if (!td.ran) GTEST_SKIP() << "testdisk is not installed";
  EXPECT_EQ(td.quick, (std::set<int64_t>{2048, 104448, 206848, 276480}))
      << "testdisk's quick search lists the same four";
}

}  // namespace
}  // namespace vorn
