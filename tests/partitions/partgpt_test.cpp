// GPT loading on disks made by sgdisk, compared with sgdisk -p and mmls; damaged copies made by
// dd or by editing the image's tables here (with their CRCs recomputed where a tool would).
#include "partitions/partgpt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/u_crc32.h"
#include "partitions/diskinfo.h"
#include "partitions/partnames.h"
#include "partsupport.h"

namespace vorn {
namespace {

using test::PartDevice;
// Loads GUID partition tables with LoadGPT in its two modes and compares the resulting items with
// what sgdisk and mmls print. Table mode hangs the table below item 0 and lists its entries as
// partitions; search mode starts at a given LBA without a parent and lists them as unlinked
// volumes. The fixture keeps an untouched copy of the image, from which tests make damaged
// versions that are opened from memory. h is the list of the device opened last, so that device
// has to stay alive while items are examined.
constexpr int64_t S = 512;

class Gpt : public ::testing::Test {
 protected:
  void SetUp() override {
    image = test::imagepath("gpt.img");
    // A skip in SetUp also keeps the test body from running, so the tests may rely on data and N
    // being filled.
    if (std::string why = test::unavailable(image, "sgdisk"); !why.empty()) GTEST_SKIP() << why;
    data = test::readfile(image);
    // The disk's size in sectors, which makes N - 1 the LBA of the backup header.
    N = int64_t(data.size()) / S;
  }
  // Opens bytes (or the named image) and loads its table in table mode (slot 0 protective).
  int32_t loadtable(PartDevice& dev) {
    h = test::startlist(dev.get(), true);
    // Set by hand, because detection does not run in these tests.
    h->pinfo.scheme = kSchemeGpt;
    bool aborted = false;
    int32_t t = LoadGPT(h, 0, 0, 1, nullptr, aborted);
    EXPECT_FALSE(aborted);
    return t;
  }
  disk_info* searchlist(PartDevice& dev) {
    // Call this once before the first search. Later searches add to the same list, which is how
    // finding a table twice can be tested; loadtable starts a new list each time.
    h = test::startlist(dev.get(), false);
    return h;
  }
  int32_t search(int64_t lba) {
    bool aborted = false;
    // The -1 in place of item 0 says that the table has no parent and selects search mode.
    int32_t t = LoadGPT(h, -1, 0, lba, nullptr, aborted);
    EXPECT_FALSE(aborted);
    return t;
  }
  const part_item& at(int32_t i) { return h->pinfo.items[size_t(i)]; }
  // Items of kind in display order.
  std::vector<const part_item*> ofkind(uint8_t kind) {
    std::vector<const part_item*> v;
    for (const part_item* p : test::displayed(h->pinfo))
      if (p->kind == kind) v.push_back(p);
    return v;
  }
  // Recomputes the array CRC and the header CRC of the header at lba.
  void fixcrcs(std::vector<uint8_t>& d, int64_t lba) {
    // The order matters: the array's CRC at offset 88 is part of the bytes that the header CRC
    // covers, so it is written first. The header CRC at offset 16 is computed with its own field
    // set to 0, over the length that the header states at offset 12.
    std::span<uint8_t> hdr(d.data() + lba * S, S);
    uint64_t array = bytes::le64(hdr, 72);
    // The variable does not get in the way of the namespace of the same name, because a name
    // before :: is never looked up as a variable. For 128 entries of 128 bytes the result is
    // 16,384.
    uint32_t bytes = bytes::le32(hdr, 80) * bytes::le32(hdr, 84);
    bytes::putle32(hdr, 88, crc32(d.data() + array * S, bytes));
    bytes::putle32(hdr, 16, 0);
    bytes::putle32(hdr, 16, crc32(hdr.data(), bytes::le32(hdr, 12)));
  }
  // Edits entry i in the primary and the backup array; fix recomputes the CRCs.
  void editentry(std::vector<uint8_t>& d, int i, const std::function<void(std::span<uint8_t>)>& f,
                 bool primary = true, bool backup = true, bool fix = true) {
    // The offsets hold for 128 entries of 128 bytes, which fill 32 sectors: LBA 2 to 33 for the
    // primary array and N - 33 to N - 2 for the backup.
    if (primary) f(std::span<uint8_t>(d.data() + 2 * S + i * 128, 128));
    if (backup) f(std::span<uint8_t>(d.data() + (N - 33) * S + i * 128, 128));
    if (fix && primary) fixcrcs(d, 1);
    if (fix && backup) fixcrcs(d, N - 1);
  }
  void expectentries(const std::vector<const part_item*>& got, const std::vector<test::SgdiskPart>& want) {
    // A failed ASSERT leaves this helper and not the calling test, but it does protect the
    // indexing below.
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < want.size(); k++) {
      EXPECT_EQ(got[k]->start, want[k].first * S) << want[k].name;
      // sgdisk prints the last sector inclusively, hence the + 1. It also numbers partitions from
      // 1, while entrynum counts from 0.
      EXPECT_EQ(got[k]->size, (want[k].last - want[k].first + 1) * S) << want[k].name;
      std::u16string name(got[k]->raw.name);
      // Each UTF-16 unit is narrowed to one char, so the comparison works for ASCII names.
      EXPECT_EQ(std::string(name.begin(), name.end()), want[k].name);
      EXPECT_EQ(got[k]->entrynum, want[k].number - 1);
    }
  }

  std::string image;
  std::vector<uint8_t> data;
  int64_t N = 0;
  disk_info* h = nullptr;
};

TEST_F(Gpt, TableModeAgreesWithSgdiskAndMmls) {
  PartDevice dev = test::openimage(image);
  ASSERT_NE(dev, nullptr);
  const int32_t t = loadtable(dev);
  ASSERT_GE(t, 0);
  const part_item& g = at(t);
  EXPECT_EQ(g.kind, kPartGpt);
  EXPECT_EQ(g.level, 1);
  EXPECT_EQ(g.start, S);
  // The table's item reaches from the primary header to the end of the disk and leaves out the MBR
  // sector.
  EXPECT_EQ(g.size, (N - 1) * S);
  EXPECT_EQ(g.primarygrade, kTestGood);
  EXPECT_EQ(g.backupgrade, kTestGood);
  EXPECT_EQ(g.primarylba, 1);
  EXPECT_EQ(g.backuplba, N - 1);
  // Headers and arrays enclose the usable area: the primary array ends at LBA 33, the backup array
  // begins at N - 33.
  EXPECT_EQ(g.firstusable, 34);
  EXPECT_EQ(g.lastusable, N - 34);
  EXPECT_EQ(g.arraylba, 2);
  EXPECT_EQ(g.entrycount, 128u);
  EXPECT_EQ(g.entrysize, 128u);
  EXPECT_TRUE(g.entriescomplete);
  EXPECT_FALSE(g.entrieserr);
  char16_t text[37];
  GUID2PChar(g.diskguid, text);
  EXPECT_EQ(std::u16string(text), u"6E9C1D39-4C8B-4F27-9F4D-3A1B5C7D9E01");
  EXPECT_EQ(at(0).child[0], t);

  auto entries = ofkind(kPartGptEntry);
  expectentries(entries, test::sgdiskparts(image));
  // mmls also lists metadata and unallocated areas. Those rows have no slot number and are left
  // out, so that row k belongs to entry k.
  std::vector<test::MmlsRow> rows;
  for (const test::MmlsRow& r : test::mmls("-t gpt " + image))
    if (r.slotnum() >= 0) rows.push_back(r);
  ASSERT_EQ(rows.size(), entries.size());
  const uint8_t kinds[] = {kFsKindData, kFsKindLinux, kFsKindData, kFsKindOther};
  for (size_t k = 0; k < entries.size(); k++) {
    const part_item& e = *entries[k];
    EXPECT_EQ(e.start, rows[k].start * S);
    EXPECT_EQ(e.size, rows[k].length * S);
    EXPECT_EQ(e.entrynum, rows[k].slotnum());
    EXPECT_EQ(e.level, 2);
    EXPECT_EQ(e.parenttable, t);
    EXPECT_EQ(e.basepnum, t);
    EXPECT_EQ(e.entryscheme, kEntryGpt);
    // A byte position inside the primary array: entry 2, for instance, lies at 1024 + 256 = 1280.
    EXPECT_EQ(e.entrypos, 2 * S + int64_t(k) * 128);
    EXPECT_EQ(e.fskind, kinds[k]);
    EXPECT_EQ(e.active, k == 2) << "the EFI partition has the legacy-boot attribute";
    EXPECT_FALSE(e.entryerror);
    char16_t g16[37];
    GUID2PChar(e.raw.uniqueguid, g16);
    // The unique GUIDs in the image differ in the last digit, which is the entry's number plus 1.
    std::u16string want =
        u"0A1B2C3D-0000-4000-8000-00000000000" + std::u16string(1, char16_t(u'1' + k));
    EXPECT_EQ(std::u16string(g16), want);
    EXPECT_TRUE(partortable_isused(e));
  }
}

TEST_F(Gpt, DamagedPrimaryHeaderReadsTheBackup) {
  const std::string img = test::imagepath("gpt-noprimary.img");
  PartDevice dev = test::openimage(img);
  ASSERT_NE(dev, nullptr);
  const int32_t t = loadtable(dev);
  ASSERT_GE(t, 0);
  EXPECT_EQ(at(t).primarygrade, kTestInvalid);
  EXPECT_EQ(at(t).backupgrade, kTestGood);
  EXPECT_EQ(at(t).arraylba, N - 33) << "the table was filled from the backup header";
  // Compared with the listing of the undamaged image, as the backup array must yield the very same
  // entries.
  expectentries(ofkind(kPartGptEntry), test::sgdiskparts(image));
}

TEST_F(Gpt, MissingBackupHeader) {
  PartDevice dev = test::openimage(test::imagepath("gpt-nobackup.img"));
  ASSERT_NE(dev, nullptr);
  const int32_t t = loadtable(dev);
  ASSERT_GE(t, 0);
  // The primary header alone fills the table, and the missing backup shows in its grade without
  // costing an entry.
  EXPECT_EQ(at(t).primarygrade, kTestGood);
  EXPECT_EQ(at(t).backupgrade, kTestInvalid);
  expectentries(ofkind(kPartGptEntry), test::sgdiskparts(image));
}

TEST_F(Gpt, NoGoodHeaderLeavesADefaultTable) {
  std::vector<uint8_t> d = data;
  // The two header sectors are wiped but the entry arrays stay on the disk. That no entry is
  // listed shows that the arrays are not used without a good header.
  std::fill_n(d.begin() + S, S, 0);
  std::fill_n(d.begin() + (N - 1) * S, S, 0);
  PartDevice dev = test::openmemory(d, S);
  const int32_t t = loadtable(dev);
  ASSERT_GE(t, 0);
  EXPECT_EQ(at(t).primarygrade, kTestInvalid);
  EXPECT_EQ(at(t).backupgrade, kTestInvalid);
  EXPECT_EQ(at(t).entrycount, 128u) << "filled from the default header";
  EXPECT_EQ(at(t).firstusable, 34);
  EXPECT_TRUE(ofkind(kPartGptEntry).empty());
}

TEST_F(Gpt, ArrayCrcMismatchIsPlausibleAndStillListed) {
  std::vector<uint8_t> d = data;
  // Byte 56 is the first character of the name. The last argument leaves the CRCs as they were, so
  // the headers remain valid while neither matches its array any more.
  editentry(
      d, 1, [](std::span<uint8_t> e) { e[56] = 'X'; }, true, true, false);
  PartDevice dev = test::openmemory(d, S);
  const int32_t t = loadtable(dev);
  ASSERT_GE(t, 0);
  EXPECT_EQ(at(t).primarygrade, kTestPlausible);
  EXPECT_EQ(at(t).backupgrade, kTestPlausible);
  auto entries = ofkind(kPartGptEntry);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[1]->raw.name[0], u'X');
}

TEST_F(Gpt, EntryErrors) {
  std::vector<uint8_t> d = data;
  // Before the usable area; at 2^52 (taken as 0); ending before it starts; past the device.
  editentry(d, 0, [](std::span<uint8_t> e) { bytes::putle64(e, 32, 20); });
  editentry(d, 1, [](std::span<uint8_t> e) { bytes::putle64(e, 32, uint64_t(1) << 52); });
  editentry(d, 2, [](std::span<uint8_t> e) { bytes::putle64(e, 40, bytes::le64(e, 32) - 1); });
  const int64_t n = N;
  // The sector lies past the end of the disk. The lambda captures the local n because a member
  // such as N cannot be captured by name.
  editentry(d, 3, [n](std::span<uint8_t> e) { bytes::putle64(e, 40, uint64_t(n + 10)); });
  PartDevice dev = test::openmemory(d, S);
  const int32_t t = loadtable(dev);
  ASSERT_GE(t, 0);
  EXPECT_EQ(at(t).primarygrade, kTestGood);
  auto entries = ofkind(kPartGptEntry);
  ASSERT_EQ(entries.size(), 4u);
  // The edits changed the starts and with them the display order, so sorting by number brings each
  // entry back to the index used for editing it.
  std::sort(entries.begin(), entries.end(),
            [](const part_item* a, const part_item* b) { return a->entrynum < b->entrynum; });
  EXPECT_TRUE(entries[0]->starterror);
  EXPECT_FALSE(entries[0]->enderror);
  EXPECT_EQ(entries[1]->start, 0);
  EXPECT_TRUE(entries[1]->starterror);
  // The end was set to one sector before the start, so last - first + 1 gives 0.
  EXPECT_EQ(entries[2]->size, 0);
  EXPECT_TRUE(entries[2]->enderror);
  EXPECT_FALSE(entries[2]->starterror);
  EXPECT_TRUE(entries[3]->enderror);
  for (const part_item* e : entries) EXPECT_TRUE(e->entryerror);
  // The table's protective slot carries the errors on to the MBR.
  EXPECT_TRUE(at(t).entrieserr);
  EXPECT_TRUE(at(t).starterror);
  EXPECT_TRUE(at(t).enderror);
  // Bits 0 and 4 must both be set; the mask ignores the others.
  EXPECT_EQ(at(0).sloterrors & 0x11, 0x11);
  EXPECT_TRUE(at(0).entrieserr);
}

TEST_F(Gpt, SearchModeFindsTheTableOnce) {
  PartDevice dev = test::openimage(image);
  ASSERT_NE(searchlist(dev), nullptr);
  const int32_t t1 = search(1);
  ASSERT_GE(t1, 0);
  // The backup header leads back to the table found from LBA 1, so its item is returned and no
  // second one is made.
  const int32_t t2 = search(N - 1);
  EXPECT_EQ(t2, t1);
  EXPECT_EQ(ofkind(kPartGpt).size(), 1u);
  EXPECT_EQ(at(t1).level, 4);
  EXPECT_EQ(at(t1).primarygrade, kTestGood);
  EXPECT_EQ(at(t1).backupgrade, kTestGood);
  auto entries = ofkind(kPartUnlinked);
  expectentries(entries, test::sgdiskparts(image));
  for (const part_item* e : entries) {
    // Entries still name the table they came from, but unlike in table mode they have no base
    // partition, and they share level 4 with the table.
    EXPECT_EQ(e->parenttable, t1);
    EXPECT_EQ(e->level, 4);
    EXPECT_EQ(e->basepnum, -1);
  }
}

TEST_F(Gpt, SearchAtTheLastLbaWithoutBackupHeader) {
  PartDevice dev = test::openimage(test::imagepath("gpt-nobackup.img"));
  ASSERT_NE(searchlist(dev), nullptr);
  const int32_t t = search(N - 1);
  // No header is found at this LBA, yet a table is listed, with the backup graded plausible
  // instead of good.
  ASSERT_GE(t, 0);
  EXPECT_EQ(at(t).kind, kPartGpt);
  EXPECT_EQ(at(t).backupgrade, kTestPlausible);
  // Only the entries of known types: "Odd" is not listed.
  auto want = test::sgdiskparts(image);
  // Relies on "Odd" being the last partition in the listing.
  want.pop_back();
  auto entries = ofkind(kPartUnlinked);
  expectentries(entries, want);
  for (const part_item* e : entries) EXPECT_EQ(e->parenttable, t);
}

TEST_F(Gpt, SearchWalksADifferingBackupArrayWithoutDuplicates) {
  std::vector<uint8_t> d = data;
  GUID linux;
  ASSERT_TRUE(PCharToGUID("0FC63DAF-8483-4772-8E79-3D69D8477DE4", linux));
  // The entry gets a Linux type and the sectors 20480 to 22527 in the backup array alone. Its
  // header's CRCs are recomputed, so both headers are good but describe different arrays.
  editentry(
      d, 3,
      [&](std::span<uint8_t> e) {
        std::copy(linux.begin(), linux.end(), e.begin());
        bytes::putle64(e, 32, 20480);
        bytes::putle64(e, 40, 22527);
      },
      false, true);
  PartDevice dev = test::openmemory(d, S);
  ASSERT_NE(searchlist(dev), nullptr);
  ASSERT_GE(search(1), 0);
  auto entries = ofkind(kPartUnlinked);
  ASSERT_EQ(entries.size(), 5u) << "four from the primary array, one more from the backup's";
  // Counts items by start, so a volume that stands in both arrays and was listed twice would show
  // up as 2.
  int at2048 = 0, at20480 = 0;
  for (const part_item* e : entries) {
    at2048 += e->start == 2048 * S;
    at20480 += e->start == 20480 * S;
  }
  EXPECT_EQ(at2048, 1);
  EXPECT_EQ(at20480, 1);
  EXPECT_EQ(ofkind(kPartGpt).size(), 2u) << "the backup with its own array is a table of its own";
}

TEST_F(Gpt, BreakStopsTheLoad) {
  // A device that cannot be read past sector 1 (the memory device ends there).
  std::vector<uint8_t> d(data.begin(), data.begin() + 2 * S);
  PartDevice dev = test::openmemory(d, S);
  ASSERT_NE(dev, nullptr);
  h = test::startlist(dev.get(), true);
  h->pinfo.sectorcount = N;  // the list believes the device is larger
  // Set before the call, which is why LoadGPT is called directly: loadtable passes false and
  // expects it to stay so. A table item is still returned, marked as incomplete.
  bool aborted = true;
  int32_t t = LoadGPT(h, 0, 0, 1, nullptr, aborted);
  ASSERT_GE(t, 0);
  EXPECT_TRUE(ofkind(kPartGptEntry).empty()) << "nothing is read once aborted";
  EXPECT_FALSE(at(t).entriescomplete);
}

// Stands outside the fixture, whose setup needs gpt.img and computes in sectors of 512 bytes.
TEST(Gpt4K, SectorsOf4096Bytes) {
  const std::string img = test::imagepath("gpt4k.img");
  if (!test::exists(img)) GTEST_SKIP() << "gpt4k.img was not made (needs root, losetup, sgdisk)";
  std::vector<uint8_t> d = test::readfile(img);
  const int64_t S4 = 4096, n = int64_t(d.size()) / S4;
  PartDevice dev = test::openmemory(d, uint32_t(S4));
  ASSERT_NE(dev, nullptr);
  disk_info* h = test::startlist(dev.get(), true);
  bool aborted = false;
  const int32_t t = LoadGPT(h, 0, 0, 1, nullptr, aborted);
  ASSERT_GE(t, 0);
  const part_item& g = h->pinfo.items[size_t(t)];
  EXPECT_EQ(g.primarygrade, kTestGood);
  EXPECT_EQ(g.backupgrade, kTestGood);
  EXPECT_EQ(g.start, S4);
  // The array of 16,384 bytes takes LBA 2 to 5. At the other end it takes n - 5 to n - 2 before
  // the header at n - 1, which leaves n - 6 as the last usable sector.
  EXPECT_EQ(g.firstusable, 6) << "128 entries take 4 sectors";
  EXPECT_EQ(g.lastusable, n - 6);
  std::vector<const part_item*> entries;
  for (const part_item* p : test::displayed(h->pinfo))
    if (p->kind == kPartGptEntry) entries.push_back(p);
  // The expected values come from a listing stored beside the image.
  std::string listing;
  for (uint8_t b : test::readfile(test::imagepath("gpt4k.sgdisk.txt"))) listing += char(b);
  auto want = test::parsesgdisk(listing);
  ASSERT_EQ(entries.size(), want.size());
  ASSERT_EQ(want.size(), 2u);
  for (size_t k = 0; k < want.size(); k++) {
    EXPECT_EQ(entries[k]->start, want[k].first * S4);
    EXPECT_EQ(entries[k]->size, (want[k].last - want[k].first + 1) * S4);
    // Entries keep their 128 bytes whatever the sector size, so both lie in the same sector, at
    // bytes 8192 and 8320.
    EXPECT_EQ(entries[k]->entrypos, 2 * S4 + int64_t(k) * 128);
  }
}

}  // namespace
}  // namespace vorn
