// The NTFS driver: boot sectors graded, parameter blocks built, compared and updated, the
// volume size from $Bitmap, and on the fixture images the blocks agree with fsstat and
// `ntfsinfo -m` and are confirmed by their own $MFT and $MFTMirr.
#include <gtest/gtest.h>

#include <regex>

#include "ntfs/ntfsboot.h"
#include "ntfs/ntfsdrv.h"
#include "ntfs/ntfsrecinfo.h"
#include "ntfsvol_support.h"
#include "partitions/diskinfo.h"
#include "partitions/fsbootrecog.h"

namespace vorn {
namespace {

// A sound boot sector: 512-byte sectors, 8 per cluster, 1 KiB records (0xF6), one cluster per
// index record, 98,303 sectors, $MFT at cluster 4.
std::vector<uint8_t> bootsector() {
  std::vector<uint8_t> s(512, 0);
  // The array also holds a closing zero, so exactly 8 bytes are copied.
  const char oem[] = "NTFS    ";
  std::copy(oem, oem + 8, s.begin() + kBootOem);
  bytes::putle16(s, kBootBytesPerSector, 512);
  s[kBootSecPerCluster] = 8;
  // The field leaves out the backup boot sector, so the volume itself takes 98,304 sectors.
  bytes::putle64(s, kBootTotalSectors, 98303);
  bytes::putle64(s, kBootMftCluster, 4);
  bytes::putle64(s, kBootMirrCluster, 6143);
  // As a signed byte 0xF6 is -10, which stands for 2 to the power of 10, or 1,024 bytes. A
  // positive byte counts clusters, as in the next field. Writing 32 bits also clears the three
  // high bytes, which have to be 0.
  bytes::putle32(s, kBootClusPerRecord, 0xF6);
  bytes::putle32(s, kBootClusPerIndex, 1);
  bytes::putle16(s, kBootSignature, kBootSignatureValue);
  return s;
}

// Each case changes one thing in a sound sector and grades it twice. The full test tells good from
// plausible, while the basic one answers valid for both. What makes the geometry unusable is
// invalid in either.
TEST(NtfsBootSector, Grades) {
  struct {
    const char* what;
    void (*change)(std::vector<uint8_t>&);
    // The sector size of the device. A sector size in the boot sector that differs from it lowers
    // the full grade but does not rule the sector out, as the two 4,096-byte cases show.
    uint32_t device;
    testtype full, basic;
  } cases[] = {
      {"sound", [](auto&) {}, 512, kTestGood, kTestValid},
      {"4,096-byte sectors on a 512-byte device",
       [](auto& s) { bytes::putle16(s, kBootBytesPerSector, 4096); }, 512, kTestPlausible,
       kTestValid},
      {"512-byte sectors on a 4,096-byte device", [](auto&) {}, 4096, kTestPlausible, kTestValid},
      {"256 bytes per sector", [](auto& s) { bytes::putle16(s, kBootBytesPerSector, 256); }, 512,
       kTestInvalid, kTestInvalid},
      {"1,000 bytes per sector", [](auto& s) { bytes::putle16(s, kBootBytesPerSector, 1000); },
       512, kTestInvalid, kTestInvalid},
      {"3 sectors per cluster", [](auto& s) { s[kBootSecPerCluster] = 3; }, 512, kTestInvalid,
       kTestInvalid},
      {"1 KiB records in 512-byte clusters", [](auto& s) { s[kBootSecPerCluster] = 1; }, 512,
       kTestInvalid, kTestInvalid},
      {"a record-size byte of 0x80", [](auto& s) { s[kBootClusPerRecord] = 0x80; }, 512,
       kTestInvalid, kTestInvalid},
      {"high bytes of the record-size field",
       [](auto& s) { s[kBootClusPerRecord + 1] = 1; }, 512, kTestInvalid, kTestInvalid},
      {"the byte at 0x10", [](auto& s) { s[kBootZeroByte] = 1; }, 512, kTestInvalid,
       kTestInvalid},
      {"no $MFT cluster", [](auto& s) { bytes::putle64(s, kBootMftCluster, 0); }, 512,
       kTestInvalid, kTestInvalid},
      {"a bad index-record byte", [](auto& s) { s[kBootClusPerIndex] = 3; }, 512,
       kTestPlausible, kTestValid},
      {"another OEM name", [](auto& s) { s[kBootOem] = 'M'; }, 512, kTestPlausible, kTestValid},
      {"no signature", [](auto& s) { bytes::putle16(s, kBootSignature, 0); }, 512,
       kTestPlausible, kTestValid},
  };
  for (auto c : cases) {
    // Each case starts from a sound sector again. With one sector per cluster, for example, 0xF6
    // still means 1,024 bytes, which is more than the 512-byte cluster, and that alone makes the
    // sector invalid.
    std::vector<uint8_t> s = bootsector();
    c.change(s);
    EXPECT_EQ(testntfsbootsectorex(s, c.device, true), c.full) << c.what;
    EXPECT_EQ(testntfsbootsectorex(s, c.device, false), c.basic) << c.what;
  }
}

TEST(NtfsBootSector, ParameterBlockAndItsDefaults) {
  initparams p;
  // The two grades are those as a start and as a copy. They are handed in by the caller and
  // stored, and the volume is placed at 1 MiB.
  _ntfs_set_initparams(bootsector(), kTestGood, kTestValid, 1 << 20, 0, p);
  EXPECT_EQ(p.sectorsize, 512u);
  EXPECT_EQ(p.clustersize, 4096u);
  EXPECT_EQ(p.mftrecsize, 1024u);
  // The index-record byte is 1, a count of clusters, so the size is one cluster of 4,096 bytes.
  EXPECT_EQ(p.indxrecsize, 4096u);
  EXPECT_EQ(p.totalsectors, 98304) << "the backup boot sector belongs to the volume";
  EXPECT_EQ(p.volsize, 98304 * 512);
  EXPECT_EQ(p.largestsize, p.volsize);
  EXPECT_EQ(p.volstart, 1 << 20);
  EXPECT_EQ(p.bootgrade, kTestGood);

  // Sizes a boot sector cannot describe become the defaults and demote grades 1 and 2.
  struct {
    const char* what;
    void (*change)(std::vector<uint8_t>&);
    uint32_t sector, cluster, record, index;
  } cases[] = {
      {"no sector size", [](auto& s) { bytes::putle16(s, kBootBytesPerSector, 0); }, 512, 4096,
       1024, 4096},
      {"no sectors per cluster", [](auto& s) { s[kBootSecPerCluster] = 0; }, 512, 4096, 1024,
       4096},
      {"a record-size byte of 0x80 (a shift of 128)", [](auto& s) { s[kBootClusPerRecord] = 0x80; },
       512, 4096, 1024, 4096},
      {"records of 256 bytes", [](auto& s) { s[kBootClusPerRecord] = 0xF8; }, 512, 4096, 1024,
       4096},
      {"index records of 96 clusters", [](auto& s) { s[kBootClusPerIndex] = 96; }, 512, 4096,
       1024, 4096},
      {"4,096-byte sectors and 1 KiB records",
       [](auto& s) {
         // The record size falls back to its default here, and the result is 4,096 and not 1,024,
         // because a record is not made smaller than a sector.
         bytes::putle16(s, kBootBytesPerSector, 4096);
         s[kBootSecPerCluster] = 1;
         s[kBootClusPerRecord] = 0x80;
       },
       4096, 4096, 4096, 4096},
  };
  for (auto c : cases) {
    std::vector<uint8_t> s = bootsector();
    c.change(s);
    // The same p serves all rounds, so the checks rely on the call setting these fields anew and
    // keeping nothing from the round before.
    _ntfs_set_initparams(s, kTestGood, kTestValid, 0, 0, p);
    EXPECT_EQ(p.sectorsize, c.sector) << c.what;
    EXPECT_EQ(p.clustersize, c.cluster) << c.what;
    EXPECT_EQ(p.mftrecsize, c.record) << c.what;
    EXPECT_EQ(p.indxrecsize, c.index) << c.what;
    // The grades went in as good and valid. Both come out as plausible, since a block that needed
    // a default no longer rests on the sector alone.
    EXPECT_EQ(p.bootgrade, kTestPlausible) << c.what;
    EXPECT_EQ(p.copygrade, kTestPlausible) << c.what;
  }

  // The block's bytes and back.
  std::vector<uint8_t> block(kNtfsInitParamsSize);
  _ntfs_set_initparams(bootsector(), kTestGood, 0, 4096, 0, p);
  // The path and the scan origin do not come from a boot sector. They are set by hand so that the
  // comparison after loading covers them too.
  p.mftpath[0] = u'm';
  p.scanorigin = 1;
  initparams_store(p, block);
  initparams q;
  initparams_load(block, q);
  EXPECT_EQ(p, q);
  // Both helpers read the stored bytes directly, without loading the block first, so they depend
  // on the same layout as initparams_store.
  EXPECT_EQ(ntfs_initparams_grades(block).start, kTestGood);
  EXPECT_EQ(ntfs_initparams_extent(block).size, p.volsize);
}

TEST(NtfsBootSector, RecognisedAsStartAndAsBackup) {
  tntfsdrv drv;
  fsbootrecog r;
  ASSERT_TRUE(drv.recognize_boot(bootsector(), 512, r, true, 1 << 20));
  EXPECT_EQ(r.fsystem, kFsNtfs);
  EXPECT_EQ(r.startgrade, kTestGood);
  EXPECT_EQ(r.copygrade, kTestNone);
  EXPECT_EQ(r.volstart, 1 << 20);
  EXPECT_EQ(r.volsize, 98304 * 512);
  EXPECT_EQ(r.copypos, 0);
  // The backup is the last sector of the volume, 98,303 sectors behind the start at 1 MiB.
  const int64_t p = (1 << 20) + 98303 * 512;
  ASSERT_TRUE(drv.recognize_boot(bootsector(), 512, r, false, p));
  // For a backup the start is worked out backwards, from the sector's own position less the sector
  // count it holds.
  EXPECT_EQ(r.volstart, p - 98303 * 512);
  EXPECT_EQ(r.copypos, p);
  EXPECT_EQ(r.copygrade, kTestGood);
  // r still held a good start grade from the first call, so recognising a copy also has to reset
  // the grade of the other role.
  EXPECT_EQ(r.startgrade, kTestNone);
  std::vector<uint8_t> s = bootsector();
  bytes::putle16(s, kBootBytesPerSector, 256);
  EXPECT_FALSE(drv.recognize_boot(s, 512, r, true, 0));
}

TEST(NtfsParameterBlocks, SameVolume) {
  initparams a;
  // Both grades are none, so the block counts as one that was not read from a valid boot sector.
  _ntfs_set_initparams(bootsector(), kTestNone, kTestNone, 0, 0, a);
  initparams b = a;
  // A different mirror cluster is tolerated as long as one block lacks a valid boot grade. Once
  // both have one, the same difference separates them.
  b.mirrcluster = 77;
  EXPECT_TRUE(ntfs_initparams_thesame(a, b, true)) << "a has no valid boot grade";
  a.bootgrade = kTestGood;
  b.bootgrade = kTestGood;
  EXPECT_FALSE(ntfs_initparams_thesame(a, b, true)) << "both from boot sectors";
  b = a;
  // A different start separates the blocks even when the comparison is not strict.
  b.volstart = 512;
  EXPECT_FALSE(ntfs_initparams_thesame(a, b, false));
  b = a;
  b.totalsectors = a.totalsectors - 8;
  EXPECT_FALSE(ntfs_initparams_thesame(a, b, true)) << "strict: the sizes differ";
  // With the grade taken away and the other two sizes equal, the verdict rests on totalsectors: 8
  // sectors fewer than a is a mismatch, while 0 means unknown and fits.
  b.bootgrade = kTestNone;
  b.largestsize = b.volsize = a.volsize;
  EXPECT_FALSE(ntfs_initparams_thesame(a, b, false)) << "b is smaller than a";
  b.totalsectors = 0;
  EXPECT_TRUE(ntfs_initparams_thesame(a, b, false)) << "b tells no size";

  initparams u = a;
  // What the fifth argument means depends on the flag that is set. With the first flag it is a
  // volume size in bytes, here 1 GiB or 2,097,152 sectors. With the third it is the position of
  // the backup, and the last argument is its grade.
  ntfs_initparams_update(u, true, false, false, 1 << 30, 0);
  EXPECT_EQ(u.totalsectors, (1 << 30) / 512);
  u = a;
  ntfs_initparams_update(u, true, false, false, 4096, 0);
  EXPECT_EQ(u.totalsectors, a.totalsectors) << "never smaller";
  ntfs_initparams_update(u, false, false, true, 123 * 512, kTestPlausible);
  EXPECT_EQ(u.copygrade, kTestPlausible);
  EXPECT_EQ(u.copypos, 123 * 512);
}

TEST(NtfsParameterBlocks, VolumeSizeFromTheBitmap) {
  // Records 0 to 8 of 1 KiB; record 6 is $Bitmap with 8 bytes of data in one 4 KiB cluster.
  std::vector<uint8_t> records(9 * 1024, 0);
  test::recbuilder bm(1024, 48, 6);
  bm.resident(kAttrFileName, test::fnvalue(5, u"$Bitmap"), {}, 1);
  // The 8 bytes of data are 64 bits, one for each cluster, so this $Bitmap speaks of 64 clusters.
  bm.nonresident(kAttrData, 0, 0, {0x11, 1, 20}, 8, {}, 0, 2, 4096);
  std::copy(bm.rec.begin(), bm.rec.end(), records.begin() + 6 * 1024);
  test::recbuilder bad(1024, 48, 8);
  bad.resident(kAttrFileName, test::fnvalue(5, u"$BadClus"), {}, 1);
  // The $DATA is empty and has no name, so record 8 gives no size here and the result comes from
  // $Bitmap alone.
  bad.resident(kAttrData, {}, {}, 2);
  std::copy(bad.rec.begin(), bad.rec.end(), records.begin() + 8 * 1024);
  initparams p;
  _ntfs_set_initparams(bootsector(), kTestGood, 0, 0, 0, p);
  int64_t largest, size;
  bool error;
  // No device is given: both sizes have to come from the records in memory.
  mft_volumesize(nullptr, records, p, largest, size, error);
  EXPECT_FALSE(error);
  // The upper limit is the 64 clusters, then a tail one sector short of a full cluster, then the
  // backup boot sector: 262,144 + 3,584 + 512 = 266,240 bytes.
  EXPECT_EQ(largest, 64 * 4096 + (4096 - 512) + 512);
  // The size itself is a lower estimate, 25 clusters or 102,400 bytes.
  EXPECT_EQ(size, (64 - 7 - 32) * 4096);
  // $BadClus's "$Bad" stream tells the size when it lies below the largest.
  test::recbuilder bad2(1024, 48, 8);
  bad2.resident(kAttrFileName, test::fnvalue(5, u"$BadClus"), {}, 1);
  // The header byte 01 has no offset bytes, so this is a sparse run: 50 clusters of length without
  // a place on the volume. Its 204,800 bytes lie below the limit of 266,240 and replace the
  // estimate.
  bad2.nonresident(kAttrData, 0, 49, {0x01, 50}, 50 * 4096, u"$Bad", 0, 3);
  std::copy(bad2.rec.begin(), bad2.rec.end(), records.begin() + 8 * 1024);
  mft_volumesize(nullptr, records, p, largest, size, error);
  EXPECT_EQ(size, 50 * 4096);
  // Record 6 is not $Bitmap.
  std::fill(records.begin() + 6 * 1024, records.begin() + 7 * 1024, 0);
  mft_volumesize(nullptr, records, p, largest, size, error);
  EXPECT_TRUE(error);
}

// fsstat's value after a label, -1 when missing.
int64_t fsvalue(const std::string& text, const std::string& label) {
  // The label becomes part of a regular expression as it is, so characters with a meaning there
  // would need escaping. The digits may follow after any white space. A missing label gives -1,
  // which makes the comparison fail instead of passing unnoticed.
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(label + R"(\s*(\d+))"))) return -1;
  return std::stoll(m[1]);
}

class NtfsDriverImages : public ::testing::Test {
 protected:
  // A skip raised here also keeps the test body from running, so the tests below can rely on the
  // tools and on a non-empty dir.
  void SetUp() override {
    for (const char* tool : {"fsstat", "ntfsinfo"})
      if (!test::havetool(tool)) GTEST_SKIP() << tool << " is not installed";
    std::string why;
    dir = test::ntfsimages(why);
    if (dir.empty()) GTEST_SKIP() << why;
  }
  std::string dir;
};

TEST_F(NtfsDriverImages, BlocksAgreeWithFsstatAndNtfsinfoAndAreConfirmed) {
  for (const char* name : {"ntfs-4k.img", "ntfs-512.img", "ntfs-64k.img", "ntfs-4kn.img"}) {
    SCOPED_TRACE(name);
    const std::string path = dir + "/" + name;
    const bool native4k = std::string(name) == "ntfs-4kn.img";
    // The 4Kn image has to be opened with 4,096-byte sectors, because the grade checked below also
    // depends on the device's sector size. The other images pass 0.
    test::NtfsDevice dev = test::opendevice(path, native4k ? 4096 : 0);
    ASSERT_TRUE(dev);
    tntfsdrv drv;
    ASSERT_TRUE(drv.setinitparamsex(dev.get(), kViewTypeNtfsBoot, 0, drv.params));
    initparams p;
    initparams_load(drv.block, p);

    const std::string fs = test::capture("fsstat " + path);
    EXPECT_EQ(p.sectorsize, fsvalue(fs, "Sector Size:"));
    EXPECT_EQ(p.clustersize, fsvalue(fs, "Cluster Size:"));
    EXPECT_EQ(p.mftcluster, fsvalue(fs, "First Cluster of MFT:"));
    EXPECT_EQ(p.mirrcluster, fsvalue(fs, "First Cluster of MFT Mirror:"));
    EXPECT_EQ(p.mftrecsize, fsvalue(fs, "Size of MFT Entries:"));
    EXPECT_EQ(p.indxrecsize, fsvalue(fs, "Size of Index Records:"));
    // fsstat gives the number of the last sector, counted from 0. A last sector of 98,302 means
    // 98,303 sectors, and 98,304 with the backup.
    EXPECT_EQ(p.totalsectors, fsvalue(fs, "Total Sector Range: 0 -") + 2)
        << "fsstat's last sector, then the backup boot sector";
    EXPECT_EQ(p.bootgrade, kTestGood);

    const std::string info = test::capture("ntfsinfo -m " + path + " 2>/dev/null");
    EXPECT_EQ(p.sectorsize, fsvalue(info, "Sector Size:"));
    EXPECT_EQ(p.clustersize, fsvalue(info, "Cluster Size:"));
    EXPECT_EQ(p.indxrecsize, fsvalue(info, "Index Block Size:"));
    EXPECT_EQ(p.mftrecsize, fsvalue(info, "MFT Record Size:"));
    EXPECT_EQ(p.mftcluster, fsvalue(info, "LCN of Data Attribute for FILE_MFT:"));
    EXPECT_EQ(p.mirrcluster, fsvalue(info, "LCN of Data Attribute for File_MFTMirr:"));
    // The backup sector is taken off first, and the division drops a cluster that is not full:
    // 98,303 sectors at 8 per cluster are 12,287 clusters.
    EXPECT_EQ((p.totalsectors - 1) * p.sectorsize / p.clustersize,
              fsvalue(info, "Volume Size in Clusters:"));

    // The backup boot sector describes the same volume.
    const int64_t copy = (p.totalsectors - 1) * p.sectorsize;
    initparams b;
    ASSERT_TRUE(ntfs_setinitparamsex(dev.get(), kViewTypeNtfsCopy, copy, &b));
    // The start was worked out from the position of the copy and the size stored in it, so 0 shows
    // that the two agree.
    EXPECT_EQ(b.volstart, 0);
    EXPECT_EQ(b.copypos, copy);
    EXPECT_EQ(b.copygrade, kTestGood);
    EXPECT_TRUE(ntfs_initparams_thesame(p, b, false));

    // Confirmed by $MFT alone: a clean match needs no mirror.
    bool aborted = false;
    initparams alt;
    // The two flags allow $MFT and the mirror as sources. The grade and the source are written
    // into p, and alt stays untouched by grade because the geometry of p is right.
    EXPECT_TRUE(ntfs_initparams_testfs(dev.get(), p, true, true, &alt, 0, aborted, 0));
    EXPECT_FALSE(aborted);
    EXPECT_EQ(p.mftgrade, kTestGood);
    EXPECT_EQ(p.mftsource, kMftSourceMft);
    EXPECT_EQ(alt.mftgrade, kTestNone);
    EXPECT_GE(p.largestsize, p.volsize);
    // The mirror alone.
    initparams m;
    // p already carries the results of the first check, so the mirror is tested on a block loaded
    // afresh.
    initparams_load(drv.block, m);
    EXPECT_TRUE(ntfs_initparams_testfs(dev.get(), m, false, true, nullptr, 0, aborted, 0));
    // With the mirror alone the block reaches valid and not good, even on an intact volume.
    EXPECT_EQ(m.mirrgrade, kTestValid);
    EXPECT_EQ(m.mftsource, kMftSourceMirr);

    char16_t label[40];
    // The limit of 39 leaves room for the closing zero in the 40 characters. The result is the
    // length of the label.
    EXPECT_EQ(drv.getvollabel(dev.get(), drv.params, label, 39, 0, aborted, 0), 7);
    EXPECT_EQ(std::u16string(label), u"NTFSVOL");
    // A shorter limit cuts the label and still closes it. The buffer holds the full label from the
    // call before, so without the zero the comparison would read on into "VOL".
    EXPECT_EQ(drv.getvollabel(dev.get(), drv.params, label, 4, 0, aborted, 0), 4);
    EXPECT_EQ(std::u16string(label), u"NTFS");
  }
}

TEST_F(NtfsDriverImages, OtherGeometryFillsTheAlternative) {
  // The block claims 512-byte clusters with $MFT at the same byte position (cluster 32): the
  // record found there is a $MFT of 4,096-byte clusters starting at cluster 4.
  test::NtfsDevice dev = test::opendevice(dir + "/ntfs-4k.img");
  initparams p;
  ASSERT_TRUE(ntfs_setinitparamsex(dev.get(), kViewTypeNtfsBoot, 0, &p));
  ASSERT_EQ(p.mftcluster, 4);
  p.clustersize = 512;
  // 32 clusters of 512 bytes are byte 16,384, the same place as cluster 4 at 4,096 bytes.
  p.mftcluster = 32;
  p.mirrcluster = 0;
  initparams alt;
  bool aborted = false;
  // The result speaks of p alone. It is false although a volume was found, and the geometry that
  // does fit is handed back in alt.
  EXPECT_FALSE(ntfs_initparams_testfs(dev.get(), p, true, false, &alt, 0, aborted, 0));
  EXPECT_EQ(p.mftgrade, kTestInvalid);
  EXPECT_EQ(alt.clustersize, 4096u);
  EXPECT_EQ(alt.mftrecsize, 1024u);
  EXPECT_EQ(alt.mftcluster, 4);
  EXPECT_EQ(alt.volstart, 0);
  EXPECT_EQ(alt.mftgrade, kTestGood);
  EXPECT_GT(alt.mirrcluster, 0) << "record 1 tells where the mirror is";
  EXPECT_GT(alt.totalsectors, 0);
}

TEST_F(NtfsDriverImages, DamagedMftLeavesTheMirror) {
  std::vector<uint8_t> data = test::readfile(dir + "/ntfs-4k.img");
  initparams p;
  {
    test::NtfsDevice dev = test::opendevice(dir + "/ntfs-4k.img");
    // The parameters are read from the intact image, since they tell where the $MFT to be damaged
    // lies.
    ASSERT_TRUE(ntfs_setinitparamsex(dev.get(), kViewTypeNtfsBoot, 0, &p));
  }
  // This clears record 0 alone, 1,024 bytes at the start of $MFT. The boot sector and the mirror
  // stay as they were.
  std::fill(data.begin() + p.mftcluster * 4096, data.begin() + p.mftcluster * 4096 + 1024, 0);
  test::NtfsDevice dev = test::memorydevice(data);
  bool aborted = false;
  // One good source is enough for a true result. The failed $MFT still shows in its own grade.
  EXPECT_TRUE(ntfs_initparams_testfs(dev.get(), p, true, true, nullptr, 0, aborted, 0));
  EXPECT_EQ(p.mftgrade, kTestInvalid);
  EXPECT_EQ(p.mirrgrade, kTestValid);
  EXPECT_EQ(p.mftsource, kMftSourceMirr);
  // No MFT cluster the device can hold: neither copy is read.
  p.mftcluster = p.mirrcluster = int64_t(1) << 40;
  EXPECT_FALSE(ntfs_initparams_testfs(dev.get(), p, true, true, nullptr, 0, aborted, 0));
  // p came in with the mirror as its source from the call before, so a failed check also has to
  // reset the source.
  EXPECT_EQ(p.mftsource, kMftSourceNone);
  EXPECT_EQ(p.mftgrade, kTestInvalid);
}

}  // namespace
}  // namespace vorn
