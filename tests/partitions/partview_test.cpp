// The rows of the partitions view (visibility, indentation, extra boot rows), the indicator
// characters with their states, and the names of items and types.
#include "partitions/partview.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/srcstr.h"
#include "partitions/partfound.h"
#include "partitions/partinsert.h"
#include "partitions/partnames.h"
#include "partitions/partreload.h"
#include "partsupport.h"

namespace vorn {
namespace {

using test::PartDevice;
constexpr int64_t S = 512;
using test::kGiB;
using test::kMiB;

// A list with its root on a small device whose items the test places itself.
struct ListFixture : ::testing::Test {
  // Declared in the order they need each other: h comes from dev and l refers into h. The device
  // holds 1 MiB while the list claims 200 GiB, since the tests work on the items and not on
  // sectors.
  PartDevice dev = test::openmemory(std::vector<uint8_t>(size_t(kMiB)), 512);
  disk_info* h = test::startlist(dev.get(), true);
  partitions_info& l = h->pinfo;

  ListFixture() {
    l.scheme = kSchemeMbr;
    l.viewmode = 1;
    l.capacity = 200 * kGiB;
    l.sectorcount = l.capacity / S;
    l.items[0].size = l.capacity;
    l.items[0].tablegrade = kTestGood;
  }
  // Start and count trade places in the call, as InsertPartitionEntryInfo wants the count first.
  // Returns the item's index in l.items.
  int32_t primary(int slot, int64_t start, int64_t count, uint8_t type = 0x07) {
    return InsertPartitionEntryInfo(l, 0, slot, count, start, 0, type, 0, true);
  }
  // start is in sectors but size in bytes, so just the start is multiplied by S. The call takes
  // the copy's grade before the boot sector's.
  int32_t found(int64_t start, int64_t size, testtype startgrade, testtype copygrade) {
    return InsertPartitionFoundInfo(l, kPartUnlinked, kFsNtfs, -1, false, 0, size, start * S,
                                    copygrade, startgrade, 512);
  }
  std::vector<std::pair<int32_t, uint8_t>> rows() const {
    std::vector<std::pair<int32_t, uint8_t>> v;
    for (const part_viewrow& r : l.viewrows) v.push_back({r.item, r.kind});
    return v;
  }
  bool hasrow(int32_t item) const {
    for (const part_viewrow& r : l.viewrows)
      if (r.item == item) return true;
    return false;
  }
  // Matches the kind exactly, so a row of kind kRowBoot | kRowCopy is not found by asking for
  // kRowBoot. The pointer goes into viewrows and must not be kept across _setpartitionsviewmode,
  // which fills them anew.
  const part_viewrow* rowof(int32_t item, uint8_t kind) const {
    for (const part_viewrow& r : l.viewrows)
      if (r.item == item && r.kind == kind) return &r;
    return nullptr;
  }
};

using ViewRows = ListFixture;

// The compact view drops the 3 MiB gap but keeps the 5 MiB one, so the limit lies somewhere
// between the two sizes tested.
TEST_F(ViewRows, SmallFreeSpaceIsShownOnlyInTheDetailedView) {
  const int32_t p1 = primary(0, 2048, 8192);
  const int32_t gap = _InsertPartitionUnallocInfo(l, 0, 10240 * S, 3 * kMiB);
  const int32_t big = _InsertPartitionUnallocInfo(l, 0, 20000 * S, 5 * kMiB);
  const int32_t p2 = primary(1, 40000, 8192);
  _setpartitionsviewmode(l);
  EXPECT_EQ(rows(), (std::vector<std::pair<int32_t, uint8_t>>{
                        {0, kRowItem}, {p1, kRowItem}, {big, kRowItem}, {p2, kRowItem}}));
  EXPECT_FALSE(hasrow(gap)) << "3 MiB of free space is hidden";
  EXPECT_EQ(l.viewrows[0].title, u"MBR");
  EXPECT_EQ(l.viewrows[1].depth, 1);
  EXPECT_EQ(l.viewitems.size(), l.items.size()) << "the rows refer to a snapshot";

  // Changing showdetails or an item alone changes no row; the list has to go through
  // _setpartitionsviewmode again.
  l.showdetails = 1;
  _setpartitionsviewmode(l);
  EXPECT_TRUE(rowof(gap, kRowItem));
  EXPECT_TRUE(rowof(0, kRowBoot)) << "the root's own sector";
  ASSERT_TRUE(rowof(p1, kRowEntry));
  ASSERT_TRUE(rowof(p1, kRowBoot));
  EXPECT_EQ(rowof(p1, kRowEntry)->depth, 1);
  EXPECT_EQ(rowof(p1, kRowBoot)->depth, 2);
  EXPECT_FALSE(rowof(p1, kRowCopy)) << "no good copy";
  l.items[size_t(p1)].copygrade = kTestGood;
  _setpartitionsviewmode(l);
  EXPECT_TRUE(rowof(p1, kRowCopy));
}

TEST_F(ViewRows, ManyFoundVolumesHideTheIrrelevantOnes) {
  l.viewmode = 2;
  std::vector<int32_t> f;
  for (int k = 0; k < 8; k++)
    f.push_back(found(100000 + 50000 * k, 4 * kMiB, kTestGood, kTestNone));
  _setpartitionsviewmode(l);
  EXPECT_FALSE(l.manyfound) << "eight";
  for (int32_t i : f) EXPECT_TRUE(hasrow(i));
  // The ninth volume passes the limit: from then on the ones already listed vanish as well, not
  // just the new one.
  f.push_back(found(900000, 4 * kMiB, kTestGood, kTestNone));
  _setpartitionsviewmode(l);
  EXPECT_TRUE(l.manyfound) << "nine";
  // Without an entry, one good grade is not enough, and nothing relevant starts there.
  for (int32_t i : f) EXPECT_FALSE(hasrow(i)) << i;
  l.items[size_t(f[0])].copygrade = kTestGood;  // both grades good: relevant
  _setpartitionsviewmode(l);
  EXPECT_TRUE(hasrow(f[0]));
  l.showdetails = 1;
  _setpartitionsviewmode(l);
  for (int32_t i : f) EXPECT_TRUE(hasrow(i)) << "the detailed view shows them all";
}

// A loss of 8 MiB counts on 1000 MiB (0.8 %) and not on 2000 MiB (0.4 %); 1 MiB counts on 10 MiB,
// but on 100 GiB it needs strict or enderror. A volume larger than its entry differs even by 1
// MiB, and equal sizes do not differ even with both flags set.
TEST_F(ViewRows, BootSizeDifferences) {
  struct Case {
    const char* what;
    int64_t entry, volume;
    bool strict, enderror, differs;
  } cases[] = {
      {"5 % smaller on 100 GiB", 100 * kGiB, 95 * kGiB, false, false, true},
      {"larger than the entry", 100 * kGiB, 100 * kGiB + kMiB, false, false, true},
      {"1 MiB smaller on 100 GiB", 100 * kGiB, 100 * kGiB - kMiB, false, false, false},
      {"1 MiB smaller, strict", 100 * kGiB, 100 * kGiB - kMiB, true, false, true},
      {"1 MiB smaller, end error", 100 * kGiB, 100 * kGiB - kMiB, false, true, true},
      {"the same", 100 * kGiB, 100 * kGiB, true, true, false},
      {"a tenth smaller", 10 * kMiB, 9 * kMiB, false, false, true},
      {"8 MiB and 0.5 % smaller", 1000 * kMiB, 992 * kMiB, false, false, true},
      {"8 MiB but under 0.5 % smaller", 2000 * kMiB, 1992 * kMiB, false, false, false},
  };
  for (const Case& c : cases) {
    part_item it;
    it.kind = kPartPrimary;
    it.hasentry = 1;
    it.startgrade = kTestGood;
    it.size = c.entry;
    it.volsize = c.volume;
    it.enderror = c.enderror;
    EXPECT_EQ(part_bootsizediff(it, c.strict), c.differs) << c.what;
  }
  // startgrade keeps its default here. Half the size is missing and strict is on, yet without a
  // good boot sector volsize counts for nothing.
  part_item nogood;
  nogood.kind = kPartPrimary;
  nogood.hasentry = 1;
  nogood.size = 100 * kGiB;
  nogood.volsize = 50 * kGiB;
  EXPECT_FALSE(part_bootsizediff(nogood, true)) << "nothing known of the boot sector";

  // The compact view adds the boot row below the partition.
  const int32_t p = primary(0, 2048, 100 * kGiB / S);
  l.items[size_t(p)].startgrade = kTestGood;
  l.items[size_t(p)].volsize = 95 * kGiB;
  _setpartitionsviewmode(l);
  ASSERT_TRUE(rowof(p, kRowBoot));
  EXPECT_EQ(rowof(p, kRowBoot)->depth, rowof(p, kRowItem)->depth + 1);
  // Once the copy is good too, the expected row carries both kind bits: a single row stands for
  // both sectors.
  l.items[size_t(p)].copygrade = kTestGood;
  _setpartitionsviewmode(l);
  EXPECT_TRUE(rowof(p, kRowBoot | kRowCopy));
}

// The text has fixed places, with a blank where something is absent. partition_getdrawflagserr
// fills the states in the same order: 2 agrees, 1 is red, 3 is grey and 0 is none.
TEST_F(ViewRows, IndicatorsAndTheirStates) {
  const int32_t p = primary(0, 2048, 8192);
  part_item& it = l.items[size_t(p)];
  it.startgrade = kTestGood;
  it.copygrade = kTestGood;
  it.volsize = it.size;
  PartitionFoundInfo rec;
  rec.fsystem = kFsNtfs;
  rec.foundstartgrade = kTestGood;
  rec.startgrade = kTestGood;
  l.found.push_back(rec);
  it.foundrec = 0;
  char16_t text[8];
  partition_getdrawflags(l, p, kRowItem, text);
  EXPECT_EQ(std::u16string(text), u"EBCF ");
  partition_getdrawflags(l, p, kRowEntry, text);
  EXPECT_EQ(std::u16string(text), u"E    ");
  partition_getdrawflags(l, p, kRowBoot, text);
  EXPECT_EQ(std::u16string(text), u" B F ") << "a boot row shows no copy and no entry";
  uint16_t st[6];
  partition_getdrawflagserr(l, p, st);
  EXPECT_EQ(st[0], 2) << "the entry agrees with the boot sector's size";
  EXPECT_EQ(st[1], 2);
  EXPECT_EQ(st[2], 2);
  EXPECT_EQ(st[3], 2);
  EXPECT_EQ(st[5], 0);

  // A table graded 3: "x", red when it matters, grey when it lies unused.
  const int32_t t = InsertPartitionFoundInfo(l, kPartTable, 0, -1, false, 0, 0, 500000 * S,
                                             kTestNone, kTestInvalid, 0);
  ASSERT_GE(t, 0);
  partition_getdrawflags(l, t, kRowItem, text);
  EXPECT_EQ(text[1], u'x');
  partition_getdrawflagserr(l, t, st);
  EXPECT_EQ(st[1], 3) << "not in use";
  // A global switch: with it the unused table turns from 3 to 1. It is put back before the root is
  // checked, so the root's 1 does not come from it, and later tests see the usual state.
  part_highlightallerrors = true;
  partition_getdrawflagserr(l, t, st);
  EXPECT_EQ(st[1], 1);
  part_highlightallerrors = false;
  l.items[0].tablegrade = kTestInvalid;
  partition_getdrawflagserr(l, 0, st);
  EXPECT_EQ(st[1], 1) << "the root is always marked";
}

// A row can be looked up by its item or by its found record; -1 leaves that key out, and with both
// left out the answer is -1.
TEST_F(ViewRows, CurrentVolumeAndRowLookup) {
  const int32_t p = primary(0, 2048, 8192);
  PartitionFoundInfo rec;
  rec.fsystem = kFsNtfs;
  rec.startgrade = kTestGood;
  rec.title = u"Shown title";
  l.found.push_back(rec);
  l.items[size_t(p)].foundrec = 0;
  l.items[size_t(p)].fsystem = kFsNtfs;
  // Both halves of the current volume are set before the rows are built, as current and
  // currentshown are written into the rows then.
  l.curitem = p;
  l.curfound = 0;
  _setpartitionsviewmode(l);
  const int32_t r = part_get_viewindex(l, -1, 0);
  ASSERT_GE(r, 0);
  EXPECT_EQ(l.viewrows[size_t(r)].item, p);
  EXPECT_TRUE(l.viewrows[size_t(r)].current);
  EXPECT_TRUE(l.viewrows[size_t(r)].currentshown);
  EXPECT_EQ(l.viewrows[size_t(r)].title, u"Shown title");
  EXPECT_EQ(part_get_viewindex(l, 0, -1), 0);
  EXPECT_EQ(part_get_viewindex(l, -1, -1), -1);
}

// Three items come to share sector 600000. One in use wins, a deleted partition beats free space,
// and free space beats a volume merely found. The last argument is the size wanted, -1 for any.
TEST_F(ViewRows, StartLookupPrefersADeletedPartitionOverFreeSpace) {
  const int32_t freeitem = _InsertPartitionUnallocInfo(l, 0, 600000 * S, 10 * kMiB);
  const int32_t gone = found(600000, 10 * kMiB, kTestGood, kTestNone);
  l.items[size_t(gone)].sourcekind = kPartPrimary;  // its entry was removed
  ASSERT_TRUE(part_deleted(l, l.items[size_t(gone)]));
  EXPECT_EQ(part_get_startsector_pnum(dev.get(), 600000 * S, -1), gone);
  EXPECT_EQ(part_get_startsector_pnum(dev.get(), 600000 * S, 1), -1) << "no item of that size";
  l.items[size_t(gone)].sourcekind = kPartUnlinked;
  EXPECT_EQ(part_get_startsector_pnum(dev.get(), 600000 * S, -1), freeitem);
  const int32_t p = primary(0, 600000, 100);
  EXPECT_EQ(part_get_startsector_pnum(dev.get(), 600000 * S, -1), p) << "in use wins at once";
  EXPECT_EQ(part_get_startsector_pnum(dev.get(), 0, -1), 0);
}

TEST_F(ViewRows, TitlesOfItems) {
  srcstr_initialize();  // "Unknown" comes from the string table
  struct Case {
    uint8_t type;
    const char16_t* title;
  } cases[] = {
      {0x07, u"MSData (07)"},  {0x0C, u"FAT32 (0C)"}, {0x83, u"ExtFS (83)"},
      {0x82, u"LinSwap (82)"}, {0x42, u"LDM (42)"},   {0x9F, u"Unknown (9F)"},
  };
  int slot = 0;
  for (const Case& c : cases) {
    // An MBR has four primary entries, so the fifth and sixth types go to slots 0 and 1 again; the
    // starts still differ, 10000 sectors apart.
    const int32_t p = primary(slot % 4, 2048 + 10000 * slot, 100, c.type);
    slot++;
    char16_t buf[kFsTitleMax + 1];
    const int32_t n = getpartition_fstitle(l, nullptr, l.items[size_t(p)], buf);
    EXPECT_EQ(std::u16string(buf, size_t(n)), c.title) << int(c.type);
  }
  char16_t buf[kFsTitleMax + 1];
  EXPECT_EQ(getpartition_fstitle(l, nullptr, l.items[0], buf), 0) << "a table has no title";
  const int32_t f = found(900000, kMiB, kTestGood, kTestNone);
  // The helper made an NTFS item; without an entry the title comes from fsystem alone, with no
  // type byte in brackets.
  l.items[size_t(f)].fsystem = kFsHfs;
  getpartition_fstitle(l, nullptr, l.items[size_t(f)], buf);
  EXPECT_EQ(std::u16string(buf), u"HFS") << "no entry: no type";
}

// GetSysId names types apart from the item titles above: type 82 is "Lin SWAP" here and "LinSwap
// (82)" there. 00 and 9F have no name and give null, which callers have to expect.
TEST(Names, TypeBytesSchemesAndGuids) {
  const std::pair<uint8_t, const char16_t*> ids[] = {
      {0x01, u"FAT12"}, {0xE4, u"FAT16"},    {0x05, u"DOSEXT"}, {0x87, u"NTFS/exFAT"},
      {0x1B, u"FAT32"}, {0x1C, u"FAT32x"},   {0x0E, u"FAT16x"}, {0x0F, u"EXTx"},
      {0x42, u"LDM"},   {0x82, u"Lin SWAP"}, {0x83, u"ExtFS"},  {0xAF, u"HFS"},
      {0xEE, u"GPT"},   {0x00, nullptr},     {0x9F, nullptr}};
  for (auto [type, name] : ids) {
    const char16_t* got = GetSysId(type);
    if (!name)
      EXPECT_EQ(got, nullptr) << int(type);
    else
      EXPECT_EQ(std::u16string(got ? got : u"-"), name) << int(type);
  }
  partitions_info l;
  const std::pair<uint8_t, const char16_t*> schemes[] = {
      {kSchemeMbr, u"MBR"},     {kSchemeGpt, u"GPT"}, {kSchemeHybrid, u"GPT+MBR"},
      {kSchemeApple, u"Apple"}, {kSchemeFs, nullptr}, {kSchemeNone, nullptr}};
  for (auto [scheme, title] : schemes) {
    l.scheme = scheme;
    const char16_t* got = part_getschemetitle(l);
    // Null on either side becomes "-", so that two missing titles compare as equal and no string
    // is built from a null pointer.
    EXPECT_EQ(got ? std::u16string(got) : std::u16string(u"-"), title ? title : u"-");
  }

  GUID linux{}, swap{}, odd{};
  ASSERT_TRUE(PCharToGUID("0FC63DAF-8483-4772-8E79-3D69D8477DE4", linux));
  ASSERT_TRUE(PCharToGUID("6A87C46F-1DD2-11B2-99A6-080020736631", swap));  // Solaris swap
  ASSERT_TRUE(PCharToGUID("11111111-2222-3333-4444-555555555555", odd));
  EXPECT_EQ(GUID2PartStyle(linux), kFsKindLinux);
  EXPECT_TRUE(PartGUIDKnown(swap));
  // A GUID may be known and still have no kind of its own: the swap GUID is recognised but counts
  // as other, while the made-up one is not known.
  EXPECT_EQ(GUID2PartStyle(swap), kFsKindOther);
  EXPECT_FALSE(PartGUIDKnown(odd));
  part_item entry;
  entry.kind = kPartGptEntry;
  entry.hasentry = 1;
  entry.entryscheme = kEntryGpt;
  // The title of a GPT entry follows fskind; there is no type byte, hence "Linux" without
  // brackets.
  entry.fskind = GUID2PartStyle(linux);
  char16_t buf[kFsTitleMax + 1];
  getpartition_fstitle(l, nullptr, entry, buf);
  EXPECT_EQ(std::u16string(buf), u"Linux");
}

// The rows of a real reload: every used partition of the sfdisk disk has a row under the MBR.
TEST(ViewRowsImage, ReloadedDiskRows) {
  const std::string img = test::imagepath("mbr.img");
  if (std::string why = test::unavailable(img, "sfdisk"); !why.empty()) GTEST_SKIP() << why;
  test::DriverTable none;
  PartDevice dev = test::openimage(img);
  disk_info* h = test::reloaded(dev.get());
  bool aborted = false;
  UpdatePartitionsFoundInfo(h, 1, false, aborted);
  const partitions_info& l = h->pinfo;
  EXPECT_FALSE(aborted);
  int partitions = 0;
  for (const part_viewrow& r : l.viewrows) {
    // r.item is looked up in viewitems, the snapshot made with the rows, and not in items, which
    // may have changed since.
    const part_item& it = l.viewitems[size_t(r.item)];
    if (part_isFileSystem(it)) {
      partitions++;
      EXPECT_EQ(r.indicators[0], u'E');
      // Primaries stand directly under the root at depth 1, logicals under the extended partition
      // at 2.
      EXPECT_EQ(r.depth, it.kind == kPartLogical ? 2 : 1) << "the EBRs are hidden";
    }
  }
  EXPECT_EQ(partitions, 6);
  EXPECT_EQ(l.viewrows[0].item, 0);
  EXPECT_EQ(l.viewrows[0].title, u"MBR");
}

}  // namespace
}  // namespace vorn
