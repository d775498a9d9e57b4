// The FAT and exFAT drivers: parameters from every fixture's boot sector equal fsstat's
// (dump.exfat's), labels equal mlabel's and exfatlabel's, boot sectors and their copies are
// recognised where they lie, and the record's comparisons, updates and the exFAT root test
// follow their rules on hand-changed copies.
#include <gtest/gtest.h>

#include <cstring>

#include "editor/viewt.h"
#include "fat/fatdrv.h"
#include "fat/fatstruct.h"
#include "fattest_support.h"
#include "partitions/diskinfo.h"
#include "partitions/fsbootrecog.h"

namespace vorn {
namespace {

// Goes through the base class, so one helper serves both drivers. The record starts with its
// defaults, and the driver fills it from the boot sector bytes alone, with no device.
fat_initparams fromboot(const tfsdrv& d, std::span<const uint8_t> boot) {
  fat_initparams p;
  d.setinitparams(boot, &p);
  return p;
}

// Only the end is cut: the tools' output ends in a newline and may pad the label with spaces,
// while spaces inside a label must stay for the comparison.
std::string trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.pop_back();
  return s;
}

// Hands back the driver's own count in got beside the text. A negative count skips the loop and
// also gives an empty string, so only got tells an empty label (0) from one that could not be
// looked up (-1). Narrowing to char suits the plain ASCII labels compared here.
std::string label(const tfsdrv& d, device* dev, const fat_initparams& p, int32_t& got) {
  char16_t buf[64] = {};
  bool aborted = false;
  got = d.getvollabel(dev, &p, buf, 32, 0, aborted, 0);
  std::string s;
  for (int32_t i = 0; i < got; i++) s += char(buf[i]);
  return s;
}

class FatDrvImages : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why, exwhy;
    images = test::fatfixtures(why, &exwhy);
    // A skip in SetUp keeps the test body from running, so the tests may rely on a non-empty image
    // list.
    if (images.empty()) GTEST_SKIP() << why;
    if (!test::havetool("fsstat") || !test::havetool("mlabel")) GTEST_SKIP() << "no oracle";
  }
  std::vector<test::fatimage> images;
  tfatdrvex fat;
  texfatdrvex exfat;
};

TEST_F(FatDrvImages, ParametersAndLabelsEqualTheOracles) {
  for (const auto& img : images) {
    SCOPED_TRACE(img.name);
    const bool ex = img.type == kExFat;
    // The cast gives both branches a common type: the two drivers are unrelated classes to the
    // conditional operator, and fat then converts to the base reference without a copy.
    const tfsdrv& d = ex ? static_cast<const tfsdrv&>(exfat) : fat;
    auto boot = test::readat(img.path, 0, 512);
    const fat_initparams p = fromboot(d, boot);
    auto f = test::fsstatfields(img.path, ex);
    EXPECT_EQ(p.fattype, img.type);
    EXPECT_EQ(p.bps, img.sector);
    EXPECT_EQ(p.bps * p.spc, img.cluster);
    // A boot sector states one exact size, so the range of possible sizes shrinks to that single
    // value.
    EXPECT_EQ(p.minsize, p.totalsectors * p.bps);
    EXPECT_EQ(p.maxsize, p.minsize);
    auto dev = test::imagedevice(img.path, img.sector);
    ASSERT_TRUE(dev);
    int32_t got = 0;
    std::string name = label(d, dev.get(), p, got);
    if (ex) {
      EXPECT_EQ(p.reserved, f["FAT Offset(sector offset)"]);
      EXPECT_EQ(p.spf, f["FAT Length(sectors)"]);
      EXPECT_EQ(p.firstdatasector, f["Cluster Heap Offset (sector offset)"]);
      EXPECT_EQ(p.clustercount, f["Cluster Count"]);
      EXPECT_EQ(p.rootcluster, f["Root Cluster (cluster offset)"]);
      EXPECT_EQ(p.totalsectors, f["Volume Length(sectors)"]);
      std::string out = test::run("exfatlabel " + img.path + " 2>/dev/null");
      const size_t at = out.find("label: ");
      ASSERT_NE(at, std::string::npos);
      EXPECT_EQ(name, trim(out.substr(at + 7)));
      // The root test and the copy in the backup boot region.
      uint8_t copy = 9, root = 0;
      bool aborted = false;
      // The call takes a non-const record, hence the cast. copy starts at 9 and root at 0 so that
      // the values checked below must have been written by the call.
      EXPECT_TRUE(d.initparams_testfs(dev.get(), const_cast<fat_initparams*>(&p), copy, root, 0,
                                      aborted, nullptr));
      EXPECT_EQ(copy, 0);
      EXPECT_EQ(root, kTestGood);
    } else {
      EXPECT_EQ(p.nfats, f.count("FAT 1") ? 2 : 1);
      // The last sector is inclusive, hence the 1: a FAT in sectors 4 to 103 takes 100.
      EXPECT_EQ(p.spf, f["FAT 0 end"] - f["FAT 0"] + 1);
      EXPECT_EQ(p.firstdatasector, f["Cluster Area"]);
      // Cluster numbers start at 2, so the last number is the count plus 1: 4084 clusters are
      // numbered 2 to 4085.
      EXPECT_EQ(p.clustercount, f["Total Cluster Range end"] - 1);
      if (img.type == kFat32) {
        // Turns the root's sector back into a cluster number; a root at the very start of the
        // cluster area is cluster 2. FAT12 and FAT16 have their root outside the clusters, so
        // there is nothing to compare.
        EXPECT_EQ(p.rootcluster, (f["Root Directory"] - f["Cluster Area"]) / p.spc + 2);
      }
      std::string out = test::run("MTOOLS_SKIP_CHECK=1 mlabel -s -i " + img.path + " ::");
      const size_t at = out.find("is ");
      ASSERT_NE(at, std::string::npos);
      EXPECT_EQ(name, trim(out.substr(at + 3)));
    }
    EXPECT_EQ(got, int32_t(name.size()));
    EXPECT_GT(got, 0);

    // The boot sector at its place, and its copy (FAT32's sector 6, exFAT's sector 12).
    fsbootrecog r;
    ASSERT_TRUE(d.recognize_boot(boot, img.sector, r, true, 0));
    EXPECT_EQ(r.fsystem, ex ? kFsExfat : img.type == kFat32 ? kFsFat32 : kFsFat);
    EXPECT_EQ(r.volstart, 0);
    EXPECT_EQ(r.volsize, p.totalsectors * p.bps);
    EXPECT_EQ(r.copygrade, kTestNone);
    EXPECT_TRUE(testtype_good(r.startgrade));
    // Counted in the image's own sectors: with 512-byte sectors the exFAT copy lies at 12 * 512 =
    // 6144. Zero stands for no copy, which makes the expected copypos 0 and ends this image's
    // round early below.
    const int64_t copysector = ex ? 12 : img.type == kFat32 ? 6 : 0;
    EXPECT_EQ(r.copypos, copysector * img.sector);
    const uint32_t boottype = ex ? kViewExfatBoot : img.type == kFat32 ? kViewFat32Boot : kViewFatBoot;
    fat_initparams q;
    // Reads the boot sector from the device itself, and must reach the same grade as the
    // recogniser did from the bytes.
    ASSERT_TRUE(d.setinitparamsex(dev.get(), boottype, 0, &q));
    EXPECT_EQ(q.bootgrade, r.startgrade);
    EXPECT_EQ(q.clustercount, p.clustercount);
    if (copysector == 0) {
      // FAT12 and FAT16 have no copy: their boot sector elsewhere is not recognised.
      EXPECT_FALSE(d.recognize_boot(boot, img.sector, r, false, 6 * 512));
      continue;
    }
    const int64_t at = copysector * img.sector;
    auto copy = test::readat(img.path, at, 512);
    // Seen from the copy, the volume starts the copy's distance earlier, here at - at = 0. The
    // start grade stays at none because the boot sector proper was not looked at.
    ASSERT_TRUE(d.recognize_boot(copy, img.sector, r, false, at));
    EXPECT_EQ(r.volstart, 0);
    EXPECT_EQ(r.copypos, at);
    EXPECT_EQ(r.startgrade, kTestNone);
    EXPECT_TRUE(testtype_good(r.copygrade));
    // A copy seen in a cut image: the volume would start before the device.
    ASSERT_TRUE(d.recognize_boot(copy, img.sector, r, false, 512));
    // For FAT32 with 512-byte sectors this is 512 - 3072 = -2560; the negative start is kept, not
    // clamped to 0.
    EXPECT_EQ(r.volstart, 512 - at);
    ASSERT_TRUE(d.setinitparamsex(dev.get(), ex ? kViewExfatCopy : kViewFat32Copy, at, &q));
    EXPECT_EQ(q.volstart, 0);
    EXPECT_EQ(q.copypos, at);
    EXPECT_EQ(q.bootgrade, kTestNone);
    EXPECT_EQ(q.copygrade, r.copygrade);
    // The strict form compares the total size too, so the copy must describe exactly the volume
    // that the boot sector does.
    EXPECT_TRUE(fat_initparams_thesame(p, q, true));
  }
}

TEST_F(FatDrvImages, TypeFollowsTheClusterCount) {
  for (const auto& img : images) {
    if (img.name != "fat12.img" && img.name != "fat16.img") continue;
    SCOPED_TRACE(img.name);
    auto boot = test::readat(img.path, 0, 512);
    // Each image gets the other type's text, so a driver that went by the text would fail. The two
    // counts sit on either side of the limit: 4084 is the last FAT12 count, 4085 the first of
    // FAT16.
    std::memcpy(boot.data() + kFbTypeText16, img.name == "fat12.img" ? "FAT16   " : "FAT12   ", 8);
    const fat_initparams p = fromboot(fat, boot);
    EXPECT_EQ(p.clustercount, img.name == "fat12.img" ? 4084u : 4085u);
    EXPECT_EQ(p.fattype, img.name == "fat12.img" ? kFat12 : kFat16);
    // A zero field replaced by its default lowers good grades to plausible.
    fat_initparams q;
    boot[kFbSecPerClus] = 0;
    fat_setinitparams(boot, false, q, kTestValid, kTestGood, 0, 0);
    EXPECT_EQ(q.spc, 1u);
    EXPECT_EQ(q.bootgrade, kTestPlausible);
    EXPECT_EQ(q.copygrade, kTestPlausible);
    // Reserved sectors, FATs and root beyond the total: no clusters, not a huge count.
    boot[kFbSecPerClus] = 1;
    // One sector after the reserved ones cannot hold the FATs and the root, so an unsigned
    // subtraction would wrap. The second total ends exactly where the data area would begin, the
    // edge case with nothing left over.
    bytes::putle16(boot, kFbTotal16, uint16_t(q.reserved + 1));
    EXPECT_EQ(fromboot(fat, boot).clustercount, 0u);
    bytes::putle16(boot, kFbTotal16, uint16_t(q.firstdatasector));
    EXPECT_EQ(fromboot(fat, boot).clustercount, 0u);
  }
}

TEST_F(FatDrvImages, ExFatRootTestAndLabelEntries) {
  for (const auto& img : images) {
    if (img.name != "exfat-4k.img") continue;
    std::vector<uint8_t> bytes = test::readat(img.path, 0, 16384 * 512);
    const fat_initparams p = fromboot(exfat, bytes);
    // Byte offset of the root directory: clusters are numbered from 2, and the sectors of this
    // image have 512 bytes.
    const size_t root = (p.firstdatasector + (p.rootcluster - 2) * p.spc) * 512;
    uint8_t copy = 0, grade = 0;
    bool aborted = false;
    // Runs the root test and the label lookup on a memory device over the given bytes. The grade
    // is left in the captured variable, so it must be checked before the next call. The parameters
    // stay those of the unchanged image.
    auto test = [&](std::vector<uint8_t>& b) {
      auto dev = test::memdevice(b);
      EXPECT_TRUE(exfat.initparams_testfs(dev.get(), const_cast<fat_initparams*>(&p), copy, grade,
                                          0, aborted, nullptr));
      int32_t got = 0;
      std::string l = label(exfat, dev.get(), p, got);
      return std::make_pair(l, got);
    };
    EXPECT_EQ(test(bytes).first, "EXFAT4K");
    EXPECT_EQ(grade, kTestGood);
    // The sector before the root holds directory entries too: no longer sure where it starts.
    std::vector<uint8_t> b = bytes;
    std::copy(b.begin() + root, b.begin() + root + 512, b.begin() + root - 512);
    test(b);
    EXPECT_EQ(grade, kTestValid);
    // A removed label (0x03) reads as an empty one; no root cluster, no label.
    b = bytes;
    // Walks the 32-byte entries up to the label; the loop has no other end, so it needs the label
    // entry that the first lookup found.
    size_t at = root;
    while (b[at] != kXeLabel) at += 32;
    b[at] = kXeLabel & ~kXeInUse;
    EXPECT_EQ(test(b), std::make_pair(std::string(), 0));
    fat_initparams bad = p;
    // Cluster numbers below 2 name no data, so the lookup gives -1 instead of 0, and the root test
    // fails but still sets its grade.
    bad.rootcluster = 1;
    int32_t got = 0;
    auto dev = test::memdevice(bytes);
    EXPECT_EQ(label(exfat, dev.get(), bad, got), "");
    EXPECT_EQ(got, -1);
    EXPECT_FALSE(exfat.initparams_testfs(dev.get(), &bad, copy, grade, 0, aborted, nullptr));
    EXPECT_EQ(grade, kTestInvalid);
  }
}

TEST(FatDrv, SameVolumeAndUpdates) {
  fat_initparams a;
  a.fattype = kFat16;
  a.bps = 512;
  a.spc = 4;
  a.reserved = 4;
  a.nfats = 2;
  a.spf = 100;
  a.rootentries = 512;
  a.totalsectors = 100000;
  a.volstart = 1048576;
  a.minsize = 90000 * 512;
  a.maxsize = 110000 * 512;
  fat_initparams b = a;
  // 105000 sectors are 53760000 bytes, between the limits of 46080000 and 56320000. The loose
  // comparison accepts that, the strict one wants equal totals.
  b.totalsectors = 105000;  // only the size, within the range
  EXPECT_TRUE(fat_initparams_thesame(a, b, false));
  EXPECT_FALSE(fat_initparams_thesame(a, b, true));
  // 512 entries of 32 bytes fill 32 sectors; 500 need 31.25, rounded up to 32 as well. The 1024
  // used below need 64 and so differ.
  b.rootentries = 500;  // the same root sectors
  EXPECT_TRUE(fat_initparams_thesame(a, b, false));
  struct {
    const char* what;
    void (*change)(fat_initparams&);
  } differ[] = {
      {"size beyond the maximum", [](fat_initparams& q) { q.totalsectors = 120000; }},
      {"root sectors", [](fat_initparams& q) { q.rootentries = 1024; }},
      {"start", [](fat_initparams& q) { q.volstart += 512; }},
      {"sectors per FAT", [](fat_initparams& q) { q.spf++; }},
      {"type", [](fat_initparams& q) { q.fattype = kFat32; }},
  };
  for (auto& c : differ) {
    // Every change starts from a fresh copy of a, so a mismatch can come only from the one field
    // named.
    fat_initparams q = a;
    c.change(q);
    EXPECT_FALSE(fat_initparams_thesame(a, q, false)) << c.what;
  }
  fat_initparams z = a;
  // Without a sector size the record describes no volume, so it does not even equal itself.
  z.bps = 0;
  EXPECT_FALSE(fat_initparams_thesame(z, z, false));

  tfatdrvex d;
  fat_initparams u = a;
  // The first flag updates the size, given in bytes and rounded down to whole sectors: the 100
  // spare bytes are dropped. The next call's 200000 sectors exceed the maximum of 110000 and leave
  // the total as it was.
  d.initparams_update(&u, true, false, false, 95000 * 512 + 100, 0);
  EXPECT_EQ(u.totalsectors, 95000);
  d.initparams_update(&u, true, false, false, 200000 * 512, 0);
  EXPECT_EQ(u.totalsectors, 95000);
  // The second flag stores position and grade as those of the boot sector, the third as those of
  // the copy.
  d.initparams_update(&u, false, true, false, 4096, kTestGood);
  EXPECT_EQ(u.bootgrade, kTestGood);
  EXPECT_EQ(u.volstart, 4096);
  d.initparams_update(&u, false, false, true, 8192, kTestPlausible);
  EXPECT_EQ(u.copygrade, kTestPlausible);
  EXPECT_EQ(u.copypos, 8192);

  // View types: each driver takes its own, never a negative position.
  texfatdrvex x;
  // With neither device nor record the call only answers whether the driver takes this view type
  // at this position.
  EXPECT_TRUE(d.setinitparamsex(nullptr, kViewFatBoot, 0, nullptr));
  EXPECT_TRUE(d.setinitparamsex(nullptr, kViewFat32Copy, 0, nullptr));
  EXPECT_FALSE(d.setinitparamsex(nullptr, kViewExfatBoot, 0, nullptr));
  EXPECT_FALSE(d.setinitparamsex(nullptr, kViewFatBoot, -512, nullptr));
  EXPECT_TRUE(x.setinitparamsex(nullptr, kViewExfatCopy, 0, nullptr));
  EXPECT_FALSE(x.setinitparamsex(nullptr, kViewFat32Boot, 0, nullptr));
  EXPECT_EQ(d.scan_module_id(), 2);
  EXPECT_EQ(x.scan_module_id(), 3);
  EXPECT_EQ(d.paramtest, 0);
  EXPECT_EQ(x.paramtest, 1);
  EXPECT_EQ(d.paramsize, sizeof(fat_initparams));
}

}  // namespace
}  // namespace vorn
