// The texts of the partitions view (columns and one-line titles), the "partitions.txt" text
// screenshot, how far the partitions in use reach, and the sectors a saved partitioning holds.
#include "partitions/parttext.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "devices/device.h"
#include "devices/devmod.h"
#include "foundation/srcstr.h"
#include "partitions/partinsert.h"
#include "partitions/partreload.h"
#include "partitions/partview.h"
#include "partsupport.h"

namespace vorn {
namespace {

using test::PartDevice;
constexpr int64_t S = 512;
constexpr int64_t kMiB = 1048576;
constexpr char16_t kNbsp = u'\u00A0';  // the formatter's digit grouping

// Returns one cell as the list shows it. rowkind picks which row of the item is meant: the same
// extended partition reads "Extended" as kRowItem and "table" as kRowBoot.
std::u16string column(const disk_info* h, int32_t item, int32_t col, uint8_t rowkind = kRowItem,
                      const part_viewrow* row = nullptr) {
  char16_t buf[256];
  const int32_t n = part_GetSZText(h, rowkind, row, 255, buf, col, item);
  return std::u16string(buf, size_t(n));
}

struct TextFixture : ::testing::Test {
  void SetUp() override { srcstr_initialize(); }
};
using Texts = TextFixture;

// 1000000 bytes are 1953 whole sectors (999936 bytes) and 64 bytes more, hence 1 953::64. An entry
// on a sector boundary gets no :: part, and its end column is start + count - 1 = 2048 + 2048 - 1
// = 4095.
TEST_F(Texts, SectorColumnsSplitBytePositions) {
  PartDevice dev = test::openmemory(std::vector<uint8_t>(4 * kMiB), 512);
  disk_info* h = test::startlist(dev.get(), true);
  partitions_info& l = h->pinfo;
  part_item odd;
  odd.kind = kPartUnlinked;
  odd.start = 1000000;
  odd.size = 4096;
  const int32_t a = part_appenditem(l, odd, 1);
  // The sector count comes before the start; both are 2048 here. 0x80 is the MBR's active flag and
  // gives the (A).
  const int32_t b = InsertPartitionEntryInfo(l, 0, 0, 2048, 2048, 0, 0x07, 0x80, true);
  EXPECT_EQ(column(h, a, 5), std::u16string(u"1") + kNbsp + u"953::64");
  EXPECT_EQ(column(h, b, 5), std::u16string(u"2") + kNbsp + u"048");
  EXPECT_EQ(column(h, b, 6), std::u16string(u"4") + kNbsp + u"095") << "the last sector";
  EXPECT_EQ(column(h, b, 1), u"Primary (A)");
  EXPECT_EQ(column(h, b, 2), u"MSData (07)");
  EXPECT_FALSE(column(h, b, 3).empty()) << "the size";
  EXPECT_EQ(column(h, b, 4), u"E    ");
}

TEST_F(Texts, KindsOfItems) {
  PartDevice dev = test::openmemory(std::vector<uint8_t>(4 * kMiB), 512);
  disk_info* h = test::startlist(dev.get(), true);
  partitions_info& l = h->pinfo;
  l.scheme = kSchemeMbr;
  const int32_t ext = InsertPartitionEntryInfo(l, 0, 1, 4096, 4096, 0, 0x05, 0, true);
  l.extpnum = ext;
  l.items[size_t(ext)].kind = kPartExtended;
  const int32_t logical = InsertPartitionEntryInfo(l, ext, 0, 1024, 2048, 0, 0x83, 0, true);
  const int32_t freeitem = _InsertPartitionUnallocInfo(l, 0, 1 * S, 2047 * S);
  part_item tail;
  tail.kind = tail.sourcekind = kPartFreeEnd;
  // 4 MiB are 8192 sectors of 512 bytes, so this item begins exactly at the end of the device.
  tail.start = 8192 * S;
  tail.size = 100 * S;
  const int32_t surplus = part_appenditem(l, tail, l.count());
  EXPECT_EQ(column(h, 0, 2), u"MBR");
  EXPECT_EQ(column(h, 0, 1), u"");
  EXPECT_EQ(column(h, ext, 1), u"Extended");
  EXPECT_EQ(column(h, ext, 2), u"(05)");
  EXPECT_EQ(column(h, logical, 1), u"Logic. disk");
  EXPECT_EQ(column(h, logical, 2), u"ExtFS (83)");
  EXPECT_EQ(column(h, freeitem, 1), u"unallocated");
  EXPECT_EQ(column(h, freeitem, 4), u"") << "free space has no indicators";
  EXPECT_EQ(column(h, surplus, 1), u"surplus sectors");
  EXPECT_EQ(column(h, ext, 1, kRowBoot), u"table") << "its own sector is a table row";

  // A volume that no entry describes: found, or deleted when its entry was removed.
  part_item gone;
  // kind and sourcekind together decide the text: unlinked in both reads "found"; once sourcekind
  // names a primary partition while kind stays unlinked, it reads "Deleted".
  gone.kind = gone.sourcekind = kPartUnlinked;
  gone.start = 20000 * S;
  gone.size = 100 * S;
  gone.fsystem = kFsNtfs;
  const int32_t f = part_appenditem(l, gone, l.count());
  EXPECT_EQ(column(h, f, 1), u"found");
  EXPECT_EQ(column(h, f, 2), u"NTFS");
  l.items[size_t(f)].sourcekind = kPartPrimary;
  EXPECT_EQ(column(h, f, 1), u"Deleted");
}

// The scheme text gets the sector size appended when it is 4096; with 512 the test above gets
// plain "MBR".
TEST_F(Texts, TheRootNamesAnOddSectorSize) {
  PartDevice dev = test::openmemory(std::vector<uint8_t>(4 * kMiB), 4096);
  disk_info* h = test::startlist(dev.get(), true);
  h->pinfo.scheme = kSchemeMbr;
  EXPECT_EQ(column(h, 0, 2), u"MBR [4K]");
  EXPECT_FALSE(column(h, 0, 0).empty()) << "the device's title";
}

TEST_F(Texts, TheTextScreenshotIsUtf16WithoutByteOrderMark) {
  const std::string img = test::imagepath("mbr.img");
  if (std::string why = test::unavailable(img, "sfdisk"); !why.empty()) GTEST_SKIP() << why;
  test::DriverTable none;
  PartDevice dev = test::openimage(img);
  disk_info* h = test::reloaded(dev.get());
  partitions_info& l = h->pinfo;
  int32_t primary = -1;
  for (int32_t i = 0; i < l.count() && primary < 0; i++)
    if (l.items[size_t(i)].kind == kPartPrimary) primary = i;
  ASSERT_GE(primary, 0);
  // The errors are set before the rows are built, so that the snapshot of items behind the rows
  // carries them.
  setentryerrors(l, primary, true, false, true);  // shown as "!" markers
  bool aborted = false;
  UpdatePartitionsFoundInfo(h, 1, false, aborted);  // builds the rows
  ASSERT_FALSE(l.viewrows.empty());

  // mkstemp overwrites the X's in place, so the name must be a writable array.
  char path[] = "/tmp/vorn-partitions-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const std::u16string wpath(path, path + std::strlen(path));
  ASSERT_EQ(part_textshotfile(h, wpath.c_str()), parttextshot::written);
  const std::vector<uint8_t> bytes = test::readfile(path);
  ::unlink(path);
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_FALSE(bytes[0] == 0xFF && bytes[1] == 0xFE) << "no byte-order mark";
  ASSERT_EQ(bytes.size() % 2, 0u);
  std::u16string text;
  // Low byte first: 45 00 becomes U+0045, "E". The evenness check above keeps bytes[k + 1] within
  // the vector.
  for (size_t k = 0; k < bytes.size(); k += 2) text += char16_t(bytes[k] | bytes[k + 1] << 8);
  std::vector<std::u16string> lines;
  // Cuts at each newline and drops whatever follows the last one; the check that the text ends
  // with a newline makes sure that nothing was dropped.
  for (size_t from = 0, nl; (nl = text.find(u'\n', from)) != std::u16string::npos; from = nl + 1)
    lines.push_back(text.substr(from, nl - from));
  EXPECT_EQ(lines.size(), l.viewrows.size()) << "one line per view row";
  EXPECT_EQ(text.back(), u'\n');
  // Columns padded to 32, 14, 14 and 8, the indicators in brackets, then the sectors.
  for (const std::u16string& line : lines) {
    // The four columns take 32 + 14 + 14 + 8 = 68 places and three more bring the bracket to 71.
    // Five indicators with a marker place each fill 73 to 82, the first sector 90 to 105, the last
    // sector 109 to 124, hence at least 125. As an ASSERT it also keeps substr from throwing on a
    // short line.
    ASSERT_GE(line.size(), 125u);
    EXPECT_EQ(line.substr(71, 2), u" [");
    EXPECT_EQ(line.substr(83, 7), u"] LBA: ");
    EXPECT_EQ(line.substr(106, 3), u" - ");
  }
  const std::u16string& first = lines[size_t(part_get_viewindex(l, primary, -1))];
  EXPECT_EQ(first.substr(73, 2), u"!E") << "the entry error is marked red";
  EXPECT_EQ(first[90], u'!') << "its first sector is wrong";

  EXPECT_EQ(part_textshotfile(h, u"/nonexistent-folder/partitions.txt"),
            parttextshot::cannotcreate);
}

// part_releofs gives the byte position where a partition in use ends, and _CheckPartFit keeps the
// furthest of them in usedend.
TEST(UsedEnd, HowFarPartitionsInUseReach) {
  PartDevice dev = test::openmemory(std::vector<uint8_t>(4 * kMiB), 512);
  disk_info* h = test::startlist(dev.get(), true);
  partitions_info& l = h->pinfo;
  const int32_t ext = InsertPartitionEntryInfo(l, 0, 1, 4096, 4096, 0, 0x05, 0, true);
  l.extpnum = ext;
  l.items[size_t(ext)].kind = kPartExtended;
  l.items[size_t(ext)].tablegrade = kTestGood;
  // Count 2048 from sector 1024: the entry ends at sector 3072. The boot sector, graded good,
  // reports 1024 sectors, so the expected end is 1024 + 1024 = 2048.
  const int32_t p = InsertPartitionEntryInfo(l, 0, 0, 2048, 1024, 0, 0x07, 0, true);
  l.items[size_t(p)].volsize = 1024 * S;
  l.items[size_t(p)].startgrade = kTestGood;
  part_item loose;
  loose.kind = loose.sourcekind = kPartUnlinked;
  loose.start = 6000 * S;
  loose.size = 100 * S;
  EXPECT_EQ(part_releofs(l, l.items[size_t(ext)]), 4097 * S) << "only its first EBR";
  EXPECT_EQ(part_releofs(l, l.items[size_t(p)]), 2048 * S) << "the volume, not the entry";
  EXPECT_EQ(part_releofs(l, loose), 0) << "not in use";
  // With a table error the extended partition counts to its full end, 4096 + 4096 = 8192, instead
  // of the 4096 + 1 of its first EBR.
  l.warntables = 1;
  EXPECT_EQ(part_releofs(l, l.items[size_t(ext)]), 8192 * S) << "a table error: the whole";

  _CheckPartFit(h);
  EXPECT_TRUE(l.usedendknown);
  EXPECT_EQ(l.usedend, 0) << "an image file";
  l.usedendknown = 0;
  dev->params.init.isphysical = 1;
  dev->cache.modifiedblocks = 1;
  _CheckPartFit(h);
  EXPECT_FALSE(l.usedendknown) << "not while changes are held";
  dev->cache.modifiedblocks = 0;
  _CheckPartFit(h);
  EXPECT_EQ(l.usedend, 8192 * S);
  dev->params.init.isphysical = 0;
}

TEST(SavedPartitioning, TheTablesSectorsAreReadAndHeld) {
  const std::string img = test::imagepath("gpt.img");
  if (std::string why = test::unavailable(img, "sgdisk"); !why.empty()) GTEST_SKIP() << why;
  test::DriverTable none;
  PartDevice dev = test::openimage(img);
  PreparePartitionsInfo(dev.get(), false);
  partitions_info& l = dev_diskinfo(dev.get())->pinfo;
  std::vector<std::pair<int64_t, uint32_t>> ranges;
  for (int32_t i = 0; i < l.count(); i++) {
    int64_t pos;
    uint32_t len;
    if (diskpart_istableused(l, i, pos, len)) ranges.push_back({pos, len});
  }
  // The MBR sector, and the GPT's header with its entry array.
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0], std::make_pair(int64_t(0), uint32_t(S)));
  // One header sector and an array of 128 entries of 128 bytes, 16384 bytes or 32 sectors: 33 in
  // total from sector 1.
  EXPECT_EQ(ranges[1], std::make_pair(int64_t(S), uint32_t(33 * S)));
  // Without this the sectors pinned by the reload would satisfy the check below even if
  // diskpart_readtables held nothing.
  dev_ownerunlock(dev.get(), kOwnerPartTables, kOwnerPartTables);  // the reload's own pins go
  int failures = 0;
  diskpart_readtables(
      dev_diskinfo(dev.get()),
      [](intptr_t data, devio_status, int64_t) { ++*reinterpret_cast<int*>(data); },
      reinterpret_cast<intptr_t>(&failures));
  EXPECT_EQ(failures, 0);
  // One flag per sector of the disk. Blocks with a count of 0 are passed over, and b.start and
  // b.count are in sectors, so a block at 1 with count 33 sets flags 1 to 33.
  std::vector<uint8_t> held(size_t(l.sectorcount), 0);
  for (const cacheblock& b : dev->cache.pool)
    if (b.count && b.owner == uint32_t(kOwnerPartTables))
      std::fill(held.begin() + int64_t(b.start), held.begin() + int64_t(b.start + b.count), 1);
  for (auto [pos, len] : ranges)
    for (int64_t sec = pos / S; sec < (pos + len) / S; sec++)
      EXPECT_TRUE(held[size_t(sec)]) << "sector " << sec << " pinned for the table owner";

  // A table that is not in use, and the extended partition with a table error, are no tables
  // of the partitioning.
  part_item found;
  // istable and kind are set, yet the item belongs to no table in use; the refusal also sets pos
  // to -1 instead of leaving it undefined.
  found.istable = 1;
  found.kind = kPartTable;
  found.start = 100 * S;
  const int32_t f = part_appenditem(l, found, l.count());
  int64_t pos;
  uint32_t len;
  EXPECT_FALSE(diskpart_istableused(l, f, pos, len));
  EXPECT_EQ(pos, -1);
}

}  // namespace
}  // namespace vorn
