// Grades, the MBR/EBR sector test, the GPT header test and default header, GUID texts.
#include "partitions/parttest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/u_crc32.h"
#include "partitions/partlayout.h"

namespace vorn {
namespace {

using namespace partlayout;

// Each pair of grades goes through both ranking functions, which must agree on one table. A grade
// never ranks above itself, and 0 and 3 rank above nothing, so code picking a best candidate by
// preference alone cannot replace one with either of them.
TEST(Grades, PreferableRanksOneAboveTwoAboveFour) {
  // want[a][b]: testtype_preferable(a, b).
  const bool want[5][5] = {
      {0, 0, 0, 0, 0},  // 0 never ranks above anything
      {1, 0, 1, 1, 1},  // 1 above all but 1
      {1, 0, 0, 1, 1},  // 2 above 0, 3, 4
      {0, 0, 0, 0, 0},  // 3 never
      {1, 0, 0, 0, 0},  // 4 above 0 only
  };
  for (testtype a = 0; a < 5; a++)
    for (testtype b = 0; b < 5; b++) {
      EXPECT_EQ(testtype_preferable(a, b), want[a][b]) << int(a) << " over " << int(b);
      EXPECT_EQ(boottest_preferable(a, b), want[a][b]);
    }
  // Equality is not simply the lack of a preference: 4 ranks above 0 in the table, yet the two
  // compare equal here. Replacing one function by the negation of the other would change results.
  EXPECT_TRUE(testtype_equal(0, 3));
  EXPECT_TRUE(testtype_equal(4, 0));
  EXPECT_TRUE(testtype_equal(2, 2));
  EXPECT_FALSE(testtype_equal(1, 2));
  // The second argument is the grade for true and the third the grade for false.
  EXPECT_EQ(bool2testtype(true, 1, 3), 1);
  EXPECT_EQ(bool2testtype(false, 1, 3), 3);
}

// ---- MBR/EBR sector ----

struct Entry {
  uint8_t boot, head, sector, type;
  uint32_t start, count;
};

// Builds a 512-byte table sector. At most four entries fit: the 16-byte slots start at byte 446
// and the fourth ends at 510, where the signature begins. Cylinder and end CHS bytes stay zero, so
// the cases that pass the CHS requirement do so on the start address alone.
std::vector<uint8_t> mbrsector(std::initializer_list<Entry> entries, bool signature = true) {
  std::vector<uint8_t> s(512, 0);
  int k = 0;
  for (const Entry& e : entries) {
    auto p = std::span<uint8_t>(s).subspan(kMbrEntries + 16 * size_t(k++), 16);
    p[kMbrBoot] = e.boot;
    p[kMbrStartHead] = e.head;
    p[kMbrStartSector] = e.sector;
    p[kMbrType] = e.type;
    bytes::putle32(p, kMbrStartLba, e.start);
    bytes::putle32(p, kMbrCount, e.count);
  }
  if (signature) bytes::putle16(s, kMbrSignature, kMbrSignatureValue);
  return s;
}

// Each case gives the verdict in strict mode, in tolerant mode, and in strict mode with matching
// CHS. Tolerant mode forgives an overlap or an odd boot indicator alone, but not an overlap
// together with four active entries; a missing signature or an empty table fails in all modes.
TEST(PTableSector, Cases) {
  struct Case {
    const char* name;
    std::vector<uint8_t> sector;
    bool strict, tolerant, strictchs;
  };
  // With 63 sectors per track, head 32 and sector 33 give 32 * 63 + 33 - 1 = 2048. The entry
  // covers sectors 2048 to 6143, which is why a second entry starting at 6143 shares exactly one
  // sector with it.
  const Entry good{0, 32, 33, 0x07, 2048, 4096};  // CHS of LBA 2048: head 32, sector 33
  // Head 0, sector 2 is LBA 1, not 2048; only the CHS requirement notices.
  const Entry badchs{0, 0, 2, 0x07, 2048, 4096};
  const Case cases[] = {
      {"empty entries", mbrsector({}), false, false, false},
      {"no signature", mbrsector({good}, false), false, false, false},
      {"one entry", mbrsector({good}), true, true, true},
      {"inconsistent CHS", mbrsector({badchs}), true, true, false},
      {"CHS of the first track", mbrsector({{0, 1, 1, 0x83, 63, 100}}), true, true, true},
      {"two entries share a sector",
       mbrsector({{0, 32, 33, 7, 2048, 4096}, {0, 0, 0, 7, 6143, 100}}), false, true, false},
      {"overlap by 4,096 sectors", mbrsector({{0, 32, 33, 7, 2048, 8192}, {0, 0, 0, 7, 6144, 100}}),
       false, true, false},
      {"boot indicator 0x80", mbrsector({{0x80, 32, 33, 7, 2048, 4096}}), true, true, true},
      {"boot indicator 0x01", mbrsector({{0x01, 32, 33, 7, 2048, 4096}}), false, true, false},
      {"four active entries",
       mbrsector({{0x80, 0, 0, 7, 100, 10},
                  {0x80, 0, 0, 7, 200, 10},
                  {0x80, 0, 0, 7, 300, 10},
                  {0x80, 0, 0, 7, 400, 10}}),
       true, true, false},
      {"four active entries and an overlap",
       mbrsector({{0x80, 0, 0, 7, 100, 10000},
                  {0x80, 0, 0, 7, 20000, 10},
                  {0x80, 0, 0, 7, 30000, 10},
                  {0x80, 0, 0, 7, 1000, 8000}}),
       false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TestPTableSector(c.sector, false, false), c.strict) << c.name;
    EXPECT_EQ(TestPTableSector(c.sector, true, false), c.tolerant) << c.name;
    EXPECT_EQ(TestPTableSector(c.sector, false, true), c.strictchs) << c.name;
    // The CHS requirement applies to the strict test only.
    EXPECT_EQ(TestPTableSector(c.sector, true, true), c.tolerant) << c.name;
  }
  // The buffer ends before the entries and the signature, so even the tolerant test has to refuse
  // it.
  std::vector<uint8_t> shortsector(100, 0);
  EXPECT_FALSE(TestPTableSector(shortsector, true, false));
}

// ---- GPT header ----

struct Hdr {
  // The defaults describe a primary header on 512-byte sectors: 128 entries of 128 bytes fill 32
  // sectors, so an array at LBA 2 ends at 33 and the usable area starts at 34. The alternate and
  // last usable LBAs depend on the disk size and must be set by the caller.
  int64_t my = 1, alt = 0, array = 2, first = 34, last = 0;
  uint32_t count = 128, esize = 128, hsize = 92;
};

// A header sector of S bytes with a correct CRC over its declared size (crcbytes overrides).
std::vector<uint8_t> gptheader(const Hdr& h, uint32_t S, uint32_t crcbytes = 0) {
  std::vector<uint8_t> s(S, 0);
  std::memcpy(s.data(), kGptSignature, 8);
  bytes::putle32(s, kGptRevision, kGptRevision1);
  bytes::putle32(s, kGptHeaderSize, h.hsize);
  bytes::putle64(s, kGptMyLba, uint64_t(h.my));
  bytes::putle64(s, kGptAlternateLba, uint64_t(h.alt));
  bytes::putle64(s, kGptFirstUsable, uint64_t(h.first));
  bytes::putle64(s, kGptLastUsable, uint64_t(h.last));
  bytes::putle64(s, kGptArrayLba, uint64_t(h.array));
  bytes::putle32(s, kGptEntryCount, h.count);
  bytes::putle32(s, kGptEntrySize, h.esize);
  for (uint32_t i = 92; i < h.hsize && i < S; i++) s[i] = uint8_t(i);  // bytes past 92 count
  // A declared size beyond the sector falls back to 92 bytes, so the CRC never reads past the
  // buffer. A size of 91 gets a matching CRC over 91 bytes, so that case is refused for its size
  // and not for a wrong checksum.
  uint32_t n = crcbytes ? crcbytes : (h.hsize <= S ? h.hsize : 92);
  // The CRC must be computed last, over the finished fields and with its own field still zero from
  // the initial fill.
  bytes::putle32(s, kGptHeaderCrc, crc32(s.data(), n));
  return s;
}

// Each case changes a consistent header and expects one grade in strict and one in lenient mode. A
// misplaced alternate, a header in mid-disk or a bad usable area goes from 3 to 4 when lenient; a
// bad CRC, header size or array position stays at 3.
TEST(GptHeader, Grades) {
  const int64_t N = 32768;
  const Hdr primary{1, N - 1, 2, 34, N - 34};
  // The backup mirrors the primary: the header is in the last sector and its 32-sector array just
  // before it, from N - 33 to N - 2. The last usable sector is therefore N - 34 in both copies.
  const Hdr backup{N - 1, 1, N - 33, 34, N - 34};
  struct Case {
    const char* name;
    Hdr h;
    int64_t readat;
    testtype strict, lenient;
    uint32_t crcbytes = 0;
  };
  // Takes the header by value, so a case's change does not leak into the shared primary.
  auto with = [](Hdr h, auto f) {
    f(h);
    return h;
  };
  const Case cases[] = {
      {"primary", primary, 1, 1, 1},
      {"backup", backup, N - 1, 1, 1},
      {"64 entries", with(primary, [](Hdr& h) { h.count = 64; }), 1, 4, 4},
      {"2,000 entries", with(primary, [](Hdr& h) { h.count = 2000; }), 1, 3, 3},
      {"no entries", with(primary, [](Hdr& h) { h.count = 0; }), 1, 3, 3},
      {"entries of 256 bytes",
       with(primary,
            [](Hdr& h) {
              // Doubling the entry size makes the array 64 sectors, 2 to 65. The usable area
              // shrinks by 32 sectors at both ends so that it stays clear of both arrays and the
              // entry size is the only oddity.
              h.esize = 256;
              h.first = 66;
              h.last = h.last - 32;
            }),
       1, 4, 4},
      {"entries of 64 bytes", with(primary, [](Hdr& h) { h.esize = 64; }), 1, 3, 3},
      {"array at LBA 1", with(primary, [](Hdr& h) { h.array = 1; }), 1, 3, 3},
      {"array past the end", with(primary, [](Hdr& h) { h.array = N - 1; }), 1, 3, 3},
      {"array away from the header",
       with(primary,
            [](Hdr& h) {
              h.array = 3;
              // An array at LBA 3 ends at 34, so the usable area has to start one sector later to
              // avoid an overlap that would affect the grade.
              h.first = 35;
            }),
       1, 4, 4},
      {"alternate equals my LBA", with(primary, [](Hdr& h) { h.alt = 1; }), 1, 4, 4},
      {"alternate elsewhere", with(primary, [](Hdr& h) { h.alt = 100; }), 1, 3, 4},
      {"header in the middle", with(primary, [](Hdr& h) { h.my = 100; }), 100, 3, 4},
      {"usable area upside down",
       with(primary,
            [](Hdr& h) {
              h.first = N - 34;
              h.last = 34;
            }),
       1, 3, 4},
      {"usable area over the array", with(primary, [](Hdr& h) { h.first = 20; }), 1, 3, 4},
      {"usable area over the backup", with(primary, [](Hdr& h) { h.last = N - 2; }), 1, 3, 4},
      {"header of 96 bytes", with(primary, [](Hdr& h) { h.hsize = 96; }), 1, 1, 1},
      // The CRC covers what the header declares: one over 92 bytes of a 96-byte header fails.
      {"CRC over 92 of 96 bytes", with(primary, [](Hdr& h) { h.hsize = 96; }), 1, 3, 3, 92},
      {"header larger than the sector", with(primary, [](Hdr& h) { h.hsize = 513; }), 1, 3, 3},
      {"header below 92 bytes", with(primary, [](Hdr& h) { h.hsize = 91; }), 1, 3, 3},
  };
  for (const Case& c : cases) {
    auto s = gptheader(c.h, 512, c.crcbytes);
    EXPECT_EQ(TestGPTHeader(s, 512, true, N, c.readat), c.strict) << c.name;
    // The header is built anew because TestGPTHeader may rewrite the buffer in lenient mode; no
    // call should see what another left behind.
    s = gptheader(c.h, 512, c.crcbytes);
    EXPECT_EQ(TestGPTHeader(s, 512, false, N, c.readat), c.lenient) << c.name;
  }
  auto bad = gptheader(primary, 512);
  // This turns the first usable LBA from 34 into 35 after the CRC was taken. The value is still
  // plausible, so only the checksum gives it away.
  bad[40] ^= 1;
  EXPECT_EQ(TestGPTHeader(bad, 512, false, N, 1), kTestInvalid) << "CRC mismatch";
  bad = gptheader(primary, 512);
  bad[0] = 'X';
  EXPECT_EQ(TestGPTHeader(bad, 512, false, N, 1), kTestInvalid) << "signature";
}

TEST(GptHeader, ReadElsewhereMovesTheHeaderUnlessStrict) {
  // A disk image shifted by 2,048 sectors: the primary header lies at LBA 2049.
  const int64_t N = 32768 + 2048;
  auto s = gptheader({1, N - 1, 2, 34, N - 34}, 512);
  // The strict call must come first: the lenient one below rewrites the same buffer, adding the
  // shift of 2049 - 1 = 2048 to the header's own LBA and to its array LBA, 2 + 2048 = 2050.
  EXPECT_EQ(TestGPTHeader(s, 512, true, N, 2049), kTestInvalid);
  EXPECT_EQ(bytes::le64(s, kGptMyLba), 1u) << "strict leaves the header alone";
  EXPECT_EQ(TestGPTHeader(s, 512, false, N, 2049), kTestPlausible);
  EXPECT_EQ(bytes::le64(s, kGptMyLba), 2049u);
  EXPECT_EQ(bytes::le64(s, kGptArrayLba), 2050u);
  // A backup copy read below where it says it lies, by more than its array LBA: wrong.
  auto b = gptheader({N - 1, 1, N - 33, 34, N - 34}, 512);
  // The shift is 10 - 34815 = -34805, which would move the array from 34783 to -22, before the
  // start of the disk.
  EXPECT_EQ(TestGPTHeader(b, 512, false, N, 10), kTestInvalid);
}

// An LBA whose double is below N gets a primary header with the array after it, any other a backup
// with the array before it. The 16,384-byte array takes 32 sectors of 512 bytes or 4 of 4,096,
// hence a first usable LBA of 34 or 6 for a header at either end of the disk.
TEST(GptHeader, DefaultHeaders) {
  struct Case {
    uint32_t S;
    int64_t N, lba;
    int64_t alt, array, first, last;
    uint32_t count;
  };
  const Case cases[] = {
      {512, 32768, 1, 32767, 2, 34, 32768 - 34, 128},
      {512, 32768, 32767, 1, 32767 - 32, 34, 32768 - 34, 128},
      {4096, 4096, 1, 4095, 2, 6, 4096 - 6, 128},
      {4096, 4096, 4095, 1, 4091, 6, 4096 - 6, 128},
      {512, 32768, 40, 32767, 41, 73, 32768 - 34, 128},  // twice 40 is below N: primary
      // LBAs a damaged header gives on a list of no sectors (an Apple map whose block is
      // larger than the disk): no overflow, the fields wrap as they are stored.
      {4096, 0, INT64_MAX, 1, INT64_MAX - 4, 6, -6, 128},
      {512, 0, INT64_MIN, -1, INT64_MIN + 1, INT64_MIN + 33, -34, 128},
  };
  for (const Case& c : cases) {
    // The nonzero fill exposes a field that is left unwritten, such as the CRC that must come out
    // as zero, and shows where writing stops.
    std::vector<uint8_t> h(c.S, 0xCC);
    SetDefGPTHeader(h, c.S, c.N, c.lba);
    EXPECT_TRUE(bytes::eq(h, 0, kGptSignature));
    EXPECT_EQ(bytes::le32(h, kGptRevision), kGptRevision1);
    EXPECT_EQ(bytes::le32(h, kGptHeaderSize), 92u);
    EXPECT_EQ(int64_t(bytes::le64(h, kGptMyLba)), c.lba);
    EXPECT_EQ(int64_t(bytes::le64(h, kGptAlternateLba)), c.alt) << c.S << " " << c.lba;
    EXPECT_EQ(int64_t(bytes::le64(h, kGptArrayLba)), c.array) << c.S << " " << c.lba;
    EXPECT_EQ(int64_t(bytes::le64(h, kGptFirstUsable)), c.first) << c.S << " " << c.lba;
    EXPECT_EQ(int64_t(bytes::le64(h, kGptLastUsable)), c.last) << c.S << " " << c.lba;
    EXPECT_EQ(bytes::le32(h, kGptEntryCount), c.count);
    EXPECT_EQ(bytes::le32(h, kGptEntrySize), 128u);
    EXPECT_EQ(bytes::le32(h, kGptHeaderCrc), 0u);
    EXPECT_EQ(h[92], 0xCC) << "only 92 bytes are written";
    // Only headers at the two ends of the disk are tested further; the one at LBA 40 and those on
    // a list of no sectors are not where a strict test expects them. The CRC field was just
    // checked to be zero, as the calculation needs.
    if (c.lba == 1 || c.lba == c.N - 1) {
      // With its CRC filled the default header is a consistent one.
      bytes::putle32(h, kGptHeaderCrc, crc32(h.data(), 92));
      EXPECT_EQ(TestGPTHeader(h, c.S, true, c.N, c.lba), kTestGood);
    }
  }
}

TEST(Guid, TextAndRandom) {
  // The first three groups are stored little-endian and the last eight bytes in text order: 28 73
  // 2A C1 reads C12A7328, while BA 4B stays BA4B.
  const GUID efi = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                    0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
  // Room for 36 characters and the terminator, which the returned length does not count.
  char16_t text[37];
  EXPECT_EQ(GUID2PChar(efi, text), 36);
  EXPECT_EQ(std::u16string(text), u"C12A7328-F81F-11D2-BA4B-00A0C93EC93B");
  GUID a{}, b{};
  generateUUID(a);
  generateUUID(b);
  EXPECT_NE(a, b);
  for (const GUID& g : {a, b}) {
    // The version is the top digit of the third group; as that group is little-endian, it sits in
    // byte 7 and not in byte 6.
    EXPECT_EQ(g[7] >> 4, 4) << "version 4";
    EXPECT_EQ(g[8] & 0xC0, 0x80) << "RFC 4122 variant";
  }
}

}  // namespace
}  // namespace vorn
