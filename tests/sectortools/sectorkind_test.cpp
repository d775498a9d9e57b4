// The special-sector search on images made by mkfs.fat, mkntfs, mkfs.exfat, mke2fs and sfdisk:
// each kind finds the sector where The Sleuth Kit, dumpe2fs (or the boot sector's own fields)
// puts the structure, in the view type that suits it; ext group descriptor tables of 32- and
// 64-byte descriptors; exFAT directories of a volume filled through exfat-fuse; the walk's ends
// and "Different Sector" on a device in memory; windows of any size find the same sectors.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <utility>
#include <random>
#include <string>
#include <vector>

#include "../devices/devtest_support.h"
#include "../support/testcmd.h"
#include "../volumes/voltest_support.h"
#include "fsdrivers.h"
#include "sectorwalkref.h"
#include "devices/device.h"
#include "fat/fatdrv.h"
#include "fat/fatstruct.h"
#include "foundation/bytes.h"
#include "ntfs/ntfsdrv.h"
#include "partitions/diskinfo.h"
#include "partitions/fsbootrecog.h"
#include "sectortools/sectorkind.h"
#include "sectortools_support.h"
#include "unixfs/extfsdrv.h"
#include "unixfs/hfsdrv.h"
#include "unixfs/refsdrv.h"
#include "volumes/tfsdrv.h"
#include "hfsheader.h"

namespace vorn {
namespace {

// The first number after a label in a tool's output ("FAT 0: 2 - 33" gives 2 for "FAT 0:").
int64_t after(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  if (at == std::string::npos) return -1;
  size_t p = at + label.size();
  while (p < text.size() && !isdigit(static_cast<unsigned char>(text[p]))) p++;
  return p < text.size() ? std::stoll(text.substr(p)) : -1;
}

// The file-system drivers whose boot tests the search runs, as the program installs them.
void installdrivers() { test::installfsdrivers(); }

specsecresult search(device* dev, uint32_t mask, int64_t start, bool backward) {
  return searchSpecSector_dev(dev, mask, start, backward, nullptr);
}

struct Case {
  const char* image;
  uint32_t mask;
  int64_t start;
  bool backward;
  int64_t want;  // the sector; -1 none
  viewt view;
};

class SpecSector : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    installdrivers();
    for (const char* tool : {"mkfs.fat", "mmd", "mcopy", "mkntfs", "mkfs.exfat", "mke2fs",
                             "sfdisk", "fsstat", "istat", "mmls", "python3"})
      if (!test::havetool(tool)) return;
    dir = new test::ScratchDir;
    const std::string d = dir->path();
    int status = 0;
    test::capture("cd " + d + " && mkdir -p t/sub && head -c 300000 /dev/urandom > t/a.txt && echo x > t/sub/b.txt"
                  " && truncate -s 8M f16.img && mkfs.fat -F 16 -s 2 f16.img >/dev/null"
                  " && mmd -i f16.img ::/sub && mcopy -i f16.img t/a.txt ::/ && mcopy -i f16.img t/sub/b.txt ::/sub/"
                  " && truncate -s 34M f32.img && mkfs.fat -F 32 -s 1 f32.img >/dev/null"
                  " && mmd -i f32.img ::/sub && mcopy -i f32.img t/a.txt ::/"
                  " && truncate -s 8M ntfs.img && mkntfs -F -Q -q ntfs.img >/dev/null 2>&1"
                  " && truncate -s 8M exfat.img && mkfs.exfat exfat.img >/dev/null"
                  " && truncate -s 8M ext.img && mke2fs -q -F -t ext4 -b 4096 -d t ext.img"
                  " && truncate -s 8M mbr.img && printf 'label: dos\\n2048,2048,83\\n4096,8192,5\\n6144,2048,83\\n'"
                  " | sfdisk -q mbr.img >/dev/null",
                  &status);
    if (status != 0) {
      delete dir;
      dir = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  void SetUp() override {
    if (!dir) GTEST_SKIP() << "an image tool is missing";
  }
  static std::string img(const char* name) { return dir->file(name); }
  static inline test::ScratchDir* dir = nullptr;
};

TEST_F(SpecSector, KindsWhereTheToolsPutThem) {
  const std::string f16 = test::capture("fsstat " + img("f16.img"));
  const std::string f32 = test::capture("fsstat " + img("f32.img"));
  const std::string ntfs = test::capture("fsstat " + img("ntfs.img"));
  const int64_t mftcluster = after(ntfs, "First Cluster of MFT:");
  const int64_t ntfscluster = after(ntfs, "Cluster Size:");
  const std::string ext = test::capture("fsstat " + img("ext.img"));
  const int64_t extblock = after(ext, "Block Size:");
  const int64_t rootblock = after(test::capture("istat " + img("ext.img") + " 2"), "Direct Blocks:");
  // exFAT from its own boot sector (fsstat does not finish on fresh exFAT images): the heap's
  // start, the sectors per cluster and the root directory's cluster.
  const std::string exfat = test::capture(
      "python3 -c \"import struct;b=open('" + img("exfat.img") + "','rb').read(512);"
      "h,r=struct.unpack_from('<II',b,88),struct.unpack_from('<I',b,96)[0];"
      "print(b[108],h[0],b[109],r)\"");
  int bps = 0, spcshift = 0;
  int64_t heap = 0, rootcluster = 0;
  ASSERT_EQ(std::sscanf(exfat.c_str(), "%d %ld %d %ld", &bps, &heap, &spcshift, &rootcluster), 4);
  ASSERT_GT(heap, 12);
  // The extended partition's table: where mmls's "Extended Table" row starts.
  const int64_t ebr = std::atoll(
      test::capture("mmls " + img("mbr.img") + " | awk '/Extended Table/ {print $3 + 0}'").c_str());
  ASSERT_GT(mftcluster, 0);
  ASSERT_GT(rootblock, 0);
  ASSERT_GT(ebr, 0);

  const Case cases[] = {
      {"f16.img", kSpecFatBoot, 1, true, 0, kViewFatBoot},
      {"f16.img", kSpecFat16Table, 0, false, after(f16, "* FAT 0:"), kViewFat16},
      {"f16.img", kSpecFatDir, 0, false, after(f16, "** Root Directory:"), kViewFatDir},
      {"f16.img", kSpecFat32Table | kSpecNtfsBoot | kSpecExtSuper, 0, false, -1, 0},
      {"f32.img", kSpecFatBoot, 0, false, after(f32, "** Backup Boot Sector:"), kViewFat32Copy},
      {"f32.img", kSpecFatBoot, 3, true, 0, kViewFat32Boot},
      {"f32.img", kSpecFatDir, 0, false, after(f32, "*** Root Directory:"), kViewFatDir},
      {"ntfs.img", kSpecNtfsBoot, 0, false, 16383, kViewNtfsCopy},
      {"ntfs.img", kSpecNtfsBoot, 16383, true, 0, kViewNtfsBoot},
      {"ntfs.img", kSpecMftRecord, 0, false, mftcluster * ntfscluster / 512, kViewMftRecord},
      {"exfat.img", kSpecExfatBoot, 0, false, 12, kViewExfatCopy},
      {"exfat.img", kSpecExfatBoot, 12, true, 0, kViewExfatBoot},
      {"ext.img", kSpecExtSuper, 0, false, 2, kViewExtSuper},
      {"ext.img", kSpecExtDirEntries, 0, false, rootblock * extblock / 512, 133},
      {"mbr.img", kSpecPartTable, 1, true, 0, kViewMbr},
      {"mbr.img", kSpecPartTable, 0, false, ebr, kViewMbr},
      {"mbr.img", kSpecBootSignature, 0, false, ebr, defviewtype},
  };
  std::map<std::string, test::DevicePtr> devs;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.image) + " mask " + std::to_string(c.mask) + " from " +
                 std::to_string(c.start) + (c.backward ? " backward" : " forward"));
    auto& dev = devs[c.image];
    if (!dev) dev = test::imagedevice(img(c.image));
    ASSERT_TRUE(dev);
    const specsecresult r = search(dev.get(), c.mask, c.start, c.backward);
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(r.found, c.want >= 0);
    EXPECT_EQ(r.sector, c.want);
    if (c.want >= 0) {
      EXPECT_EQ(r.view, c.view);
    }
  }
  // A FAT32 table sector: one inside the first FAT (its first sector holds too few entries).
  {
    const specsecresult t = search(devs["f32.img"].get(), kSpecFat32Table, 0, false);
    EXPECT_EQ(t.view, kViewFat32);
    const size_t at = f32.find("* FAT 0:");
    ASSERT_NE(at, std::string::npos);
    int64_t first = 0, last = 0;
    ASSERT_EQ(std::sscanf(f32.c_str() + at, "* FAT 0: %ld - %ld", &first, &last), 2);
    EXPECT_GE(t.sector, first);
    EXPECT_LE(t.sector, last);
  }
  // An INDX record: the sector found begins with the magic.
  const specsecresult r = search(devs["ntfs.img"].get(), kSpecIndxRecord, 0, false);
  ASSERT_TRUE(r.found);
  EXPECT_EQ(r.view, kViewIndex);
  EXPECT_EQ(test::capture("dd if=" + img("ntfs.img") + " bs=512 skip=" + std::to_string(r.sector) +
                          " count=1 2>/dev/null | head -c 4"),
            "INDX");
}

// Windows of three and 128 sectors find the same sectors both ways, and for a kind that needs
// no more than its sector so does a window of one sector (going backward it never moved before).
TEST_F(SpecSector, WindowsAgree) {
  test::DevicePtr dev = test::imagedevice(img("ntfs.img"));
  ASSERT_TRUE(dev);
  const int64_t n = int64_t(dev->geometry.lbasize);
  specsecreader read = [&](int64_t pos, uint32_t count, uint8_t* buf, bool) {
    return _readdevi(dev.get(), buf, count, pos, nullptr, 0, 0);
  };
  for (uint32_t mask : {kSpecMftRecord, kSpecBootSignature})
    for (bool back : {false, true})
      for (int64_t start : {int64_t(40), n / 2}) {
        std::vector<int64_t> got;
        for (uint32_t window : {512u, 1536u, 65536u})
          got.push_back(specsec_run(dev.get(), read, n, 512, window, mask, start, back, nullptr).sector);
        if (mask == kSpecBootSignature) {
          EXPECT_EQ(got[0], got[2]) << back << " " << start;
        }
        EXPECT_EQ(got[1], got[2]) << mask << " " << back << " " << start;
      }
}

// On the tool-made images the batches and threads find what one window at a time finds, for
// every kind together and for the kinds that see the bytes after their sector, over the
// images' first 2 MiB from a few starts both ways, windows of 3 and 128 sectors.
TEST_F(SpecSector, BatchesFindWhatWindowsReadOneByOneFind) {
  const uint32_t all = kSpecKindsMask & ~kSpecDifferent;
  for (const char* name : {"f16.img", "f32.img", "ntfs.img", "exfat.img", "ext.img", "mbr.img"}) {
    FILE* f = std::fopen(img(name).c_str(), "rb");
    ASSERT_TRUE(f);
    std::vector<uint8_t> b(2 << 20);
    b.resize(std::fread(b.data(), 1, b.size(), f) / 512 * 512);
    std::fclose(f);
    test::DevicePtr dev = test::imagedevice(img(name));
    ASSERT_TRUE(dev);
    const int64_t n = int64_t(b.size() / 512);
    for (uint32_t mask : {all, uint32_t(kSpecExtGroupDesc | kSpecExfatDir | kSpecMftRecord),
                          uint32_t(kSpecFatDir | kSpecExtDirEntries | kSpecIndxRecord)})
      for (int64_t start : {int64_t(0), n / 2, n - 1})
        for (uint32_t window : {1536u, 65536u})
          for (bool back : {false, true})
            EXPECT_EQ(test::specsec_differs(dev.get(), b, window, mask, start, back, 4), "");
  }
}

// A driver's cheap boot-candidate refusal never refuses a sector its boot test recognises in
// either reading: the tool-made boot sectors (and ext's superblock), hand-made HFS+ and ReFS
// headers, each with every byte set to a few other values, and the images' first sectors.
TEST_F(SpecSector, BootCandidatesKeepWhatTheBootTestsRecognise) {
  std::vector<std::vector<uint8_t>> bases;
  auto sectorof = [&](const char* name, int64_t sector) {
    FILE* f = std::fopen(img(name).c_str(), "rb");
    std::vector<uint8_t> b(512);
    const bool ok = f && std::fseek(f, long(sector * 512), SEEK_SET) == 0 &&
                    std::fread(b.data(), 1, 512, f) == 512;
    if (f) std::fclose(f);
    return ok ? b : std::vector<uint8_t>();
  };
  for (int64_t s : {0, 6}) bases.push_back(sectorof("f32.img", s));
  bases.push_back(sectorof("f16.img", 0));
  bases.push_back(sectorof("ntfs.img", 0));
  for (int64_t s : {0, 12}) bases.push_back(sectorof("exfat.img", s));
  bases.push_back(sectorof("ext.img", 2));
  bases.push_back(test::hfsheader(4096, 1000));
  std::vector<uint8_t> refs(512, 0);
  std::memcpy(refs.data() + 3, "ReFS", 4);
  bytes::putle64(refs, 0x18, 0x10000);
  bytes::putle32(refs, 0x20, 512);
  bytes::putle32(refs, 0x24, 8);
  bytes::putle16(refs, 0x28, 0x301);
  bases.push_back(refs);
  std::vector<std::vector<uint8_t>> sectors;
  for (const std::vector<uint8_t>& b : bases) {
    ASSERT_EQ(b.size(), 512u);
    sectors.push_back(b);
    for (size_t at = 0; at < 512; at++)
      for (uint8_t v : {uint8_t(0), uint8_t(1), uint8_t(2), uint8_t(0xFF), uint8_t(b[at] ^ 0x80)}) {
        sectors.push_back(b);
        sectors.back()[at] = v;
      }
  }
  for (const char* name : {"f16.img", "f32.img", "ntfs.img", "exfat.img", "ext.img", "mbr.img"})
    for (int64_t s = 0; s < 64; s++) sectors.push_back(sectorof(name, s));
  std::map<int32_t, int> recognised;
  for (int32_t fs : {kFsFat, kFsNtfs, kFsExfat, kFsExt, kFsHfs, kFsRefs}) {
    const tfsdrv* drv = fsdriver(fs);
    ASSERT_TRUE(drv) << fs;
    for (const std::vector<uint8_t>& b : sectors) {
      fsbootrecog r;
      const bool any = drv->recognize_boot(b, 512, r, false, 1 << 20) ||
                       drv->recognize_boot(b, 512, r, true, 1 << 20);
      if (!any) continue;
      recognised[fs]++;
      ASSERT_TRUE(drv->boot_candidate(b)) << "file system " << fs;
    }
    EXPECT_GT(recognised[fs], 0) << "file system " << fs;
  }
}

// The FAT directory kind answers as the directory sector test itself (no more errors than a
// quarter of the entries, or the dot pair) on sectors made of good short entries, long-name
// entries, entries that are errors on their own bytes (live or deleted), end marks and random
// entries, with and without the dot pair, at 512 and 4,096 bytes.
TEST(SpecSectorFat, DirectoryKindAnswersAsTheSectorTest) {
  std::mt19937 rng(43);
  auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
  int found = 0, cases = 0;
  for (uint32_t ss : {512u, 4096u})
    for (int k = 0; k < 3000; k++) {
      std::vector<uint8_t> b(ss, 0);
      const uint32_t errors = pick(ss / 64 + 2);  // about the threshold
      for (size_t at = 0; at < ss; at += 32) {
        const std::span<uint8_t> e(b.data() + at, 32);
        const uint32_t kind = pick(8);
        if (kind < 4) {  // a short entry of a file
          std::memcpy(e.data(), "FILE    TXT", 11);
          e[0] = uint8_t('A' + pick(26));
          e[kDeAttr] = 0x20;
          bytes::putle16(e, kDeClusterLow, uint16_t(3 + pick(1000)));
          bytes::putle32(e, kDeSize, 1 + pick(100000));
          bytes::putle32(e, kDeWrite, 0x5A215A21);
        } else if (kind == 4) {  // a long-name entry
          e[0] = 0x41;
          e[1] = 'a';
          e[kDeAttr] = kAttrLongName;
        } else if (kind == 5) {
          for (uint8_t& x : e) x = uint8_t(rng());
        } else if (kind == 6 && pick(4) == 0) {
          e[0] = 0;  // an end mark
        }
      }
      for (uint32_t n = 0; n < errors; n++) {  // errors on their own bytes
        const std::span<uint8_t> e(b.data() + 32 * pick(ss / 32), 32);
        if (e[kDeAttr] == kAttrLongName) e[kLfnZero] = 1;
        else e[21] |= 0x10;
        if (pick(6) == 0) e[0] = kDeDeleted;
      }
      if (k % 5 == 0) {  // the dot pair
        std::memcpy(b.data(), ".          ", 11);
        std::memcpy(b.data() + 32, "..         ", 11);
        b[kDeAttr] = b[32 + kDeAttr] = 0x10;
        b[21] = b[32 + 21] = 0;
        bytes::putle16(b, kDeClusterLow, 5);
      }
      uint32_t errs = 0;
      bool endmark = false, dotpair = false;
      const bool want = _fat_fasttest_dir_sector(b, UINT32_MAX, errs, endmark, dotpair, false) &&
                        (dotpair || errs < ss / 128);
      viewt view = 0;
      ASSERT_EQ(specsec_testsector(nullptr, b, ss, kSpecFatDir, 1 << 20, view), want)
          << ss << " " << k;
      found += want;
      cases++;
    }
  EXPECT_GT(found, cases / 10);
  EXPECT_LT(found, cases * 9 / 10);
}

// Every sector of the images' first MiB and of random windows, tested with the memo its read
// window shares (as the search does) and without: the same kinds answer, in the same views.
TEST_F(SpecSector, WindowMemoAnswersAsTheTestsAlone) {
  std::vector<std::vector<uint8_t>> windows;
  for (const char* name : {"f16.img", "f32.img", "ntfs.img", "exfat.img", "ext.img", "mbr.img"}) {
    FILE* f = std::fopen(img(name).c_str(), "rb");
    ASSERT_TRUE(f);
    std::vector<uint8_t> b(1 << 20);
    b.resize(std::fread(b.data(), 1, b.size(), f));
    std::fclose(f);
    for (size_t at = 0; at < b.size(); at += 65536)
      windows.emplace_back(b.begin() + ptrdiff_t(at),
                           b.begin() + ptrdiff_t(std::min(b.size(), at + 65536)));
  }
  std::mt19937 rng(41);
  for (int k = 0; k < 4; k++) {
    windows.emplace_back(65536 - 512 * size_t(k));
    for (uint8_t& x : windows.back()) x = uint8_t(rng());
  }
  test::DevicePtr dev = test::imagedevice(img("mbr.img"));
  ASSERT_TRUE(dev);
  const uint32_t all = kSpecKindsMask & ~kSpecDifferent;
  int hits = 0;
  for (const std::vector<uint8_t>& w : windows) {
    specsecmemo memo;
    memo.reset(w.data(), w.size());
    for (size_t at = 0; at + 512 <= w.size(); at += 512) {
      const std::span<const uint8_t> data(w.data() + at, w.size() - at);
      for (uint32_t mask : {all, uint32_t(kSpecExtGroupDesc), uint32_t(kSpecExfatDir),
                            uint32_t(kSpecFat32Table)}) {
        viewt alone = 0, shared = 0;
        const bool a = specsec_testsector(dev.get(), data, 512, mask, 1 << 20, alone);
        const bool b = specsec_testsector(dev.get(), data, 512, mask, 1 << 20, shared, &memo);
        ASSERT_EQ(a, b) << at << " " << mask;
        ASSERT_EQ(alone, shared) << at << " " << mask;
        hits += a;
      }
    }
  }
  EXPECT_GT(hits, 30);
}

// Group descriptor tables where dumpe2fs puts them: the primary table and group 1's backup, on
// volumes with 64-byte descriptors (mke2fs's default for ext4), with 32-byte ones and with 1 KiB
// blocks. The volumes are sparse files with enough groups for the table's own evidence.
TEST(SpecSectorExt, GroupDescriptorsWhereDumpe2fsPutsThem) {
  installdrivers();
  if (!test::havetool("mke2fs") || !test::havetool("dumpe2fs")) GTEST_SKIP() << "e2fsprogs";
  test::ScratchDir dir;
  const struct {
    const char* name;
    const char* options;
    const char* size;
  } volumes[] = {
      {"ext4-64.img", "-t ext4 -b 4096", "2G"},
      {"ext4-32.img", "-t ext4 -O ^64bit -b 4096", "2G"},
      {"ext2-1k.img", "-t ext2 -b 1024", "64M"},
  };
  for (const auto& v : volumes) {
    SCOPED_TRACE(v.name);
    const std::string img = dir.file(v.name);
    int status = 0;
    test::capture(std::string("truncate -s ") + v.size + " " + img + " && mke2fs -q -F " + v.options +
                      " -U 4d1c2f55-0e4a-4f4e-9b5e-3a6f1e2d7c10 -E hash_seed=" +
                      "4d1c2f55-0e4a-4f4e-9b5e-3a6f1e2d7c11 " + img,
                  &status);
    ASSERT_EQ(status, 0);
    const std::string d = test::capture("dumpe2fs " + img + " 2>/dev/null");
    const int64_t bs = after(d, "Block size:");
    const size_t g1 = d.find("\nGroup 1:");
    ASSERT_GT(bs, 0);
    ASSERT_NE(g1, std::string::npos);
    const int64_t primary = after(d, "Group descriptors at") * bs / 512;
    const int64_t backup = after(d.substr(g1), "Group descriptors at") * bs / 512;
    ASSERT_GT(primary, 0);
    ASSERT_GT(backup, primary);
    test::DevicePtr dev = test::imagedevice(img);
    ASSERT_TRUE(dev);
    specsecresult r = search(dev.get(), kSpecExtGroupDesc, 0, false);
    EXPECT_EQ(r.sector, primary);
    EXPECT_EQ(r.view, viewt(130));
    // The rest of the primary table's block is its tail; the next table is the backup.
    r = search(dev.get(), kSpecExtGroupDesc, primary + bs / 512 - 1, false);
    EXPECT_EQ(r.sector, backup);
    // Backward from the backup: a sector of the primary table (the last one that still holds
    // enough descriptors to judge).
    r = search(dev.get(), kSpecExtGroupDesc, backup, true);
    EXPECT_GE(r.sector, primary);
    EXPECT_LT(r.sector, primary + bs / 512);
  }
}

// exFAT directories on a volume filled through exfat-fuse: the root (from the boot sector's
// fields) and a subfolder where istat puts it. A fresh root holds only the bitmap, up-case and
// label entries, which are neutral, so it is not taken for a directory of files.
TEST(SpecSectorExfat, DirectoriesOfAFilledVolume) {
  installdrivers();
  for (const char* tool : {"mkfs.exfat", "mount.exfat-fuse", "losetup", "istat", "fls", "python3"})
    if (!test::havetool(tool)) GTEST_SKIP() << tool << " is not installed";
  if (geteuid() != 0 || access("/dev/fuse", F_OK) != 0) GTEST_SKIP() << "needs root and FUSE";
  test::ScratchDir dir;
  const std::string img = dir.file("x.img"), mnt = dir.file("m");
  int status = 0;
  test::capture("truncate -s 8M " + img + " && mkfs.exfat -c 4K " + img + " >/dev/null && mkdir " +
                    mnt + " && L=$(losetup -f --show " + img + ") || exit 1; mount.exfat-fuse $L " +
                    mnt + " && mkdir " + mnt + "/sub && echo hello > " + mnt + "/a.txt && head -c " +
                    "20000 /dev/zero > " + mnt + "/sub/b.bin; s=$?; umount " + mnt +
                    "; losetup -d $L; exit $s",
                &status);
  if (status != 0) GTEST_SKIP() << "exfat-fuse could not fill the volume";
  const std::string boot = test::capture(
      "python3 -c \"import struct;b=open('" + img + "','rb').read(512);"
      "h=struct.unpack_from('<I',b,88)[0];r=struct.unpack_from('<I',b,96)[0];"
      "print(h+(r-2)*(1<<b[109]))\"");
  const int64_t root = std::atoll(boot.c_str());
  const std::string sub = test::capture("fls " + img + " | awk '/\\tsub$/ {print $2+0}'");
  const int64_t subsector = after(test::capture("istat " + img + " " + sub), "Sectors:");
  ASSERT_GT(root, 0);
  ASSERT_GT(subsector, root);
  test::DevicePtr dev = test::imagedevice(img);
  ASSERT_TRUE(dev);
  specsecresult r = search(dev.get(), kSpecExfatDir, 0, false);
  EXPECT_EQ(r.sector, root);
  EXPECT_EQ(r.view, viewt(136));
  r = search(dev.get(), kSpecExfatDir, root, false);
  EXPECT_EQ(r.sector, subsector);
  r = search(dev.get(), kSpecExfatDir, subsector, true);
  EXPECT_EQ(r.sector, root);

  // A fresh volume: its root holds no file, nothing is found.
  test::capture("rm " + img + " && truncate -s 8M " + img + " && mkfs.exfat -c 4K " + img + " >/dev/null");
  test::DevicePtr fresh = test::imagedevice(img);
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(search(fresh.get(), kSpecExfatDir, 0, false).found);
}

// The ends of the walk and "Different Sector" on a device in memory.
TEST(SpecSectorWalk, EndsAndDifferentSector) {
  installdrivers();
  std::vector<uint8_t> bytes(200 * 512, 0);
  bytes[37 * 512 + 300] = 1;
  bytes[150 * 512] = 2;
  test::DevicePtr dev = test::memdevice(bytes);
  ASSERT_TRUE(dev);
  const struct {
    uint32_t mask;
    int64_t start;
    bool backward;
    int64_t want;
  } cases[] = {
      {kSpecDifferent, 0, false, 37},        // zeros until the first non-zero sector
      {kSpecDifferent, 100, true, 37},       // backward from a zero sector
      {kSpecDifferent, 37, false, 38},       // the reference is the start sector itself
      {kSpecDifferent | kSpecMftRecord, 0, false, 37},  // "Different Sector" decides alone
      {kSpecDifferent, 199, false, -1},      // forward from the last sector: at once nothing
      {kSpecBootSignature, 199, false, -1},
      {kSpecBootSignature, 0, true, -1},     // backward from sector 0: nothing
      {kSpecRefsHeader, 0, false, -1},       // every sector tested, none a ReFS header
      {kSpecKindsMask & ~kSpecDifferent, 0, false, -1},
      {kSpecKindsMask & ~kSpecDifferent, 199, true, -1},
      {0, 0, false, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.mask) + " from " + std::to_string(c.start));
    const specsecresult r = search(dev.get(), c.mask, c.start, c.backward);
    EXPECT_EQ(r.sector, c.want);
    EXPECT_EQ(r.found, c.want >= 0);
    if (c.want >= 0) {
      EXPECT_EQ(r.view, defviewtype);
    }
  }
}

// The exFAT directory kind answers as the directory grading itself (a Good or Plausible
// grade) on buffers around its quick refusal by type bytes: a valid file set (file, stream and
// name entries with their checksum) planted before, at and after an end mark, at the look-ahead's
// last entries, its stream entry cut off, among random entries and among zeros; alone and through
// the memo of a read window.
TEST(SpecSectorExfat, QuickRefusalAnswersAsTheGrading) {
  std::mt19937 rng(17);
  auto fileset = [](std::span<uint8_t> at) {
    std::fill(at.begin(), at.begin() + 96, 0);
    at[0] = kXeFile;
    at[kXeSecondaryCount] = 2;
    at[32] = kXeStream;
    bytes::putle64(at, 32 + kXeDataLength, 4096);
    bytes::putle32(at, 32 + kXeFirstCluster, 5);
    at[64] = kXeName;
    at[66] = 'a';
    bytes::putle16(at, kXeSetChecksum, ExFATEntryChecksum(at.first(96)));
  };
  int found = 0, cases = 0;
  for (size_t size : {size_t(512), size_t(4096), size_t(4096 + 512)})
    for (int fill = 0; fill < 3; fill++)
      for (int k = 0; k < 300; k++) {
        std::vector<uint8_t> b(size, 0);
        if (fill > 0)
          for (uint8_t& x : b) x = uint8_t(rng());
        if (fill == 2)
          for (size_t off = 0; off < size; off += 32) b[off] |= 0x80;  // no end mark by chance
        const size_t entries = size / 32;
        const size_t set = rng() % entries;
        if (set + 3 <= entries) fileset(std::span<uint8_t>(b).subspan(set * 32));
        else if (set + 1 <= entries) b[set * 32] = kXeFile;  // its stream entry cut off
        if (k % 3 == 0) b[(rng() % entries) * 32] = 0;  // an end mark before or after it
        if (k % 5 == 0 && set + 1 < entries) b[(set + 1) * 32] = 0x40;  // the stream not one
        viewt view = 0;
        const bool hit = specsec_testsector(nullptr, b, 512, kSpecExfatDir, 0, view);
        const testtype g = exfat_testdir(std::span<const uint8_t>(b).first(std::min<size_t>(size, 4096)),
                                         0, true, UINT32_MAX);
        ASSERT_EQ(hit, g == kTestGood || g == kTestPlausible) << size << " " << fill << " " << k;
        // The same through the memo of a window holding the buffer a few entries in.
        const size_t before = 32 * (rng() % 5);
        std::vector<uint8_t> w(before);
        for (uint8_t& x : w) x = uint8_t(rng());
        w.insert(w.end(), b.begin(), b.end());
        specsecmemo memo;
        memo.reset(w.data(), w.size());
        viewt shared = 0;
        ASSERT_EQ(specsec_testsector(nullptr, std::span<const uint8_t>(w).subspan(before), 512,
                                     kSpecExfatDir, 0, shared, &memo),
                  hit)
            << size << " " << fill << " " << k;
        found += hit;
        cases++;
      }
  EXPECT_GT(found, cases / 10);
  EXPECT_LT(found, cases);
}

}  // namespace
}  // namespace vorn
