// Found volumes: matching them to entries, their records, grades and labels, with fake drivers.
#include "partitions/partfound.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ntfs/ntfsparams.h"
#include "partitions/diskinfo.h"
#include "partitions/partinsert.h"
#include "partsupport.h"

namespace vorn {
namespace {

using test::PartDevice;
// Feeds volumes and tables, as a disk scan would find them, into a partition list and checks which
// item they end up in. A test usually places MBR entries first, then passes a part_volumedesc to
// insert, which leads to a record in found, a link to a fitting entry or an item of its own, and a
// label. Scripted drivers answer the calls made on the way and count them. Entries are given in
// sectors but volumes in bytes, hence the factor S. The last tests call the inserting and
// searching functions directly.
constexpr int64_t S = 512;

// A driver whose parameter blocks are equal when their first 8 bytes are.
class FakeDriver : public tfsdrv {
 public:
  // Together with block this makes the id the identity of a volume: two blocks with the same id
  // are the same volume, whatever follows the first 8 bytes.
  bool initparams_thesame(const void* a, const void* b, bool) const override {
    return std::memcmp(a, b, 8) == 0;
  }
  void initparams_update(void* block, bool resize, bool setstart, bool setcopy, int64_t value,
                         uint8_t grade) const override {
    // The request is recorded and the block left alone, so tests can check what the list asked for
    // and in which order.
    updates.push_back({resize, setstart, setcopy, value, grade});
    (void)block;
  }
  int32_t getvollabel(device*, const void*, char16_t* buffer, int32_t capacity, uint32_t, bool&,
                      int32_t owner) const override {
    labelreads++;
    lastowner = owner;
    if (labelresult > 0) {
      // A positive labelresult merely says that there is a label; the returned length is that of
      // the text, cut to capacity. The terminator comes after it, so the buffer needs room for
      // capacity + 1 characters. Zero and negative results are passed on as they are.
      int32_t n = int32_t(label.size()) < capacity ? int32_t(label.size()) : capacity;
      std::memcpy(buffer, label.data(), size_t(n) * 2);
      buffer[n] = 0;
      return n;
    }
    return labelresult;
  }
  bool initparams_testfs(device*, void*, uint8_t& copygrade, uint8_t& startgrade, int32_t, bool&,
                         TPopStatusRec*) const override {
    tests++;
    // The grades come out as scripted, without a look at the device, and the test itself counts as
    // having succeeded.
    startgrade = teststart;
    copygrade = testcopy;
    return true;
  }
  struct Update {
    bool resize, setstart, setcopy;
    int64_t value;
    uint8_t grade;
  };
  // Mutable because the driver interface is const, while the fake has to record its calls.
  mutable std::vector<Update> updates;
  mutable int labelreads = 0, tests = 0;
  mutable int32_t lastowner = 0;
  int32_t labelresult = 0;
  std::u16string label;
  uint8_t teststart = 0, testcopy = 0;
};

class Found : public ::testing::Test {
 protected:
  void SetUp() override {
    // 4 MiB are 8,192 sectors. Several tests place volumes beyond that, for example at sector
    // 20480, and the list accepts them.
    dev = test::openmemory(std::vector<uint8_t>(4 << 20, 0), 512);
    ASSERT_NE(dev, nullptr);
    // The new list already holds item 0, so the first inserted entry makes the count 2. Its
    // sloterrors show whether an entry's error was passed up.
    h = test::startlist(dev.get(), true);
    ASSERT_NE(h, nullptr);
    drivers.set(kFsNtfs, &ntfs);
    drivers.set(kFsExt, &ext);
  }
  partitions_info& l() { return h->pinfo; }
  // The reference points into the item list. Take it again after an insertion, which may move the
  // items.
  const part_item& at(int32_t i) { return l().items[size_t(i)]; }
  // A parameter block whose identity is id.
  std::vector<uint8_t> block(uint8_t id, size_t size = 16) {
    // size must be at least 8, because the id is written to the first 8 bytes regardless.
    std::vector<uint8_t> b(size, 0);
    std::memset(b.data(), id, 8);
    return b;
  }
  int32_t insert(part_volumedesc v, bool requiregood = false) {
    bool aborted = false;
    // Record number -1 means that the caller knows no record, so the volume has to be recognized
    // by its parameter block.
    return InsertPartitionFoundInfoEx(dev.get(), v, -1, false, requiregood, nullptr, aborted);
  }

  PartDevice dev;
  disk_info* h = nullptr;
  test::DriverTable drivers;
  FakeDriver ntfs, ext;
};

TEST(FoundCompare, FileSystemsCorrespond) {
  struct Case {
    int32_t a, b;
    bool want;
  };
  // The relation is not transitive: 10 corresponds to 3 and to 4, but 3 does not correspond to 4.
  // It cannot be used to sort file systems into groups.
  const Case cases[] = {
      {9, 2, true},  {2, 9, true},   {10, 1, false}, {10, 3, true},  {10, 4, true},
      {13, 5, true}, {13, 6, false}, {11, 5, true},  {11, 3, false}, {9, 5, false},
      {3, 3, true},  {3, 4, false},  {12, 12, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fsystems_corresponds(c.a, c.b), c.want) << c.a << "," << c.b;
  // A 0 agrees with 5, while 4 and 5 do not. The comparison with an entry is looser and lets 4
  // pass for 5, but not 6.
  EXPECT_TRUE(part_bootsizesequal(0, 5));
  EXPECT_FALSE(part_bootsizesequal(4, 5));
  EXPECT_TRUE(part_entrybootsizecorr(4, 5));
  EXPECT_FALSE(part_entrybootsizecorr(6, 5));
}

TEST_F(Found, NtfsVolumeLinksToItsEntry) {
  // Size comes before start: 4,096 sectors from sector 2048.
  const int32_t p = InsertPartitionEntryInfo(l(), 0, 0, 4096, 2048, 0, 0x07, 0x80, true);
  auto b = block(1, kNtfsInitParamsSize);
  ntfs.labelresult = 1;
  ntfs.label = u"DATA";
  // After the sector size come the start and copy grades, then the found start and found copy
  // grades, then start, size and copy position in bytes. The copy lies in the volume's last
  // sector, 6143, where NTFS keeps its backup boot sector.
  part_volumedesc v{
      kFsNtfs,  nullptr,           512, 1, 1, 1, 1, 2048 * S, 4096 * S, (2048 + 4095) * S,
      b.data(), uint32_t(b.size())};
  ASSERT_EQ(insert(v), p);
  const part_item& e = at(p);
  EXPECT_EQ(e.fsystem, kFsNtfs);
  EXPECT_EQ(e.bps, 512);
  EXPECT_EQ(e.volsize, 4096 * S);
  EXPECT_EQ(e.startgrade, 1);
  EXPECT_EQ(e.copygrade, 1);
  EXPECT_EQ(e.copypos, (2048 + 4095) * S);
  // The link runs both ways: the item holds the record's number, counted from 0, and the record
  // holds the kind, the scheme and the raw entry of the item.
  EXPECT_EQ(e.foundrec, 0);
  EXPECT_EQ(std::u16string(e.label), u"DATA");
  EXPECT_EQ(e.labellen, 4);
  EXPECT_TRUE(e.labelread);
  EXPECT_EQ(ntfs.lastowner, kOwnerPartLabels);
  EXPECT_FALSE(e.enderror);
  ASSERT_EQ(l().found.size(), 1u);
  const PartitionFoundInfo& r = l().found[0];
  EXPECT_EQ(r.linkedkind, kPartPrimary);
  EXPECT_EQ(r.linkedscheme, kEntryMbr);
  EXPECT_EQ(r.raw.type, 0x07);
  EXPECT_EQ(r.params, b);
  EXPECT_NE(r.params.data(), b.data()) << "the record keeps its own copy";
  EXPECT_EQ(r.startgrade, 1);
  EXPECT_EQ(l().count(), 2) << "no item of its own";

  // The same volume again: found by its block, nothing new, the label is known.
  ASSERT_EQ(insert(v), p);
  EXPECT_EQ(l().found.size(), 1u);
  // Still one read: once labelread is set, the driver is not asked again.
  EXPECT_EQ(ntfs.labelreads, 1);
  char16_t text[33];
  EXPECT_EQ(_GetFileSystemLabel(dev.get(), 1, 1, r.params.data(), text, 32), 4);
  EXPECT_EQ(std::u16string(text), u"DATA");
  // This block has the same bytes as the record's copy and is refused all the same, so the lookup
  // goes by address and not by content.
  EXPECT_EQ(_GetFileSystemLabel(dev.get(), 1, 1, b.data(), text, 32), -1)
      << "a block the list does not hold";
}

TEST_F(Found, VolumeLargerThanItsEntryMarksTheEnd) {
  const int32_t p = InsertPartitionEntryInfo(l(), 0, 1, 4096, 2048, 0, 0x07, 0, true);
  auto b = block(2, kNtfsInitParamsSize);
  part_volumedesc v{kFsNtfs, nullptr,  512,      1, 0,        1,
                    0,       2048 * S, 8192 * S, 0, b.data(), uint32_t(b.size())};
  // Found for the first time, the volume does not fit the entry: it is listed on its own and
  // the entry is marked.
  const int32_t i = insert(v);
  ASSERT_GE(i, 0);
  EXPECT_NE(i, p);
  EXPECT_EQ(at(i).kind, kPartUnlinked);
  EXPECT_EQ(at(i).volsize, 8192 * S);
  EXPECT_TRUE(at(p).enderror);
  EXPECT_TRUE(at(p).entryerror);
  EXPECT_EQ(at(p).startgrade, kTestInvalid);
  EXPECT_EQ(at(p).size, 4096 * S) << "the entry keeps its size";
  EXPECT_EQ(at(0).sloterrors, 0) << "the error is not propagated";

  // A volume linked to its entry that turns out larger: the entry is marked, keeps its size.
  const int32_t q = InsertPartitionEntryInfo(l(), 0, 2, 4096, 20480, 0, 0x07, 0, true);
  auto c = block(12, kNtfsInitParamsSize);
  part_volumedesc w{kFsNtfs, nullptr,   512,      1, 0,        1,
                    0,       20480 * S, 4096 * S, 0, c.data(), uint32_t(c.size())};
  ASSERT_EQ(insert(w), q);
  EXPECT_FALSE(at(q).enderror);
  // With the record number given, the volume stays with its linked item even though 6,000 sectors
  // exceed the entry's 4,096. Without a record, the larger volume above became an item of its own.
  const int32_t rec = at(q).foundrec;
  w.size = 6000 * S;
  bool aborted = false;
  ASSERT_EQ(InsertPartitionFoundInfoEx(dev.get(), w, rec, false, false, nullptr, aborted), q);
  EXPECT_TRUE(at(q).enderror);
  EXPECT_EQ(at(q).size, 4096 * S);
  EXPECT_EQ(at(0).sloterrors, 0);
}

TEST_F(Found, UnnamedAndUnreadableLabels) {
  auto b1 = block(3), b2 = block(4);
  // Result 0 means readable but unnamed, which counts as read. A negative result means unreadable
  // and leaves labelread false, with a different placeholder word. Both words share one numbering,
  // so the second volume gets 02.
  ext.labelresult = 0;
  int32_t i1 = insert({kFsExt, nullptr, 1024, 1, 0, 1, 0, 100 * S, 50 * S, 0, b1.data(), 16});
  ASSERT_GE(i1, 0);
  EXPECT_EQ(at(i1).kind, kPartUnlinked);
  EXPECT_EQ(at(i1).level, 4);
  EXPECT_EQ(std::u16string(at(i1).label), u"$Noname 01");
  EXPECT_EQ(at(i1).labellen, 10);
  EXPECT_TRUE(at(i1).labelread);
  ext.labelresult = -1;
  int32_t i2 = insert({kFsExt, nullptr, 1024, 1, 0, 1, 0, 300 * S, 50 * S, 0, b2.data(), 16});
  EXPECT_EQ(std::u16string(at(i2).label), u"$Volume 02");
  EXPECT_FALSE(at(i2).labelread);
  EXPECT_EQ(l().found[1].linkedkind, kPartUnlinked);
  // A better copy grade puts the label into the copy's slot.
  auto b3 = block(5);
  ext.labelresult = 1;
  ext.label = u"BACKUP";
  // The start has grade 0 and the copy grade 1, so the copy supplies the label and the start's own
  // label remains empty.
  int32_t i3 = insert({kFsExt, nullptr, 1024, 0, 1, 0, 1, 600 * S, 50 * S, 700 * S, b3.data(), 16});
  EXPECT_EQ(std::u16string(at(i3).copylabel), u"BACKUP");
  EXPECT_EQ(at(i3).labellen, 0);
}

TEST_F(Found, UntestedVolumesAreTestedByTheirDriver) {
  ext.paramtest = 1;
  ext.teststart = 2;
  ext.testcopy = 3;
  auto b = block(6);
  // All four grades are 0, which is what makes the driver's test run. Its results go into the
  // found grades of the record.
  int32_t i = insert({kFsExt, nullptr, 1024, 0, 0, 0, 0, 1000 * S, 10 * S, 0, b.data(), 16});
  ASSERT_GE(i, 0);
  EXPECT_EQ(ext.tests, 1);
  EXPECT_EQ(l().found[0].foundstartgrade, 2);
  EXPECT_EQ(l().found[0].foundcopygrade, 3);
  // Nothing good found and good findings required: the volume is not listed.
  ext.teststart = 3;
  auto c = block(7);
  const int32_t n = l().count();
  // The test does run here, but both results are 3 and requiregood is set, so neither a record nor
  // an item is left behind.
  EXPECT_EQ(insert({kFsExt, nullptr, 1024, 0, 0, 0, 0, 2000 * S, 10 * S, 0, c.data(), 16}, true),
            -1);
  EXPECT_EQ(l().count(), n);
  EXPECT_EQ(l().found.size(), 1u);
  // No test starts once the user broke off.
  bool aborted = true;
  auto d = block(8);
  EXPECT_EQ(InsertPartitionFoundInfoEx(
                dev.get(), {kFsExt, nullptr, 1024, 0, 0, 0, 0, 3000 * S, 10 * S, 0, d.data(), 16},
                -1, false, false, nullptr, aborted),
            -1);
  // Two runs for three volumes: the refused volume was tested, the aborted one was not.
  EXPECT_EQ(ext.tests, 2);
}

TEST_F(Found, NtfsVolumeNotConfirmedGetsInvalidFoundGrades) {
  // Until the NTFS confirmation exists it tests nothing: an NTFS volume found without grades
  // is recorded with found grades 3 (not confirmed).
  auto b = block(9, kNtfsInitParamsSize);
  // requiregood stays false, so the volume is listed in spite of its grades; with it set, two
  // grades of 3 kept the ext volume out in the test before.
  int32_t i = insert(
      {kFsNtfs, nullptr, 512, 0, 0, 0, 0, 4096 * S, 100 * S, 0, b.data(), uint32_t(b.size())});
  ASSERT_GE(i, 0);
  EXPECT_EQ(l().found[0].foundstartgrade, kTestInvalid);
  EXPECT_EQ(l().found[0].foundcopygrade, kTestInvalid);
}

TEST_F(Found, BetterGradesReachTheRecordAndTheDriver) {
  auto b = block(10);
  // At first the copy alone is graded, with 4; the start grade is still 0.
  part_volumedesc v{kFsExt, nullptr, 1024, 0, 4, 1, 4, 5000 * S, 100 * S, 5099 * S, b.data(), 16};
  int32_t i = insert(v);
  ASSERT_GE(i, 0);
  // Drops whatever the first insertion requested, so the count below belongs to the second one.
  ext.updates.clear();
  // The start's boot sector read well: the size, the start grade go to the record's block.
  v.startgrade = 1;
  // A copy grade of 0 brings no news about the copy. The record keeps its 4 and the driver gets no
  // update for the copy, which is why two updates are expected and not three.
  v.copygrade = 0;
  v.size = 120 * S;
  ASSERT_EQ(insert(v), i);
  ASSERT_EQ(ext.updates.size(), 2u);
  EXPECT_TRUE(ext.updates[0].resize);
  EXPECT_EQ(ext.updates[0].value, 120 * S);
  EXPECT_TRUE(ext.updates[1].setstart);
  EXPECT_EQ(ext.updates[1].grade, 1);
  EXPECT_EQ(ext.updates[1].value, 5000 * S);
  const PartitionFoundInfo& r = l().found[0];
  EXPECT_EQ(r.startgrade, 1);
  EXPECT_EQ(r.copygrade, 4);
  EXPECT_EQ(r.size, 120 * S);
  EXPECT_EQ(at(i).startgrade, 1);
  EXPECT_EQ(at(i).volsize, 120 * S);
}

TEST_F(Found, CurrentVolume) {
  auto b = block(11);
  int32_t i = SetCurrentPartition(
      dev.get(), {kFsExt, u"Mine", 1024, 1, 0, 1, 0, 7000 * S, 10 * S, 0, b.data(), 16});
  ASSERT_GE(i, 0);
  EXPECT_EQ(l().curitem, i);
  // Record 0 is a valid number; -1 is the value for none, as curitem shows after the reset.
  EXPECT_EQ(l().curfound, 0);
  EXPECT_TRUE(l().found[0].opened);
  EXPECT_EQ(l().found[0].title, u"Mine");
  EXPECT_TRUE(ResetCurrentPartition(dev.get()));
  EXPECT_EQ(l().curitem, -1);
}

TEST_F(Found, FoundTablesAndRefusals) {
  EXPECT_EQ(InsertPartitionFoundInfo(l(), kPartFree, 0, -1, false, 0, 10, 0, 0, 1, 0), -1);
  partitions_info empty;
  // The sector size is set by hand, since startlist did not make this list. What it lacks is an
  // item to insert after.
  empty.sectorsize = 512;
  EXPECT_EQ(InsertPartitionFoundInfo(empty, kPartUnlinked, 5, -1, false, 0, 10, 0, 0, 1, 0), -1)
      << "nothing to place it after";
  // The same table found twice with agreeing grades is one item; zero grades take the new ones.
  int32_t g = InsertPartitionFoundInfo(l(), kPartGpt, 0, -1, false, 0, 0, S, 0, 1, 0);
  // The first grade was 0 and takes the new 1. In the third call a 3 stands against that known 1,
  // so the finding becomes another table.
  EXPECT_EQ(InsertPartitionFoundInfo(l(), kPartGpt, 0, -1, false, 0, 0, S, 1, 1, 0), g);
  EXPECT_EQ(at(g).backupgrade, 1);
  EXPECT_NE(InsertPartitionFoundInfo(l(), kPartGpt, 0, -1, false, 0, 0, S, 3, 1, 0), g);
  // A volume that fits no item of its size is listed once as its own item.
  int32_t v1 = InsertPartitionFoundInfo(l(), kPartUnlinked, kFsExt, -1, false, 0, 100 * S, 8000 * S,
                                        0, 1, 0);
  int32_t v2 = InsertPartitionFoundInfo(l(), kPartUnlinked, kFsExt, -1, false, 0, 100 * S, 8000 * S,
                                        0, 1, 0);
  EXPECT_EQ(v1, v2);
  // The start is the same as before but the size is 200 sectors instead of 100, and an equal start
  // alone does not make it the same volume.
  int32_t v3 = InsertPartitionFoundInfo(l(), kPartUnlinked, kFsExt, -1, false, 0, 200 * S, 8000 * S,
                                        0, 1, 0);
  EXPECT_NE(v3, v1) << "an unused item must have the volume's size";
}

TEST_F(Found, StartGradeContradictedBySizeMarksTheEntry) {
  const int32_t p = InsertPartitionEntryInfo(l(), 0, 0, 4096, 2048, 0, 0x83, 0, true);
  // The fields are set directly to put the item into a state that would otherwise take several
  // findings. SearchPartitionFoundInfo expects the copy's grade before the start's, the reverse of
  // part_volumedesc.
  l().items[size_t(p)].copygrade = 1;  // a boot copy read before, of a 4,096-sector volume
  l().items[size_t(p)].volsize = 4096 * S;
  l().items[size_t(p)].startgrade = 2;
  // A start boot sector describing another size: not this item's volume.
  EXPECT_EQ(
      SearchPartitionFoundInfo(l(), kPartUnlinked, kFsExt, false, 0, 1000 * S, 2048 * S, 0, 1, 0),
      -1);
  EXPECT_EQ(at(p).startgrade, 2) << "a good start grade of the item stays";
  l().items[size_t(p)].startgrade = 0;
  l().items[size_t(p)].copygrade = 0;
  // 0 is the number of a record here and does not mean none. With both grades at 0 nothing good
  // speaks for the item, so the contradicting size marks its start invalid.
  l().items[size_t(p)].foundrec = 0;  // sized by a record
  l().items[size_t(p)].volsize = 4096 * S;
  EXPECT_EQ(
      SearchPartitionFoundInfo(l(), kPartUnlinked, kFsExt, false, 0, 1000 * S, 2048 * S, 0, 1, 0),
      -1);
  EXPECT_EQ(at(p).startgrade, kTestInvalid);
  EXPECT_TRUE(at(p).enderror);
  // A copy that described a smaller volume: the start's size wins and the copy is let go.
  const int32_t q = InsertPartitionEntryInfo(l(), 0, 1, 8192, 20480, 0, 0x83, 0, true);
  l().items[size_t(q)].copygrade = 1;
  l().items[size_t(q)].volsize = 4000 * S;
  l().items[size_t(q)].copypos = 30000 * S;
  // The start's 8,192 sectors equal the entry's size, while the copy spoke of 4,000. The entry
  // therefore sides with the start: the item is returned, resized, and its copy grade lowered. The
  // 1,000 sectors above fitted neither the entry nor the known volume.
  EXPECT_EQ(
      SearchPartitionFoundInfo(l(), kPartUnlinked, kFsExt, false, 0, 8192 * S, 20480 * S, 0, 1, 0),
      q);
  EXPECT_EQ(at(q).volsize, 8192 * S);
  EXPECT_EQ(at(q).copygrade, kTestPlausible);
  EXPECT_EQ(at(q).startgrade, 1);
}

}  // namespace
}  // namespace vorn
