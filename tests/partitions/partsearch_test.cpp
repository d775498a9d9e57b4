// The search for lost partitions on small hand-made disks: the probes and what they enter in
// the list, the positions the search patterns look at (through the search's trace), the range
// bookkeeping of the widening search, and the tests of single items.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <vector>

#include "devices/device.h"
#include "devices/devio.h"
#include "fakedrv.h"
#include "partitions/partfound.h"
#include "partitions/partinsert.h"
#include "partitions/partpattern.h"
#include "partitions/partprobe.h"
#include "partitions/partreload.h"
#include "partitions/partscan.h"
#include "partitions/partview.h"
#include "partsupport.h"

namespace vorn {
namespace {

using test::PartDevice;
constexpr int64_t S = 512;
using test::kGiB;
using test::kMiB;

// A search over a list on a device: its buffer, flags and trace.
struct Search {
  // The member order matters: h comes from dev, buf is sized by dev, and s is built last from h,
  // buf, aborted and the address of trace. A Search that was copied or moved would leave s with
  // the address of the old trace.
  PartDevice dev;
  disk_info* h;
  std::vector<uint8_t> buf;
  bool aborted = false;
  partsearchtrace trace;
  partsearch s;

  Search(std::vector<uint8_t> img, bool hastable = false)
      : dev(test::openmemory(std::move(img), 512)),
        h(test::startlist(dev.get(), hastable)),
        buf(size_t(dev_readbufsize(dev.get(), 512)), 0),
        s{h, buf, nullptr, aborted, &trace} {
    // A small image can come out with no whole cylinder; the count is then raised to one before
    // the search uses the geometry.
    if (dev->params.init.cylinders == 0) dev->params.init.cylinders = 1;
  }
  partitions_info& list() { return h->pinfo; }
  // Pretends the device is larger: probes past its real end read nothing.
  void capacity(int64_t bytes) {
    // Bytes and sectors are changed together so that the list stays consistent. The device keeps
    // its real size, which lets a test look at positions gigabytes away with an image of a few
    // MiB.
    list().capacity = bytes;
    list().sectorcount = bytes / S;
  }
  // The flags must match exactly, so a probe of the same position for another set of file systems
  // or tables doesn't count; probedat ignores them.
  bool probed(int64_t pos, uint32_t flags) const {
    return std::any_of(trace.probes.begin(), trace.probes.end(),
                       [&](auto p) { return p.position == pos && p.flags == flags; });
  }
  bool probedat(int64_t pos) const {
    return std::any_of(trace.probes.begin(), trace.probes.end(),
                       [&](auto p) { return p.position == pos; });
  }
};

std::vector<const part_item*> ofkind(const partitions_info& l, uint8_t kind) {
  std::vector<const part_item*> v;
  for (const part_item* p : test::displayed(l))
    if (p->kind == kind && p != &l.items[0]) v.push_back(p);
  return v;
}

// ---- Probes ----

TEST(Probes, TableSectorsNearTheStartAreCopiesOfTheMbr) {
  test::DriverTable none;
  // The range of 200 sectors covers both positions, so the difference in the results comes from
  // the position of the sector alone.
  for (int64_t at : {30, 100}) {
    std::vector<uint8_t> img(8 * kMiB, 0);
    test::putentry(img, at * S, 0, 0x07, 2048, 4096);
    test::putsig(img, at * S);
    Search r(std::move(img));
    bool shortread = false;
    part_searchrange(r.s, true, true, 0, 200 * S, true, shortread);
    auto tables = ofkind(r.list(), kPartTable);
    ASSERT_EQ(tables.size(), 1u) << at;
    auto entries = ofkind(r.list(), kPartUnlinked);
    ASSERT_EQ(entries.size(), 1u) << at;
    if (at == 30) {
      EXPECT_EQ(tables[0]->start, 0) << "recorded as a copy of the table at sector 0";
      EXPECT_EQ(tables[0]->copypos, 30 * S);
      EXPECT_EQ(tables[0]->copygrade, kTestGood);
      // As a copy of the MBR its entries count from sector 0, so the partition lies at 2048; for
      // the table at sector 100 the same entry gives 2148.
      EXPECT_EQ(entries[0]->start, 2048 * S);
    } else {
      EXPECT_EQ(tables[0]->start, 100 * S) << "a table of its own";
      EXPECT_EQ(tables[0]->tablegrade, kTestGood);
      EXPECT_EQ(entries[0]->start, (100 + 2048) * S) << "entries count from the table";
    }
    EXPECT_TRUE(entries[0]->hasentry);
  }
}

TEST(Probes, SectorsThatAreNoTable) {
  struct Case {
    const char* what;
    std::vector<std::array<uint32_t, 4>> entries;  // type, start, count, boot indicator
    // The table position is where the entries count from. A copy position other than 0 says that
    // the sector was read elsewhere: in the last case it was found at sector 30 and stands for the
    // table at 0.
    int64_t tablepos, copypos;
  } cases[] = {
      {"two active entries", {{0x07, 2048, 100, 0x80}, {0x83, 4096, 100, 0x80}}, 100 * S, 0},
      {"two extended entries", {{0x05, 2048, 100, 0}, {0x0F, 4096, 100, 0}}, 100 * S, 0},
      {"stray boot bits on an entry", {{0x07, 2048, 100, 0x01}}, 100 * S, 0},
      {"nothing starts on the device", {{0x07, 900000, 100, 0}}, 100 * S, 0},
      {"a copy with a type no one names", {{0x9F, 2048, 100, 0}}, 0, 30 * S},
  };
  test::DriverTable none;
  // One list serves all cases, which works because a rejected sector must leave it untouched. The
  // device has 16384 sectors, so an entry starting at 900000 lies outside.
  Search r(std::vector<uint8_t>(8 * kMiB, 0), true);
  for (const Case& c : cases) {
    std::vector<uint8_t> sector(512, 0);
    for (size_t k = 0; k < c.entries.size(); k++) {
      auto [type, start, count, boot] = c.entries[k];
      test::putentry(sector, 0, int(k), uint8_t(type), start, count, uint8_t(boot));
    }
    test::putsig(sector, 0);
    const int32_t before = r.list().count();
    EXPECT_EQ(_testMBRparttable(r.list(), -1, sector, c.tablepos, c.copypos), -1) << c.what;
    EXPECT_EQ(r.list().count(), before) << c.what;
  }
}

TEST(Probes, AFoundExtendedBootRecordLeadsAlongItsChain) {
  // Three extended boot records far apart, their links counted from the first; the last
  // links back to the second (a loop). Finding the first one brings back every logical once.
  test::DriverTable none;
  const int64_t ebr[3] = {40960, 102400, 143360};
  std::vector<uint8_t> img(96 * kMiB, 0);
  for (int k = 0; k < 3; k++) {
    test::putentry(img, ebr[k] * S, 0, 0x83, 2048, 4096);
    // The last record gets the second as its next one. Links are stored relative to the first
    // record, so both it and the first store 102400 - 40960 = 61440.
    const int64_t next = k < 2 ? ebr[k + 1] : ebr[1];
    test::putentry(img, ebr[k] * S, 1, 0x05, uint32_t(next - ebr[0]), 8192);
    test::putsig(img, ebr[k] * S);
  }
  auto sector = [&](int64_t at) {
    return std::vector<uint8_t>(img.begin() + at * S, img.begin() + at * S + 512);
  };
  // The sectors are copied out here because the image is moved into the search on the next line.
  const std::vector<uint8_t> first = sector(ebr[0]), third = sector(ebr[2]);
  Search r(std::move(img));
  ASSERT_GE(_testMBRparttable(r.list(), -1, first, ebr[0] * S, 0), 0);
  // Entering the first record lists only what that sector says; testing the items is what reads
  // the linked records and adds theirs.
  testpartitions(r.s, false);
  // A scan finding a later record again changes nothing.
  _testMBRparttable(r.list(), -1, third, ebr[2] * S, 0);
  // The maps count the items at each start, so a record or logical entered twice shows as a 2
  // where a set of positions would hide it.
  std::map<int64_t, int> tables, logicals;
  for (const part_item* t : ofkind(r.list(), kPartTable)) tables[t->start / S]++;
  for (const part_item* v : ofkind(r.list(), kPartUnlinked)) logicals[v->start / S]++;
  EXPECT_EQ(tables, (std::map<int64_t, int>{{ebr[0], 1}, {ebr[1], 1}, {ebr[2], 1}}));
  EXPECT_EQ(logicals, (std::map<int64_t, int>{{ebr[0] + 2048, 1}, {ebr[1] + 2048, 1},
                                              {ebr[2] + 2048, 1}}));
}

// A chain found without its MBR entry is a found extended partition spanning its records'
// logical partitions and links, only when its records have the shape of extended boot records.
TEST(Probes, OnlyAChainOfExtendedBootRecordsIsAFoundExtendedPartition) {
  struct Case {
    const char* what;
    std::vector<std::array<uint32_t, 4>> head;  // slot, type, start, count
    int64_t size;                                // sectors of the found extended partition, 0
  } cases[] = {
      {"a logical and a link", {{0, 0x83, 2048, 4096}, {1, 0x05, 8192, 6144}}, 8192 + 6144},
      {"a logical, the last record", {{0, 0x07, 63, 1000}}, 63 + 1000},
      {"two primaries of a table", {{0, 0x07, 2048, 4096}, {1, 0x83, 6144, 4096}}, 0},
      {"a link before the logical", {{0, 0x05, 8192, 6144}, {1, 0x83, 2048, 4096}}, 0},
      {"a third entry", {{0, 0x83, 2048, 4096}, {2, 0x07, 6144, 100}}, 0},
  };
  test::DriverTable none;
  // The next record lies 8192 sectors after the head, where the links of the cases point. Those
  // without a link leave it on the disk but have nothing leading to it.
  constexpr int64_t kHead = 40960, kNext = kHead + 8192;
  for (const Case& c : cases) {
    std::vector<uint8_t> img(48 * kMiB, 0);
    for (auto [slot, type, start, count] : c.head)
      test::putentry(img, kHead * S, int(slot), uint8_t(type), start, count);
    test::putsig(img, kHead * S);
    // The next record: a logical 2048 sectors after it, up to the link's end.
    test::putentry(img, kNext * S, 0, 0x0C, 2048, 4096);
    test::putsig(img, kNext * S);
    const std::vector<uint8_t> head(img.begin() + kHead * S, img.begin() + kHead * S + 512);
    Search r(std::move(img));
    const int32_t t = _testMBRparttable(r.list(), -1, head, kHead * S, 0);
    ASSERT_GE(t, 0) << c.what;
    testpartitions(r.s, false);
    // The item is looked up by its index after the test, since insertions during the test may move
    // the items in memory.
    const part_item& it = r.list().items[size_t(t)];
    EXPECT_EQ(part_isfoundextended(it), c.size > 0) << c.what;
    if (c.size) {
      // With a link the size reaches to the link's end, 8192 + 6144 = 14336 sectors from the head.
      // A last record ends with its logical: 63 + 1000 = 1063.
      EXPECT_EQ(it.size, c.size * S) << c.what;
    }
  }
}

TEST(Probes, BothReadingsOfAListedVolumeTakeIt) {
  test::FakeAnswers drv;
  test::DriverTable table;
  table.set(kFsNtfs, &drv);
  Search r(std::vector<uint8_t>(8 * kMiB, 0), true);
  // The listed volume is 2 MiB long and starts at 4 MiB, the same figures that the driver's two
  // answers give below.
  const int32_t listed = InsertPartitionFoundInfo(r.list(), kPartUnlinked, kFsNtfs, -1, false, 0,
                                                  2 * kMiB, 4 * kMiB, kTestGood, kTestGood, 512);
  ASSERT_GE(listed, 0);
  // Both readings of the sector succeed, as a boot sector and as a boot copy, so the search has to
  // choose between them.
  drv.startok = drv.copyok = true;
  drv.start.fsystem = drv.copy.fsystem = kFsNtfs;
  drv.start.startgrade = kTestGood;
  drv.start.volstart = 4 * kMiB;
  drv.start.volsize = 2 * kMiB;
  drv.copy.copygrade = kTestGood;
  drv.copy.volstart = 4 * kMiB;  // the same volume: nothing separates the readings
  drv.copy.copypos = 0;
  const int32_t before = r.list().count();
  std::vector<uint8_t> sector(512, 0);
  // The return value is the index of the item that took the reading. The listed item must be
  // returned, with neither a new item nor a found record made for it.
  EXPECT_EQ(fstestboot(r.s, kFsNtfs, true, 4 * kMiB, true, sector, kDevOk), listed);
  EXPECT_EQ(r.list().count(), before) << "nothing inserted";
  EXPECT_TRUE(r.list().found.empty());
}

TEST(Probes, NtfsCopyVariantsFollowTheVolumeSize) {
  test::FakeDrivers drivers;
  for (uint64_t total : {uint64_t(4 * 1024 * 2048) - 1, uint64_t(10 * 1024 * 2048) - 1}) {
    // Only a boot copy, read on its own: 2 GiB and 10 GiB volumes by their sector counts.
    std::vector<uint8_t> sector(512, 0);
    test::ntfsboot(sector, 0, total, 786432, 5);
    Search r(std::vector<uint8_t>(8 * kMiB, 0), true);
    // The volumes are larger than the 8 MiB image, so the list is told of 16 GiB; otherwise they
    // would not fit on the device.
    r.capacity(16 * kGiB);
    fstestboot(r.s, kFsNtfs, false, 4 * kMiB, true, sector, kDevOk);
    ASSERT_FALSE(r.trace.ntfs.empty());
    EXPECT_EQ(r.trace.ntfs[0].variant, 1) << "its own parameters first";
    EXPECT_EQ(r.trace.ntfs[0].mftcluster, 786432);
    const bool large = (total + 1) * 512 > uint64_t(3 * kGiB);
    bool sawlarge = false, sawsmall = false;
    for (auto a : r.trace.ntfs) {
      // The sector's own MFT cluster is 786432, which is also 3 GiB / 4096. Variant 1 has to be
      // left out, or the sector's own parameters would pass for the large-volume layout.
      if (a.variant == 1) continue;
      sawsmall |= a.mftcluster == 4 && a.mirrcluster == 2;
      sawlarge |= a.mftcluster == 3 * kGiB / 4096;
      // The bound keeps the number of guessed layouts, and so the reads spent on a single boot
      // copy, limited.
      EXPECT_LE(int(r.trace.ntfs.size()), 55);
    }
    EXPECT_TRUE(sawsmall) << total;
    EXPECT_EQ(sawlarge, large) << "the large-volume layout only beyond 3 GiB";
  }
}

TEST(Probes, AFatCopyAtTheCopyPositionKeepsTheCopiesWithTheLockOwner) {
  test::FakeDrivers drivers;
  std::vector<uint8_t> img(8 * kMiB, 0);
  const int64_t start = 1 * kMiB, copy = start + 6 * S;
  test::fat32boot(img, size_t(copy), 8192);
  for (bool withcopy : {true, false}) {
    std::vector<uint8_t> disk = img;
    // In the second round the copy is blanked, so the same call with the same positions finds
    // nothing there.
    if (!withcopy) std::fill(disk.begin() + copy, disk.begin() + copy + S, uint8_t(0));
    Search r(std::move(disk), true);
    TestStartBoots(r.s, 2 * S, kFsFat32, start, copy, kProbeFatCopies | kProbeFatOwner);
    int32_t owner = -1;
    for (auto rd : r.trace.reads)
      if (rd.position == start + 12 * S) owner = rd.owner;  // 6 copy distances of 2 sectors
    // The owner of the read shows whether its buffer stays locked for the list: the list's own
    // lock owner after a recognised copy, the general one of the reload otherwise.
    EXPECT_EQ(owner, withcopy ? r.list().lockowner : kOwnerPartReload) << withcopy;
  }
}

// ---- Patterns ----

// Records every position a start reading was asked for.
class Recorder : public tfsdrv {
 public:
  // The probe is a const method of the driver, so the record of its calls has to be mutable.
  mutable std::map<int64_t, int> starts;
  bool recognize_boot(std::span<const uint8_t>, uint32_t, fsbootrecog&, bool primary,
                      int64_t position) const override {
    // Readings as a boot copy are ignored, so a position tested both ways is counted once.
    // Returning false below means that nothing is recognised and the scan has no reason to leave
    // its path.
    if (primary) starts[position]++;
    return false;
  }
};

TEST(Patterns, RangeScansTestEveryStepOnce) {
  Recorder rec;
  test::DriverTable table;
  table.set(kFsNtfs, &rec);
  Search r(std::vector<uint8_t>(4 * kMiB, 0), true);
  part_searchboot(r.s, true, 0, 0);
  ASSERT_EQ(r.trace.scans.size(), 1u);
  EXPECT_EQ(r.trace.scans[0].otherend, 4 * kMiB) << "a small device is scanned whole";
  EXPECT_FALSE(rec.starts.count(0)) << "position 0 is never tested";
  // 4 MiB hold 8192 sectors, and position 0 is left out, which gives 8191.
  EXPECT_EQ(rec.starts.size(), size_t(4 * kMiB / 512 - 1));
  for (auto [pos, n] : rec.starts) EXPECT_EQ(n, 1) << pos;

  rec.starts.clear();
  bool shortread = false;
  // An other end below the start makes the scan run backward. The start itself isn't tested but
  // the end is: 3 MiB less 1 sector down to 3 MiB less 100.
  part_searchrange(r.s, true, true, 3 * kMiB, 3 * kMiB - 100 * S, false, shortread);
  EXPECT_EQ(rec.starts.size(), 100u) << "backward: from one step below down to the end";
  EXPECT_EQ(rec.starts.begin()->first, 3 * kMiB - 100 * S);
  EXPECT_EQ(rec.starts.rbegin()->first, 3 * kMiB - S);

  // From far beyond the device's end (a hostile table's range): only the steps that fit on the
  // device are tested, and the scan does not walk the steps beyond it one by one.
  rec.starts.clear();
  // The device ends at 4 MiB, so of the whole range only the last 100 sectors before that end
  // exist. The counts and limits below are those of a scan begun at the device's end.
  part_searchrange(r.s, true, true, int64_t(1) << 50, 4 * kMiB - 100 * S, false, shortread);
  EXPECT_EQ(rec.starts.size(), 100u);
  EXPECT_EQ(rec.starts.begin()->first, 4 * kMiB - 100 * S);
  EXPECT_EQ(rec.starts.rbegin()->first, 4 * kMiB - S);
}

TEST(Patterns, NothingIsSearchedWithinTwoMiBOfTheStart) {
  test::FakeDrivers drivers;
  Search r(std::vector<uint8_t>(8 * kMiB, 0), true);
  // The position is 1 MiB on a device of 8 MiB, which is larger than the one scanned whole above.
  // Neither a scan nor a single probe may be recorded.
  part_searchboot(r.s, true, 0, kMiB);
  EXPECT_TRUE(r.trace.scans.empty());
  EXPECT_TRUE(r.trace.probes.empty());
}

TEST(Patterns, FarPointsFromTheDevicesStart) {
  test::DriverTable none;
  struct Case {
    int64_t capacity;
    // Whether the points at 128 MiB (134217728) and at 129 MiB (135266304) are expected. A 100 MiB
    // device reaches neither, 1 GiB gets the first, and 16 GiB gets both.
    bool at128, at129;
  } cases[] = {{100 * kMiB, false, false}, {kGiB, true, false}, {16 * kGiB, true, true}};
  for (const Case& c : cases) {
    Search r(std::vector<uint8_t>(kMiB, 0), true);
    r.list().oldsearch = 1;  // probes only: the far points are probed without a scan
    r.capacity(c.capacity);
    part_searchboot_ofsflags(r.s, S, kOfsFar, 0);
    EXPECT_TRUE(r.trace.scans.empty());
    // Two offsets after the 128 MiB point are probed, 34 and 64 sectors, both with the same flags.
    EXPECT_EQ(r.probed(134217728 + 34 * S, 0x3C), c.at128) << c.capacity;
    EXPECT_EQ(r.probed(134217728 + 64 * S, 0x3C), c.at128) << c.capacity;
    EXPECT_EQ(r.probedat(135266304), c.at129) << c.capacity;
  }
}

TEST(Patterns, TheOldSearchScansNothing) {
  test::DriverTable none;
  Search r(std::vector<uint8_t>(kMiB, 0), true);
  r.list().oldsearch = 1;
  r.capacity(64 * kGiB);
  const int64_t pos = 10 * kGiB;
  // All four patterns are requested together, with a position far from both ends of the 64 GiB, so
  // none is cut off by the device's limits.
  part_searchboot_ofsflags(r.s, S, kOfsBefore | kOfsAfter | kOfsFar | kOfsBoundary, pos);
  EXPECT_TRUE(r.trace.scans.empty());
  const int64_t track = 63 * S;
  // The position itself and the points 100 and 350 MiB after it are probed with 0x17D, the nearby
  // alignment points with the smaller set 0x3D.
  EXPECT_TRUE(r.probed(pos, 0x17D)) << "the position itself";
  EXPECT_TRUE(r.probed(pos + track, 0x3D)) << "one track after";
  EXPECT_TRUE(r.probed(pos + 64 * S, 0x3D));
  EXPECT_TRUE(r.probed(pos + r.list().alignblock, 0x3D));
  EXPECT_TRUE(r.probed(pos + 104857600, 0x17D)) << "100 MiB after";
  EXPECT_TRUE(r.probed(pos + 367001600, 0x17D)) << "350 MiB after";
}

// ---- Ranges ----

TEST(Ranges, AddingMergesOverlapsAndTouches) {
  // The list of ranges stays sorted and free of overlaps, and addrange changes it in place. A
  // negative start is cut to 0, ranges that merely touch are joined, and 5 to 55 swallows 30 to 40
  // whole and joins both neighbours into 0 to 60.
  struct Case {
    std::vector<partrange> before;
    int64_t start, end;
    std::vector<partrange> after;
  } cases[] = {
      {{}, -5, 10, {{0, 10}}},
      {{{0, 10}}, 2, 8, {{0, 10}}},
      {{{0, 10}}, 10, 20, {{0, 20}}},
      {{{0, 10}, {30, 40}}, 15, 20, {{0, 10}, {15, 20}, {30, 40}}},
      {{{0, 10}, {30, 40}, {50, 60}}, 5, 55, {{0, 60}}},
      {{{10, 20}}, 5, 12, {{5, 20}}},
      {{{10, 20}, {25, 30}}, 5, 26, {{5, 30}}},
  };
  for (Case& c : cases) {
    addrange(c.before, c.start, c.end);
    ASSERT_EQ(c.before.size(), c.after.size()) << c.start << " " << c.end;
    for (size_t k = 0; k < c.after.size(); k++) {
      EXPECT_EQ(c.before[k].start, c.after[k].start);
      EXPECT_EQ(c.before[k].end, c.after[k].end);
    }
  }
}

TEST(Ranges, GapsAreScannedWholeOrAtTheirEdges) {
  test::DriverTable none;
  Search r(std::vector<uint8_t>(64 * kMiB, 0), true);
  part_item& root = r.list().items[0];
  // The root's size sets where the gap after the last item ends.
  root.size = 64 * kMiB;
  // Two items 1.5 MiB apart, then 10 MiB apart.
  InsertPartitionEntryInfo(r.list(), 0, 0, 2048, 2048, 0, 0x07, 0, true);   // 1..2 MiB
  InsertPartitionEntryInfo(r.list(), 0, 1, 2048, 7168, 0, 0x83, 0, true);   // 3.5..4.5 MiB
  InsertPartitionEntryInfo(r.list(), 0, 2, 2048, 29696, 0, 0x83, 0, true);  // 14.5..15.5
  ASSERT_TRUE(process_indentranges(r.s));
  // The order of the two positions gives the direction, so a backward scan has its first position
  // above its other end and isn't mistaken for a forward one.
  auto scanned = [&](int64_t first, int64_t end) {
    return std::any_of(r.trace.scans.begin(), r.trace.scans.end(),
                       [&](auto sc) { return sc.first == first && sc.otherend == end; });
  };
  EXPECT_TRUE(scanned(2 * kMiB, 3 * kMiB + kMiB / 2)) << "1.5 MiB: whole";
  EXPECT_TRUE(scanned(4 * kMiB + kMiB / 2, 5 * kMiB + kMiB / 2)) << "10 MiB: its first MiB";
  EXPECT_TRUE(scanned(14 * kMiB + kMiB / 2, 13 * kMiB + kMiB / 2)) << "and its last, backward";
  // The widening search looks one MiB further at the next pass.
  for (part_item& it : r.list().items) it.searchmargin = kMiB;
  r.trace.scans.clear();
  ASSERT_TRUE(process_indentranges(r.s));
  EXPECT_TRUE(scanned(5 * kMiB + kMiB / 2, 6 * kMiB + kMiB / 2));
  EXPECT_TRUE(scanned(13 * kMiB + kMiB / 2, 12 * kMiB + kMiB / 2));
  EXPECT_FALSE(scanned(2 * kMiB, 3 * kMiB + kMiB / 2)) << "the small gap is covered now";
}

TEST(Ranges, TheWideningSearchFindsAVolumeFarFromEveryBoundary) {
  test::FakeDrivers drivers;
  std::vector<uint8_t> img(16 * kMiB, 0);
  test::putentry(img, 0, 0, 0x83, 2048, 2048);  // 1 to 2 MiB
  test::putsig(img, 0);
  test::fat32boot(img, 9 * kMiB, 4096);  // a lost FAT32 volume at 9 MiB with its boot copy
  test::fat32boot(img, 9 * kMiB + 6 * S, 4096);
  // The start alone isn't enough: the item must be a file system with a good start grade, so free
  // space or a doubtful find at 9 MiB doesn't count.
  auto found = [](const partitions_info& l) {
    for (const part_item& it : l.items)
      if (it.start == 9 * kMiB && part_isFileSystem(it) && testtype_good(it.startgrade))
        return true;
    return false;
  };
  for (bool deeper : {false, true}) {
    // Each round opens a fresh device, because a volume found in one round would stay in the list
    // for the next.
    PartDevice dev = test::openmemory(img, 512);
    disk_info* h = test::reloaded(dev.get());
    h->pinfo.viewmode = 2;
    bool aborted = false;
    // The volume lies 7 MiB after the partition's end and its start 7 MiB before the end of the
    // disk. The search at the edges of the gap stops short of it, and the widening one gets there
    // in steps.
    UpdatePartitionsFoundInfo(h, 2, deeper, aborted);
    EXPECT_EQ(found(h->pinfo), deeper) << "only the widening search reaches it";
  }
}

TEST(Ranges, GapsEndAtTheDevicesEnd) {
  // An entry about 2 TiB past the end of a 16 MiB disk (a hostile table): no scan starts or
  // ends beyond the device.
  test::DriverTable none;
  Search r(std::vector<uint8_t>(16 * kMiB, 0), true);
  r.list().items[0].size = 16 * kMiB;
  InsertPartitionEntryInfo(r.list(), 0, 0, 2048, 2048, 0, 0x07, 0, true);
  // The second entry starts at 0xFFFF0000 sectors, just under 2 TiB, so the gap before it must be
  // cut at the end of the 16 MiB disk.
  InsertPartitionEntryInfo(r.list(), 0, 1, 4096, 0xFFFF0000u, 0, 0x83, 0, true);
  for (int64_t margin : {int64_t(0), kMiB}) {
    for (part_item& it : r.list().items) it.searchmargin = margin;
    r.trace.scans.clear();
    ASSERT_TRUE(process_indentranges(r.s));
    // This keeps the loop from passing without a check when no scan was recorded.
    EXPECT_FALSE(r.trace.scans.empty());
    for (auto sc : r.trace.scans) {
      EXPECT_LE(sc.first, 16 * kMiB) << margin;
      EXPECT_LE(sc.otherend, 16 * kMiB) << margin;
    }
  }
  // Once the margins cover the device no gap is left and the widening search ends (measured
  // up to the entry, it would go on for about a million passes).
  for (part_item& it : r.list().items) it.searchmargin = 8 * kMiB;
  // The largest gap runs from 2 to 16 MiB. Margins of 8 MiB from both sides cover 16 MiB, more
  // than its 14, so the function returns false, which is what ends the widening.
  EXPECT_FALSE(process_indentranges(r.s));
}

// ---- Testing items ----

TEST(TestItems, AnNtfsCopyAtTheLastSectorGradesTheCopyOnly) {
  test::FakeDrivers drivers;
  tfsdrv exfat, refs;  // known, recognising nothing
  // Type 0x07 doesn't say which of several file systems the partition holds. These two are present
  // but recognise nothing, so the decision falls to the NTFS driver.
  fsdrivers[3] = &exfat;
  fsdrivers[6] = &refs;
  std::vector<uint8_t> img(16 * kMiB, 0);
  test::putentry(img, 0, 0, 0x07, 2048, 8192);
  test::putsig(img, 0);
  // The partition's last sector is 2048 + 8192 - 1 = 10239. NTFS counts one sector less than the
  // partition has, here 8191, and keeps the boot copy in the one left over.
  test::ntfsboot(img, size_t((2048 + 8192 - 1) * S), 8191);  // only the copy in the last sector
  PartDevice dev = test::openmemory(img, 512);
  disk_info* h = test::reloaded(dev.get());
  bool aborted = false;
  UpdatePartitionsFoundInfo(h, 1, false, aborted);
  auto p = ofkind(h->pinfo, kPartPrimary);
  ASSERT_EQ(p.size(), 1u);
  // Start and copy are graded apart. The good copy must not hide the missing boot sector, nor may
  // the missing sector spoil the copy's grade.
  EXPECT_EQ(p[0]->startgrade, kTestInvalid) << "the missing boot sector is marked";
  EXPECT_EQ(p[0]->copygrade, kTestValid) << "the copy's grade";
  EXPECT_EQ(p[0]->copypos, (2048 + 8192 - 1) * S);
}

// Parameter blocks of two bytes: a marker of a backup boot sector and the volume's number.
class BackupDrv : public tfsdrv {
 public:
  // The test isn't symmetric: the candidate must carry the marker 1 and both must have the same
  // volume number. initparams_thesame compares the number alone, so a volume and its backup count
  // as the same there.
  bool initparams_isbootbackup(const void* block, const void* candidate) const override {
    const auto* a = static_cast<const uint8_t*>(block);
    const auto* b = static_cast<const uint8_t*>(candidate);
    return b[0] == 1 && a[1] == b[1];
  }
  bool initparams_thesame(const void* a, const void* b, bool) const override {
    return static_cast<const uint8_t*>(a)[1] == static_cast<const uint8_t*>(b)[1];
  }
};

TEST(TestItems, TheBootBackupOfAScannedVolumeIsNotSearchedAgain) {
  BackupDrv drv;
  test::DriverTable table;
  table.set(kFsNtfs, &drv);
  Search r(std::vector<uint8_t>(64 * kMiB, 0), true);
  partitions_info& l = r.list();
  // Two items of 8 MiB, at 4 MiB and at 20 MiB. They don't overlap, so only their parameter blocks
  // connect them.
  const int32_t a = InsertPartitionFoundInfo(l, kPartUnlinked, kFsNtfs, -1, true, 0, 8 * kMiB,
                                             4 * kMiB, kTestNone, kTestGood, 512);
  const int32_t b = InsertPartitionFoundInfo(l, kPartUnlinked, kFsNtfs, -1, true, 0, 8 * kMiB,
                                             20 * kMiB, kTestNone, kTestPlausible, 512);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  for (auto [item, marker] : {std::pair{a, 0}, std::pair{b, 1}}) {
    PartitionFoundInfo rec;
    rec.fsystem = kFsNtfs;
    // The blocks become {0, 7} for the first and {1, 7} for the second: the same volume number,
    // with the second marked as the backup.
    rec.params = {uint8_t(marker), 7};
    l.found.push_back(rec);
    // An item reaches its parameters through this index into the found records, so the record has
    // to be appended first.
    l.items[size_t(item)].foundrec = int32_t(l.found.size()) - 1;
  }
  l.items[size_t(a)].copygrade = kTestGood;
  ASSERT_EQ(partIsBootBkup(l, b, false), a);
  // The first volume counts as searched already, which is the condition for sparing its backup a
  // search of its own.
  l.items[size_t(a)].scanned = 1;
  TestPartition(r.s, b, true);
  // The backup is still marked as scanned, so that later passes don't take it up again.
  EXPECT_TRUE(l.items[size_t(b)].scanned);
  EXPECT_TRUE(r.trace.scans.empty()) << "no search of its own";
  EXPECT_FALSE(r.probed(20 * kMiB, 0x1C));
}

TEST(TestItems, EveryItemIsTestedOnceAndSearchedAround) {
  test::FakeDrivers drivers;
  std::vector<uint8_t> img(16 * kMiB, 0);
  // The partitions adjoin: the first covers 2048 up to 10240, where the second begins. Each has a
  // boot sector of matching size at its start.
  test::putentry(img, 0, 0, 0x0C, 2048, 8192);
  test::putentry(img, 0, 1, 0x0C, 10240, 8192);
  test::putsig(img, 0);
  test::fat32boot(img, 2048 * S, 8192);
  test::fat32boot(img, 10240 * S, 8192);
  PartDevice dev = test::openmemory(img, 512);
  disk_info* h = test::reloaded(dev.get());
  h->pinfo.viewmode = 2;
  bool aborted = false;
  UpdatePartitionsFoundInfo(h, 2, false, aborted);
  // No item may be left untested, including those the search itself added; optical tracks are
  // exempt.
  for (const part_item& it : h->pinfo.items)
    EXPECT_TRUE(it.scanned || it.kind == kPartCdTrack) << it.kind << " at " << it.start / S;
  auto p = ofkind(h->pinfo, kPartPrimary);
  ASSERT_EQ(p.size(), 2u);
  for (const part_item* it : p) {
    EXPECT_EQ(it->startgrade, kTestValid);
    EXPECT_EQ(it->fsystem, kFsFat32);
  }
  // The completed level is recorded in the list, equal to the level that was asked for.
  EXPECT_EQ(h->pinfo.bootleveldone, 2);
}

}  // namespace
}  // namespace vorn
