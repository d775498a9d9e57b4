// The list's holder, growth, predicates and error flags, and how it reads and journals.
#include "partitions/diskinfo.h"

#include <gtest/gtest.h>

#include <vector>

#include "devices/devioerr.h"
#include "partitions/partinsert.h"
#include "partsupport.h"

namespace vorn {
namespace {

using test::PartDevice;

// Checks the partition list's holder and its helper functions, mostly without loading a partition
// table from a device. Tests that need a device open one in memory and call _new_disk_info, which
// hangs a single disk_info on it; the growth and error tests fill a bare partitions_info by hand.
// In those, InsertPartitionFirstTable has to run first, because it creates item 0, the parent that
// later items refer to. The last two tests read and journal sectors through the holder and check
// both the returned value and the device status.
TEST(DiskInfo, AlignmentBlock) {
  struct Case {
    uint64_t sectors;
    uint32_t S;
    uint32_t want;
  };
  // 16383 and 16384 sectors lie on either side of one threshold, and the 4 GiB rows on either side
  // of another. One 2 KiB sector short of 4 GiB gives 64 x 2048 = 131072, already above the 64 KiB
  // floor. At 4 GiB with 4 KiB sectors, 64 x 4096 = 262144 is raised to 1 MiB, while 64 x 32768 =
  // 2097152 stands as it is.
  const Case cases[] = {
      {16383, 512, 65536},                   // a small device
      {100, 65536, 131072},                  // twice the sector size from 64 KiB sectors on
      {16384, 512, 65536},                   // 64 sectors (32 KiB) raised to 64 KiB
      {(4ull << 30) / 512 - 1, 512, 65536},  // under 4 GiB
      {(4ull << 30) / 2048 - 1, 2048, 131072},
      {(4ull << 30) / 4096, 4096, 1048576},    // 4 GiB: 64 x 4 KiB raised to 1 MiB
      {(4ull << 30) / 32768, 32768, 2097152},  // 64 x 32 KiB
  };
  for (const Case& c : cases) {
    device d;
    d.sectorsize = c.S;
    d.geometry.lbasize = c.sectors;
    EXPECT_EQ(part_alignblocksize(&d), c.want) << c.sectors << " x " << c.S;
  }
}

TEST(DiskInfo, HolderLifecycle) {
  // 1 << 20 bytes in 512-byte sectors give the 2048 sectors expected below.
  PartDevice dev = test::openmemory(std::vector<uint8_t>(1 << 20, 0), 512);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev_diskinfo(dev.get()), nullptr);
  // Without a holder there is no current item to reset, and the false result says so.
  EXPECT_FALSE(ResetCurrentPartition(dev.get()));
  disk_info* h = _new_disk_info(dev.get());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(dev_diskinfo(dev.get()), h);
  EXPECT_EQ(_new_disk_info(dev.get()), h) << "a device keeps one holder";
  EXPECT_EQ(h->dev, dev.get());
  // A reference into the holder, so it must not be used once clear_disk_info has run.
  const partitions_info& l = h->pinfo;
  EXPECT_EQ(l.capacity, 1 << 20);
  EXPECT_EQ(l.sectorsize, 512u);
  EXPECT_EQ(l.sectorcount, 2048);
  EXPECT_EQ(l.alignblock, 65536u);
  // -1 stands for "none" in the view mode, the current and found items and the extended partition,
  // since 0 is a valid item index.
  EXPECT_EQ(l.viewmode, -1);
  EXPECT_EQ(l.scheme, kSchemeNone);
  EXPECT_EQ(l.curitem, -1);
  EXPECT_EQ(l.curfound, -1);
  EXPECT_EQ(l.extpnum, -1);
  EXPECT_EQ(l.ownertables, 513);
  EXPECT_EQ(l.ownerreload, 514);
  EXPECT_EQ(l.ownerlabels, 515);
  EXPECT_EQ(l.ownerpartman, 512);
  EXPECT_EQ(h->stamp[0], 0xFFFFFFFFu);
  EXPECT_EQ(h->stamp[1], 0xFFFFFFFFu);
  // The list is still empty, so 3 names no item; the reset has to work without looking the item
  // up.
  h->pinfo.curitem = 3;
  EXPECT_TRUE(ResetCurrentPartition(dev.get()));
  EXPECT_EQ(h->pinfo.curitem, -1);
  clear_disk_info(dev.get());
  EXPECT_EQ(dev_diskinfo(dev.get()), nullptr);
  clear_disk_info(dev.get());  // nothing to clear

  // close_device_ex takes the raw pointer and sets it to null. Ownership is released first, or the
  // smart pointer would close the same device again at the end of the test.
  device* raw = dev.release();
  // A cleared device accepts a new holder, which is left in place so that the close runs with one
  // attached.
  ASSERT_NE(_new_disk_info(raw), nullptr);
  close_device_ex(raw);
  EXPECT_EQ(raw, nullptr);
}

TEST(DiskInfo, ItemsGrowBySixtyFourAndKeepTheirIndexes) {
  partitions_info l;
  l.sectorsize = 512;
  l.capacity = 1 << 30;
  ASSERT_EQ(InsertPartitionFirstTable(l, false), 0);
  EXPECT_EQ(l.items.capacity(), 64u);
  // Starts at 1 because the first table took index 0, so each insert must return i itself.
  for (int i = 1; i < 64; i++)
    ASSERT_EQ(_InsertPartitionUnallocInfo(l, -1, int64_t(i) * 4096, 4096), i);
  EXPECT_EQ(l.items.capacity(), 64u);
  // The 65th item no longer fits in 64 and forces the growth to 128.
  ASSERT_EQ(_InsertPartitionUnallocInfo(l, -1, 64 * 4096, 4096), 64);
  EXPECT_EQ(l.items.capacity(), 128u);
  EXPECT_GE(l.order.capacity(), 128u);
  // Indexes survive the move to larger storage, while pointers and references to items do not.
  // Item 64, for example, must still start at 64 * 4096 = 262144.
  for (int i = 1; i <= 64; i++) EXPECT_EQ(l.items[size_t(i)].start, int64_t(i) * 4096);
  EXPECT_EQ(l.order.size(), 65u);

  clear_partitions_info(l);
  EXPECT_EQ(l.count(), 0);
  // Clearing gives the storage back too; emptying the vector alone would leave its capacity at
  // 128.
  EXPECT_EQ(l.items.capacity(), 0u);
}

TEST(DiskInfo, Predicates) {
  part_item logical;  // a logical partition whose base is unknown
  logical.kind = kPartLogical;
  logical.hasentry = 1;
  logical.basepnum = -1;
  EXPECT_TRUE(partortable_isused(logical));
  EXPECT_TRUE(part_isFileSystem(logical));

  part_item ebr;
  ebr.kind = kPartTable;
  ebr.istable = 1;
  ebr.size = 1 << 20;
  EXPECT_EQ(getpartitionsize(ebr, 1), 1 << 20);
  EXPECT_EQ(getpartitionsize(ebr, 2), 0);
  EXPECT_TRUE(_part_isMBRTable(ebr));
  EXPECT_FALSE(part_isFileSystem(ebr));
  EXPECT_EQ(_part_GetFSystem(ebr), 0);

  part_item vol;
  vol.kind = kPartPrimary;
  vol.hasentry = 1;
  vol.basepnum = 1;
  vol.fskind = kFsKindMsNtfs;
  vol.size = 1000;
  vol.volsize = 900;
  // With fsystem unset the answer comes from fskind. Once fsystem is set below, it takes
  // precedence, and part_hasfscopy turns true as well.
  EXPECT_EQ(_part_GetFSystem(vol), kFsKindMsNtfs);
  EXPECT_FALSE(part_hasfscopy(vol));
  vol.fsystem = kFsNtfs;
  EXPECT_EQ(_part_GetFSystem(vol), kFsNtfs);
  EXPECT_TRUE(part_hasfscopy(vol));
  EXPECT_EQ(getpartitionsize(vol, 0), 1000);
  EXPECT_EQ(getpartitionsize(vol, 2), 900);
  EXPECT_EQ(partortable_getbasepnum(vol), 1);
  // basepnum stays 1, but it counts only for an item that has a table entry.
  vol.hasentry = 0;
  EXPECT_EQ(partortable_getbasepnum(vol), -1);

  part_item freespace;
  freespace.kind = kPartFreeEnd;
  freespace.basepnum = 0;  // its parent, not a base partition
  EXPECT_TRUE(part_isFree(freespace));
  EXPECT_FALSE(partortable_isused(freespace));
  EXPECT_FALSE(part_isFileSystem(freespace));
}

TEST(DiskInfo, MbrTypeToFsKind) {
  const std::pair<uint8_t, uint8_t> cases[] = {
      {0x00, 0},  {0x05, 0}, {0x0F, 0}, {0x42, 0},  {0xEE, 0}, {0x01, 1},
      {0x04, 1},  {0x06, 9}, {0x0E, 9}, {0x07, 10}, {0x0B, 2}, {0x0C, 2},
      {0x82, 12}, {0x83, 5}, {0xAF, 6}, {0x8E, 8},  {0xFD, 8}};
  // The cast makes a failure print the type as a hex number; a uint8_t would be printed as a
  // character.
  for (auto [type, want] : cases) EXPECT_EQ(_GetFSystem(type), want) << std::hex << int(type);
}

TEST(DiskInfo, EntryErrorsReachTheParentTable) {
  partitions_info l;
  l.sectorsize = 512;
  l.capacity = 1 << 30;
  InsertPartitionFirstTable(l, true);
  // Slot 2 of table 0; the slot number decides which bits of sloterrors are set below.
  int32_t p = InsertPartitionEntryInfo(l, 0, 2, 100, 2048, 0, 0x83, 0, true);
  ASSERT_GE(p, 0);
  setentryerrors(l, p, false, true, false);
  EXPECT_TRUE(l.items[size_t(p)].entryerror);
  EXPECT_TRUE(part_hasentryerror(l.items[size_t(p)], false));
  EXPECT_FALSE(part_hasentryerror(l.items[size_t(p)], true));
  EXPECT_EQ(l.items[0].sloterrors, 0) << "without propagation the table is left alone";
  EXPECT_FALSE(l.items[0].entrieserr);
  setentryerrors(l, p, true, false, true);
  EXPECT_EQ(l.items[0].sloterrors, 1 << 2);
  EXPECT_TRUE(l.items[0].entrieserr);
  // The first flag marks bit slot, the second bit slot + 4, so slot 2 gives bits 2 and 6. Bits add
  // up: the one from the previous call stays.
  setentryerrors(l, p, false, true, true);
  EXPECT_EQ(l.items[0].sloterrors, (1 << 2) | (1 << 6));
  // The root has no entry: nothing is marked.
  setentryerrors(l, 0, true, true, true);
  EXPECT_FALSE(l.items[0].entryerror);
  setentryerrors(l, 99, true, true, true);  // no such item
}

TEST(DiskInfo, ReadsTheEntriesOfATableSector) {
  std::vector<uint8_t> data(64 * 512, 0);
  // Fills bytes 446 to 511 of sector 3 with 1 to 66: four 16-byte entries and the two signature
  // bytes.
  for (size_t i = 0; i < 66; i++) data[3 * 512 + 446 + i] = uint8_t(i + 1);
  PartDevice dev = test::openmemory(data, 512);
  disk_info* h = _new_disk_info(dev.get());
  uint8_t end[66] = {};
  EXPECT_EQ(_readMBRend(h, end, nullptr, 3), kDevOk);
  for (size_t i = 0; i < 66; i++) EXPECT_EQ(end[i], i + 1);
  uint8_t sector[512];
  // Starts as a value other than success, so the check shows that the call wrote the status.
  devio_status st = -1;
  EXPECT_FALSE(diskpart_readmbrsec(h, sector, st, 3));
  EXPECT_EQ(st, kDevOk);
  EXPECT_EQ(sector[446], 1);
  EXPECT_TRUE(diskpart_readmbrsec(h, sector, st, 64)) << "past the end the caller stops";
  EXPECT_NE(st, kDevOk);
  uint32_t done = 0;
  std::vector<uint8_t> big(8 * 512, 0xFF);
  // Eight sectors from sector 60 would end at 68, four past the 64-sector device.
  EXPECT_EQ(diskpart_readdevofs(dev.get(), big.data(), uint32_t(big.size()), 513, nullptr, &done,
                                60 * 512),
            kDevInvalidSector)
      << "a read running past the device end says so";
  // The buffer was filled with 0xFF, so a 0 here shows that it was written despite the error.
  EXPECT_EQ(big[0], 0);
}

// A table sector is journalled, never written: the change is reported as taken only when the
// journal took it. (Until the journal exists every change is refused, and must be reported.)
TEST(DiskInfo, JournalledTableWriteReportsRefusal) {
  PartDevice dev = test::openmemory(std::vector<uint8_t>(64 * 512, 0), 512);
  disk_info* h = _new_disk_info(dev.get());
  std::vector<uint8_t> mbr(512, 0x5A);
  devio_status st = 1;
  bool ok = diskpart_writembrsec(h, 0, 512, mbr.data(), 0x201, st);
  // Holds whether the journal takes the change or refuses it; what must not happen is a result
  // that contradicts the status.
  EXPECT_EQ(ok, st == kDevOk);
  if (st == kDevWriteNotSupported) {
    EXPECT_FALSE(ok);
  }
  std::vector<uint8_t> back(512, 0);
  ASSERT_EQ(diskpart_readdevofs(dev.get(), back.data(), 512, 0, nullptr, nullptr, 0), kDevOk);
  if (!ok) {
    EXPECT_EQ(back[0], 0) << "a refused change leaves the sector as it was";
  }
}

}  // namespace
}  // namespace vorn
