// Entries, free space and top-level positions in the table tree and the display order.
#include "partitions/partinsert.h"

#include <gtest/gtest.h>

#include <vector>

#include "partitions/diskinfo.h"
#include "partitions/partfound.h"

namespace vorn {
namespace {

constexpr int64_t S = 512;

class Insert : public ::testing::Test {
 protected:
  void SetUp() override {
    l.sectorsize = S;
    l.capacity = 1 << 30;
    l.sectorcount = l.capacity / S;
    ASSERT_EQ(InsertPartitionFirstTable(l, true), 0);
  }
  const part_item& at(int32_t i) const { return l.items[size_t(i)]; }
  // Item indexes in display order.
  std::vector<int32_t> order() const { return l.order; }
  // The extended partition at slot 3 and its first EBR, as the table walk makes them.
  int32_t extended(int64_t start, int64_t count) {
    int32_t e = InsertPartitionEntryInfo(l, 0, 3, count, start, 0, 0x0F, 0, true);
    EXPECT_EQ(at(e).kind, kPartTable);
    l.extpnum = e;
    l.items[size_t(e)].kind = kPartExtended;
    return e;
  }
  partitions_info l;
};

TEST_F(Insert, Root) {
  const part_item& r = at(0);
  EXPECT_EQ(r.kind, kPartTable);
  EXPECT_TRUE(r.istable);
  EXPECT_EQ(r.size, 1 << 30);
  EXPECT_EQ(r.level, 0);
  EXPECT_EQ(r.rootsectorsize, 512u);
  EXPECT_FALSE(r.hasentry);
  for (int32_t c : r.child) EXPECT_EQ(c, -1);
  EXPECT_EQ(InsertPartitionFirstTable(l, false), 0) << "the root is there already";
  EXPECT_EQ(l.count(), 1);

  partitions_info none;
  EXPECT_EQ(InsertPartitionFirstTable(none, true), -1) << "no sector size";
  none.sectorsize = 4096;
  none.capacity = 1 << 20;
  EXPECT_EQ(InsertPartitionFirstTable(none, false), 0);
  EXPECT_EQ(none.items[0].kind, kPartRoot);
  EXPECT_FALSE(none.items[0].istable);
}

TEST_F(Insert, PrimaryEntry) {
  int32_t p = InsertPartitionEntryInfo(l, 0, 1, 16384, 2048, 0, 0x07, 0x80, true);
  ASSERT_EQ(p, 1);
  const part_item& e = at(p);
  EXPECT_EQ(e.kind, kPartPrimary);
  EXPECT_EQ(e.level, 1);
  EXPECT_EQ(e.basepnum, p);
  EXPECT_EQ(e.parenttable, 0);
  EXPECT_EQ(e.entrynum, 1);
  EXPECT_EQ(e.start, 2048 * S);
  EXPECT_EQ(e.size, 16384 * S);
  EXPECT_EQ(e.fskind, kFsKindMsNtfs);
  EXPECT_EQ(e.fsystem, kFsKindMsNtfs);
  EXPECT_EQ(e.sourcekind, kPartPrimary);
  EXPECT_EQ(e.foundrec, -1);
  EXPECT_TRUE(e.active);
  EXPECT_EQ(e.entryscheme, kEntryMbr);
  EXPECT_EQ(e.entrypos, 446 + 16);
  EXPECT_EQ(e.raw.type, 0x07);
  EXPECT_EQ(e.raw.startlba, 2048);
  EXPECT_EQ(e.raw.count, 16384u);
  EXPECT_EQ(at(0).child[1], p);
  EXPECT_TRUE(partortable_isused(e));
  // The caller's file-system kind wins over the type's.
  int32_t q = InsertPartitionEntryInfo(l, 0, 2, 100, 40000, kFsNtfs, 0x07, 0, true);
  EXPECT_EQ(at(q).fskind, kFsNtfs);
  EXPECT_FALSE(at(q).active);
}

TEST_F(Insert, ExtendedChain) {
  // Extended partition at 100,000 with two EBRs, as in an MBR with three logical drives.
  const int32_t ext = extended(100000, 300000);
  const int32_t log1 = InsertPartitionEntryInfo(l, ext, 0, 50000, 2048, 0, 0x83, 0, true);
  const int32_t link = InsertPartitionEntryInfo(l, ext, 1, 100000, 60000, 0, 0x05, 0, true);
  const int32_t log2 = InsertPartitionEntryInfo(l, link, 0, 90000, 2048, 0, 0x0B, 0, true);
  ASSERT_GE(log2, 0);
  EXPECT_EQ(at(log1).kind, kPartLogical);
  EXPECT_EQ(at(log1).level, 2);
  EXPECT_EQ(at(log1).start, (100000 + 2048) * S);
  EXPECT_EQ(at(log1).basepnum, ext);
  EXPECT_EQ(at(log1).entrypos, 100000 * S + 446);
  EXPECT_EQ(at(link).kind, kPartTable);
  EXPECT_TRUE(at(link).istable);
  EXPECT_EQ(at(link).level, 2);
  EXPECT_EQ(at(link).start, (100000 + 60000) * S) << "links count from the extended start";
  EXPECT_EQ(at(link).basepnum, ext);
  EXPECT_EQ(at(ext).child[1], link);
  // A logical drive under the second EBR.
  EXPECT_EQ(at(log2).kind, kPartLogical);
  EXPECT_EQ(at(log2).level, 3);
  EXPECT_EQ(at(log2).start, (160000 + 2048) * S);
  EXPECT_EQ(at(log2).basepnum, ext);
  EXPECT_EQ(at(log2).parenttable, link);
  EXPECT_EQ(at(log2).fskind, kFsFat32);
  EXPECT_EQ(at(link).child[0], log2);
  EXPECT_EQ(order(), (std::vector<int32_t>{0, ext, log1, link, log2}));
  // A second link from the second EBR goes after it, at level 2 under the extended partition.
  const int32_t link2 = InsertPartitionEntryInfo(l, link, 1, 1000, 160000, 0, 0x05, 0, true);
  EXPECT_EQ(at(link2).level, 2);
  EXPECT_EQ(at(link2).start, (100000 + 160000) * S);
  EXPECT_EQ(order(), (std::vector<int32_t>{0, ext, log1, link, log2, link2}));
}

TEST_F(Insert, SiblingsSortedByStartEqualStartsKeepOrder) {
  const int32_t ext = extended(100000, 300000);
  const int32_t b = InsertPartitionEntryInfo(l, ext, 1, 1000, 50000, 0, 0x83, 0, true);
  const int32_t a = InsertPartitionEntryInfo(l, ext, 0, 1000, 2048, 0, 0x83, 0, true);
  const int32_t c = InsertPartitionEntryInfo(l, ext, 2, 1000, 50000, 0, 0x07, 0, true);
  // A primary after the extended partition in slot order but before it on the disk.
  const int32_t p = InsertPartitionEntryInfo(l, 0, 0, 1000, 2048, 0, 0x07, 0, true);
  EXPECT_EQ(order(), (std::vector<int32_t>{0, p, ext, a, b, c}));
}

TEST_F(Insert, GptProtectiveEntries) {
  // The GPT table enters as the child of its protective slot.
  int32_t g = InsertPartitionEntryInfo(l, 0, 0, 0, 1, 0, 0x1EE, 0, true);
  EXPECT_EQ(at(g).kind, kPartGpt);
  EXPECT_TRUE(at(g).istable);
  EXPECT_EQ(at(g).level, 1);
  EXPECT_EQ(at(g).start, S);
  // A protective entry claiming the largest count is taken with none.
  int32_t ee = InsertPartitionEntryInfo(l, 0, 1, 0xFFFFFFFF, 1, 0, 0xEE, 0, true);
  EXPECT_EQ(at(ee).size, 0);
  EXPECT_EQ(at(ee).fskind, kFsKindNone);
  // GPT entries hang below the table, placed by its entry array.
  l.items[size_t(g)].arraylba = 2;
  l.items[size_t(g)].entrysize = 128;
  int32_t e = InsertPartitionEntryInfo(l, g, 5, 4096, 2048, kFsKindLinux, 0, 0, false);
  EXPECT_EQ(at(e).kind, kPartGptEntry);
  EXPECT_EQ(at(e).level, 2);
  EXPECT_EQ(at(e).start, 2048 * S);
  EXPECT_EQ(at(e).entryscheme, kEntryGpt);
  EXPECT_EQ(at(e).entrypos, 2 * S + 5 * 128);
  EXPECT_EQ(at(e).basepnum, g);
}

TEST_F(Insert, RefusedEntries) {
  int32_t p = InsertPartitionEntryInfo(l, 0, 0, 100, 2048, 0, 0x07, 0, true);
  const int32_t n = l.count();
  EXPECT_EQ(InsertPartitionEntryInfo(l, -1, 0, 1, 1, 0, 7, 0, true), -1);
  EXPECT_EQ(InsertPartitionEntryInfo(l, 0, -1, 1, 1, 0, 7, 0, true), -1);
  EXPECT_EQ(InsertPartitionEntryInfo(l, 0, 4, 1, 1, 0, 7, 0, true), -1) << "an MBR has 4 slots";
  EXPECT_EQ(InsertPartitionEntryInfo(l, p, 0, 1, 1, 0, 7, 0, true), -1) << "not a table";
  EXPECT_EQ(InsertPartitionEntryInfo(l, 0, 0, 1, 1, 13, 0, 0, false), -1) << "GPT entry in an MBR";
  EXPECT_EQ(InsertPartitionEntryInfo(l, 77, 0, 1, 1, 0, 7, 0, true), -1) << "no such parent";
  EXPECT_EQ(l.count(), n);
}

TEST_F(Insert, EntriesOfAFoundTable) {
  // An MBR table found on its own at sector 500,000: its entries hang under nothing known.
  int32_t t = InsertPartitionFoundInfo(l, kPartTable, 0, -1, false, 0, 0, 500000 * S, 0, 1, 0);
  ASSERT_GE(t, 0);
  EXPECT_EQ(at(t).level, 4);
  EXPECT_TRUE(at(t).istable);
  EXPECT_EQ(at(t).tablegrade, 1);
  int32_t e = InsertPartitionEntryInfo(l, t, 0, 100, 63, 0, 0x07, 0, true);
  EXPECT_EQ(at(e).kind, kPartUnlinked);
  EXPECT_EQ(at(e).level, 4);
  EXPECT_EQ(at(e).basepnum, -1);
  EXPECT_EQ(at(e).start, (500000 + 63) * S);
  EXPECT_FALSE(partortable_isused(at(e)));
  // A link of a found table outside any extended partition counts from the table, taken as the
  // first extended boot record of its chain; the link of the next table in that chain counts
  // from the same place (not from the disk start, nor from the next table).
  int32_t k = InsertPartitionEntryInfo(l, t, 1, 100, 100000, 0, 0x05, 0, true);
  EXPECT_EQ(at(k).kind, kPartTable);
  EXPECT_EQ(at(k).start, (500000 + 100000) * S);
  int32_t depth = -1;
  EXPECT_EQ(part_linkbase(l, k, depth), 500000 * S);
  EXPECT_EQ(depth, 1);
  int32_t k2 = InsertPartitionEntryInfo(l, k, 1, 100, 250000, 0, 0x05, 0, true);
  EXPECT_EQ(at(k2).start, (500000 + 250000) * S);
  int32_t e2 = InsertPartitionEntryInfo(l, k, 0, 100, 2048, 0, 0x83, 0, true);
  EXPECT_EQ(at(e2).start, (600000 + 2048) * S) << "a logical counts from its own table";
}

TEST_F(Insert, FreeSpace) {
  const int32_t p = InsertPartitionEntryInfo(l, 0, 0, 100, 4096, 0, 0x07, 0, true);
  const int32_t f1 = _InsertPartitionUnallocInfo(l, 0, S, 4095 * S);
  const int32_t f2 = _InsertPartitionUnallocInfo(l, 0, 4196 * S, 10 * S);
  const int32_t top = _InsertPartitionUnallocInfo(l, -1, 0, S);
  EXPECT_EQ(at(f1).kind, kPartFree);
  EXPECT_EQ(at(f1).sourcekind, kPartFree);
  EXPECT_EQ(at(f1).level, 1);
  EXPECT_EQ(at(f1).basepnum, 0);
  EXPECT_EQ(at(f1).parenttable, -1);
  EXPECT_EQ(at(f1).foundrec, -1);
  EXPECT_FALSE(at(f1).hasentry);
  EXPECT_EQ(at(top).level, 4);
  EXPECT_EQ(order(), (std::vector<int32_t>{top, 0, f1, p, f2}));
  EXPECT_EQ(_InsertPartitionUnallocInfo(l, 50, 0, 1), -1);
}

TEST_F(Insert, TopLevelPositions) {
  const int32_t p1 = InsertPartitionEntryInfo(l, 0, 0, 1000, 2048, 0, 0x07, 0, true);
  const int32_t p2 = InsertPartitionEntryInfo(l, 0, 1, 1000, 10000, 0, 0x83, 0, true);
  ASSERT_EQ(order(), (std::vector<int32_t>{0, p1, p2}));
  int32_t pos = -1;
  EXPECT_EQ(SearchPartitionEntryIndex(l, pos, 0), 0);
  EXPECT_EQ(pos, 1);
  EXPECT_EQ(SearchPartitionEntryIndex(l, pos, 2048 * S), 1) << "the used row starting there";
  EXPECT_EQ(pos, 2);
  EXPECT_EQ(SearchPartitionEntryIndex(l, pos, 5000 * S), -1);
  EXPECT_EQ(pos, 2) << "before the next primary";
  EXPECT_EQ(SearchPartitionEntryIndex(l, pos, 20000 * S), -1);
  EXPECT_EQ(pos, 3);
  EXPECT_EQ(SearchPartitionEntryIndex(l, pos, l.capacity + S), -1) << "past the device";
  EXPECT_EQ(pos, 3);
  partitions_info empty;
  EXPECT_EQ(SearchPartitionEntryIndex(empty, pos, 0), -1);
  EXPECT_EQ(pos, 0);
}

}  // namespace
}  // namespace vorn
