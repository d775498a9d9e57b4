// The FAT and exFAT structure tests on hand-made bytes (the cases that no formatter makes) and
// on the fixture images (every real boot sector, FAT, root and entry set passes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fat/fatscan_flags.h"
#include "fat/fatstruct.h"
#include "fattest_support.h"
#include "foundation/bytes.h"
#include "foundation/codepages.h"
#include "foundation/windos32.h"

namespace vorn {
namespace {

using bytes::le16;
using bytes::putle16;
using bytes::putle32;
using bytes::putle64;

std::vector<uint8_t> fat16boot() {
  std::vector<uint8_t> b(512, 0);
  putle16(b, kFbBytesPerSector, 512);
  b[kFbSecPerClus] = 4;
  putle16(b, kFbReserved, 1);
  b[kFbNumFats] = 2;
  putle16(b, kFbRootEntries, 512);
  putle16(b, kFbTotal16, 40000);
  putle16(b, kFbFatSize16, 40);
  b[kFbSignature16] = 0x29;
  std::memcpy(&b[kFbTypeText16], "FAT16   ", 8);
  putle16(b, kBootEndSignature, 0xAA55);
  return b;
}

std::vector<uint8_t> fat32boot() {
  std::vector<uint8_t> b(512, 0);
  putle16(b, kFbBytesPerSector, 512);
  b[kFbSecPerClus] = 8;
  putle16(b, kFbReserved, 32);
  b[kFbNumFats] = 2;
  putle32(b, kFbTotal32, 1000000);
  putle32(b, kFbFatSize32, 1000);
  putle32(b, kFbRootCluster, 2);
  putle16(b, kFbBackupSector, 6);
  b[kFbSignature32] = 0x29;
  std::memcpy(&b[kFbTypeText32], "FAT32   ", 8);
  putle16(b, kBootEndSignature, 0xAA55);
  return b;
}

std::vector<uint8_t> exfatboot() {
  std::vector<uint8_t> b(512, 0);
  std::memcpy(&b[kXbName], "EXFAT   ", 8);
  putle64(b, kXbVolLength, 16384);
  putle32(b, kXbFatOffset, 2048);
  putle32(b, kXbFatLength, 16);
  putle32(b, kXbHeapOffset, 4096);
  putle32(b, kXbClusterCount, 1536);
  putle32(b, kXbRootCluster, 4);
  putle16(b, kXbRevision, 0x100);
  b[kXbSectorShift] = 9;
  b[kXbClusterShift] = 3;
  b[kXbNumFats] = 1;
  putle16(b, kBootEndSignature, 0xAA55);
  return b;
}

TEST(FatBoot, GradesFollowTheFields) {
  struct Case {
    const char* what;
    std::vector<uint8_t> boot;
    uint32_t devss;
    testtype grade;
    bool fat32;
  };
  auto with = [](std::vector<uint8_t> b, auto change) {
    change(b);
    return b;
  };
  const std::vector<Case> cases = {
      {"FAT16 as made", fat16boot(), 512, kTestGood, false},
      {"FAT32 as made", fat32boot(), 512, kTestGood, true},
      {"512 on a 4,096-byte device", fat16boot(), 4096, kTestPlausible, false},
      {"1,024 on a 4,096-byte device",
       with(fat16boot(), [](auto& b) { putle16(b, kFbBytesPerSector, 1024); }), 4096,
       kTestPlausible, false},
      {"384 bytes per sector", with(fat16boot(), [](auto& b) { putle16(b, kFbBytesPerSector, 384); }),
       4096, kTestInvalid, false},
      {"three FATs", with(fat16boot(), [](auto& b) { b[kFbNumFats] = 3; }), 512, kTestInvalid, false},
      {"3 sectors per cluster", with(fat16boot(), [](auto& b) { b[kFbSecPerClus] = 3; }), 512,
       kTestInvalid, false},
      {"no total", with(fat16boot(), [](auto& b) { putle16(b, kFbTotal16, 0); }), 512, kTestInvalid,
       false},
      {"FAT12 text without signatures",
       with(fat16boot(),
            [](auto& b) {
              b[kFbSignature16] = 0;
              std::memcpy(&b[kFbTypeText16], "FAT12   ", 8);
              putle16(b, kBootEndSignature, 0);
            }),
       512, kTestPlausible, false},
      {"no extended signature, no text",
       with(fat16boot(), [](auto& b) { b[kFbSignature16] = 0; std::memcpy(&b[kFbTypeText16], "        ", 8); }),
       512, kTestInvalid, false},
      {"no 0xAA55", with(fat16boot(), [](auto& b) { putle16(b, kBootEndSignature, 0); }), 512,
       kTestPlausible, false},
      {"FAT32 root cluster 1", with(fat32boot(), [](auto& b) { putle32(b, kFbRootCluster, 1); }), 512,
       kTestPlausible, true},
      {"FAT32 with root entries", with(fat32boot(), [](auto& b) { putle16(b, kFbRootEntries, 512); }),
       512, kTestPlausible, true},
  };
  for (const Case& c : cases) {
    bool fat32 = !c.fat32;
    EXPECT_EQ(testfatbootsector(c.boot, c.devss, fat32), c.grade) << c.what;
    if (c.grade != kTestInvalid) {
      EXPECT_EQ(fat32, c.fat32) << c.what;
    }
  }
}

TEST(FatBoot, ExFatGrades) {
  struct Case {
    const char* what;
    void (*change)(std::vector<uint8_t>&);
    uint32_t devss;
    testtype grade;
  };
  const Case cases[] = {
      {"as made", [](auto&) {}, 512, kTestGood},
      {"4,096-byte device", [](auto&) {}, 4096, kTestPlausible},
      {"fewer than 4 FAT bytes per cluster", [](auto& b) { putle32(b, kXbFatLength, 11); }, 512,
       kTestInvalid},
      {"a byte in the must-be-zero area", [](auto& b) { b[0x20] = 1; }, 512, kTestPlausible},
      {"another name", [](auto& b) { b[kXbName] = 'N'; }, 512, kTestPlausible},
      {"FAT before sector 13", [](auto& b) { putle32(b, kXbFatOffset, 12); }, 512, kTestInvalid},
      {"FAT after the heap", [](auto& b) { putle32(b, kXbFatOffset, 4096); }, 512, kTestInvalid},
      {"root at cluster 1", [](auto& b) { putle32(b, kXbRootCluster, 1); }, 512, kTestInvalid},
      {"root at cluster count", [](auto& b) { putle32(b, kXbRootCluster, 1536); }, 512, kTestGood},
      {"root at cluster count + 1", [](auto& b) { putle32(b, kXbRootCluster, 1537); }, 512, kTestGood},
      {"root past the heap", [](auto& b) { putle32(b, kXbRootCluster, 1538); }, 512, kTestInvalid},
      {"revision 4.0", [](auto& b) { putle16(b, kXbRevision, 0x400); }, 512, kTestInvalid},
      {"length above 2^40", [](auto& b) { putle64(b, kXbVolLength, uint64_t(1) << 41); }, 512,
       kTestInvalid},
      {"sector shift 14", [](auto& b) { b[kXbSectorShift] = 14; }, 512, kTestInvalid},
      {"three FATs", [](auto& b) { b[kXbNumFats] = 3; }, 512, kTestInvalid},
      {"no 0xAA55", [](auto& b) { putle16(b, kBootEndSignature, 0); }, 512, kTestPlausible},
  };
  for (const Case& c : cases) {
    auto b = exfatboot();
    c.change(b);
    EXPECT_EQ(testexfatbootsector(b, c.devss), c.grade) << c.what;
  }
}

TEST(FatSectors, QuickTests) {
  // FAT32: entry 10 holds 139, entry 11 the end mark: sector 1 of the FAT.
  std::vector<uint8_t> s(512, 0);
  putle32(s, 40, 139);
  putle32(s, 44, kFat32Eoc);
  int64_t index = -5;
  EXPECT_TRUE(fat_fasttest_fat32_sector(s, index));
  EXPECT_EQ(index, 1);
  // Only end marks and zeros: no entry chains, so the mark counts for nothing.
  std::vector<uint8_t> marks(512, 0);
  putle32(marks, 8, kFat32Eoc);
  putle32(marks, 100, kFat32Eoc);
  EXPECT_FALSE(fat_fasttest_fat32_sector(marks, index));
  // An invalid value or a reserved one other than the end mark.
  auto bad = s;
  putle32(bad, 200, 1);
  EXPECT_FALSE(fat_fasttest_fat32_sector(bad, index));

  // FAT16: the first sector (media mark), entries chaining 3, 4, 5, 6.
  std::vector<uint8_t> f(512, 0);
  putle16(f, 0, 0xFFF8);
  putle16(f, 2, 0xFFFF);
  for (int i = 2; i <= 5; i++) putle16(f, i * 2, uint16_t(i + 1));
  putle16(f, 12, 0xFFFF);
  EXPECT_TRUE(fat_fasttest_fat16_sector(f, index));
  EXPECT_EQ(index, 0);
  auto twice = f;
  putle16(twice, 40, 9);
  putle16(twice, 60, 9);
  EXPECT_FALSE(fat_fasttest_fat16_sector(twice, index));

  EXPECT_EQ(scanword(f, 0xFFFF, 256), f.data() + 2);
  EXPECT_EQ(scanword(f, 0x1234, 256), nullptr);
  EXPECT_EQ(scanword(f, 0xFFF8, 0), nullptr);
}

// The one-pass refusal of FAT32 sectors never refuses one that the test accepts: generated
// sectors mix zeros, chained entries of one or two blocks, end marks, reserved values, top
// nibbles and random values in proportions that put the counts on both sides of the test's
// thresholds; random data is refused.
TEST(FatSectors, Fat32RefusalNeverContradictsTheTest) {
  uint64_t x = 0x243F6A8885A308D3ull;
  auto next = [&x] { return x ^= x << 13, x ^= x >> 7, x ^= x << 17; };
  int refused = 0, accepted = 0, neither = 0;
  for (size_t bytes : {size_t(512), size_t(4096)}) {
    const uint32_t n = uint32_t(bytes / 4);
    std::vector<uint8_t> s(bytes);
    for (int k = 0; k < 40000; k++) {
      // Per sector: the share of zeros, chained entries and random values (in 16ths).
      const uint32_t zeros = uint32_t(next() % 17), chains = uint32_t(next() % 17);
      const uint32_t block = uint32_t(next() % 3), other = uint32_t(next() % 50);
      for (uint32_t i = 0; i < n; i++) {
        const uint32_t r = uint32_t(next() % 16), pick = uint32_t(next() % 64);
        uint32_t v;
        if (r < zeros) v = 0;
        else if (r < zeros + chains) v = (pick == 0 ? other : block) * n + i + 1;
        else if (pick < 3) v = kFat32Eoc;
        else if (pick == 3) v = kFat32Reserved + uint32_t(next() % 16);
        else if (pick == 4) v = uint32_t(next() % 4);
        else v = uint32_t(next());
        if (pick == 5) v |= 0xF0000000u;
        putle32(s, i * 4, v);
      }
      if (next() % 4 == 0) putle32(s, 0, kFat32EocLow);
      int64_t index = 0;
      const bool ok = fat_fasttest_fat32_sector(s, index);
      if (fat_fat32_sector_refused(s)) {
        refused++;
        ASSERT_FALSE(ok) << "sector " << k << " of " << bytes << " bytes";
      } else {
        (ok ? accepted : neither)++;
      }
    }
    for (int k = 0; k < 1000; k++) {
      for (auto& b : s) b = uint8_t(next());
      EXPECT_TRUE(fat_fat32_sector_refused(s)) << "random sector " << k;
    }
  }
  EXPECT_GT(refused, 1000);
  EXPECT_GT(accepted, 100);
  EXPECT_GT(neither, 100);
  // At the thresholds: a run of c chained entries of block 1 ending in an end mark, and e
  // entries pointing elsewhere: accepted exactly when c >= 4 and c > e, refused otherwise.
  for (uint32_t c = 2; c <= 8; c++)
    for (uint32_t e = 1; e <= c + 1; e++) {
      std::vector<uint8_t> s(512, 0);
      for (uint32_t i = 10; i < 10 + c; i++) putle32(s, i * 4, 128 + i + 1);
      putle32(s, (10 + c) * 4, kFat32Eoc);
      for (uint32_t k = 0; k < e; k++) putle32(s, (60 + 2 * k) * 4, 5000 + k);
      int64_t index = 0;
      const bool ok = fat_fasttest_fat32_sector(s, index);
      EXPECT_EQ(ok, c >= 4 && c > e) << c << " chained, " << e << " elsewhere";
      EXPECT_EQ(fat_fat32_sector_refused(s), !ok) << c << " chained, " << e << " elsewhere";
    }
}

// The FAT16 sector test as it was before it counted the chaining entries first and masked
// instead of dividing: the entry walk alone.
bool fat16walk(std::span<const uint8_t> s, int64_t& index) {
  index = -1;
  const size_t n = s.size() / 2;
  if (n == 0) return false;
  uint32_t consistent = 0;
  for (size_t i = 0; i < n; i++) {
    const uint32_t v = le16(s, i * 2);
    if (v == 1) return false;
    if (v >= kFat16Reserved) {
      if (i == 0 && v == kFat16EocLow) index = 0;
      else if (v != kFat16Eoc) return false;
      continue;
    }
    if (v != 0 && v % n == i + 1) {
      const int64_t at = int64_t((v - 1) / n);
      if (index < 0) {
        index = at;
      } else {
        if (at != index) return false;
        consistent++;
      }
      const uint32_t next = le16(s, (i + 1) * 2);
      if (next == 0 || (next >= kFat16Reserved && next != kFat16Eoc)) return false;
    }
  }
  if (index < 0 || consistent <= 2) return false;
  std::vector<uint16_t> used;
  for (size_t i = 0; i < n; i++) {
    const uint16_t v = le16(s, i * 2);
    if (v != 0 && v < kFat16Reserved) used.push_back(v);
  }
  std::sort(used.begin(), used.end());
  return std::adjacent_find(used.begin(), used.end()) == used.end();
}

// The FAT16 sector test answers as the plain entry walk on generated sectors (zeros, chaining
// entries of one or two blocks, end marks, reserved and random values, a first-sector media
// mark), on 3 to 5 chaining entries around its count, on random sectors and on a sector size
// whose entry count is no power of two; with the same place in the table when it accepts.
TEST(FatSectors, Fat16TestAnswersAsTheEntryWalk) {
  uint64_t x = 0x13198A2E03707344ull;
  auto next = [&x] { return x ^= x << 13, x ^= x >> 7, x ^= x << 17; };
  int accepted = 0;
  auto same = [&](const std::vector<uint8_t>& s, const char* what, int k) {
    int64_t i1 = -9, i2 = -9;
    const bool ok = fat_fasttest_fat16_sector(s, i1);
    ASSERT_EQ(ok, fat16walk(s, i2)) << what << " " << k << " of " << s.size() << " bytes";
    if (ok) {
      ASSERT_EQ(i1, i2) << what << " " << k;
    }
    accepted += ok;
  };
  for (size_t bytes : {size_t(512), size_t(4096), size_t(520)}) {
    const uint32_t n = uint32_t(bytes / 2);
    std::vector<uint8_t> s(bytes);
    for (int k = 0; k < 20000; k++) {
      const uint32_t zeros = uint32_t(next() % 17), chains = uint32_t(next() % 17);
      const uint32_t block = uint32_t(next() % 3), other = uint32_t(next() % 40);
      for (uint32_t i = 0; i < n; i++) {
        const uint32_t r = uint32_t(next() % 16), pick = uint32_t(next() % 256);
        uint32_t v;
        if (r < zeros) v = 0;
        else if (r < zeros + chains) v = (pick == 0 ? other : block) * n + i + 1;
        else if (pick < 3) v = kFat16Eoc;
        else if (pick == 3) v = kFat16Reserved + uint32_t(next() % 16);
        else v = uint32_t(next());
        putle16(s, i * 2, uint16_t(v));
      }
      if (next() % 4 == 0) putle16(s, 0, uint16_t(kFat16EocLow));
      same(s, "generated", k);
    }
    // c entries of block 1 chaining on one by one, ended by an end mark, among zeros.
    for (uint32_t c = 1; c <= 6; c++) {
      std::fill(s.begin(), s.end(), 0);
      for (uint32_t i = 10; i < 10 + c; i++) putle16(s, i * 2, uint16_t(n + i + 1));
      putle16(s, (10 + c) * 2, uint16_t(kFat16Eoc));
      same(s, "chained", int(c));
    }
    for (int k = 0; k < 2000; k++) {
      for (auto& b : s) b = uint8_t(next());
      same(s, "random", k);
    }
  }
  EXPECT_GT(accepted, 100);
}

TEST(FatSectors, Statistics) {
  // FAT16 buffer from cluster 0: 2 -> 3 -> 4 -> end, 5 -> end, 6 -> 10 (other), 7 -> 7 (self).
  std::vector<uint16_t> e = {0xFFF8, 0xFFFF, 3, 4, 0xFFFF, 0xFFFF, 10, 0, 0, 0, 0xFFFF, 0, 0xFFF7};
  auto buf = [](const std::vector<uint16_t>& v) {
    std::vector<uint8_t> b(v.size() * 2);
    for (size_t i = 0; i < v.size(); i++) putle16(b, i * 2, v[i]);
    return b;
  };
  uint32_t others = 0, seq = 0;
  // Entries 2-3 chain (2), ended by 4's end mark; 5 and 10 end marks; 6 points elsewhere.
  EXPECT_EQ(fat_testfatsector(false, buf(e), 0, others, seq, 100), 4);
  EXPECT_EQ(seq, 2u);
  EXPECT_EQ(others, 1u);
  // Errors: a self pointer, a value 1, a value past the highest cluster, a repeated pointer.
  auto err = e;
  err[7] = 7;
  err[8] = 1;
  err[9] = 500;
  err[11] = 10;  // 6 points to 10 already
  EXPECT_EQ(fat_testfatsector(false, buf(err), 0, others, seq, 100), -4);
  // A run that ends pointing back into itself.
  std::vector<uint16_t> loop = {0, 0, 3, 4, 2};
  EXPECT_EQ(fat_testfatsector(false, buf(loop), 0, others, seq, 100), -1);
  // FAT32 values are masked to 28 bits; a buffer from a later cluster.
  std::vector<uint8_t> b32(16, 0);
  putle32(b32, 0, 0xF0000101);  // cluster 0x100 -> 0x101
  putle32(b32, 4, kFat32Eoc);
  EXPECT_EQ(fat_testfatsector(true, b32, 0x100, others, seq, 0x1000), 1);
}

// A short entry with a name, attributes, cluster, size and valid times.
std::vector<uint8_t> entry(const char* name11, uint8_t attr, uint32_t cluster, uint32_t size) {
  std::vector<uint8_t> e(32, 0);
  std::memcpy(e.data(), name11, 11);
  e[kDeAttr] = attr;
  putle16(e, kDeClusterHigh, uint16_t(cluster >> 16));
  putle16(e, kDeClusterLow, uint16_t(cluster));
  putle32(e, kDeSize, size);
  putle32(e, kDeWrite, (uint32_t((44 << 9) | (5 << 5) | 17) << 16) | (10 << 11) | (30 << 5));
  return e;
}

// The long-name entry that goes with a short name (one piece, the last).
std::vector<uint8_t> lfn(const std::u16string& name, std::span<const uint8_t> shortname) {
  std::vector<uint8_t> e(32, 0xFF);
  e[0] = kLfnLast | 1;
  e[kDeAttr] = kAttrLongName;
  e[12] = 0;
  e[kLfnChecksum] = FATEntryChecksum(shortname.first(11), 0);
  putle16(e, kLfnZero, 0);
  for (size_t i = 0; i < kLfnChars; i++) {
    const uint16_t c = i < name.size() ? name[i] : i == name.size() ? 0 : 0xFFFF;
    putle16(e, kLfnCharOffsets[i], c);
  }
  return e;
}

TEST(FatEntries, Grades) {
  struct Case {
    const char* what;
    std::vector<uint8_t> e;
    int32_t grade;
  };
  auto del = [](std::vector<uint8_t> e) {
    e[0] = kDeDeleted;
    return e;
  };
  const std::vector<Case> cases = {
      {"file", entry("README  TXT", kAttrArchive, 5, 100), 2},
      {"empty file", entry("EMPTY   TXT", kAttrArchive, 0, 0), 0},
      {"size without cluster", entry("A       TXT", 0, 0, 10), -1},
      {"deleted, size without cluster", del(entry("A       TXT", 0, 0, 10)), 0},
      {"directory", entry("DOCS       ", kAttrDirectory, 9, 0), 2},
      {"live directory with a size", entry("DOCS       ", kAttrDirectory, 9, 512), -1},
      {"label", entry("MYVOLUME   ", kAttrVolumeLabel, 0, 0), 0},
      {"label with a cluster", entry("MYVOLUME   ", kAttrVolumeLabel, 3, 0), -1},
      {"lower case", entry("readme  txt", 0, 5, 100), -1},
      {"gap in the name", entry("RE ADME TXT", 0, 5, 100), 1},
      {"cluster past the highest", entry("BIG     BIN", 0, 5000, 100), -1},
      {"dot entry", entry(".          ", kAttrDirectory, 9, 0), -1},
      {"high nibble of byte 21", [] { auto e = entry("X       BIN", 0, 5, 1); e[21] = 0x10; return e; }(), -1},
      {"no write time", [] { auto e = entry("X       BIN", 0, 5, 1); putle32(e, kDeWrite, 0); return e; }(), 1},
      {"OEM letter", entry("\x8E" "BER    TXT", 0, 5, 1), 2},
      {"byte 0xA5", entry("\xA5" "BER    TXT", 0, 5, 1), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(testentry(c.e, 1000, 0xFFFF, 0), c.grade) << c.what;

  // A deleted entry after its long name: the checksum matches with the long name's first letter.
  auto e = entry("NOTES   TXT", kAttrArchive, 7, 50);
  auto l = lfn(u"notes.txt", e);
  e[0] = kDeDeleted;
  uint8_t first = 0;
  const uint16_t sum = FATLFNEntryChecksum(l, first);
  EXPECT_EQ(first, 'N');
  EXPECT_EQ(testentry(e, 1000, sum, first), 2);
  EXPECT_EQ(testentry(e, 1000, uint16_t(sum ^ 1), first), 2);  // by its own merits
  // A long-name entry grades 0 (bytes 26-27 zero), bad otherwise.
  EXPECT_EQ(testentry(l, 1000, 0xFFFF, 0), 0);
  l[26] = 1;
  EXPECT_EQ(testentry(l, 1000, 0xFFFF, 0), -1);
  EXPECT_EQ(FATLFNEntryChecksum(e, first), 0xFFFF);
  EXPECT_EQ(first, 0);
}

// Every byte at every name position after the first, in an entry graded good otherwise (a file
// and a folder): the entry stays good only with the characters `fat_goodnamechar` lets through
// (the quick look refuses the others before the test), and some of both kinds exist.
TEST(FatEntries, GoodNameCharacters) {
  int good = 0, refused = 0;
  for (const auto& base : {entry("README  TXT", kAttrArchive, 5, 100), entry("DOCS       ", kAttrDirectory, 9, 0)}) {
    ASSERT_EQ(testentry(base, 1000, 0xFFFF, 0), 2);
    for (size_t at = 1; at < 11; at++)
      for (int c = 0; c < 256; c++) {
        auto e = base;
        e[at] = uint8_t(c);
        const bool graded = testentry(e, 1000, 0xFFFF, 0) == 2;
        if (graded) {
          EXPECT_TRUE(fat_goodnamechar(uint8_t(c))) << at << " " << c;
        }
        good += graded;
        refused += !fat_goodnamechar(uint8_t(c));
      }
  }
  EXPECT_GT(good, 1000);
  EXPECT_GT(refused, 2500);
}

TEST(FatEntries, DirectoryBuffers) {
  std::vector<uint8_t> buf(512, 0);
  auto put = [&](size_t i, const std::vector<uint8_t>& e) { std::copy(e.begin(), e.end(), buf.begin() + i * 32); };
  put(0, entry(".          ", kAttrDirectory, 9, 0));
  put(1, entry("..         ", kAttrDirectory, 0, 0));
  uint32_t errors = 9;
  bool end = false, dots = false;
  // "." and ".." fail the entry test but make the buffer a directory at once.
  EXPECT_TRUE(_fat_fasttest_dir_sector(buf, 100, errors, end, dots, false));
  EXPECT_TRUE(dots);
  EXPECT_TRUE(end);
  EXPECT_EQ(errors, 0u);

  std::vector<uint8_t> files(512, 0);
  auto putf = [&](size_t i, const std::vector<uint8_t>& e) { std::copy(e.begin(), e.end(), files.begin() + i * 32); };
  putf(0, entry("ONE     TXT", kAttrArchive, 5, 100));
  putf(1, entry("TWO     TXT", kAttrArchive, 6, 100));
  putf(2, entry("THREE   TXT", kAttrArchive, 7, 100));
  EXPECT_TRUE(_fat_fasttest_dir_sector(files, 100, errors, end, dots, false));
  EXPECT_FALSE(dots);
  EXPECT_TRUE(end);
  // Junk after the end mark counts an error; two equal clusters count one.
  auto junk = files;
  std::fill(junk.begin() + 4 * 32, junk.begin() + 5 * 32, 0x5A);
  junk[5 * 32] = 0;
  putle16(junk, 32 + kDeClusterLow, 5);
  EXPECT_TRUE(_fat_fasttest_dir_sector(junk, 100, errors, end, dots, false));
  EXPECT_EQ(errors, 3u);  // the entry after the end, its grade, the repeated cluster
  // Random bytes are no directory.
  auto noise = test::randombytes(512, 7);
  EXPECT_FALSE(_fat_fasttest_dir_sector(noise, 100, errors, end, dots, false));
}

// The quick error count (16 entries at a time where the processor allows it) answers as the
// count entry by entry, for every limit around the count; every entry it counts is an error of
// the entry test, so a refusal on it never refuses a buffer that the whole test accepts.
TEST(FatEntries, ErrorCountAnswersAsTheEntryWalk) {
  uint64_t x = 0xA4093822299F31D0ull;
  auto next = [&x] { return x ^= x << 13, x ^= x >> 7, x ^= x << 17; };
  int refused = 0, kept = 0;
  for (size_t n : {size_t(1), size_t(16), size_t(20), size_t(100), size_t(128), size_t(2048)}) {
    std::vector<uint8_t> b(n * kDirEntrySize);
    for (int k = 0; k < 3000; k++) {
      // Shares of entries with clear top bits, long-name attributes, free or end marks.
      const uint32_t clear = uint32_t(next() % 17), lfn = uint32_t(next() % 5),
                     free = uint32_t(next() % 5);
      uint32_t count = 0;
      for (size_t i = 0; i < n; i++) {
        uint8_t* e = b.data() + i * kDirEntrySize;
        for (size_t j = 0; j < kDirEntrySize; j++) e[j] = uint8_t(next());
        if (next() % 16 < clear) e[21] &= 0x0F;
        if (next() % 16 < lfn) e[kDeAttr] = kAttrLongName;
        if (next() % 16 < free) e[0] = next() % 2 ? 0 : kDeDeleted;
        const bool counted = e[0] != 0 && e[0] != kDeDeleted && e[kDeAttr] != kAttrLongName &&
                             (e[21] & 0xF0) != 0;
        count += counted;
        if (counted) {
          const std::span<const uint8_t> entry(e, kDirEntrySize);
          ASSERT_EQ(testentry(entry, uint32_t(next()), uint16_t(next()), uint8_t(next())), -1);
        }
      }
      const uint32_t limits[] = {count == 0 ? 0 : count - 1, count, count + 1,
                                 uint32_t(n * kDirEntrySize / 64), uint32_t(next() % (n + 1))};
      for (uint32_t limit : limits) {
        const bool over = count > limit;
        ASSERT_EQ(fat_direrrors_over(b, limit), over) << n << " entries, " << k << ", " << limit;
        ASSERT_EQ(fat_direrrors_over_entries(b, limit), over) << n << " entries, " << k;
        (over ? refused : kept)++;
      }
    }
  }
  EXPECT_GT(refused, 1000);
  EXPECT_GT(kept, 1000);
}

TEST(FatEntries, ChecksumsAndClusters) {
  auto e = entry("NOTES   TXT", 0, 0x12345, 1);
  EXPECT_EQ(fat_getentrycluster(e), 0x12345u);
  EXPECT_FALSE(fat_isentryremoved(e));
  // The published example checksum of "NOTES   TXT" (rotate right and add).
  uint8_t sum = 0;
  for (int i = 0; i < 11; i++) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + uint8_t("NOTES   TXT"[i]));
  EXPECT_EQ(FATEntryChecksum(std::span<const uint8_t>(e).first(11), 0), sum);
  e[0] = kDeDeleted;
  EXPECT_TRUE(fat_isentryremoved(e));
  EXPECT_EQ(FATEntryChecksum(std::span<const uint8_t>(e).first(11), 'N'), sum);
  // A deleted entry whose real first character was 0xE5 checks as 0x05.
  auto k = entry("\x05" "ABC    TXT", 0, 5, 1);
  const uint8_t ksum = FATEntryChecksum(std::span<const uint8_t>(k).first(11), 0);
  k[0] = kDeDeleted;
  EXPECT_EQ(FATEntryChecksum(std::span<const uint8_t>(k).first(11), kDeDeleted), ksum);
}

std::u16string name83(std::vector<uint8_t> e, int max, bool shorten) {
  char16_t out[64] = {};
  const int n = _fat_entry2name(e, out, max, shorten);
  return std::u16string(out, out + n);
}

// The OEM code page the configuration names ("oemcodepage=", its table loaded through
// "loadcptables=") decodes the bytes of a short name: 0x9A and 0xD8 of code page 850.
TEST(FatEntries, ShortNamesDecodeThroughTheConfiguredOemPage) {
  const std::string table = std::string(VORN_TEST_FIXTURES) + "/../../src/app/resource/lang/cp850.cpt";
  const std::u16string path(table.begin(), table.end());
  ASSERT_GT(LoadXLTables(path.c_str()), 0);
  const int32_t saved = oemcodetable;
  oemcodetable = 850;
  EXPECT_EQ(name83(entry("\xE5\x9A\xD8     TXT", 0, 5, 1), 255, false), u"_\u00DC\u00CF.TXT");
  oemcodetable = saved;
}

TEST(FatEntries, DisplayNames) {
  EXPECT_EQ(name83(entry("README  TXT", 0, 5, 1), 255, false), u"README.TXT");
  EXPECT_EQ(name83(entry("NOEXT      ", 0, 5, 1), 255, false), u"NOEXT");
  EXPECT_EQ(name83(entry("\xE5" "EADME  TXT", 0, 5, 1), 255, false), u"_EADME.TXT");
  EXPECT_EQ(name83(entry("\x05" "EADME  TXT", 0, 5, 1), 255, false), u"_EADME.TXT");
  EXPECT_EQ(name83(entry("A*B?    TXT", 0, 5, 1), 255, false), u"A_B_.TXT");
  EXPECT_EQ(name83(entry("           ", 0, 5, 1), 255, false), u"_");
  // Cut with the extension kept, or plainly.
  EXPECT_EQ(name83(entry("ABCDEFGHTXT", 0, 5, 1), 8, true), u"AB...TXT");
  EXPECT_EQ(name83(entry("ABCDEFGHTXT", 0, 5, 1), 8, false), u"ABCDE...");
  EXPECT_EQ(name83(entry("ABCDEFGHTXT", 0, 5, 1), 4, false), u"ABC.");
  EXPECT_EQ(name83(entry("ABCDEFGHTXT", 0, 5, 1), 0, false), u"");
  // Names other systems keep in lower case (byte 12).
  auto lower = entry("C       BIN", 0, 5, 1);
  lower[kDeCase] = kCaseLowerName | kCaseLowerExt;
  EXPECT_EQ(name83(lower, 255, false), u"c.bin");
  lower[kDeCase] = kCaseLowerName;
  EXPECT_EQ(name83(lower, 255, false), u"c.BIN");
  // From the first byte at or above 0x80 on, the OEM code page.
  char16_t oem[8] = {};
  ASSERT_EQ(_OEMToCharBufW("\x8E" "B.TXT", oem, 6), 6);
  // A byte that no loaded table decodes becomes '_', never a lone surrogate.
  std::u16string want = u"A" + std::u16string(oem, 6);
  for (char16_t& c : want)
    if (c >= 0xD800 && c <= 0xDFFF) c = u'_';
  EXPECT_EQ(name83(entry("A\x8E" "B     TXT", 0, 5, 1), 255, false), want);

  std::vector<uint8_t> e(32, 0x77);
  fat_setentryDOSname(e, 0);
  EXPECT_EQ(std::string(e.begin(), e.begin() + 11), "$Root      ");
  fat_setentryDOSname(e, 4660);
  EXPECT_EQ(std::string(e.begin(), e.begin() + 11), "$F_00004660");
  fat_setentryDOSname(e, 100000000);
  EXPECT_EQ(std::string(e.begin(), e.begin() + 11), "$Fx05f5e100");
  EXPECT_EQ(e[11], 0x77);  // the attribute byte stays
}

// An exFAT file set: File, Stream and name entries for the name, checksummed.
std::vector<uint8_t> exset(const std::u16string& name, uint32_t cluster, uint64_t length,
                           bool inuse = true, uint8_t flags = 1) {
  const uint32_t names = uint32_t((name.size() + 14) / 15);
  std::vector<uint8_t> s((2 + names) * 32, 0);
  s[0] = kXeFile;
  s[kXeSecondaryCount] = uint8_t(1 + names);
  putle16(s, kXeFileAttr, 0x20);
  s[32] = kXeStream;
  s[32 + kXeStreamFlags] = flags;
  s[32 + kXeNameLength] = uint8_t(name.size());
  putle64(s, 32 + kXeValidLength, length);
  putle32(s, 32 + kXeFirstCluster, cluster);
  putle64(s, 32 + kXeDataLength, length);
  for (uint32_t k = 0; k < names; k++) {
    s[64 + k * 32] = kXeName;
    for (uint32_t i = 0; i < 15 && k * 15 + i < name.size(); i++)
      putle16(s, 64 + k * 32 + 2 + i * 2, name[k * 15 + i]);
  }
  putle16(s, kXeSetChecksum, ExFATEntryChecksum(s));
  if (!inuse)
    for (size_t i = 0; i < s.size(); i += 32) s[i] &= 0x7F;
  return s;
}

TEST(ExFatEntries, SetsAndDirectories) {
  auto set = exset(u"hello.txt", 5, 1234);
  EXPECT_EQ(exfat_testentry(set, 0, false, 100), 2);
  EXPECT_EQ(exfat_testentry(set, 32, false, 100), 0);  // a stream after its file entry
  EXPECT_EQ(exfat_testentry(set, 64, false, 100), 0);
  // The checksum covers deleted sets as live ones.
  auto gone = exset(u"hello.txt", 5, 1234, false);
  EXPECT_EQ(exfat_testentry(gone, 0, false, 100), 2);
  auto broken = set;
  broken[70] ^= 1;
  EXPECT_EQ(exfat_testentry(broken, 0, false, 100), -1);
  // Data length 0 is neutral; a cluster at the limit is refused; a cut buffer is neutral.
  EXPECT_EQ(exfat_testentry(exset(u"empty", 0, 0), 0, false, 100), 0);
  EXPECT_EQ(exfat_testentry(exset(u"far", 100, 10), 0, false, 100), -1);
  EXPECT_EQ(exfat_testentry(std::span<const uint8_t>(set).first(80), 0, false, 100), 0);
  // A stream without its file entry; system entries only where allowed.
  std::vector<uint8_t> orphan(64, 0);
  orphan[0] = 0x20;  // something not in use
  orphan[32] = kXeStream;
  EXPECT_EQ(exfat_testentry(orphan, 32, false, 100), -1);
  std::vector<uint8_t> bitmap(32, 0);
  bitmap[0] = kXeBitmap;
  EXPECT_EQ(exfat_testentry(bitmap, 0, false, 100), -1);
  EXPECT_EQ(exfat_testentry(bitmap, 0, true, 100), 0);
  // An 18-secondary set (a 255-character name) passes; secondary counts above 19 do not.
  auto big = exset(std::u16string(255, u'x'), 7, 99);
  EXPECT_EQ(big.size(), size_t(19 * 32));
  EXPECT_EQ(exfat_testentry(big, 0, false, 100), 2);
  big[kXeSecondaryCount] = 20;
  EXPECT_EQ(exfat_testentry(big, 0, false, 100), -1);

  std::vector<uint8_t> dir(4096, 0);
  size_t at = 0;
  for (const auto& s : {exset(u"a.txt", 5, 10), exset(u"b.txt", 6, 10), exset(u"c.txt", 7, 10)}) {
    std::copy(s.begin(), s.end(), dir.begin() + at);
    at += s.size();
  }
  EXPECT_EQ(exfat_testdir(dir, 4096, false, 100), kTestGood);
  dir[at] = 0x42;  // an unknown entry type in use
  EXPECT_EQ(exfat_testdir(dir, 4096, false, 100), kTestPlausible);
  EXPECT_EQ(exfat_testdir(test::randombytes(4096, 3), 4096, false, 100), kTestInvalid);
  EXPECT_EQ(exfat_testdir(std::vector<uint8_t>(512, 0), 0, false, 100), kTestNone);
}

// The type-byte refusal of the device scan's exFAT pieces never refuses what the directory test
// grades good or plausible: generated buffers of one piece and the look-ahead, their entries
// drawn from real entry sets, the kinds the test knows (in use or not), end marks and random
// bytes; random data is refused.
TEST(ExFatEntries, RefusalNeverContradictsTheTest) {
  uint64_t x = 0x452821E638D01377ull;
  auto next = [&x] { return x ^= x << 13, x ^= x >> 7, x ^= x << 17; };
  const uint8_t kinds[] = {kXeFile, kXeStream, kXeName, kXeBitmap, kXeUpcase, kXeLabel, 0};
  const auto set = exset(u"name.txt", 9, 4000);
  int refused = 0, good = 0;
  for (int k = 0; k < 60000; k++) {
    std::vector<uint8_t> b(512 + 544);
    for (auto& v : b) v = uint8_t(next());
    const uint32_t mix = uint32_t(next() % 8);
    for (size_t off = 0; off + 32 <= b.size(); off += 32) {
      const uint32_t r = uint32_t(next() % 8);
      if (r < mix / 2 && off + set.size() <= b.size()) {
        std::copy(set.begin(), set.end(), b.begin() + off);
        if (next() % 2) b[off] &= 0x7F;
        off += set.size() - 32;
      } else if (r < mix) {
        b[off] = uint8_t(kinds[next() % 7] & (next() % 2 ? 0xFF : 0x7F));
      }
    }
    for (bool sys : {false, true}) {
      const testtype g = exfat_testdir(b, 512, sys, 0x7FFFFFFF);
      if (exfat_dirrefused(b, 512, sys)) {
        refused++;
        ASSERT_FALSE(testtype_good(g)) << k;
      } else {
        good += testtype_good(g);
      }
    }
  }
  EXPECT_GT(refused, 10000);
  EXPECT_GT(good, 1000);
  // Random pieces: only those holding a file entry's type byte are left to the test.
  int random = 0;
  for (uint32_t seed = 0; seed < 400; seed++)
    random += exfat_dirrefused(test::randombytes(1056, seed), 512, true);
  EXPECT_GT(random, 300);
}

// ---- The scan's quick look at 512-byte units ----

// The directory look of the scan before the unit flags: an entry whose attribute and byte 21
// allow a good grade.
bool formerdirlook(std::span<const uint8_t> b) {
  if (b.size() < kDirEntrySize || b[0] == '.') return true;
  uint8_t before = 0;
  bool any = false;
  for (size_t at = 0; at + kDirEntrySize <= b.size(); at += kDirEntrySize) {
    const uint8_t attr = b[at + kDeAttr];
    any |= (b[at + 21] & 0xF0) == 0 && (attr & kAttrVolumeLabel) == 0 &&
           ((attr & kAttrReservedBits) == 0 || before == kAttrLongName) && b[at] != 0;
    before = attr;
  }
  return any;
}

// The flags of data made by every instruction set the processor runs equal the plain ones.
void expectcodesagree(const std::vector<uint8_t>& data) {
  const size_t units = data.size() / 512;
  std::vector<uint8_t> plain(units, 0xDD);
  fatscan_unitflags_plain(data, plain);
  for (fatscan_flagcode code : {fatscan_flagcode::avx2, fatscan_flagcode::avx512}) {
    if (!fatscan_flagcode_runs(code)) continue;
    std::vector<uint8_t> f(units, 0xEE);
    fatscan_unitflags_by(code, data, f);
    for (size_t u = 0; u < units; u++)
      ASSERT_EQ(int(f[u]), int(plain[u])) << "code " << int(code) << " unit " << u;
  }
}

// The bits of one flag over up to 64 units equal the flag bytes one by one: every count, every
// flag, at every alignment.
TEST(FatScanFlags, FlagBitsOfUnits) {
  std::vector<uint8_t> f = test::randombytes(80, 5);
  for (size_t start : {0u, 1u, 7u, 13u})
    for (size_t count = 0; count <= 64; count++)
      for (int b = 0; b < 8; b++) {
        uint64_t want = 0;
        for (size_t k = 0; k < count; k++) want |= uint64_t((f[start + k] >> b) & 1) << k;
        ASSERT_EQ(fatscan_flagbits(f.data() + start, count, uint8_t(1u << b)), want)
            << start << " " << count << " " << b;
      }
  EXPECT_EQ(fatscan_flagbits(f.data(), 80, 1), fatscan_flagbits(f.data(), 64, 1));
}

// How often each test accepted a unit, and how often its flag was set.
struct unitcounts {
  int zero = 0, fat32 = 0, boot = 0, dir = 0, exboot = 0, exdir = 0, units = 0;
  int flagged[6] = {};
};

// Every unit of data: the vector flags equal the plain ones, and every clear flag is a no of
// the test it stands for (the exFAT directory test sees the unit and what follows it, as the
// module's test does); the directory look answers as the former one wherever the test accepts.
void checkunits(const std::vector<uint8_t>& data, unitcounts& c) {
  const size_t units = data.size() / 512;
  std::vector<uint8_t> fast(units, 0xEE), plain(units, 0xDD);
  fatscan_unitflags(data, fast);
  fatscan_unitflags_plain(data, plain);
  expectcodesagree(data);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  for (size_t u = 0; u < units; u++) {
    ASSERT_EQ(int(fast[u]), int(plain[u])) << "unit " << u;
    const std::span<const uint8_t> sec(data.data() + u * 512, 512);
    const uint8_t f = fast[u];
    c.units++;
    for (int b = 0; b < 6; b++) c.flagged[b] += (f >> b) & 1;
    const bool zero = std::all_of(sec.begin(), sec.end(), [](uint8_t v) { return v == 0; });
    int64_t index = 0;
    const bool fat32 = fat_fasttest_fat32_sector(sec, index);
    bool f32 = false;
    const bool boot = testfatbootsector(sec, 512, f32) != kTestInvalid;
    uint32_t errors = 0;
    bool endmark = false, dotpair = false;
    const bool dir = _fat_fasttest_dir_sector(sec, 0x0FFFFFFF, errors, endmark, dotpair, false);
    const bool exboot = le16(sec, 510) == 0xAA55;
    const std::span<const uint8_t> tested(data.data() + u * 512,
                                          std::min<size_t>(data.size() - u * 512, 512 + 608));
    const testtype g = exfat_testdir(tested, 512, true, 0x7FFFFFFF);
    const bool exdir = g == kTestGood || g == kTestPlausible;
    ASSERT_TRUE((f & kUnitFirstZero) || !zero) << "unit " << u;
    ASSERT_TRUE((f & kUnitFat32) || !fat32) << "unit " << u;
    ASSERT_TRUE((f & kUnitFatBoot) || !boot) << "unit " << u;
    ASSERT_TRUE((f & kUnitFatDir) || !dir) << "unit " << u;
    ASSERT_TRUE((f & kUnitExfatBoot) || !exboot) << "unit " << u;
    ASSERT_TRUE((f & kUnitExfatDir) || !exdir) << "unit " << u;
    ASSERT_EQ(fat_dirsector_possible(sec), bool(f & kUnitFatDir)) << "unit " << u;
    ASSERT_TRUE(!fat_dirsector_possible(sec) || formerdirlook(sec)) << "unit " << u;
    ASSERT_EQ(formerdirlook(sec) && dir, fat_dirsector_possible(sec) && dir) << "unit " << u;
    c.zero += zero;
    c.fat32 += fat32;
    c.boot += boot;
    c.dir += dir;
    c.exboot += exboot;
    c.exdir += exdir;
  }
}

// A short directory entry that the directory test grades good: an 8.3 name, a valid write
// time, a first cluster and a size (a folder: no size).
void shortentry(std::vector<uint8_t>& b, size_t off, const char* name11, bool folder,
                uint32_t cluster, uint32_t size) {
  std::memcpy(&b[off], name11, 11);
  b[off + kDeAttr] = folder ? 0x10 : 0x20;
  putle32(b, off + kDeWrite, 0x5A8F6000u);  // 2025-04-15 12:00
  putle16(b, off + kDeClusterHigh, uint16_t(cluster >> 16));
  putle16(b, off + kDeClusterLow, uint16_t(cluster));
  putle32(b, off + kDeSize, folder ? 0 : size);
}

// Units that each of the sector tests accepts, near misses of them and random bytes, one after
// the other (entry sets and directories run across unit boundaries).
std::vector<uint8_t> generatedunits(uint64_t seed, int count) {
  uint64_t x = seed;
  auto next = [&x] { return x ^= x << 13, x ^= x >> 7, x ^= x << 17; };
  std::vector<uint8_t> d(size_t(count) * 512, 0);
  const auto set = exset(u"a rather long file name.txt", 9, 70000);
  for (int u = 0; u < count; u++) {
    const size_t base = size_t(u) * 512;
    const uint32_t kind = uint32_t(next() % 8), noise = uint32_t(next() % 4);
    for (size_t i = 0; i < 512 && kind != 0; i++) d[base + i] = uint8_t(next());
    if (kind == 1 || kind == 2) {
      // FAT32 table sectors: chains of this sector's block, end marks, zeros, other values.
      const uint32_t block = uint32_t(next() % 3);
      const uint32_t zeros = uint32_t(next() % 9), chains = uint32_t(next() % 17);
      for (uint32_t i = 0; i < 128; i++) {
        const uint32_t r = uint32_t(next() % 16), pick = uint32_t(next() % 16);
        uint32_t v = r < zeros ? 0 : r < zeros + chains ? block * 128 + i + 1
                                   : pick < 4 ? kFat32Eoc : uint32_t(next());
        if (kind == 2 && pick == 15) v |= 0xF0000000u;
        putle32(d, base + i * 4, v);
      }
    } else if (kind == 3) {
      // Directories: "." and "..", short entries, long-name parts with their checksum, deleted
      // entries, labels, end marks and random entries.
      for (size_t e = 0; e < 16; e++) {
        const size_t off = base + e * 32;
        const uint32_t r = uint32_t(next() % 10);
        if (e == 0 && r == 0) {
          shortentry(d, off, ".          ", true, 5, 0);
          shortentry(d, off + 32, "..         ", true, 0, 0);
          e++;
        } else if (r < 3) {
          shortentry(d, off, "REPORT  TXT", false, uint32_t(next() % 5000 + 2), 1234);
        } else if (r == 3 && e + 1 < 16) {
          shortentry(d, off + 32, "LONGNA~1TXT", false, 77, 99);
          std::memset(&d[off], 0xFF, 32);
          d[off] = 0x41;
          d[off + kDeAttr] = kAttrLongName;
          d[off + kLfnChecksum] = next() % 2 ? uint8_t(FATEntryChecksum(std::span<const uint8_t>(d).subspan(off + 32, 11), 0)) : 0;
          putle16(d, off + kLfnZero, 0);
          e++;
        } else if (r == 4) {
          shortentry(d, off, "OLD     DAT", false, 300, 10);
          d[off] = kDeDeleted;
        } else if (r == 5) {
          shortentry(d, off, "VOLUME     ", false, 0, 0);
          d[off + kDeAttr] = kAttrVolumeLabel;
        } else if (r == 6) {
          std::memset(&d[off], 0, 32);
        } else if (r == 7) {
          shortentry(d, off, "BADTIME BIN", false, 12, 12);
          d[off + kDeWrite + 3] = uint8_t(next());
          d[off + kDeAttr] |= uint8_t(next() % 2 ? 0x40 : 0);
        }
      }
    } else if (kind == 4) {
      // exFAT pieces: entry sets (live or deleted) at any entry, the kinds the test knows, end marks.
      for (size_t off = base; off < base + 512; off += 32) {
        const uint32_t r = uint32_t(next() % 8);
        if (r < 2 && off + set.size() <= d.size()) {
          std::copy(set.begin(), set.end(), d.begin() + off);
          if (r == 1)
            for (size_t i = 0; i < set.size(); i += 32) d[off + i] &= 0x7F;
          off += set.size() - 32;
        } else if (r < 6) {
          const uint8_t kinds[] = {kXeFile, kXeStream, kXeName, kXeBitmap, kXeUpcase, kXeLabel};
          d[off] = uint8_t(kinds[next() % 6] & (next() % 2 ? 0xFF : 0x7F));
        } else if (r == 6 && next() % 4 == 0) {
          d[off] = 0;
        }
      }
    } else if (kind == 5) {
      // Boot sectors, FAT and exFAT, some with a byte changed.
      const std::vector<uint8_t> b = next() % 2 ? fat32boot() : next() % 2 ? fat16boot() : exfatboot();
      std::copy(b.begin(), b.end(), d.begin() + base);
      if (noise == 0) d[base + next() % 512] = uint8_t(next());
    } else if (kind == 6) {
      // Mostly zeros: a few bytes set, or none.
      std::fill(d.begin() + base, d.begin() + base + 512, 0);
      for (uint32_t k = 0; k < noise; k++) d[base + next() % 512] = uint8_t(next());
    }
  }
  return d;
}

// The quick look on generated units of every kind: vector and plain flags agree, no clear flag
// contradicts its test, every test accepts some units; random data leaves few flags set.
TEST(FatScanFlags, ClearFlagsAreNosOfTheTests) {
  unitcounts c;
  for (uint64_t seed : {0x243F6A8885A308D3ull, 0x13198A2E03707344ull}) {
    checkunits(generatedunits(seed, 6000), c);
    ASSERT_FALSE(HasFatalFailure());
  }
  EXPECT_GT(c.zero, 100);
  EXPECT_GT(c.fat32, 100);
  EXPECT_GT(c.boot, 100);
  EXPECT_GT(c.dir, 100);
  EXPECT_GT(c.exboot, 100);
  EXPECT_GT(c.exdir, 100);
  // Units at the end of the data: a file entry in the last entry keeps the exFAT flag (its
  // stream entry may follow), and so does a unit of known entry kinds only.
  for (bool known : {false, true}) {
    std::vector<uint8_t> d = test::randombytes(1024, known ? 7 : 8);
    for (size_t off = 512; off < 1024; off += 32) d[off] = known ? kXeName : 0x99;
    d[1024 - 32] = kXeFile;
    std::vector<uint8_t> f(2), p(2);
    fatscan_unitflags(d, f);
    fatscan_unitflags_plain(d, p);
    EXPECT_EQ(f, p);
    expectcodesagree(d);
    EXPECT_TRUE(f[1] & kUnitExfatDir) << known;
    // Followed by a unit that does not begin with a stream entry: no longer possible.
    d.resize(1536, 0x11);
    f.assign(3, 0);
    fatscan_unitflags(d, f);
    expectcodesagree(d);
    EXPECT_EQ(bool(f[1] & kUnitExfatDir), known) << known;
  }
  // Every first character of a good short entry (its other bytes those of a good entry): the
  // vector look passes exactly the entries the plain one does.
  int goodfirst = 0;
  for (int ch = 0; ch < 256; ch++) {
    std::vector<uint8_t> d(1024, 0);
    shortentry(d, 3 * 32, "REPORT  TXT", false, 40, 100);
    d[3 * 32] = uint8_t(ch);
    std::vector<uint8_t> f(2), p(2);
    fatscan_unitflags(d, f);
    fatscan_unitflags_plain(d, p);
    EXPECT_EQ(f, p) << ch;
    expectcodesagree(d);
    EXPECT_EQ(bool(f[0] & kUnitFatDir), fat_goodfirstchar(uint8_t(ch)) && ch != 0) << ch;
    goodfirst += fat_goodfirstchar(uint8_t(ch));
  }
  EXPECT_GT(goodfirst, 60);
  // Odd unit counts (the AVX2 steps' last unit alone).
  for (size_t units : {1u, 3u, 7u}) expectcodesagree(generatedunits(units * 31, int(units)));
  EXPECT_LT(goodfirst, 120);
  // Random units: each flag on few of them.
  unitcounts r;
  checkunits(test::randombytes(4000 * 512, 99), r);
  EXPECT_LT(r.flagged[1], 100);  // FAT32: a 0xFFFF word (about 0.4 %)
  EXPECT_LT(r.flagged[3], 40);   // directory
  EXPECT_LT(r.flagged[5], 200);  // exFAT directory
}

// ---- On the fixture images ----

class FatImages : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why, exwhy;
    images = test::fatfixtures(why, &exwhy);
    if (images.empty()) GTEST_SKIP() << why;
    if (!exwhy.empty()) std::fprintf(stderr, "exFAT images not made: %s\n", exwhy.c_str());
  }
  std::vector<test::fatimage> images;
};

TEST_F(FatImages, RealStructuresPass) {
  for (const auto& img : images) {
    SCOPED_TRACE(img.name);
    auto boot = test::readat(img.path, 0, 512);
    const fat_initparams p = test::handparams(boot);
    bool fat32 = false;
    if (img.type == kExFat) {
      EXPECT_EQ(testexfatbootsector(boot, img.sector), kTestGood);
      // The backup boot region starts 12 sectors in.
      EXPECT_EQ(testexfatbootsector(test::readat(img.path, 12 * img.sector, 512), img.sector),
                kTestGood);
    } else {
      EXPECT_EQ(testfatbootsector(boot, img.sector, fat32), kTestGood);
      EXPECT_EQ(fat32, img.type == kFat32);
    }
    EXPECT_EQ(p.fattype, img.type);
    // The FAT's first sector: FAT16 and FAT32 pass the quick test as sector 0.
    auto fat = test::readat(img.path, int64_t(p.reserved) * p.bps, p.bps);
    int64_t index = -1;
    if (img.type == kFat32 && img.sector == 512) {
      EXPECT_TRUE(fat_fasttest_fat32_sector(fat, index));
      EXPECT_EQ(index, 0);
    }
    uint32_t others = 0, seq = 0;
    if (img.type == kFat16 || img.type == kFat32) {
      EXPECT_GT(fat_testfatsector(img.type == kFat32, fat, 0, others, seq, p.clustercount + 1), 0);
    }
    // Every directory set of an exFAT root checks; a FAT root passes the buffer test and the
    // root test.
    if (img.type == kExFat) {
      const int64_t root = int64_t(p.firstdatasector) * p.bps + int64_t(p.rootcluster - 2) * p.spc * p.bps;
      auto dir = test::readat(img.path, root, p.spc * p.bps);
      EXPECT_EQ(exfat_testdir(dir, p.spc * p.bps, true, p.clustercount + 2), kTestGood);
      for (size_t off = 0; off + 32 <= dir.size() && dir[off]; off += 32)
        if ((dir[off] | 0x80) == kXeFile) {
          const bool empty = bytes::le64(dir, off + 32 + kXeDataLength) == 0;
          EXPECT_EQ(exfat_testentry(dir, off, true, p.clustercount + 2), empty ? 0 : 2) << off;
        }
    } else {
      auto dev = test::imagedevice(img.path, img.sector);
      ASSERT_TRUE(dev);
      const uint32_t cs = p.bps * p.spc;
      const int64_t datastart = int64_t(p.firstdatasector) * p.bps;
      const int64_t rootstart = img.type == kFat32 ? datastart + int64_t(p.rootcluster - 2) * cs
                                                   : int64_t(p.reserved + p.nfats * p.spf) * p.bps;
      const uint32_t rootsize = img.type == kFat32 ? cs : p.rootentries * 32u;
      std::vector<uint8_t> buf(cs);
      testtype sub = kTestNone;
      EXPECT_EQ(fat_testroot(dev.get(), rootsize, p.clustercount + 1, sub, 0, buf, cs, datastart,
                             rootstart, 0),
                kTestGood);
      EXPECT_EQ(sub, kTestGood);
    }
  }
}

// The quick look on every unit of the fixture images (boot sectors, FATs, roots, folders, file
// data): vector and plain flags agree and no clear flag contradicts its test.
TEST_F(FatImages, ScanFlagsOnRealVolumes) {
  unitcounts c;
  for (const auto& img : images) {
    SCOPED_TRACE(img.name);
    // The first 4 MiB: the boot sectors, FATs, roots and the first folders and files.
    checkunits(test::readat(img.path, 0, size_t(4) << 20), c);
    ASSERT_FALSE(HasFatalFailure());
  }
  EXPECT_GT(c.dir, 4);
  EXPECT_GT(c.boot, 4);
  EXPECT_GT(c.fat32, 0);
}

}  // namespace
}  // namespace vorn
