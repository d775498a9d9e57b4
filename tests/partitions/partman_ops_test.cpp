// The partition manager's operations on list items: the actions offered, a superblock restored
// from its copy (checked by e2fsck), boot sectors written (fsck.fat, sfdisk), boot signatures,
// and the apply with its questions.
#include <gtest/gtest.h>

#include <cstring>

#include "devices/devmod.h"
#include "foundation/bytes.h"
#include "partitions/partman_edit.h"
#include "partitions/partman_ops.h"
#include "fakedrv.h"
#include "partitions/partreload.h"
#include "partman_support.h"

namespace vorn {
namespace {

using test::PmFakeUi;
using test::PmImage;

// Sectors used below: the logicals start at 36864, 47104 and 57344, each 2048 after its own
// record. The last one ends at 73728 and the extended partition at 124928, so both it and the
// 131072-sector disk keep free space at the end.
constexpr char kMbrScript[] =
    "truncate -s 64M $IMG; sfdisk -q $IMG >/dev/null <<'SF'\n"
    "label: dos\nlabel-id: 0x12345678\n"
    "start=2048, size=16384, type=7, bootable\nstart=18432, size=8192, type=83\n"
    "start=26624, size=8192, type=c\nstart=34816, size=90112, type=5\n"
    "size=8192, type=6\nsize=8192, type=b\nsize=16384, type=83\nSF\n";

// One primary partition at 2048 of the given sectors, holding what the command makes in $PART.
std::string onepartition(const std::string& sectors, const std::string& type,
                         const std::string& make) {
  // The volume is made in a file of its own and then copied to sector 2048, so the mkfs tool can't
  // know where the partition starts. conv=notrunc keeps dd from cutting the image off after the
  // copy. The sector count is pasted both into the sfdisk script and into shell arithmetic, so it
  // must be a plain number.
  return "truncate -s 64M $IMG; printf 'label: dos\\nlabel-id: 0x12345678\\nstart=2048, size=" +
         sectors + ", type=" + type + "\\n' | sfdisk -q $IMG >/dev/null; PART=$IMG.part; " +
         "truncate -s $((" + sectors + " * 512)) $PART; " + make +
         " >/dev/null 2>&1; dd if=$PART of=$IMG bs=512 seek=2048 conv=notrunc status=none; "
         "rm -f $PART";
}

// Copies the partition at 2048 out of the image into a file of its own.
std::string extract(const PmImage& img, int64_t sectors) {
  // The name is fixed, so each call overwrites the copy made by the call before. Checkers run on
  // this copy, not on the image under test.
  const std::string part = img.dir.file("part.img");
  test::run("dd if=" + img.path + " of=" + part + " bs=512 skip=2048 count=" +
            std::to_string(sectors) + " status=none");
  return part;
}

TEST(PartManOps, ActionsOfAnMbrDisk) {
  if (!test::havetool("sfdisk")) GTEST_SKIP() << "sfdisk is not installed";
  PmImage img(kMbrScript);
  disk_info* h = img.open();
  ASSERT_NE(h, nullptr);
  const int32_t primary = test::itemat(h, kPartPrimary, 18432);
  const int32_t active = test::itemat(h, kPartPrimary, 2048);
  const int32_t logical = test::itemat(h, kPartLogical, 36864);
  int32_t free = -1;
  // There is no break, so this ends on the last free item of the list.
  for (int32_t i = 0; i < h->pinfo.count(); i++)
    if (h->pinfo.items[size_t(i)].kind == kPartFree) free = i;
  // Asking with kActNone gives the item's default action. Asking with a given action gives that
  // action back when the item allows it, and kActNone when it doesn't. Item 0 is the disk itself.
  struct Case {
    int32_t item;
    partaction wanted, want;
  } cases[] = {
      {0, kActNone, kActBootSignature}, {0, kActGptOff, kActGptOff}, {0, kActGptOn, kActNone},
      {free, kActNone, kActCreate},     {primary, kActNone, kActRemove},
      {primary, kActActive, kActActive}, {logical, kActActive, kActNone},
      {logical, kActInsert, kActNone},  {primary, kActBootSectors, kActNone},
  };
  for (const Case& c : cases) EXPECT_EQ(PartMan_GetAction(h, c.item, c.wanted), c.want) << c.item;
  // The partition at 2048 is already marked bootable by the script, and the action is still
  // offered for it.
  EXPECT_EQ(PartMan_GetAction(h, active, kActActive), kActActive);
  // A stale list offers nothing.
  h->pinfo.sectorcount++;
  // The changed sector count no longer matches the device. The same query on the same item gave
  // kActRemove in the table above.
  EXPECT_EQ(PartMan_GetAction(h, primary, kActNone), kActNone);
}

// PartMan_ResetMBR works as a switch: the first call takes the boot signature away (question
// 2614), the second puts it back (2613).
TEST(PartManOps, BootSignatureOffAndTheTableIsGone) {
  if (!test::havetool("sfdisk")) GTEST_SKIP() << "sfdisk is not installed";
  PmImage img(kMbrScript);
  disk_info* h = img.open();
  ASSERT_NE(h, nullptr);
  PmFakeUi ui;
  ASSERT_TRUE(PartMan_ResetMBR(test::owner(), h, 0));
  EXPECT_TRUE(ui.was(2614));
  ASSERT_TRUE(img.apply());
  EXPECT_TRUE(test::sfdiskparts(img.path).empty());
  // The list has to be read again from the written image, so that the second call sees a disk
  // without a signature.
  h = img.reload();
  ASSERT_TRUE(PartMan_ResetMBR(test::owner(), h, 0));
  EXPECT_TRUE(ui.was(2613));
  ASSERT_TRUE(img.apply());
  // Three primaries, the extended partition and three logicals come back, which shows that the
  // entries stayed in the sector while the signature was off.
  EXPECT_EQ(test::sfdiskparts(img.path).size(), 7u);
}

TEST(PartManOps, ExtSuperblockRestoredWholeWithItsChecksum) {
  if (!test::havetool("mke2fs") || !test::havetool("e2fsck") || !test::havetool("sfdisk"))
    GTEST_SKIP() << "e2fsprogs or sfdisk is not installed";
  // 1 KiB blocks: the superblock at 1024, the copy of group 1 at block 8193.
  PmImage img(onepartition("65536", "83", "mke2fs -q -F -t ext4 -b 1024 -O metadata_csum $PART"));
  // The partition starts at byte 1048576. In 1 KiB blocks that is 1024, so the seek to 1025 below
  // clears exactly the volume's block 1, the primary superblock.
  const int64_t vol = 2048 * 512;
  test::run("dd if=/dev/zero of=" + img.path + " bs=1024 seek=" + std::to_string(vol / 1024 + 1) +
            " count=1 conv=notrunc status=none");
  // Checks the setup: if the damaged volume passed e2fsck here, the clean result at the end would
  // prove nothing. The -n option opens the volume read-only and answers no to every question.
  ASSERT_NE(std::system(("e2fsck -fn " + extract(img, 65536) + " >/dev/null 2>&1").c_str()), 0)
      << "the primary superblock is gone";
  disk_info* h = img.open();
  ASSERT_NE(h, nullptr);
  const int32_t item = test::itemat(h, kPartPrimary, 2048);
  ASSERT_GE(item, 0);
  part_item& p = h->pinfo.items[size_t(item)];
  p.fsystem = kFsExt;  // as the ext driver reports it
  p.startgrade = kTestInvalid;
  p.copygrade = kTestGood;
  // A byte position on the disk, not in the volume: 1048576 + 8193 * 1024 = 9438208.
  p.copypos = vol + 8193 * 1024;
  // An invalid start with a good copy makes the restore the default action.
  EXPECT_EQ(PartMan_GetAction(h, item, kActNone), kActRestoreBoot);
  PmFakeUi ui;
  bool removed = false;
  ASSERT_TRUE(PartMan_RestoreFromBCopy(test::owner(), h, item, removed, true));
  EXPECT_TRUE(ui.was(1359));
  EXPECT_FALSE(removed);
  ASSERT_TRUE(img.apply());
  // Exit code 0 means that e2fsck found nothing to correct, including the superblock checksum that
  // metadata_csum adds.
  EXPECT_EQ(std::system(("e2fsck -fn " + extract(img, 65536) + " >/dev/null 2>&1").c_str()), 0)
      << test::run("e2fsck -fn " + extract(img, 65536) + " 2>&1");
}

TEST(PartManOps, RestoreOverAnotherPartitionOffersToRemoveIt) {
  if (!test::havetool("sfdisk")) GTEST_SKIP() << "sfdisk is not installed";
  PmImage img(kMbrScript);
  disk_info* h = img.open();
  ASSERT_NE(h, nullptr);
  // A volume found by its boot copy, no entry describing it, whose start lies inside the
  // second primary.
  const int32_t item = test::itemat(h, kPartPrimary, 2048);
  part_item& p = h->pinfo.items[size_t(item)];
  // Only the list item is changed. The first primary keeps its entry in the image's table and
  // still counts among the six partitions at the end.
  part_clearentry(p);
  p.kind = kPartUnlinked;
  p.fsystem = kFsNtfs;
  p.startgrade = kTestInvalid;
  p.copygrade = kTestGood;
  // The second primary covers sectors 18432 to 26623, so both the start at 20000 and the boot copy
  // at 24095 fall inside it.
  p.start = 20000 * 512;
  p.copypos = int64_t(20000 + 4095) * 512;
  PmFakeUi ui;
  bool removed = false;
  // The call succeeds although the volume isn't restored: removed tells the caller that the other
  // partition was taken out instead.
  EXPECT_TRUE(PartMan_RestoreFromBCopy(test::owner(), h, item, removed, true));
  EXPECT_TRUE(removed);
  EXPECT_TRUE(ui.was(2641));
  ASSERT_TRUE(img.apply());
  EXPECT_EQ(test::sfdiskparts(img.path).size(), 6u) << "the overlapped partition went instead";
}

TEST(PartManOps, BootSectorsOnAFatPartitionKeepTheDiskSignature) {
  if (!test::havetool("mkfs.fat") || !test::havetool("sfdisk"))
    GTEST_SKIP() << "dosfstools or sfdisk is not installed";
  PmImage img(onepartition("65536", "6", "mkfs.fat -F 16 -n BOOTME $PART"));
  // Some boot code already in the MBR.
  test::run("printf 'OLDCODE' | dd of=" + img.path + " conv=notrunc status=none");
  const std::vector<uint8_t> before = test::readfile(img.path);
  // A boot image: a jump, a template BPB of zeros, code, the signature.
  std::vector<uint8_t> image(512, 0xCD), mbrcode(446, 0xAB);
  // The short jump goes to 2 + 0x3C = 0x3E, the first byte after the parameter block that is
  // zeroed below.
  image[0] = 0xEB;
  image[1] = 0x3C;
  image[2] = 0x90;
  std::fill(image.begin() + 3, image.begin() + 0x3E, 0);
  image[0x26] = 0x29;  // an extended parameter block follows
  image[510] = 0x55;
  image[511] = 0xAA;
  ASSERT_TRUE(test::writefile(img.dir.file("FAT16BS.BIN"), image));
  // Only the boot sector's path is given to the fake file box. The 0xAB bytes expected in the MBR
  // come from this file in the same folder.
  ASSERT_TRUE(test::writefile(img.dir.file("MBR.BIN"), mbrcode));
  disk_info* h = img.open();
  ASSERT_NE(h, nullptr);
  const int32_t item = test::itemat(h, kPartPrimary, 2048);
  part_item& p = h->pinfo.items[size_t(item)];
  // No driver examines the volume in this test, so the fields that make kActBootSectors available
  // are filled in by hand.
  p.fsystem = kFsFat;
  p.startgrade = kTestGood;
  p.bps = 512;
  ASSERT_EQ(PartMan_GetAction(h, item, kActBootSectors), kActBootSectors);
  PmFakeUi ui;
  ui.path = test::u16(img.dir.file("FAT16BS.BIN"));
  ASSERT_TRUE(PartMan_MakeBootDisk(test::owner(), h, item));
  EXPECT_TRUE(ui.was(2647));
  ASSERT_TRUE(img.apply());
  const std::vector<uint8_t> after = test::readfile(img.path);
  EXPECT_EQ(after[0], 0xAB);
  EXPECT_EQ(after[439], 0xAB);
  // MBR.BIN is 446 bytes long and so reaches over the signature at 440 to 443, which must be left
  // out when the code is copied.
  EXPECT_EQ(bytes::le32(after, 440), 0x12345678u) << "the disk signature stays";
  // The partition was made without the bootable flag, so the operation has set it.
  EXPECT_EQ(after[446], 0x80);
  const size_t b = 2048 * 512;
  // The volume's parameters, label and serial stay; the rest is the image's.
  EXPECT_TRUE(std::equal(after.begin() + b + 0x0B, after.begin() + b + 0x1C,
                         before.begin() + b + 0x0B));
  // The count of sectors before the volume is left out of the comparison above because it has to
  // become the partition's start.
  EXPECT_EQ(bytes::le32(after, b + 0x1C), 2048u);
  // The BIOS drive number of the first hard disk.
  EXPECT_EQ(after[b + 0x24], 0x80);
  // These 23 bytes are the serial (4), the label (11) and the file system name (8).
  EXPECT_TRUE(std::equal(after.begin() + b + 0x27, after.begin() + b + 0x3E,
                         before.begin() + b + 0x27));
  EXPECT_EQ(after[b + 0x3E], 0xCD);
  EXPECT_NE(test::run("sfdisk -J " + img.path).find("\"id\": \"0x12345678\""), std::string::npos);
  if (test::havetool("fsck.fat")) {
    EXPECT_EQ(std::system(("fsck.fat -n " + extract(img, 65536) + " >/dev/null 2>&1").c_str()), 0)
        << test::run("fsck.fat -n " + extract(img, 65536) + " 2>&1");
  }
}

TEST(PartManOps, BootSectorsOnAFloppyKeepItsParameters) {
  if (!test::havetool("mkfs.fat")) GTEST_SKIP() << "dosfstools is not installed";
  test::FakeDrivers drivers;
  PmImage img("mkfs.fat -C -F 12 -n FLOPPY $IMG 1440 >/dev/null");
  const std::vector<uint8_t> before = test::readfile(img.path);
  ASSERT_EQ(before[0x15], 0xF0) << "a 1.44 MB floppy";
  std::vector<uint8_t> image(512, 0xCD);
  std::copy(before.begin(), before.begin() + 3, image.begin());
  std::fill(image.begin() + 3, image.begin() + 0x3E, 0);
  image[0x26] = 0x29;
  image[510] = 0x55;
  image[511] = 0xAA;
  ASSERT_TRUE(test::writefile(img.dir.file("FAT12BS.BIN"), image));
  disk_info* h = img.open();
  ASSERT_NE(h, nullptr);
  // There is no partition table: sector 0 is the volume's own boot sector, so there is no separate
  // MBR to write.
  ASSERT_EQ(h->pinfo.scheme, kSchemeFs);
  bool aborted = false;
  UpdatePartitionsFoundInfo(h, 0, false, aborted);
  const int32_t item = test::itemat(h, kPartLogical, 0);
  ASSERT_GE(item, 0) << "the volume at sector 0";
  // A request on the disk item is passed on to the volume at sector 0, which is why
  // PartMan_MakeBootDisk can be called with item 0 below.
  EXPECT_EQ(PartMan_GetBootDiskPNumAllowed(h->pinfo, 0), item);
  PmFakeUi ui;
  ui.path = test::u16(img.dir.file("FAT12BS.BIN"));
  ASSERT_TRUE(PartMan_MakeBootDisk(test::owner(), h, 0));
  ASSERT_TRUE(img.apply());
  const std::vector<uint8_t> after = test::readfile(img.path);
  // Here the range runs on through 0x23. The volume starts at sector 0, so its count of sectors
  // before it needs no change.
  EXPECT_TRUE(std::equal(after.begin() + 0x0B, after.begin() + 0x24, before.begin() + 0x0B));
  EXPECT_EQ(after[0x24], 0x00) << "drive number of a floppy";
  EXPECT_TRUE(std::equal(after.begin() + 0x27, after.begin() + 0x3E, before.begin() + 0x27));
  EXPECT_EQ(after[0x100], 0xCD);
  // Only the first sector may differ; the FATs, the root directory and the data stay as they were.
  EXPECT_TRUE(std::equal(after.begin() + 512, after.end(), before.begin() + 512));
  if (test::havetool("fsck.fat")) {
    EXPECT_EQ(std::system(("fsck.fat -n " + img.path + " >/dev/null 2>&1").c_str()), 0);
  }
}

TEST(PartManOps, BootSectorsRefuseAFat12Partition) {
  if (!test::havetool("mkfs.fat") || !test::havetool("sfdisk"))
    GTEST_SKIP() << "dosfstools or sfdisk is not installed";
  PmImage img(onepartition("8192", "1", "mkfs.fat -F 12 $PART"));
  disk_info* h = img.open();
  ASSERT_NE(h, nullptr);
  const int32_t item = test::itemat(h, kPartPrimary, 2048);
  part_item& p = h->pinfo.items[size_t(item)];
  p.fsystem = kFsFat;
  p.startgrade = kTestGood;
  p.bps = 512;
  PmFakeUi ui;
  EXPECT_FALSE(PartMan_MakeBootDisk(test::owner(), h, item));
  // The whole list is compared, so the refusal must be the one message shown, and no change may be
  // left held.
  EXPECT_EQ(ui.ids(), std::vector<uint16_t>{2644});
  EXPECT_FALSE(diskpart_modified(img.dev.get()));
}

// When both warnings are set, only the one for errors (1452) is asked, and answering No ends the
// apply before the write question.
TEST(PartManOps, ApplyAsksAboutTheLayoutFirst) {
  if (!test::havetool("sfdisk")) GTEST_SKIP() << "sfdisk is not installed";
  struct Case {
    uint8_t smallgap, errors;
    int32_t answer;
    uint16_t asked;
    bool written;
  } cases[] = {
      {1, 0, kIdYes, 1453, true},
      {1, 1, kIdNo, 1452, false},
      {0, 0, kIdYes, 0, true},
  };
  for (const Case& c : cases) {
    PmImage img(kMbrScript);
    const std::string before = img.sha();
    disk_info* h = img.open();
    ASSERT_NE(h, nullptr);
    PmFakeUi ui;
    // Gives the apply a held change to write. Messages from this step are cleared so that ids()
    // holds only what the apply asks.
    ASSERT_TRUE(PartMan_ToggleBootable(test::owner(), h, test::itemat(h, kPartPrimary, 18432)));
    ui.asked.clear();
    h->pinfo.warnsmallgap = c.smallgap;
    h->pinfo.warnlayout = c.errors;
    if (c.asked) ui.answers = {c.answer};
    EXPECT_EQ(PartManApply(test::owner(), h), c.written) << c.asked;
    EXPECT_EQ(ui.ids(), c.asked ? std::vector<uint16_t>{c.asked} : std::vector<uint16_t>{});
    // The write question comes after the layout question, and only when it was answered Yes.
    EXPECT_EQ(ui.journalui.asked.size(), c.written ? 1u : 0u);
    // Comparing hashes of the whole image shows that a No leaves every byte as it was.
    EXPECT_EQ(img.sha() != before, c.written);
    if (c.written) {
      EXPECT_FALSE(PartManApply(test::owner(), h)) << "nothing left to apply";
    }
  }
}

}  // namespace
}  // namespace vorn
