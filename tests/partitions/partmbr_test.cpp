// MBR disks made by sfdisk: the table test on their MBR and EBRs, and their entries inserted as
// the table walk inserts them, compared with sfdisk -J and mmls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "partitions/diskinfo.h"
#include "partitions/partinsert.h"
#include "partitions/partlayout.h"
#include "partsupport.h"

namespace vorn {
namespace {

using namespace partlayout;
using test::PartDevice;
constexpr int64_t S = 512;

// Inserts the MBR's entries and walks the extended chain, as the table walk does.
void walk(disk_info* h) {
  partitions_info& l = h->pinfo;
  uint8_t end[66];
  ASSERT_EQ(_readMBRend(h, end, nullptr, 0), kDevOk);
  int32_t ext = -1;
  for (int k = 0; k < 4; k++) {
    std::span<const uint8_t> e(end + 16 * k, 16);
    const uint8_t type = bytes::u8(e, kMbrType);
    if (!type) continue;
    int32_t i =
        InsertPartitionEntryInfo(l, 0, k, bytes::le32(e, kMbrCount), bytes::le32(e, kMbrStartLba),
                                 0, type, bytes::u8(e, kMbrBoot), true);
    ASSERT_GE(i, 0);
    if (type == kTypeExtended && ext < 0) {
      ext = i;
      l.extpnum = i;
      l.items[size_t(i)].kind = kPartExtended;
    }
  }
  ASSERT_GE(ext, 0);
  for (int32_t table = ext, steps = 0; table >= 0 && steps < 100; steps++) {
    const int64_t lba = l.items[size_t(table)].start / S;
    ASSERT_EQ(_readMBRend(h, end, nullptr, lba), kDevOk);
    int32_t next = -1;
    for (int k = 0; k < 4; k++) {
      std::span<const uint8_t> e(end + 16 * k, 16);
      const uint8_t type = bytes::u8(e, kMbrType);
      if (!type) continue;
      int32_t i = InsertPartitionEntryInfo(l, table, k, bytes::le32(e, kMbrCount),
                                           bytes::le32(e, kMbrStartLba), 0, type, 0, true);
      ASSERT_GE(i, 0);
      if (type == kTypeExtended) next = i;
    }
    table = next;
  }
}

TEST(MbrDisk, TablesAndEntriesAgreeWithSfdiskAndMmls) {
  const std::string img = test::imagepath("mbr.img");
  if (std::string why = test::unavailable(img, "sfdisk"); !why.empty()) GTEST_SKIP() << why;
  PartDevice dev = test::openimage(img);
  ASSERT_NE(dev, nullptr);
  disk_info* h = test::startlist(dev.get(), true);
  h->pinfo.scheme = kSchemeMbr;

  // The MBR and every EBR pass the strict test, CHS included for the MBR sfdisk wrote.
  std::vector<uint8_t> sector(512);
  devio_status st;
  ASSERT_FALSE(diskpart_readmbrsec(h, sector.data(), st, 0));
  EXPECT_TRUE(TestPTableSector(sector, false, true));
  EXPECT_TRUE(TestPTableSector(sector, true, false));

  walk(h);
  const partitions_info& l = h->pinfo;
  auto want = test::sfdiskparts(img);
  ASSERT_EQ(want.size(), 7u);
  // Partitions (not tables) in display order against sfdisk's, logical drives after the
  // primaries.
  std::vector<const part_item*> parts;
  for (const part_item* p : test::displayed(l))
    if (part_isFileSystem(*p) || p->kind == kPartExtended) parts.push_back(p);
  ASSERT_EQ(parts.size(), want.size());
  for (size_t k = 0; k < want.size(); k++) {
    EXPECT_EQ(parts[k]->start, want[k].start * S) << k;
    EXPECT_EQ(parts[k]->size, want[k].size * S) << k;
    EXPECT_EQ(parts[k]->raw.type, want[k].type) << k;
    EXPECT_TRUE(partortable_isused(*parts[k])) << k;
    if (k < 3) {
      EXPECT_EQ(parts[k]->kind, kPartPrimary);
      EXPECT_EQ(parts[k]->level, 1);
    } else if (k == 3) {
      EXPECT_EQ(parts[k]->kind, kPartExtended);
    } else {
      EXPECT_EQ(parts[k]->kind, kPartLogical);
      EXPECT_EQ(parts[k]->level, k == 4 ? 2 : 3) << "the first EBR is the extended partition";
      EXPECT_EQ(parts[k]->basepnum, l.extpnum);
    }
  }
  EXPECT_TRUE(parts[0]->active);

  // Each EBR passes the strict test and lies where mmls puts an extended table.
  std::vector<int64_t> tables;
  for (const test::MmlsRow& r : test::mmls(img))
    if (r.desc.rfind("Extended Table", 0) == 0) tables.push_back(r.start);
  std::vector<int64_t> ebrs;
  for (const part_item& it : l.items) {
    if (!_part_isMBRTable(it) || it.level == 0) continue;
    ASSERT_FALSE(diskpart_readmbrsec(h, sector.data(), st, it.start / S));
    EXPECT_TRUE(TestPTableSector(sector, false, false)) << it.start / S;
    ebrs.push_back(it.start / S);
  }
  std::sort(ebrs.begin(), ebrs.end());
  EXPECT_EQ(ebrs, tables);
  EXPECT_EQ(ebrs.size(), 3u);
}

}  // namespace
}  // namespace vorn
