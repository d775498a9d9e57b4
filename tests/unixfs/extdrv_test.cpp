// The ext driver: the superblock test and copy positions (tables), recognition and the
// parameter record of every fixture against dumpe2fs, a volume whose primary superblock is gone,
// the volume test (and its faults), record comparison and update, meta block groups on a 17 GiB
// volume, and the MBR disk's partitions against mmls and fsstat.
#include <gtest/gtest.h>

#include <regex>

#include "devices/devioerr.h"
#include "foundation/driverex_progress.h"
#include "ext_support.h"
#include "partitions/diskinfo.h"
#include "partitions/partreload.h"
#include "unixfs/extfsdrv.h"
#include "unixfs/extfsvol.h"

namespace vorn {
namespace {

// A superblock of 512 bytes (the fields the driver reads).
std::vector<uint8_t> superblock(uint32_t logbs = 0, uint32_t bpg = 8192, uint16_t group = 0,
                                uint32_t incompat = 0, uint32_t blockshi = 0) {
  // Bytes not written below stay zero, among them the label, the compatible and
  // read-only-compatible flags and the descriptor size. The defaults fit together: 65536 blocks in
  // groups of 8192 make 8 groups, and 8 times 2048 inodes per group gives the 16384 inodes.
  std::vector<uint8_t> sb(kExtSbReadSize, 0);
  bytes::putle16(sb, kExtSbMagic, kExtMagic);
  bytes::putle32(sb, kExtSbLogBlockSize, logbs);
  bytes::putle32(sb, kExtSbBlocksPerGroup, bpg);
  bytes::putle32(sb, kExtSbInodesPerGroup, 2048);
  bytes::putle32(sb, kExtSbBlocksLo, 65536);
  bytes::putle32(sb, kExtSbInodes, 16384);
  bytes::putle16(sb, kExtSbGroupNr, group);
  bytes::putle32(sb, kExtSbIncompat, incompat);
  bytes::putle32(sb, kExtSbBlocksHi, blockshi);
  bytes::putle16(sb, kExtSbInodeSize, 256);
  return sb;
}

// Each row changes one aspect of the default record, so a wrong grade points at the check
// responsible. Only good and invalid occur here; the weaker grades depend on where a superblock
// was found and are tested in CopyPositions.
TEST(ExtDriver, SuperblockTest) {
  struct cas {
    const char* what;
    std::vector<uint8_t> sb;
    testtype grade;
  } cases[] = {
      {"1 KiB blocks", superblock(0), kTestGood},
      {"exponent 14 (16 MiB blocks)", superblock(14), kTestGood},
      {"exponent 15", superblock(15), kTestInvalid},
      {"blocks per group 0", superblock(0, 0), kTestInvalid},
      {"64-bit, high half 2^20", superblock(0, 8192, 0, kExtIncompat64Bit, 1u << 20), kTestGood},
      {"64-bit, high half 2^20 + 1 (2^63 bytes)",
       superblock(0, 8192, 0, kExtIncompat64Bit, (1u << 20) + 1), kTestInvalid},
      {"64-bit, 4 KiB, high half 2^18", superblock(2, 8192, 0, kExtIncompat64Bit, 1u << 18),
       kTestGood},
      {"64-bit, 4 KiB, high half 2^18 + 1", superblock(2, 8192, 0, kExtIncompat64Bit, (1u << 18) + 1),
       kTestInvalid},
      {"64-bit, high half 0x400000", superblock(0, 8192, 0, kExtIncompat64Bit, 0x400000),
       kTestInvalid},
      {"the high half without 64-bit numbers counts for nothing",
       superblock(0, 8192, 0, 0, 0xFFFFFFFF), kTestGood},
  };
  // The block size is 1024 shifted left by the exponent, so 14 gives 16 MiB. The largest high half
  // accepted stands for 2^62 bytes at both block sizes: 2^20 * 2^32 blocks of 2^10 bytes, or 2^18
  // * 2^32 blocks of 2^12 bytes.
  for (const cas& c : cases) EXPECT_EQ(testextfsbootsector(c.sb), c.grade) << c.what;
  auto nomagic = superblock();
  // Clearing the low byte of the little-endian magic is enough to break it.
  nomagic[kExtSbMagic] = 0;
  EXPECT_EQ(testextfsbootsector(nomagic), kTestInvalid);
  auto noinodes = superblock();
  bytes::putle32(noinodes, kExtSbInodesPerGroup, 0);
  EXPECT_EQ(testextfsbootsector(noinodes), kTestInvalid);
}

TEST(ExtDriver, CopyPositions) {
  struct cas {
    const char* what;
    std::vector<uint8_t> sb;
    bool primary;
    // position is where the superblock was found, start the volume start worked out from it, and
    // other the position of a backup: the one expected in group 1 for a primary, the superblock's
    // own position for a backup.
    int64_t position, start, other;
  } cases[] = {
      {"primary, 1 KiB", superblock(0), true, 1024, 0, 8192 * 1024 + 1024},
      {"primary, 4 KiB", superblock(2, 32768), true, 1024 + 4096, 4096, 4096 + 32768ll * 4096},
      {"backup of group 3, 1 KiB", superblock(0, 8192, 3), false, 100 << 20,
       (100 << 20) - 3ll * 8192 * 1024 - 1024, 100 << 20},
      {"backup of group 1, 4 KiB", superblock(2, 32768, 1), false, 32768ll * 4096, 0,
       32768ll * 4096},
      {"group 5 at a primary position counts as a backup", superblock(0, 8192, 5), true,
       5ll * 8192 * 1024 + 1024, 0, 5ll * 8192 * 1024 + 1024},
  };
  // With 1 KiB blocks group 0 begins at block 1, hence the extra 1024 bytes in those rows; with 4
  // KiB blocks groups begin at multiples of the group size. The group 3 row gives 104857600 -
  // 25165824 - 1024 = 79690752 as the start.
  for (const cas& c : cases) {
    SCOPED_TRACE(c.what);
    int64_t start, size, other;
    get_buf_boot_extFS_ex(c.sb, c.primary, start, c.position, size, other);
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(other, c.other);
  }
  // Recognition: the primary-position flag and the group disagree: grade 4.
  textfsdrv drv;
  fsbootrecog r;
  // The caller's flag chooses which grade is filled, while the group number in the superblock
  // gives the start: the position less five groups and 1024 bytes is 0.
  ASSERT_TRUE(drv.recognize_boot(superblock(0, 8192, 5), 512, r, true, 5ll * 8192 * 1024 + 1024));
  EXPECT_EQ(r.startgrade, kTestPlausible);
  EXPECT_EQ(r.copygrade, kTestNone);
  EXPECT_EQ(r.volstart, 0);
  // The opposite disagreement: group 0 found where a backup was expected, so the doubt lands in
  // the copy grade.
  ASSERT_TRUE(drv.recognize_boot(superblock(0, 8192, 0), 512, r, false, 1024));
  EXPECT_EQ(r.copygrade, kTestPlausible);
  EXPECT_FALSE(drv.recognize_boot(superblock(15), 512, r, true, 1024));
}

// The flag words are overwritten rather than combined, so each feature is tested by itself within
// its word, and the order of the steps matters: the directory index bit stays set under the Ext4
// checks, which shows that an Ext4 feature outranks it.
TEST(ExtDriver, Titles) {
  auto sb = superblock();
  EXPECT_EQ(std::u16string(extfs_title(sb)), u"Ext2");
  bytes::putle32(sb, kExtSbCompat, kExtCompatJournal);
  EXPECT_EQ(std::u16string(extfs_title(sb)), u"Ext3");
  bytes::putle32(sb, kExtSbCompat, kExtCompatDirIndex);
  EXPECT_EQ(std::u16string(extfs_title(sb)), u"Ext3");
  for (uint32_t ro : {kExtRoCompatDirNlink, kExtRoCompatExtraIsize}) {
    bytes::putle32(sb, kExtSbRoCompat, ro);
    EXPECT_EQ(std::u16string(extfs_title(sb)), u"Ext4");
  }
  // Cleared so that the extents flag alone has to produce the Ext4 title.
  bytes::putle32(sb, kExtSbRoCompat, 0);
  bytes::putle32(sb, kExtSbIncompat, kExtIncompatExtents);
  EXPECT_EQ(std::u16string(extfs_title(sb)), u"Ext4");
}

// dumpe2fs -h as a map of its "key: value" lines.
std::map<std::string, std::string> dumpe2fsh(const std::string& image) {
  // Lines without a colon are dropped, and the split is at the first colon, so values that contain
  // colons themselves stay whole. If the command fails the map is empty.
  std::map<std::string, std::string> m;
  for (const std::string& l :
       test::lines(test::capture("dumpe2fs -h " + test::quote(image) + " 2>/dev/null"))) {
    size_t c = l.find(':');
    if (c == std::string::npos) continue;
    size_t v = l.find_first_not_of(' ', c + 1);
    // A key with nothing after it is stored as an empty string; substr with npos would throw.
    m[l.substr(0, c)] = v == std::string::npos ? "" : l.substr(v);
  }
  return m;
}

// Each UTF-16 unit is encoded by itself up to the terminating zero, so the result is right for
// characters below U+10000 and not for surrogate pairs. For example U+00E9 becomes the bytes C3
// A9.
std::string utf8(const char16_t* s) {
  std::string out;
  for (; *s; s++) {
    const char16_t c = *s;
    if (c < 0x80) out += char(c);
    else if (c < 0x800) out += {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
    else out += {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
  }
  return out;
}

// Every fixture: the primary superblock is recognised, and the record's geometry and label are
// dumpe2fs's; the backup of group 1 gives the same record.
TEST(ExtDriverFixtures, RecordsAgreeWithDumpe2fs) {
  EXT_IMAGES_OR_SKIP(dir, "dumpe2fs");
  textfsdrv drv;
  for (const std::string& name : test::extimagenames()) {
    SCOPED_TRACE(name);
    const std::string path = dir + "/" + name;
    std::vector<uint8_t> image = test::readfile(path);
    auto h = dumpe2fsh(path);
    // The primary superblock sits at byte 1024 whatever the block size. The span only points into
    // image, which has to stay alive and unchanged while sb is used.
    std::span<const uint8_t> sb(image.data() + 1024, 512);
    fsbootrecog r;
    ASSERT_TRUE(drv.recognize_boot(sb, 512, r, true, 1024));
    EXPECT_EQ(r.startgrade, kTestGood);
    EXPECT_EQ(r.volstart, 0);
    // Looking up a missing key yields an empty string, on which stoul throws; a fixture dumpe2fs
    // cannot read therefore fails here instead of comparing against zero.
    const uint32_t bs = std::stoul(h["Block size"]);
    EXPECT_EQ(r.volsize, int64_t(std::stoll(h["Block count"])) * bs);
    EXPECT_EQ(std::u16string(r.title), name == "ext2.img"   ? u"Ext2"
                                       : name == "ext3.img" ? u"Ext3"
                                                            : u"Ext4");
    extfs_initparams p{};
    drv.setinitparams_found(sb, r, &p);
    EXPECT_EQ(p.blocksize, bs);
    EXPECT_EQ(p.blockspergroup, std::stoul(h["Blocks per group"]));
    EXPECT_EQ(p.inodespergroup, std::stoul(h["Inodes per group"]));
    EXPECT_EQ(p.inodecount, std::stoul(h["Inode count"]));
    EXPECT_EQ(p.inodesize, std::stoul(h["Inode size"]));
    EXPECT_EQ(p.blockcount, std::stoll(h["Block count"]));
    // dumpe2fs prints this line and the next two values only for volumes that have the feature, so
    // a missing line stands for the default the record must hold: 32-byte descriptors, flexible
    // groups of 1, first meta group 0.
    EXPECT_EQ(p.descsize, h.count("Group descriptor size") ? std::stoul(h["Group descriptor size"])
                                                            : 32u);
    EXPECT_EQ(p.flexgroups, h.count("Flex block group size") ? std::stoul(h["Flex block group size"])
                                                              : 1u);
    EXPECT_EQ(p.firstmetabg, h.count("First meta block group")
                                 ? std::stoul(h["First meta block group"])
                                 : 0u);
    const std::string label = h["Filesystem volume name"] == "<none>" ? "" : h["Filesystem volume name"];
    EXPECT_EQ(utf8(p.label), label);
    EXPECT_EQ(p.primarygrade, kTestGood);
    // The table follows the superblock's block. With 1 KiB blocks the superblock fills block 1 and
    // the table starts at block 2; with larger blocks byte 1024 lies within block 0 and the table
    // starts at block 1.
    EXPECT_EQ(p.gdtblock, bs == 1024 ? 2 : 1);
    char16_t buf[40];
    bool aborted = false;
    // The return value is the label's length in characters, without the terminator.
    EXPECT_EQ(drv.getvollabel(nullptr, &p, buf, 32, 0, aborted, 0), int32_t(std::u16string(p.label).size()));

    // The backup of group 1: the same volume, graded as a backup.
    const int64_t at = int64_t(p.blockspergroup) * bs + (bs == 1024 ? 1024 : 0);
    // For 1 KiB blocks and 8192 per group this is byte 8389632. The span is not range-checked, so
    // every fixture has to reach into its second group.
    std::span<const uint8_t> copy(image.data() + at, 512);
    fsbootrecog rc;
    ASSERT_TRUE(drv.recognize_boot(copy, 512, rc, false, at));
    EXPECT_EQ(rc.copygrade, kTestGood);
    EXPECT_EQ(rc.startgrade, kTestNone);
    EXPECT_EQ(rc.volstart, 0);
    EXPECT_EQ(rc.copypos, at);
    extfs_initparams q{};
    drv.setinitparams_found(copy, rc, &q);
    // An exact comparison still passes although the grades and the backup position differ, because
    // those are not part of a volume's identity.
    EXPECT_TRUE(drv.initparams_thesame(&p, &q, true));
    EXPECT_EQ(q.primarygrade, kTestNone);
    EXPECT_EQ(q.backupgrade, kTestGood);
    EXPECT_EQ(q.backuppos, at);
  }
}

// A label of 16 characters keeps its last character.
TEST(ExtDriverFixtures, SixteenCharacterLabel) {
  EXT_IMAGES_OR_SKIP(dir);
  std::vector<uint8_t> image = test::readfile(dir + "/ext3.img");
  extfs_initparams p{};
  extfs_setinitparams(std::span<const uint8_t>(image).subspan(1024, 512), 0, 0, kTestGood,
                      kTestNone, p);
  // Sixteen characters fill the on-disk field with no zero byte behind them, so the record has to
  // supply the terminator that this conversion relies on.
  EXPECT_EQ(std::u16string(p.label), u"Sixteen chars ok");
}

// The backup at byte 8389632 is block 8193, so its table starts at 8194. One record is refilled
// throughout, so the return to block 2 also shows that the field is set afresh by each call and
// not left over.
TEST(ExtDriver, DescriptorTableFromTheBackup) {
  auto sb = superblock(0, 8192, 1);
  extfs_initparams p{};
  const int64_t backup = 8192 * 1024 + 1024;
  // The primary is worse than the backup: the table after the backup superblock.
  extfs_setinitparams(sb, 0, backup, kTestInvalid, kTestGood, p);
  EXPECT_EQ(p.gdtblock, 8194);
  extfs_setinitparams(sb, 0, backup, kTestPlausible, kTestGood, p);
  EXPECT_EQ(p.gdtblock, 8194);
  // Not when the primary is as good, or was not tested.
  extfs_setinitparams(sb, 0, backup, kTestGood, kTestGood, p);
  EXPECT_EQ(p.gdtblock, 2);
  extfs_setinitparams(sb, 0, backup, kTestNone, kTestGood, p);
  EXPECT_EQ(p.gdtblock, 2);
}

// The first half covers when two records count as one volume, the second what an update may
// change. Both start from the default superblock of 65536 blocks, or 67108864 bytes.
TEST(ExtDriver, ThesameAndUpdate) {
  extfs_initparams a{};
  extfs_setinitparams(superblock(), 0, 0, kTestGood, kTestNone, a);
  extfs_initparams b = a;
  EXPECT_TRUE(extfs_initparams_thesame(a, b, true));
  b.blocksize = 2048;
  EXPECT_FALSE(extfs_initparams_thesame(a, b, false));
  // Block counts differ: only when not exact, and within the sizes a allows.
  b = a;
  // b now has 65436 blocks, or 67006464 bytes, which is less than a's volume size until that is
  // lowered to the same value below.
  b.blockcount = a.blockcount - 100;
  EXPECT_FALSE(extfs_initparams_thesame(a, b, true));
  EXPECT_FALSE(extfs_initparams_thesame(a, b, false));  // a is larger than b's whole volume
  a.volsize = b.blockcount * 1024;
  EXPECT_TRUE(extfs_initparams_thesame(a, b, false));  // a's largest size reaches b's
  b.blockcount = a.blockcount + 100;
  // b is now the larger one with 65636 blocks, and without a largest size a has no room to be
  // taken for it.
  a.largestsize = 0;
  EXPECT_FALSE(extfs_initparams_thesame(a, b, false));
  // Grades and positions do not count.
  b = a;
  b.primarygrade = kTestInvalid;
  b.backuppos = 12345;
  EXPECT_TRUE(extfs_initparams_thesame(a, b, true));

  extfs_initparams u{};
  extfs_setinitparams(superblock(), 0, 0, kTestGood, kTestNone, u);
  u.largestsize = u.volsize * 2;
  // The three flags select what is updated: the size, the start grade or the backup. The next
  // argument is a size or a position accordingly, and the last a grade. Here 4096 more bytes are 4
  // more blocks of 1 KiB, within the largest size set above.
  extfs_initparams_update(u, true, false, false, u.volsize + 4096, 0);
  EXPECT_EQ(u.blockcount, 65536 + 4);
  extfs_initparams_update(u, true, false, false, u.volsize * 3, 0);  // beyond the largest
  EXPECT_EQ(u.blockcount, 65536 + 4);
  // Only the grade is taken over for the start; the position 999 is ignored and the volume start
  // stays 0. The backup update below does store its position.
  extfs_initparams_update(u, false, true, false, 999, kTestPlausible);
  EXPECT_EQ(u.primarygrade, kTestPlausible);
  EXPECT_EQ(u.volstart, 0);
  extfs_initparams_update(u, false, false, true, 777, kTestGood);
  EXPECT_EQ(u.backupgrade, kTestGood);
  EXPECT_EQ(u.backuppos, 777);
}

// These fields end up as buffer sizes, divisors or offsets, so a record must be refused, with the
// label of the offending field, before a volume is opened on it.
TEST(ExtDriver, ValuesThatSizeBuffers) {
  extfs_initparams ok{};
  extfs_setinitparams(superblock(2, 32768, 0, kExtIncompat64Bit), 0, 0, kTestGood, kTestNone, ok);
  // superblock() writes no descriptor size, so the 64 bytes allowed with 64-bit numbers are set by
  // hand. The base record has to be valid, or the cases below would fail for some other reason.
  ok.descsize = 64;
  ASSERT_TRUE(extfs_params_valid(ok));
  struct cas {
    const char* what;
    std::function<void(extfs_initparams&)> change;
    const char16_t* label;
  } cases[] = {
      {"block size 3000", [](auto& p) { p.blocksize = 3000; }, kExtLblBlockSize},
      {"block size 512", [](auto& p) { p.blocksize = 512; }, kExtLblBlockSize},
      {"block size 32 MiB", [](auto& p) { p.blocksize = 1u << 25; }, kExtLblBlockSize},
      {"blocks per group 0", [](auto& p) { p.blockspergroup = 0; }, kExtLblBlocksPerGroup},
      {"inodes per group 0", [](auto& p) { p.inodespergroup = 0; }, kExtLblInodesPerGroup},
      {"inode size 200", [](auto& p) { p.inodesize = 200; }, kExtLblInodeSize},
      {"inode size above the block", [](auto& p) { p.inodesize = 8192; }, kExtLblInodeSize},
      {"descriptor size 48", [](auto& p) { p.descsize = 48; }, kExtLblDescSize},
      {"descriptor size 64 without 64-bit", [](auto& p) { p.is64 = 0; }, kExtLblDescSize},
      {"no flexible groups", [](auto& p) { p.flexgroups = 0; }, kExtLblFlex},
      {"2^63 bytes", [](auto& p) { p.blockcount = int64_t(1) << 52; }, kExtLblBlocks},
      {"a negative start", [](auto& p) { p.volstart = -512; }, kExtLblStart},
  };
  // Every case alters a fresh copy in one field only. In the block count case, 2^52 blocks of 4096
  // bytes come to 2^64, more than a signed 64-bit byte count can hold, so the check must not
  // depend on a plain product.
  for (const cas& c : cases) {
    extfs_initparams p = ok;
    c.change(p);
    const char16_t* why = nullptr;
    EXPECT_FALSE(extfs_params_valid(p, &why)) << c.what;
    EXPECT_EQ(std::u16string(why ? why : u""), std::u16string(c.label)) << c.what;
    // The device pointer is deliberately not a real object: Open has to refuse the record before
    // it touches the device, otherwise the test crashes.
    EXPECT_EQ(textfs_volume::Open(reinterpret_cast<device*>(1), p), nullptr) << c.what;
  }
}

// The volume test: 1 on every fixture; 4 without ".." in the root's first block; 3 for blocks
// per group 0; a user's break leaves no grade.
TEST(ExtDriverFixtures, VolumeTest) {
  EXT_IMAGES_OR_SKIP(dir, "debugfs");
  for (const std::string& name : test::extimagenames()) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> image = test::readfile(dir + "/" + name);
    extfs_initparams p{};
    extfs_setinitparams(std::span<const uint8_t>(image).subspan(1024, 512), 0, 0, kTestGood,
                        kTestNone, p);
    auto dev = test::memorydevice(image);
    testtype grade, second;
    bool brk = false;
    EXPECT_TRUE(extfs_initparams_testfs(dev.get(), p, nullptr, brk, 0, grade, second));
    EXPECT_EQ(grade, kTestGood);
    EXPECT_EQ(second, kTestNone);
    EXPECT_EQ(p.testgrade, kTestGood);
    // Through the driver slot: the found start grade.
    textfsdrv drv;
    // Preset to 9 so that a grade the driver fails to write shows up. The copy grade is passed
    // before the start grade.
    uint8_t cg = 9, sg = 9;
    bool aborted = false;
    EXPECT_TRUE(drv.initparams_testfs(dev.get(), &p, cg, sg, 0, aborted, nullptr));
    EXPECT_EQ(sg, kTestGood);
    EXPECT_EQ(cg, kTestNone);

    // A copy, so that p keeps the values just tested as good.
    extfs_initparams z = p;
    z.blockspergroup = 0;
    EXPECT_FALSE(extfs_initparams_testfs(dev.get(), z, nullptr, brk, 0, grade, second));
    EXPECT_EQ(grade, kTestInvalid);
  }

  // The root's first block without "..".
  const std::string path = dir + "/ext4.img";
  std::vector<uint8_t> image = test::readfile(path);
  extfs_initparams p{};
  extfs_setinitparams(std::span<const uint8_t>(image).subspan(1024, 512), 0, 0, kTestGood,
                      kTestNone, p);
  // Inode 2 is the root directory. debugfs lists its blocks separated by spaces, and stoll stops
  // after the first number.
  const int64_t rootblock = std::stoll(test::debugfs(path, "blocks <2>"));
  // The "." entry comes first and takes 12 bytes, an 8-byte header and the name padded to 4, so
  // the ".." entry starts at offset 12. The assertion below confirms this before anything is
  // overwritten.
  const size_t dotdot = size_t(rootblock) * p.blocksize + 12;
  ASSERT_EQ(image[dotdot + kExtDeName], '.');
  image[dotdot + kExtDeName] = image[dotdot + kExtDeName + 1] = 'x';
  {
    auto dev = test::memorydevice(image);
    testtype grade, second;
    bool brk = false;
    // Losing ".." lowers the grade but the call still succeeds: the volume stays usable, unlike
    // one with invalid parameters.
    EXPECT_TRUE(extfs_initparams_testfs(dev.get(), p, nullptr, brk, 0, grade, second));
    EXPECT_EQ(grade, kTestPlausible);
  }
  // A break by the user (the progress record's stop) while the descriptor table is read.
  auto dev = test::memorydevice(test::readfile(path));
  PPopStatusRec stop = _PopStatusInitialize(TextArg(), nullptr);
  // The stop is set before the call, so the test meets it at its first look at the progress
  // record. The image is read again above because the copy in memory was altered.
  popstatus_setbreakex(stop, true, true);
  testtype grade = 9, second = 9;
  bool brk = false;
  // Clears the grade left by setup or an earlier run, so that it cannot pass for the result of the
  // interrupted one.
  p.testgrade = 0;
  EXPECT_FALSE(extfs_initparams_testfs(dev.get(), p, stop, brk, 0, grade, second));
  PopStatusClear(stop);
  EXPECT_TRUE(brk);
  EXPECT_EQ(grade, kTestNone);
  EXPECT_EQ(p.testgrade, kTestNone);
}

// The primary superblock zeroed: the backup of group 1 describes the volume, which passes.
TEST(ExtDriverFixtures, PrimaryZeroed) {
  EXT_IMAGES_OR_SKIP(dir);
  textfsdrv drv;
  for (const char* name : {"ext2.img", "ext4.img", "ext4-flex.img"}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> image = test::readfile(dir + "/" + name);
    // The reference record has to be taken before the superblock is erased.
    extfs_initparams primary{};
    extfs_setinitparams(std::span<const uint8_t>(image).subspan(1024, 512), 0, 0, kTestGood,
                        kTestNone, primary);
    // Only bytes 1024 to 2047 are cleared. The primary descriptor table starts at byte 2048 or
    // later and survives, and it is the one used here, since a primary without a grade does not
    // switch to the backup's table.
    std::fill(image.begin() + 1024, image.begin() + 2048, uint8_t(0));
    auto dev = test::memorydevice(image);
    fsbootrecog r;
    EXPECT_FALSE(drv.recognize_boot(std::span<const uint8_t>(image).subspan(1024, 512), 512, r,
                                    true, 1024));
    const int64_t at = int64_t(primary.blockspergroup) * primary.blocksize +
                       (primary.blocksize == 1024 ? 1024 : 0);
    ASSERT_TRUE(drv.recognize_boot(std::span<const uint8_t>(image).subspan(at, 512), 512, r, false, at));
    extfs_initparams p{};
    drv.setinitparams_found(std::span<const uint8_t>(image).subspan(at, 512), r, &p);
    EXPECT_TRUE(drv.initparams_thesame(&primary, &p, true));
    EXPECT_EQ(p.primarygrade, kTestNone);
    EXPECT_EQ(std::u16string(p.label), std::u16string(primary.label));
    testtype grade, second;
    bool brk = false;
    EXPECT_TRUE(extfs_initparams_testfs(dev.get(), p, nullptr, brk, 0, grade, second));
    EXPECT_EQ(grade, kTestGood);
  }
}

// Descriptor locations: plain tables and meta block groups (a sparse 17 GiB volume against
// dumpe2fs).
TEST(ExtDriver, DescriptorLocations) {
  extfs_initparams p{};
  p.blocksize = 4096;
  p.descsize = 32;
  p.blockspergroup = 32768;
  p.gdtblock = 1;
  uint32_t offset;
  // Descriptor 130 begins at byte 4160 of the table, which is block 1 + 1 and offset 64.
  EXPECT_EQ(extfs_get_gecluster(p, 130, offset), 1 + 130 * 32 / 4096);
  EXPECT_EQ(offset, 130u * 32 % 4096);
  p.incompat = kExtIncompatMetaBg;
  // A 4096-byte block holds 128 descriptors, so group 130 belongs to the meta group that starts at
  // group 128. Its descriptor block is the first block of that group, and 130 is entry 2 in it.
  EXPECT_EQ(extfs_get_gecluster(p, 130, offset), 128 * 32768);
  EXPECT_EQ(offset, 2u * 32);
  // Group 0 begins with the superblock, so the descriptor block of the first meta group comes one
  // block later.
  EXPECT_EQ(extfs_get_gecluster(p, 5, offset), 1);
  EXPECT_EQ(offset, 5u * 32);
  p.blocksize = 1024;
  p.gdtblock = 2;
  p.blockspergroup = 8192;
  // A 1 KiB block holds 32 descriptors, so group 40 is entry 8 of the meta group starting at group
  // 32. The extra block is there because numbering starts at block 1 with this block size.
  EXPECT_EQ(extfs_get_gecluster(p, 40, offset), 32 * 8192 + 1);
  EXPECT_EQ(offset, 8u * 32);
  p.firstmetabg = 2;  // the groups before the first meta group are in the plain table
  EXPECT_EQ(extfs_get_gecluster(p, 1, offset), 2);
  EXPECT_EQ(offset, 32u);

  // The arithmetic above needs no image, so it is checked before the point where the test may be
  // skipped.
  EXT_IMAGES_OR_SKIP(dir, "dumpe2fs");
  const std::string path = dir + "/ext4-meta17g.img";
  std::string dump = test::capture("dumpe2fs " + test::quote(path) + " 2>/dev/null");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(dump, m, std::regex(R"(Group 128:[^\n]*\n\s*Group descriptor at (\d+))")));
  auto dev = test::filedevice(path);
  ASSERT_NE(dev, nullptr);
  std::vector<uint8_t> sb(512);
  ASSERT_EQ(_readdevi(dev.get(), sb.data(), 512, 1024, nullptr, 0, 0), kDevOk);
  extfs_initparams q{};
  extfs_setinitparams(sb, 0, 0, kTestGood, kTestNone, q);
  // Groups 128 to 255 share one descriptor block, so the position dumpe2fs prints for group 128 is
  // also the one expected for 130.
  EXPECT_EQ(extfs_get_gecluster(q, 130, offset), std::stoll(m[1]));
  EXPECT_EQ(offset, 2u * 32);
  // The volume reads group 130's descriptor there: dumpe2fs's inode table of group 130.
  ASSERT_TRUE(std::regex_search(dump, m, std::regex(R"(Group 130:(?:[^\n]*\n)*?\s*Inode table at (\d+))")));
  auto vol = textfs_volume::Open(dev.get(), q);
  ASSERT_NE(vol, nullptr);
  logerror code;
  EXPECT_EQ(vol->get_itable(130, 0, code), std::stoll(m[1]));
  EXPECT_EQ(code, kLeOk);
}

// The MBR disk: the partition list finds the three volumes where mmls puts the partitions,
// with fsstat's sizes and labels, and their found records tested good.
TEST(ExtDriverFixtures, MbrDiskPartitions) {
  EXT_IMAGES_OR_SKIP(dir, "mmls", "fsstat");
  const std::string path = dir + "/ext-mbr.img";
  // The driver table is global; the copy allows it to be put back after this test's own driver has
  // been entered.
  auto saved = fsdrivers;
  textfsdrv drv;
  fsdrivers[kFsExt - 1] = &drv;
  auto dev = test::memorydevice(test::readfile(path));
  PreparePartitionsInfo(dev.get(), false);
  disk_info* holder = dev_diskinfo(dev.get());
  ASSERT_NE(holder, nullptr);
  bool aborted = false;
  UpdatePartitionsFoundInfo(holder, 1, false, aborted);
  ASSERT_FALSE(aborted);
  const partitions_info& l = holder->pinfo;
  struct want {
    int64_t sector;
    const char16_t* title;
    const char16_t* label;
  } wants[] = {{2048, u"Ext2", u"mbr-ext2"}, {34816, u"Ext3", u"mbr-ext3"},
               {67584, u"Ext4", u"mbr-ext4"}};
  for (const want& w : wants) {
    SCOPED_TRACE(w.sector);
    const std::string fsstat = test::capture("fsstat -o " + std::to_string(w.sector) + " " + test::quote(path));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(fsstat, m, std::regex(R"(Block Range: 0 - (\d+))")));
    // fsstat prints the number of the last block, so the count is one more.
    const int64_t blocks = std::stoll(m[1]) + 1;
    ASSERT_TRUE(std::regex_search(fsstat, m, std::regex(R"(Block Size: (\d+))")));
    const int64_t bs = std::stoll(m[1]);
    const part_item* found = nullptr;
    for (const part_item& it : l.items)
      if (it.fsystem == kFsExt && it.start == w.sector * 512) found = &it;
    // The match needs both the file system and the exact byte start, for example sector 2048 at
    // byte 1048576.
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->volsize, blocks * bs);
    EXPECT_EQ(std::u16string(found->label), std::u16string(w.label));
    // foundrec is an index into the list of found records, negative when the partition has none.
    ASSERT_GE(found->foundrec, 0);
    const PartitionFoundInfo& rec = l.found[size_t(found->foundrec)];
    EXPECT_EQ(rec.title, std::u16string(w.title));
    EXPECT_TRUE(testtype_good(rec.foundstartgrade));
    // The parameters are stored as raw bytes, so their size must match before they are read back
    // as an ext record.
    ASSERT_EQ(rec.params.size(), sizeof(extfs_initparams));
    const extfs_initparams p = extfs_params_of(rec.params.data());
    EXPECT_EQ(p.volstart, w.sector * 512);
    EXPECT_EQ(p.blockcount, blocks);
  }
  bool starts = false;
  for (const test::MmlsRowLite& r : test::mmlsrows(path)) starts |= r.start == 67584;
  EXPECT_TRUE(starts);
  // The table still points at the local driver, so it is restored before that object goes out of
  // scope.
  fsdrivers = saved;
}

}  // namespace
}  // namespace vorn
