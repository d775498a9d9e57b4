// The partition reload on disks made by sfdisk, sgdisk, parted, mkfs and xorriso, compared with
// sfdisk -J, sgdisk -p and mmls; on small hand-made disks for the layout errors, the extended
// chain's checks and the reload's control (stale tables, a break, unapplied changes).
#include "partitions/partreload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "devices/device.h"
#include "fakedrv.h"
#include "foundation/driverex_progress.h"
#include "partitions/partdetect.h"
#include "partsupport.h"

namespace vorn {
namespace {

using test::PartDevice;
// The tools, the table entries and the hand-made disks count in 512-byte sectors, while start and
// size of a list item are bytes. A comparison between the two therefore goes through S.
constexpr int64_t S = 512;
constexpr int64_t kMiB = 1048576;

// The result refers to the pinfo member of the device's disk_info, not to a copy, so a later
// reload of the same record shows through it. StaleTablesOnlyAreReloaded relies on that.
partitions_info& reload(device* dev) { return test::reloaded(dev)->pinfo; }

// The items of a kind in display order (the root left out).
std::vector<const part_item*> ofkind(const partitions_info& l, uint8_t kind) {
  // The collected pointers lead into l.items, so use them before anything inserts into or reloads
  // the list.
  std::vector<const part_item*> v;
  for (const part_item* p : test::displayed(l))
    if (p->kind == kind && p != &l.items[0]) v.push_back(p);
  return v;
}

// The entryerror mark counts only on items that stand for a table entry; items without one, such
// as free space, are passed over by the hasentry test.
bool anyentryerror(const partitions_info& l) {
  return std::any_of(l.items.begin(), l.items.end(),
                     [](const part_item& p) { return p.hasentry && p.entryerror; });
}

// Every free-space item lies inside a range that mmls calls unallocated, and every unallocated
// range of mmls larger than the alignment block holds free space of vorn's.
void expectfreeagrees(const partitions_info& l, const std::vector<test::MmlsRow>& rows) {
  // Both sides are brought to half-open byte ranges: an mmls row of start 2048 and length 2048
  // becomes 1048576 up to, but not including, 2097152.
  std::vector<std::pair<int64_t, int64_t>> unalloc;
  for (const test::MmlsRow& r : rows)
    if (r.desc.rfind("Unallocated", 0) == 0)
      unalloc.push_back({r.start * S, (r.start + r.length) * S});
  std::vector<const part_item*> free;
  for (const part_item& p : l.items)
    if (part_isFree(p)) free.push_back(&p);
  for (const part_item* f : free) {
    // Containment in one single range is asked for, not equality, because the list may leave out
    // slivers that mmls still reports. A free item reaching across a partition fits no single
    // range and fails.
    bool inside = std::any_of(unalloc.begin(), unalloc.end(), [&](auto u) {
      return f->start >= u.first && f->start + f->size <= u.second;
    });
    EXPECT_TRUE(inside) << "free space at sector " << f->start / S;
  }
  for (auto [a, b] : unalloc) {
    // Ranges up to and including one alignment block are skipped, since the list need not show
    // them. With a 64 KiB block a range of 128 sectors is skipped and one of 129 is checked.
    if (b - a <= int64_t(l.alignblock)) continue;
    // Strict comparisons on both sides mean that free space merely touching the range at either
    // end doesn't count as held in it.
    bool held = std::any_of(free.begin(), free.end(), [&](const part_item* f) {
      return f->start < b && f->start + f->size > a;
    });
    EXPECT_TRUE(held) << "mmls's unallocated sectors " << a / S << ".." << b / S;
  }
}

// The reload has to detect the scheme itself here; nothing is set in the record beforehand.
TEST(ReloadImages, MbrWithLogicalsAgreesWithSfdiskAndMmls) {
  const std::string img = test::imagepath("mbr.img");
  if (std::string why = test::unavailable(img, "sfdisk"); !why.empty()) GTEST_SKIP() << why;
  PartDevice dev = test::openimage(img);
  ASSERT_NE(dev, nullptr);
  const partitions_info& l = reload(dev.get());
  EXPECT_EQ(l.scheme, kSchemeMbr);
  EXPECT_TRUE(dev_diskinfo(dev.get())->tablesloaded);
  EXPECT_EQ(l.items[0].tablegrade, kTestGood);

  // The EBRs are list items of their own that sfdisk doesn't report, so they are filtered out. The
  // extended partition stays, because sfdisk lists it as a partition.
  std::vector<const part_item*> parts;
  for (const part_item* p : test::displayed(l))
    if (part_isFileSystem(*p) || p->kind == kPartExtended) parts.push_back(p);
  auto want = test::sfdiskparts(img);
  // The counts must match before the loop runs, since it indexes parts by sfdisk's positions.
  ASSERT_EQ(parts.size(), want.size());
  for (size_t k = 0; k < want.size(); k++) {
    EXPECT_EQ(parts[k]->start, want[k].start * S) << k;
    EXPECT_EQ(parts[k]->size, want[k].size * S) << k;
    EXPECT_EQ(parts[k]->raw.type, want[k].type) << k;
  }
  // A chain of three EBRs is a sound layout: no entry errors, no warnings.
  EXPECT_FALSE(anyentryerror(l));
  EXPECT_FALSE(l.warnlayout);
  EXPECT_FALSE(l.warntables);
  EXPECT_FALSE(l.showtables);
  // The tables are graded one by one, because the warning flags above speak for the list as a
  // whole and would not tell which sector failed.
  for (const part_item& it : l.items) {
    if (_part_isMBRTable(it)) {
      EXPECT_EQ(it.tablegrade, kTestGood) << it.start / S;
    }
  }
  expectfreeagrees(l, test::mmls(img));
  // A reload leaves the view at its first level; the deeper views are asked for separately.
  EXPECT_EQ(l.viewmode, 1);
}

// One image is intact, one lacks the primary GPT and one lacks the backup. All three must give the
// same partitions, so either copy alone has to be enough to fill the list.
TEST(ReloadImages, GptAndDamagedCopiesAgreeWithSgdisk) {
  for (const char* name : {"gpt.img", "gpt-noprimary.img", "gpt-nobackup.img"}) {
    const std::string img = test::imagepath(name);
    if (std::string why = test::unavailable(img, "sgdisk"); !why.empty()) GTEST_SKIP() << why;
    PartDevice dev = test::openimage(img);
    const partitions_info& l = reload(dev.get());
    EXPECT_EQ(l.scheme, kSchemeGpt) << name;
    auto gpt = ofkind(l, kPartGpt);
    ASSERT_EQ(gpt.size(), 1u) << name;
    EXPECT_EQ(gpt[0]->level, 1) << name;
    auto entries = ofkind(l, kPartGptEntry);
    // The expected partitions come from the intact image in each round, so a damaged disk is
    // measured against what it held before the damage.
    auto want = test::sgdiskparts(test::imagepath("gpt.img"));
    ASSERT_EQ(entries.size(), want.size()) << name;
    for (size_t k = 0; k < want.size(); k++) {
      EXPECT_EQ(entries[k]->start, want[k].first * S) << name << k;
      // The last sector that sgdisk prints belongs to the partition, hence the added one: 2048 to
      // 4095 is 4095 - 2048 + 1 = 2048 sectors.
      EXPECT_EQ(entries[k]->size, (want[k].last - want[k].first + 1) * S) << name << k;
    }
    EXPECT_FALSE(l.warnlayout) << name;
    // A missing header is a fault of the tables and not of the layout, so warntables is set for
    // the two damaged images while warnlayout stays clear.
    EXPECT_EQ(l.warntables, std::string(name) != "gpt.img") << name << ": a header is missing";
    expectfreeagrees(l, test::mmls(test::imagepath("gpt.img")));
  }
}

// The same disk is read twice for comparison: its GPT entries against sgdisk, and its MBR entries
// against sfdisk told to read the nested DOS table.
TEST(ReloadImages, HybridMbrListsBothTables) {
  const std::string img = test::imagepath("hybrid.img");
  if (std::string why = test::unavailable(img, "sgdisk"); !why.empty()) GTEST_SKIP() << why;
  PartDevice dev = test::openimage(img);
  const partitions_info& l = reload(dev.get());
  EXPECT_EQ(l.scheme, kSchemeHybrid);
  EXPECT_TRUE(l.showtables) << "a hybrid MBR always shows its tables";
  auto entries = ofkind(l, kPartGptEntry);
  auto want = test::sgdiskparts(img);
  ASSERT_EQ(entries.size(), want.size());
  for (size_t k = 0; k < want.size(); k++) EXPECT_EQ(entries[k]->start, want[k].first * S) << k;
  // The MBR's own entries as sfdisk reads the nested table: the protective one becomes the GPT
  // table, the others primary partitions, which lie inside the GPT's usable area and are marked.
  auto primaries = ofkind(l, kPartPrimary);
  // Type 0xEE is the protective entry. It has no counterpart among the primary partitions of the
  // list, so it is dropped from sfdisk's side before the counts are compared.
  std::vector<test::SfPart> mbr;
  for (const test::SfPart& p : test::sfdiskparts("--label-nested dos " + img))
    if (p.type != 0xEE) mbr.push_back(p);
  ASSERT_EQ(primaries.size(), mbr.size());
  for (size_t k = 0; k < mbr.size(); k++) {
    EXPECT_EQ(primaries[k]->start, mbr[k].start * S) << k;
    EXPECT_EQ(primaries[k]->raw.type, mbr[k].type) << k;
    // The overlap with the GPT's area is marked at the start of the MBR partition, and these marks
    // go with the layout warning checked after the loop.
    EXPECT_TRUE(primaries[k]->starterror) << k;
  }
  EXPECT_TRUE(l.warnlayout);
}

TEST(ReloadImages, AppleMapAgreesWithMmls) {
  const std::string img = test::imagepath("apm.img");
  if (std::string why = test::unavailable(img, "parted"); !why.empty()) GTEST_SKIP() << why;
  PartDevice dev = test::openimage(img);
  const partitions_info& l = reload(dev.get());
  EXPECT_EQ(l.scheme, kSchemeApple);
  ASSERT_EQ(ofkind(l, kPartApple).size(), 1u);
  // Whole vectors are compared, so order and number of the entries matter as well as their
  // positions. The filter on mmls's rows drops those without a slot, the map's own entry and the
  // Apple_Free entries.
  std::vector<int64_t> got, want;
  for (const part_item* p : ofkind(l, kPartAppleEntry)) got.push_back(p->start / S);
  for (const test::MmlsRow& r : test::mmls(img))
    if (r.slotnum() >= 0 && r.desc.find("Apple_partition_map") == std::string::npos &&
        r.desc.find("Apple_Free") == std::string::npos)
      want.push_back(r.start);
  EXPECT_EQ(got, want);
}

TEST(ReloadImages, FileSystemOnTheWholeImage) {
  // The drivers have to be in place before the reload, because a file system without any partition
  // table can only be recognised by asking them.
  test::FakeDrivers drivers;
  for (const char* name : {"superfat.img", "superntfs.img"}) {
    const std::string img = test::imagepath(name);
    if (!test::exists(img)) GTEST_SKIP() << name << " was not made (mkfs.fat or mkntfs missing)";
    PartDevice dev = test::openimage(img);
    const partitions_info& l = reload(dev.get());
    EXPECT_EQ(l.scheme, kSchemeFs) << name;
    // sfdisk and mmls find no partition on it either.
    EXPECT_TRUE(test::sfdiskparts(img).empty()) << name;
    EXPECT_TRUE(test::mmls(img).empty()) << name;
    // One item means just the root. The volume covers the device, so no free-space item may be
    // added behind or before it.
    ASSERT_EQ(l.count(), 1) << name << ": the device alone, no free space";
    EXPECT_EQ(l.items[0].kind, kPartRoot) << name;
    EXPECT_TRUE(dev_diskinfo(dev.get())->tablesloaded) << name;
  }
}

TEST(ReloadImages, OpticalImagesReadTheirVolumeDescriptor) {
  const std::string img = test::imagepath("label.iso");
  if (!test::exists(img)) GTEST_SKIP() << "label.iso was not made (xorriso missing)";
  {
    PartDevice dev = test::openimage(img);
    const partitions_info& l = reload(dev.get());
    // An optical image is listed as a track, with its label, grade and volume size taken from the
    // volume descriptor.
    auto tracks = ofkind(l, kPartCdTrack);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(std::u16string(tracks[0]->label), u"MY DISC") << "trailing spaces go";
    EXPECT_EQ(tracks[0]->startgrade, kTestGood);
    EXPECT_EQ(tracks[0]->volsize, int64_t(test::readfile(img).size()))
        << "xorriso's volume space covers the image";
    // Reading the descriptor already counts as the first level of the boot search, so nothing is
    // left for a later request at that level.
    EXPECT_EQ(l.bootleveldone, 1);
  }
  PartDevice dev = test::openimage(test::imagepath("blank.iso"));
  const partitions_info& l = reload(dev.get());
  auto tracks = ofkind(l, kPartCdTrack);
  ASSERT_EQ(tracks.size(), 1u);
  // The missing descriptor leaves the track ungraded instead of marking it invalid, and its size
  // falls back to the minimum of 18 * 512 = 9216 bytes.
  EXPECT_EQ(tracks[0]->startgrade, kTestNone);
  EXPECT_EQ(tracks[0]->size, 18 * S) << "a track without descriptors is at least 18 sectors";
}

// ---- Hand-made disks ----

constexpr int64_t kDisk = 16 * kMiB;

// Each entry is {type, start, count} in sectors and fills the slots from 0 upward. An MBR has room
// for four; a fifth would land on the signature bytes. The default size is 32768 sectors.
std::vector<uint8_t> mbrdisk(std::initializer_list<std::array<uint32_t, 3>> entries,
                             int64_t size = kDisk) {
  std::vector<uint8_t> img(size_t(size), 0);
  int k = 0;
  for (auto [type, start, count] : entries)
    test::putentry(img, 0, k++, uint8_t(type), start, count);
  test::putsig(img, 0);
  return img;
}

TEST(ReloadLayout, OverlapsGapsAndTheEnd) {
  // No file system driver is set for these disks, so the marks and items that are checked come
  // from the table entries alone.
  test::DriverTable none;
  {
    // The first partition runs from 2048 up to 10240 and the second begins at 8192, so they share
    // 2048 sectors.
    PartDevice dev = test::openmemory(mbrdisk({{0x07, 2048, 8192}, {0x83, 8192, 8192}}), 512);
    const partitions_info& l = reload(dev.get());
    auto p = ofkind(l, kPartPrimary);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_TRUE(p[0]->enderror && !p[0]->starterror) << "the first is marked at its end";
    EXPECT_TRUE(p[1]->starterror && !p[1]->enderror) << "the second at its start";
    EXPECT_TRUE(l.warnlayout);
    // The low four bits mark bad starts by slot and the high four bad ends: 0x02 for the start of
    // slot 1 plus 0x10 for the end of slot 0.
    EXPECT_EQ(l.items[0].sloterrors, 0x12) << "slot 1 start, slot 0 end";
  }
  {
    // 64 sectors apart (the 64 KiB alignment block allows 128): no free space between them.
    PartDevice dev = test::openmemory(mbrdisk({{0x07, 2048, 8192}, {0x83, 10304, 4096}}), 512);
    const partitions_info& l = reload(dev.get());
    auto free = ofkind(l, kPartFree);
    EXPECT_FALSE(l.warnlayout);
    EXPECT_FALSE(anyentryerror(l));
    // Sector 10240 is where the first partition ends (2048 + 8192). Other free items, before or
    // after the two partitions, are allowed, so only this start is ruled out.
    for (const part_item* f : free) EXPECT_NE(f->start, 10240 * S);
  }
  {
    PartDevice dev = test::openmemory(mbrdisk({{0x07, 2048, 8192}, {0x83, 12288, 4096}}), 512);
    const partitions_info& l = reload(dev.get());
    auto free = ofkind(l, kPartFree);
    // In display order the first free item lies before the first partition, so the gap between the
    // two is at index 1. It runs from 10240 to 12288, which is 2048 sectors.
    ASSERT_GE(free.size(), 2u);
    EXPECT_EQ(free[1]->start, 10240 * S);
    EXPECT_EQ(free[1]->size, 2048 * S);
  }
}

// Free space at the end of a disk is either ordinary (kPartFree) or a surplus that cylinder or
// block alignment leaves over (kPartFreeEnd). Which one it is depends on where the last partition
// ends.
TEST(ReloadLayout, SurplusSectorsAtTheEnd) {
  test::DriverTable none;
  // 16 MiB: 255 x 63 gives 2 cylinders (32,130 sectors); the alignment block is 128 sectors, the
  // last alignment position 32,640.
  struct Case {
    // The sector at which the only partition ends. At 32130, two full cylinders of 16065 sectors,
    // the remaining 638 are surplus; at 28544 or 24576 whole aligned blocks remain and the space
    // is ordinary.
    uint32_t end;
    uint8_t kind;
  } cases[] = {{32130, kPartFreeEnd}, {32640 - 4096, kPartFree}, {24576, kPartFree}};
  for (const Case& c : cases) {
    // The count is the end less the start at 2048, so the partition stops exactly at c.end and the
    // last item must begin there.
    PartDevice dev = test::openmemory(mbrdisk({{0x07, 2048, c.end - 2048}}), 512);
    const partitions_info& l = reload(dev.get());
    const part_item* last = test::displayed(l).back();
    EXPECT_EQ(last->kind, c.kind) << c.end;
    EXPECT_EQ(last->start, int64_t(c.end) * S);
    EXPECT_EQ(last->start + last->size, kDisk);
  }
  // 192 sectors more: the last alignment position (32,768) lies more than a block before the
  // end, and free space from there is surplus too.
  PartDevice dev = test::openmemory(mbrdisk({{0x07, 2048, 32768 - 2048}}, kDisk + 192 * S), 512);
  // The disk has 32960 sectors, so 192 remain behind the partition, one and a half alignment
  // blocks. This end isn't a cylinder boundary (the last is 32130), so the alignment rule alone
  // decides.
  const part_item* last = test::displayed(reload(dev.get())).back();
  EXPECT_EQ(last->kind, kPartFreeEnd);
  EXPECT_EQ(last->start, 32768 * S);
}

TEST(ReloadLayout, EntriesBeyondTheDevice) {
  test::DriverTable none;
  // The disk ends at sector 32768. Slot 0 starts at 40000, wholly outside, while slot 1 starts
  // inside at 30000 and would end at 34000.
  PartDevice dev = test::openmemory(mbrdisk({{0x07, 40000, 100}, {0x83, 30000, 4000}}), 512);
  const partitions_info& l = reload(dev.get());
  // Display order goes by position and not by slot, so p[0] is the entry of slot 1 and p[1] that
  // of slot 0.
  auto p = ofkind(l, kPartPrimary);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_TRUE(!p[0]->starterror && p[0]->enderror) << "runs past the end";
  EXPECT_TRUE(p[1]->starterror && p[1]->enderror) << "starts past the end";
  // The mask takes the start bit of slot 0 (0x01) and the end bit of slot 1 (0x20). The end bit of
  // slot 0 may be set as well and isn't asked about here.
  EXPECT_EQ(l.items[0].sloterrors & 0x21, 0x21);
  EXPECT_TRUE(l.warnlayout);
}

TEST(ReloadLayout, MbrWithoutSignatureKeepsItsSlotsEmpty) {
  test::DriverTable none;
  auto img = mbrdisk({{0x07, 2048, 4096}});
  // Clearing one byte of the 55 AA signature is enough; the partition entry itself stays intact.
  img[510] = 0;
  PartDevice dev = test::openmemory(img, 512);
  // The record is made by hand and the inner reload called directly, because the scheme has to be
  // set before the tables are read.
  disk_info* h = _new_disk_info(dev.get());
  h->pinfo.scheme = kSchemeMbr;  // detected from a copy that had it
  TPopStatusRec* progress = nullptr;
  bool aborted = false;
  ReloadPartitionsInfo_sync(h, progress, aborted);
  EXPECT_EQ(h->pinfo.items[0].tablegrade, kTestInvalid);
  EXPECT_TRUE(h->pinfo.items[0].tableerr);
  // Without the signature the entry isn't trusted even though its bytes are plausible: the root
  // carries the error and no partition is inserted.
  EXPECT_TRUE(ofkind(h->pinfo, kPartPrimary).empty());
}

// ---- The extended chain ----

// A disk whose MBR holds one extended partition at ext (sectors) of count sectors; ebr(k) fills
// EBRs through the image.
struct ChainDisk {
  // The image is a member initialiser, so it exists at full size when the constructor body writes
  // the MBR into it.
  std::vector<uint8_t> img = std::vector<uint8_t>(size_t(kDisk), 0);
  uint32_t ext, count;
  ChainDisk(uint32_t ext, uint32_t count) : ext(ext), count(count) {
    test::putentry(img, 0, 0, 0x05, ext, count);
    test::putsig(img, 0);
  }
  // An EBR at ext + rel: entries as {type, start, count} (logicals relative to this EBR, links
  // relative to the extended partition).
  void ebr(uint32_t rel, std::initializer_list<std::array<uint32_t, 3>> entries) {
    // The record's position is counted from the start of the extended partition: ext 2048 and rel
    // 4096 put it at sector 6144. The entries' own start values are stored as given, so the caller
    // must count each from the right base.
    const int64_t at = int64_t(ext + rel) * S;
    int k = 0;
    for (auto [type, start, n] : entries) test::putentry(img, at, k++, uint8_t(type), start, n);
    test::putsig(img, at);
  }
};

TEST(ReloadChain, ALinkBackToAnEarlierEbrIsNotFollowed) {
  test::DriverTable none;
  ChainDisk d(2048, 20480);
  // The logical lies at 2048 + 2048 = 4096. The link counts from the extended partition and leads
  // to 2048 + 4096 = 6144, where the second record is.
  d.ebr(0, {{0x83, 2048, 2048}, {0x05, 4096, 4096}});
  d.ebr(4096, {{0x83, 2048, 2048}, {0x05, 4096, 4096}});  // links to itself
  PartDevice dev = test::openmemory(d.img, 512);
  const partitions_info& l = reload(dev.get());
  auto logicals = ofkind(l, kPartLogical);
  EXPECT_EQ(logicals.size(), 2u);
  auto ebrs = ofkind(l, kPartTable);
  ASSERT_EQ(ebrs.size(), 2u) << "the good link and the looping one";
  // Both links name sector 6144, so the two table items share one start and the later in display
  // order is taken as the looping one.
  const part_item* loop = ebrs[1]->start == ebrs[0]->start ? ebrs[1] : ebrs[0];
  EXPECT_EQ(loop->tablegrade, kTestInvalid);
  EXPECT_TRUE(loop->starterror);
}

// The second link, in slot 3, lies well inside the extended partition (12288 + 4096 is below
// 20480), so its error comes from being a second link and not from its range.
TEST(ReloadChain, EntryCountsPerEbrAndSecondLinks) {
  test::DriverTable none;
  ChainDisk d(2048, 20480);
  // The extended partition's own EBR may hold two logicals; a later one may not.
  d.ebr(0, {{0x83, 2048, 1024}, {0x83, 3072, 1024}, {0x05, 4096, 8192}, {0x05, 12288, 4096}});
  d.ebr(4096, {{0x83, 2048, 1024}, {0x83, 3072, 1024}});
  PartDevice dev = test::openmemory(d.img, 512);
  const partitions_info& l = reload(dev.get());
  const part_item& ext = l.items[size_t(l.extpnum)];
  EXPECT_EQ(ext.kind, kPartExtended);
  EXPECT_TRUE(ext.entrieserr) << "a second link in one EBR";
  // Bit 0x08 is the start mark of slot 3, which holds the surplus link.
  EXPECT_EQ(ext.sloterrors & 0x08, 0x08);
  auto ebrs = ofkind(l, kPartTable);
  ASSERT_EQ(ebrs.size(), 2u);
  EXPECT_TRUE(ebrs[0]->entrieserr) << "two logicals in a later EBR";
  EXPECT_TRUE(ebrs[1]->entrieserr) << "the second link is marked and not followed";
  // Two logicals come from the first record and two from the second. Too many entries in a later
  // record are marked as an error but still listed.
  EXPECT_EQ(ofkind(l, kPartLogical).size(), 4u);
}

TEST(ReloadChain, SecondExtendedPartition) {
  test::DriverTable none;
  {
    ChainDisk d(2048, 8192);
    // Slot 0 becomes the extended partition; a further extended entry in the MBR is listed as a
    // plain table.
    test::putentry(d.img, 0, 1, 0x0F, 2048, 8192);  // the same start again
    d.ebr(0, {{0x83, 2048, 2048}});
    PartDevice dev = test::openmemory(d.img, 512);
    const partitions_info& l = reload(dev.get());
    auto second = ofkind(l, kPartTable);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_TRUE(second[0]->entryerror);
    EXPECT_EQ(second[0]->tablegrade, kTestInvalid) << "a table is there already: not walked";
    EXPECT_EQ(ofkind(l, kPartLogical).size(), 1u);
    EXPECT_TRUE(l.items[0].entrieserr);
  }
  ChainDisk d(2048, 8192);
  test::putentry(d.img, 0, 1, 0x0F, 12288, 8192);
  d.ebr(0, {{0x83, 2048, 2048}});
  // The second record sits at 2048 + 10240 = 12288, the start of the second extended entry, so the
  // walk finds a valid table there.
  d.ebr(10240, {{0x83, 2048, 2048}});
  PartDevice dev = test::openmemory(d.img, 512);
  const partitions_info& l = reload(dev.get());
  auto unlinked = ofkind(l, kPartUnlinked);
  ASSERT_EQ(unlinked.size(), 1u) << "walked, but its logical belongs to no extended partition";
  EXPECT_EQ(unlinked[0]->start, (12288 + 2048) * S);
}

TEST(ReloadChain, AChainLongerThanTheLimitIsCut) {
  test::DriverTable none;
  // Eight records more than the limit, so the chain on the disk goes on after the walk has to
  // stop.
  const uint32_t links = uint32_t(kEbrChainMax) + 8;
  // Each record takes two sectors, itself and a logical of one sector. The last link leads to 2 *
  // links with a count of 2, which still fits, so no link fails for its range and the limit alone
  // can stop the walk.
  ChainDisk d(2048, 2 * links + 2);
  for (uint32_t k = 0; k < links; k++) d.ebr(2 * k, {{0x83, 1, 1}, {0x05, 2 * (k + 1), 2}});
  PartDevice dev = test::openmemory(d.img, 512);
  const partitions_info& l = reload(dev.get());
  auto ebrs = ofkind(l, kPartTable);
  EXPECT_EQ(int32_t(ofkind(l, kPartLogical).size()), kEbrChainMax);
  // The first record belongs to the extended partition's item and isn't a kPartTable. The links
  // followed are thus one fewer than the limit, and the marked link past it makes up the number.
  ASSERT_EQ(int32_t(ebrs.size()), kEbrChainMax);
  EXPECT_EQ(ebrs.back()->tablegrade, kTestInvalid) << "the link past the limit is marked";
  EXPECT_TRUE(ebrs.back()->starterror);
}

TEST(ReloadChain, EbrWithoutSignature) {
  test::DriverTable none;
  ChainDisk d(2048, 8192);
  // The link leads to sector 6144, which was never written, so the walk reads zeros without a
  // signature. The table item stays in the list to carry the error.
  d.ebr(0, {{0x83, 2048, 1024}, {0x05, 4096, 2048}});
  PartDevice dev = test::openmemory(d.img, 512);
  const partitions_info& l = reload(dev.get());
  auto ebrs = ofkind(l, kPartTable);
  ASSERT_EQ(ebrs.size(), 1u);
  EXPECT_EQ(ebrs[0]->tablegrade, kTestInvalid);
  EXPECT_TRUE(ebrs[0]->tableerr);
  EXPECT_TRUE(l.warntables);
}

// ---- Control ----

TEST(ReloadControl, StaleTablesOnlyAreReloaded) {
  test::DriverTable none;
  PartDevice dev = test::openmemory(mbrdisk({{0x07, 2048, 4096}}), 512);
  partitions_info& l = reload(dev.get());
  disk_info* h = dev_diskinfo(dev.get());
  ASSERT_TRUE(h->tablesloaded);
  // The test writes marks into the list itself and sees by their survival whether a reload took
  // place.
  l.items[0].scanned = 1;  // a mark that a reload would drop
  l.viewmode = 3;
  _ReloadPartitionsInfo(h, true);
  EXPECT_EQ(l.items[0].scanned, 1) << "nothing moved: not reloaded";
  // The counter stands for a write to the device since the tables were read, which is what makes
  // them stale.
  dev->writecounter++;
  _ReloadPartitionsInfo(h, true);
  EXPECT_EQ(l.items[0].scanned, 0);
  EXPECT_EQ(l.viewmode, 1) << "stale tables reset a deeper view";
  EXPECT_TRUE(h->tablesloaded);
}

// Forces a break at the n-th poll of the progress record.
struct BreakAt {
  int polls = 0, at = 1;
  // The data argument carries the BreakAt given at popstatus_sethook, and for a poll arg is the
  // address of the break flags. The new flag is added by OR, so flags already set stay.
  static void hook(intptr_t data, int32_t mode, intptr_t arg) {
    auto* b = reinterpret_cast<BreakAt*>(data);
    // Other modes aren't counted. From the n-th poll on each poll forces the break again, so a
    // reload that polls once more while unwinding still sees it.
    if ((mode == kHookPollClear || mode == kHookPoll) && ++b->polls >= b->at)
      *reinterpret_cast<int32_t*>(arg) |= kBreakForced;
  }
};

TEST(ReloadControl, ABreakLeavesTheTablesToBeLoaded) {
  test::DriverTable none;
  PartDevice dev = test::openmemory(mbrdisk({{0x07, 2048, 4096}}), 512);
  disk_info* h = _new_disk_info(dev.get());
  reloadrec r;
  r.dev = dev.get();
  r.progress = _PopStatusInitialize(TextArg(), nullptr);
  // With at left at 1 the first poll already breaks. The record must outlive the hook, which holds
  // its address.
  BreakAt brk;
  TPopStatusConfirmation* confirmation = nullptr;
  popstatus_sethook(r.progress, confirmation, BreakAt::hook, reinterpret_cast<intptr_t>(&brk));
  // The thread function is called directly, so it has returned before the checks below and its
  // result stands in r.
  ReloadPartitionsInfo_threadfunc(reinterpret_cast<intptr_t>(&r));
  PopStatusClear(r.progress);
  EXPECT_TRUE(r.aborted);
  EXPECT_FALSE(h->tablesloaded) << "the next request reloads";
  // A broken reload must not leave half a partition list behind.
  EXPECT_EQ(h->pinfo.count(), 1) << "only the device's root";
}

TEST(ReloadControl, UnappliedChangesReadTheStoredSectorsFirst) {
  test::FakeDrivers drivers;
  const std::string img = test::imagepath("superfat.img");
  if (!test::exists(img)) GTEST_SKIP() << "superfat.img was not made (mkfs.fat missing)";
  PartDevice dev = test::openimage(img);
  reload(dev.get());
  // The number of driver calls in a reload without changes is the measure for the second reload
  // below.
  const int once = drivers.fat.calls;
  // The record of the first reload is dropped, so the second starts from nothing and h has to be
  // fetched again after it.
  clear_disk_info(dev.get());
  dev->cache.modifiedblocks = 1;  // the journal holds a change
  drivers.fat.calls = 0;
  const partitions_info& l = reload(dev.get());
  disk_info* h = dev_diskinfo(dev.get());
  // Two plain passes would give 2 * once; a larger number shows that the pass over the stored
  // sectors does more than a normal detection.
  EXPECT_GT(drivers.fat.calls, 2 * once) << "detected as stored (with its boot search), then "
                                            "with the changes";
  // The switch to unchanged reading belongs to the first pass and must be off again, or later
  // reads would miss the unapplied changes.
  EXPECT_FALSE(h->readunchanged);
  EXPECT_TRUE(h->tablesloaded);
  EXPECT_EQ(l.scheme, kSchemeFs);
  // The volume seen in the stored sectors stays as a found volume for the second pass.
  ASSERT_EQ(l.found.size(), 1u);
  EXPECT_EQ(l.found[0].fsystem, kFsFat);
  EXPECT_EQ(l.found[0].start, 0);
  // The pretended change is taken back while the device is still open.
  dev->cache.modifiedblocks = 0;
}

}  // namespace
}  // namespace vorn
