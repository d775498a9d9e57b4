// Apple partition maps made by parted and xorriso, compared with mmls; hostile maps made here.
#include "partitions/partapple.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "devices/devio.h"
#include "foundation/bytes.h"
#include "partitions/diskinfo.h"
#include "partitions/partlayout.h"
#include "partsupport.h"

namespace vorn {
namespace {

using test::PartDevice;

// Loads Apple partition maps with partApple_Load and checks the items it adds to the list. Two
// tests use image files and take the expected rows from mmls, skipping when the image is
// unavailable; the others build small maps in memory with applemap. Both kinds go through loadmap,
// which starts a list on the device, hands back the map's item index in map and returns the
// holder. Entries are then picked out by that index as their parent table, so a test must check
// that map is not negative before using it.
disk_info* loadmap(PartDevice& dev, int32_t& map) {
  disk_info* h = test::startlist(dev.get(), false);
  h->pinfo.scheme = kSchemeApple;
  bool aborted = false;
  map = partApple_Load(h, nullptr, 1, aborted);
  EXPECT_FALSE(aborted);
  return h;
}

// Compares the map's entries with mmls: every slot after the map's own entry.
void expectrows(const partitions_info& l, int32_t map, const std::vector<test::MmlsRow>& rows,
                int64_t S) {
  // Counts the rows checked, so that empty mmls output fails at the end instead of passing with
  // nothing compared.
  int compared = 0;
  for (const test::MmlsRow& r : rows) {
    if (r.slotnum() <= 0) continue;  // the map itself, and rows that are no entry
    const part_item* found = nullptr;
    for (const part_item& it : l.items)
      if (it.hasentry && it.parenttable == map && it.entrynum == r.slotnum()) found = &it;
    // ASSERT_NE returns from this helper before the null pointer is used, but the calling test
    // carries on.
    ASSERT_NE(found, nullptr) << "slot " << r.slot;
    // mmls counts in blocks and the list in bytes, so S must be the block size that mmls was run
    // with.
    EXPECT_EQ(found->start, r.start * S) << r.desc;
    EXPECT_EQ(found->size, r.length * S) << r.desc;
    EXPECT_EQ(found->level, 2);
    EXPECT_EQ(found->entryscheme, kEntryApple);
    // The map begins at block 1 with its own entry as slot 0, so slot 3 with 512-byte blocks lies
    // at 512 + 3 * 512 = 2048.
    EXPECT_EQ(found->entrypos, S + int64_t(r.slotnum()) * S);
    if (r.desc == "Apple_Free") {
      EXPECT_EQ(found->kind, kPartFree);
    } else {
      EXPECT_EQ(found->kind, kPartAppleEntry);
      EXPECT_EQ(found->fskind, r.desc == "Apple_HFS" ? kFsHfs : kFsKindOther) << r.desc;
    }
    compared++;
  }
  EXPECT_GT(compared, 0);
}

TEST(AppleMap, PartedMapAgreesWithMmls) {
  const std::string img = test::imagepath("apm.img");
  if (std::string why = test::unavailable(img, "parted"); !why.empty()) GTEST_SKIP() << why;
  PartDevice dev = test::openimage(img);
  ASSERT_NE(dev, nullptr);
  std::vector<uint8_t> buf(1024, 0);
  bool aborted = false;
  // Only block 0 is read here; the second half of buf stays zero until the next call fills it.
  ASSERT_EQ(_readdevi(dev.get(), buf.data(), 512, 0, nullptr, 0, 0), 0);
  // The order of these two calls matters: this one reads block 1 into the second half of buf, and
  // the next is told that all 1024 bytes are valid and relies on them.
  EXPECT_TRUE(devpart_isApple(dev.get(), buf, 512, nullptr, aborted)) << "block 1 read behind";
  EXPECT_TRUE(devpart_isApple(dev.get(), buf, 1024, nullptr, aborted)) << "block 1 in the buffer";
  EXPECT_FALSE(
      devpart_isApple(dev.get(), std::span<uint8_t>(buf.data(), 600), 512, nullptr, aborted))
      << "no room for two sectors";

  int32_t map = -1;
  disk_info* h = loadmap(dev, map);
  ASSERT_GE(map, 0);
  const partitions_info& l = h->pinfo;
  const part_item& m = l.items[size_t(map)];
  EXPECT_EQ(m.kind, kPartApple);
  EXPECT_TRUE(m.istable);
  EXPECT_EQ(m.level, 1);
  EXPECT_EQ(m.start, 512);
  EXPECT_EQ(m.tablegrade, kTestGood);
  // Block 0 lies before the map, so 8192 blocks leave 8191 * 512 = 4193792 bytes.
  EXPECT_EQ(m.size, (8192 - 1) * 512) << "the descriptor's block count less the map's LBA";
  // The map's own 63 blocks, counted from block 1, end at byte 32768.
  EXPECT_EQ(m.mapend, 512 + 63 * 512);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.mapname)), "Apple");
  EXPECT_TRUE(partortable_isused(m));
  EXPECT_EQ(l.sectorsize, 512u);
  expectrows(l, map, test::mmls("-t mac " + img), 512);
}

TEST(AppleMap, BlocksOf2048Bytes) {
  const std::string img = test::imagepath("apm2048.iso");
  if (std::string why = test::unavailable(img, "xorriso"); !why.empty()) GTEST_SKIP() << why;
  PartDevice dev = test::openimage(img);
  ASSERT_NE(dev, nullptr);
  // The device itself has 512-byte sectors, so the 2048 found after loading can only come from the
  // map.
  ASSERT_EQ(dev->sectorsize, 512u);
  int32_t map = -1;
  disk_info* h = loadmap(dev, map);
  ASSERT_GE(map, 0);
  EXPECT_EQ(h->pinfo.sectorsize, 2048u) << "the list takes the map's block size";
  EXPECT_EQ(h->pinfo.sectorcount, h->pinfo.capacity / 2048);
  EXPECT_EQ(h->pinfo.items[size_t(map)].start, 2048);
  int entries = 0, compared = 0;
  // The -b 2048 option makes mmls count in the map's blocks, matching the factor 2048 used below.
  for (const test::MmlsRow& r : test::mmls("-t mac -b 2048 " + img)) {
    if (r.slotnum() <= 0) continue;
    entries++;
    for (const part_item& it : h->pinfo.items)
      if (it.hasentry && it.parenttable == map && it.entrynum == r.slotnum()) {
        EXPECT_EQ(it.start, r.start * 2048) << r.desc;
        EXPECT_EQ(it.size, r.length * 2048) << r.desc;
        EXPECT_EQ(it.entrypos, 2048 + int64_t(r.slotnum()) * 2048);
        compared++;
      }
  }
  EXPECT_GT(entries, 0);
  // A slot missing from the list, or present twice, makes the two counts differ.
  EXPECT_EQ(compared, entries);
}

// A map made here: driver descriptor, the map's own entry, and entries of the given types.
std::vector<uint8_t> applemap(size_t blocks, uint16_t blocksize, uint32_t count,
                              const std::vector<std::string>& types) {
  using namespace partlayout;
  // Blocks are laid out 512 bytes apart whatever blocksize says; that value goes only into the
  // descriptor, which lets a test claim an unusable size over a readable map.
  std::vector<uint8_t> d(blocks * 512, 0);
  std::memcpy(d.data(), "ER", 2);
  bytes::putbe16(d, kAppleDdmBlockSize, blocksize);
  bytes::putbe32(d, kAppleDdmBlockCount, uint32_t(blocks));
  // Writes entry k into block 1 + k. Every entry repeats the same total count, which need not
  // match the number of entries really written.
  auto entry = [&](size_t k, const std::string& type, uint32_t first, uint32_t n) {
    std::span<uint8_t> e(d.data() + 512 * (1 + k), 512);
    std::memcpy(e.data(), "PM", 2);
    bytes::putbe32(e, kApplePmEntryCount, count);
    bytes::putbe32(e, kApplePmFirstBlock, first);
    bytes::putbe32(e, kApplePmBlockCount, n);
    // Copies no terminator; the zero-filled block already ends the name.
    std::memcpy(e.data() + kApplePmType, type.data(), type.size());
  };
  entry(0, "Apple_partition_map", 1, 63);
  // Entries start at blocks 100, 110, 120 and so on, 10 blocks each, so they overlap neither each
  // other nor the map in blocks 1 to 63.
  for (size_t k = 0; k < types.size(); k++) entry(k + 1, types[k], uint32_t(100 + 10 * k), 10);
  return d;
}

TEST(AppleMap, EntryTypes) {
  PartDevice dev = test::openmemory(applemap(2048, 512, 7,
                                             {"Apple_Free", "Apple_HFSX", "Windows_NTFS",
                                              "DOS_FAT_32", "Apple_HFSplus", "Apple_HFS"}),
                                    512);
  int32_t map = -1;
  disk_info* h = loadmap(dev, map);
  ASSERT_GE(map, 0);
  struct Want {
    uint8_t kind, fskind;
  };
  // In the order of the types above: entry 1 is want[0]. Apple_HFSX and Apple_HFS both count as
  // HFS, while Apple_HFSplus is not a name the loader knows and falls to "other".
  const Want want[] = {{kPartFree, 0},
                       {kPartAppleEntry, kFsHfs},
                       {kPartAppleEntry, kFsKindMsNtfs},
                       {kPartAppleEntry, kFsKindMsFat},
                       {kPartAppleEntry, kFsKindOther},
                       {kPartAppleEntry, kFsHfs}};
  int seen = 0;
  for (const part_item& it : h->pinfo.items) {
    if (!it.hasentry || it.parenttable != map) continue;
    // Entry numbers count from 1 here; 0 would index before the start of want.
    ASSERT_GE(it.entrynum, 1);
    const Want& w = want[it.entrynum - 1];
    EXPECT_EQ(it.kind, w.kind) << it.entrynum;
    EXPECT_EQ(it.fskind, w.fskind) << it.entrynum;
    EXPECT_EQ(it.start, (100 + 10 * (it.entrynum - 1)) * 512);
    seen++;
  }
  EXPECT_EQ(seen, 6);
}

TEST(AppleMap, HostileCountsAreBoundedByTheDevice) {
  // A map claiming 2^32 - 1 entries on a device of 2,048 blocks: entries are read only as far as
  // the device goes, and the map is graded plausible.
  PartDevice dev = test::openmemory(applemap(2048, 512, 0xFFFFFFFF, {}), 512);
  int32_t map = -1;
  disk_info* h = loadmap(dev, map);
  ASSERT_GE(map, 0);
  EXPECT_EQ(h->pinfo.items[size_t(map)].tablegrade, kTestPlausible);
  int entries = 0;
  for (const part_item& it : h->pinfo.items) entries += it.hasentry && it.parenttable == map;
  // 2048 blocks less the descriptor and the map's own entry leave 2046. Those blocks hold only
  // zeros, so the device's end is what stops the reading, not a missing signature.
  EXPECT_EQ(entries, 2048 - 1 - 1) << "every block after the map's own entry";
}

TEST(AppleMap, UnusableBlockSizeKeepsTheSectorSize) {
  // Zero, a size below 512, and one that is not a power of two.
  for (uint16_t bs : {uint16_t(0), uint16_t(256), uint16_t(1000)}) {
    PartDevice dev = test::openmemory(applemap(64, bs, 2, {"Apple_HFS"}), 512);
    int32_t map = -1;
    disk_info* h = loadmap(dev, map);
    ASSERT_GE(map, 0);
    EXPECT_EQ(h->pinfo.sectorsize, 512u) << bs;
    // Without a usable block size the descriptor's block count gives no byte size, so it stays 0,
    // yet the map is still listed.
    EXPECT_EQ(h->pinfo.items[size_t(map)].size, 0) << bs;
  }
  // Not a map: block 1 is something else.
  std::vector<uint8_t> plain(64 * 512, 0);
  PartDevice dev = test::openmemory(plain, 512);
  std::vector<uint8_t> buf(1024, 0);
  bool aborted = false;
  EXPECT_FALSE(devpart_isApple(dev.get(), buf, 512, nullptr, aborted));
}

}  // namespace
}  // namespace vorn
