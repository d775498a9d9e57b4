// ext structure tests: descriptor tables (cut from the fixtures' real tables and against
// dumpe2fs), directory entries and blocks, inode detection (hand-made records and every inode
// of the fixtures), and the group count.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <regex>

#include "ext_support.h"
#include "unixfs/extfsdrv_runs.h"
#include "unixfs/extfsdrv_tests.h"

namespace vorn {
namespace {

using test::makeinode;

// The primary descriptor table's first block of a fixture image.
std::vector<uint8_t> gdtblock(const std::vector<uint8_t>& image, const extfs_initparams& p) {
  auto b = image.begin() + p.gdtblock * p.blocksize;
  return std::vector<uint8_t>(b, b + p.blocksize);
}

// The number of groups dumpe2fs lists.
uint32_t dumpe2fsgroups(const std::string& image) {
  uint32_t n = 0;
  for (const std::string& l : test::lines(test::capture("dumpe2fs " + test::quote(image) +
                                                        " 2>/dev/null")))
    if (std::regex_search(l, std::regex("^Group [0-9]+:"))) n++;
  return n;
}

uint32_t dumpe2fsvalue(const std::string& image, const std::string& key) {
  for (const std::string& l : test::lines(test::capture("dumpe2fs -h " + test::quote(image) +
                                                        " 2>/dev/null")))
    if (l.rfind(key + ":", 0) == 0) return uint32_t(std::stoul(l.substr(key.size() + 1)));
  return 0;
}

struct gentries {
  testtype grade;
  uint32_t bpg, flex, count;
  int32_t group;
};
gentries testtable(std::span<const uint8_t> buf, uint32_t descsize, uint32_t bpg = 0,
                   uint32_t flex = 0, int32_t group = -1, uint32_t count = 0) {
  gentries g{};
  g.bpg = bpg;
  g.flex = flex;
  g.group = group;
  g.count = count;
  g.grade = extfs_test_gentries(buf, uint32_t(buf.size()), uint32_t(buf.size()), descsize, g.bpg,
                                g.flex, g.group, g.count);
  return g;
}

// Tables cut to n descriptors from real ones: with CRC-32C checksums, with none, and a zero
// block.
TEST(ExtGentries, CutTables) {
  EXT_IMAGES_OR_SKIP(dir, "dumpe2fs");
  struct cas {
    const char* image;
    uint32_t n;
    testtype grade;
  } cases[] = {
      {"ext4.img", 3, kTestGood},       {"ext4.img", 2, kTestGood},
      {"ext4.img", 8, kTestGood},       {"ext2.img", 2, kTestNone},
      {"ext2.img", 3, kTestGood},       {"ext2.img", 8, kTestGood},
      {"ext4-crc16.img", 3, kTestGood}, {"ext4-crc16w.img", 3, kTestGood},
  };
  for (const cas& c : cases) {
    SCOPED_TRACE(std::string(c.image) + " cut to " + std::to_string(c.n));
    std::vector<uint8_t> image = test::readfile(dir + "/" + c.image);
    const extfs_initparams p = test::superparams(image);
    std::vector<uint8_t> t = gdtblock(image, p);
    std::fill(t.begin() + c.n * p.descsize, t.end(), 0);
    gentries g = testtable(t, p.descsize);
    EXPECT_EQ(g.grade, c.grade);
    EXPECT_EQ(g.count, c.n);  // the table ends at the first descriptor without inode bitmap
    if (testtype_good(g.grade)) {
      EXPECT_EQ(g.group, 0);
      // Inferred from descriptor 1 when groups are not flexible (F = 1).
      if (g.flex == 1) {
        EXPECT_EQ(g.bpg, p.blockspergroup);
      }
    }
  }
  std::vector<uint8_t> zero(1024, 0);
  EXPECT_EQ(testtable(zero, 32).grade, kTestInvalid);
  EXPECT_EQ(testtable(zero, 64).grade, kTestInvalid);
  // Descriptor sizes that cannot divide the buffer are refused before any arithmetic.
  EXPECT_EQ(testtable(zero, 0).grade, kTestInvalid);
  EXPECT_EQ(testtable(zero, 2048).grade, kTestInvalid);
}

// The grade, the geometry and the group of every fixture's table agree with dumpe2fs, whether
// the geometry is given or inferred.
TEST(ExtGentries, FixturesAgreeWithDumpe2fs) {
  EXT_IMAGES_OR_SKIP(dir, "dumpe2fs");
  for (const std::string& name : test::extimagenames()) {
    SCOPED_TRACE(name);
    const std::string path = dir + "/" + name;
    std::vector<uint8_t> image = test::readfile(path);
    const extfs_initparams p = test::superparams(image);
    std::vector<uint8_t> t = gdtblock(image, p);
    const uint32_t groups = dumpe2fsgroups(path);
    const uint32_t flexlog = dumpe2fsvalue(path, "Flex block group size");
    const uint32_t flex = flexlog ? flexlog : 1;
    // Inferred.
    gentries g = testtable(t, p.descsize);
    EXPECT_EQ(g.count, groups);
    EXPECT_EQ(g.grade, kTestGood);
    EXPECT_EQ(g.group, 0);
    // Blocks per group are inferred from descriptor i + F, which tables of fewer than F + 1
    // groups do not have (32,768 then).
    if (groups > flex) {
      EXPECT_EQ(g.bpg, dumpe2fsvalue(path, "Blocks per group"));
    }
    // Given, as the volume test passes them.
    g = testtable(t, p.descsize, p.blockspergroup, flex, 0);
    EXPECT_EQ(g.grade, kTestGood);
    EXPECT_EQ(g.group, 0);
  }
}

// Over one volume's descriptors the signature of its checksum kind stays the same (for CRC-16
// with 32- and with 64-byte descriptors), and differs from descriptor to descriptor for the
// other kind.
TEST(ExtGentries, SignaturesAreConstants) {
  EXT_IMAGES_OR_SKIP(dir, "dumpe2fs");
  struct cas {
    const char* image;
    bool crc16;
  } cases[] = {{"ext4-crc16.img", true}, {"ext4-crc16w.img", true}, {"ext4.img", false},
               {"ext4-flex.img", false}};
  for (const cas& c : cases) {
    SCOPED_TRACE(c.image);
    std::vector<uint8_t> image = test::readfile(dir + "/" + c.image);
    const extfs_initparams p = test::superparams(image);
    std::vector<uint8_t> t = gdtblock(image, p);
    const uint32_t n = dumpe2fsgroups(dir + "/" + c.image);
    ASSERT_GE(n, 4u);
    std::set<uint16_t> as, bs;
    for (uint32_t g = 0; g < n; g++) {
      uint16_t sa, sb;
      extfs_gd_signatures(std::span<const uint8_t>(t).subspan(g * p.descsize, p.descsize), g,
                          sa, sb);
      as.insert(sa);
      bs.insert(sb);
    }
    EXPECT_EQ(as.size(), c.crc16 ? 1u : n);
    EXPECT_EQ(bs.size(), c.crc16 ? n : 1u);
  }
}

// Grading every sector's stretch of one buffer with the signatures kept between them gives what
// grading each alone gives (grade, geometry, group, count), on every fixture's table with the
// blocks around it and on random bytes; a second pass over the kept signatures too. The
// early-stopping question agrees with the grade.
TEST(ExtGentries, KeptSignaturesGradeAsFreshOnes) {
  EXT_IMAGES_OR_SKIP(dir);
  std::vector<std::vector<uint8_t>> buffers;
  for (const std::string& name : test::extimagenames()) {
    std::vector<uint8_t> image = test::readfile(dir + "/" + name);
    const extfs_initparams p = test::superparams(image);
    const size_t at = size_t(p.gdtblock * p.blocksize);
    const size_t from = at > 8192 ? at - 8192 : 0, to = std::min(image.size(), at + 32768);
    ASSERT_LT(from, to) << name;
    buffers.emplace_back(image.begin() + ptrdiff_t(from), image.begin() + ptrdiff_t(to));
  }
  std::mt19937 rng(7);
  buffers.emplace_back(32768);
  for (uint8_t& b : buffers.back()) b = uint8_t(rng());
  int good = 0;
  for (const std::vector<uint8_t>& b : buffers) {
    extgdsigmemo memo;
    memo.reset(b.data(), b.size());
    for (int pass = 0; pass < 2; pass++)
      for (size_t s = 0; s < b.size(); s += 512)
        for (uint32_t descsize : {32u, 64u}) {
          const std::span<const uint8_t> v(b.data() + s, std::min<size_t>(b.size() - s, 4096));
          gentries fresh = testtable(v, descsize), kept{};
          kept.group = -1;
          kept.grade = extfs_test_gentries(v, uint32_t(v.size()), uint32_t(v.size()), descsize,
                                           kept.bpg, kept.flex, kept.group, kept.count, &memo);
          ASSERT_EQ(kept.grade, fresh.grade) << s << " " << descsize;
          EXPECT_EQ(kept.bpg, fresh.bpg);
          EXPECT_EQ(kept.flex, fresh.flex);
          EXPECT_EQ(kept.group, fresh.group);
          EXPECT_EQ(kept.count, fresh.count);
          // The early-stopping question answers as the grade does.
          EXPECT_EQ(extfs_gentries_found(v, descsize, &memo), testtype_good(fresh.grade)) << s;
          EXPECT_EQ(extfs_gentries_found(v, descsize), testtype_good(fresh.grade)) << s;
          good += testtype_good(fresh.grade);
        }
  }
  EXPECT_GT(good, 0) << "the fixtures' tables are among the stretches";
}

constexpr int kRandomBuffers = 4;

// Buffers where the quick refusal meets its edges: the fixtures' table stretches with bytes,
// descriptors or checksums changed, descriptors made of few values (equal locations, zero
// checksums, small inode bitmaps and so small groups, evenly spaced flex locations, table ends),
// and (last) random bytes.
std::vector<std::vector<uint8_t>> refusalbuffers(const std::string& dir) {
  std::vector<std::vector<uint8_t>> out;
  std::mt19937 rng(23);
  auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
  for (const std::string& name : test::extimagenames()) {
    std::vector<uint8_t> image = test::readfile(dir + "/" + name);
    const extfs_initparams p = test::superparams(image);
    const size_t at = size_t(p.gdtblock * p.blocksize);
    const size_t from = at > 4096 ? at - 4096 : 0, to = std::min(image.size(), at + 12288);
    const std::vector<uint8_t> base(image.begin() + ptrdiff_t(from), image.begin() + ptrdiff_t(to));
    for (int kind = 0; kind < 4; kind++) {
      std::vector<uint8_t> b = base;
      for (size_t d = 0; d + p.descsize <= b.size(); d += p.descsize) {
        if (kind == 0 && pick(8) == 0) b[d + pick(p.descsize)] ^= uint8_t(1 + pick(255));
        if (kind == 1 && pick(6) == 0)
          for (size_t k = 0; k < p.descsize; k++) b[d + k] = uint8_t(rng());
        if (kind == 2 && pick(3) == 0) b[d + kExtGdChecksum] = b[d + kExtGdChecksum + 1] = 0;
        if (kind == 3 && pick(5) == 0) bytes::putle32(b, d + kExtGdInodeBitmap, 0);
      }
      out.push_back(std::move(b));
    }
  }
  const uint32_t values[] = {0, 1, 2, 3, 4, 8, 16, 17, 1024, 32768, 32769, 65536, 1u << 22,
                             0x12345678, 0xFFFFFFFF};
  for (int k = 0; k < 6; k++) {
    std::vector<uint8_t> b(16384);
    for (size_t d = 0; d < b.size(); d += 32) {
      for (size_t f = 0; f < 32; f += 4)
        bytes::putle32(b, d + f, k < 3 ? values[pick(std::size(values))] : uint32_t(rng()));
      if (k >= 3) {
        // Locations a flex group apart, bitmaps from the few values.
        const uint32_t bb = values[pick(std::size(values))], step = 1u << pick(5);
        bytes::putle32(b, d + kExtGdBlockBitmap, bb);
        bytes::putle32(b, d + kExtGdInodeBitmap, bb + step * (pick(4) != 0));
        bytes::putle32(b, d + kExtGdInodeTable, bb + 2 * step);
      }
      const uint32_t csums[] = {0, 0x1234, uint32_t(rng())};
      bytes::putle16(b, d + kExtGdChecksum, uint16_t(csums[pick(3)]));
    }
    out.push_back(std::move(b));
  }
  for (int k = 0; k < kRandomBuffers; k++) {
    out.emplace_back(16384);
    for (uint8_t& b : out.back()) b = uint8_t(rng());
  }
  return out;
}

// The quick refusal of a read window's stretches (every 32 bytes, 4 KiB or what is left) never
// refuses one the grading finds, and with it the question answers as the grading alone does.
TEST(ExtGentries, QuickRefusalAgreesWithTheGrading) {
  EXT_IMAGES_OR_SKIP(dir);
  const std::vector<std::vector<uint8_t>> buffers = refusalbuffers(dir);
  int refused = 0, found = 0, asked = 0;
  for (size_t k = 0; k < buffers.size(); k++) {
    const std::vector<uint8_t>& b = buffers[k];
    const bool random = k + kRandomBuffers >= buffers.size();
    extgdsigmemo memo;
    memo.reset(b.data(), b.size());
    for (size_t s = 0; s < b.size(); s += 32)
      for (uint32_t descsize : {32u, 64u}) {
        const std::span<const uint8_t> v(b.data() + s, std::min<size_t>(b.size() - s, 4096));
        const bool good = testtype_good(testtable(v, descsize).grade);
        const bool quick = memo.norun(v, descsize);
        ASSERT_FALSE(quick && good) << s << " " << descsize;
        ASSERT_EQ(extfs_gentries_found(v, descsize, &memo), good) << s << " " << descsize;
        refused += random && quick;
        found += good;
        asked += random;
      }
  }
  EXPECT_GT(found, 0);
  // Most stretches of random bytes are refused quickly; they are why the search is fast.
  EXPECT_GT(refused, asked / 2);
}

// A 32-byte descriptor of group g of a volume with p blocks a group (its bitmaps and table at the
// group's start), its CRC-32C checksum set so that its signature is sig.
void putdesc(std::span<uint8_t> d, uint32_t g, uint32_t p, uint16_t sig) {
  bytes::putle32(d, kExtGdBlockBitmap, g * p + 3);
  bytes::putle32(d, kExtGdInodeBitmap, g * p + 4);
  bytes::putle32(d, kExtGdInodeTable, g * p + 5);
  bytes::putle16(d, kExtGdChecksum, 1);
  uint16_t sa, sb;
  extfs_gd_signatures(d.first(32), g, sa, sb);
  bytes::putle16(d, kExtGdChecksum, uint16_t(sb ^ 1 ^ sig));
}

// A table whose run of equal signatures begins at the last descriptors the quick refusal looks
// at, its first two members a descriptor apart that the grading passes over (its inode bitmap
// puts it in a group below its index): the grading finds it, so it must not be refused.
TEST(ExtGentries, QuickRefusalLeavesARunBehindAPassedOverDescriptor) {
  constexpr uint32_t p = 32768, a = 100;
  std::vector<uint8_t> b(16 * 32);
  std::mt19937 rng(5);
  for (uint8_t& x : b) x = uint8_t(rng());
  // 16 descriptors: the refusal looks at 0..9; 0..6 random, 7 group a, 8 passed over, 9..15
  // groups a + 2 .. a + 8.
  const std::span<uint8_t> s(b);
  putdesc(s.subspan(7 * 32), a, p, 0x5A5A);
  bytes::putle32(s, 8 * 32 + kExtGdBlockBitmap, (a + 1) * p + 3);
  bytes::putle32(s, 8 * 32 + kExtGdInodeBitmap, 5);
  bytes::putle32(s, 8 * 32 + kExtGdInodeTable, (a + 1) * p + 5);
  for (uint32_t k = 9; k < 16; k++) putdesc(s.subspan(k * 32), a + k - 7, p, 0x5A5A);
  gentries g = testtable(b, 32);
  ASSERT_EQ(g.grade, kTestPlausible);
  EXPECT_EQ(g.group, int32_t(a - 7));
  extgdsigmemo memo;
  memo.reset(b.data(), b.size());
  EXPECT_FALSE(memo.norun(b, 32));
  EXPECT_TRUE(extfs_gentries_found(b, 32, &memo));
  // With the passed-over descriptor in its group the random ones before the run are refused.
  putdesc(s.subspan(8 * 32), a + 1, p, 0x1111);
  bytes::putle32(s, 9 * 32 + kExtGdChecksum, 0x2222);
  memo.reset(b.data(), b.size());
  EXPECT_FALSE(testtype_good(testtable(b, 32).grade));
  EXPECT_TRUE(memo.norun(b, 32));
}

// A run of equal signatures that starts at the last descriptors the quick refusal looks at (n =
// 128, descriptors 64 to 127 of large groups, 0 to 63 random): the grading finds it, and the
// refusal, which answers from its kept runs while every descriptor before stays apart from the
// one before it, must not.
TEST(ExtGentries, QuickRefusalLeavesARunAtItsHorizon) {
  constexpr uint32_t p = 32768, a = 5000;
  std::vector<uint8_t> b(4096 + 512);
  std::mt19937 rng(9);
  for (uint8_t& x : b) x = uint8_t(rng());
  const std::span<uint8_t> s(b);
  for (uint32_t k = 64; k < 128; k++) putdesc(s.subspan(k * 32), a + k, p, 0x3C3C);
  const std::span<const uint8_t> table = s.first(4096);
  ASSERT_EQ(testtable(table, 32).grade, kTestPlausible);
  extgdsigmemo memo;
  memo.reset(b.data(), b.size());
  EXPECT_FALSE(memo.norun(table, 32));
  EXPECT_TRUE(extfs_gentries_found(table, 32, &memo));
  // One descriptor fewer in the run and nothing is found: the random ones before are refused.
  bytes::putle16(s, 64 * 32 + kExtGdChecksum, 0x7777);
  memo.reset(b.data(), b.size());
  EXPECT_FALSE(testtype_good(testtable(table, 32).grade));
  EXPECT_TRUE(memo.norun(table, 32));
}

// The signatures worked out from a buffer's 32-byte blocks equal the descriptor's own, at every
// 32-byte offset of the fixtures' table stretches (changed and few-valued ones too) and of random
// bytes, for both descriptor sizes and groups of every width.
TEST(ExtGentries, BlockSignaturesEqualTheDescriptors) {
  EXT_IMAGES_OR_SKIP(dir);
  std::mt19937 rng(31);
  int nonzero = 0;
  for (const std::vector<uint8_t>& b : refusalbuffers(dir)) {
    extgdsigmemo memo;
    memo.reset(b.data(), b.size());
    for (size_t at = 0; at < b.size(); at += 32)
      for (uint32_t descsize : {32u, 64u}) {
        if (b.size() - at < descsize) continue;
        const uint32_t groups[] = {0, 1, 255, 256, 65535, uint32_t(rng()), 0xFFFFFFFF};
        for (uint32_t g : groups) {
          uint16_t qa, qb, sa, sb;
          memo.quicksignatures(at, descsize, g, qa, qb);
          extfs_gd_signatures(std::span<const uint8_t>(b.data() + at, descsize), g, sa, sb);
          ASSERT_EQ(qa, sa) << at << " " << descsize << " " << g;
          ASSERT_EQ(qb, sb) << at << " " << descsize << " " << g;
          nonzero += sa != 0;
        }
      }
  }
  EXPECT_GT(nonzero, 1000);
}

// The kept run from position at as the fresh readings give it: positions one descriptor apart
// that read afresh with a group of at least 128 after one that read afresh, both signatures
// differing from its (the first position of a chain is never kept).
uint32_t keptrun(extgdsigmemo& m, size_t size, size_t at, uint32_t descsize) {
  uint32_t n = 0;
  for (size_t p = at; p < size && p >= descsize; p += descsize, n++) {
    const extgdsigmemo::freshslot s = m.fresh(p, descsize), q = m.fresh(p - descsize, descsize);
    if (!(s.plain && s.group >= 128 && q.plain && s.sa != q.sa && s.sb != q.sb)) break;
  }
  return n;
}

// The fresh readings worked out eight at a time (AVX2, with the block CRC-16s by carry-less
// multiplication) and sixteen at a time (AVX-512) equal the ones worked out one by one (byte
// tables), at every 32-byte position of the refusal's buffers and of buffers whose locations
// sit at the edges of the lane arithmetic (around 2^31, powers of two up to 2^31 apart, the
// 32-bit end), cut to lengths that leave partial groups of sixteen and eight; so do the kept
// runs (also equal to the runs the fresh readings give) and the refusal.
TEST(ExtGentries, FreshReadingsInLanesEqualOneByOne) {
  EXT_IMAGES_OR_SKIP(dir);
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2";
  std::vector<std::vector<uint8_t>> buffers = refusalbuffers(dir);
  std::mt19937 rng(37);
  auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
  const uint32_t edges[] = {0, 0x10, 0x7FFFFFF0, 0x7FFFFFFF, 0x80000000, 0x80000010,
                            0xFFFFFFF0, 0xFFFFFFFF};
  for (int k = 0; k < 4; k++) {
    std::vector<uint8_t> b(8192 + 32 * size_t(k) * 5);
    uint32_t last = edges[pick(8)];
    for (size_t d = 0; d + 32 <= b.size(); d += 32) {
      auto near = [&](uint32_t x) {
        return pick(3) == 0 ? edges[pick(8)] : x + (pick(2) ? 1u << pick(32) : 0u - (1u << pick(32)));
      };
      const uint32_t bb = near(last), ib = near(bb), it = pick(4) == 0 ? 2 * ib - bb : near(ib);
      bytes::putle32(b, d + kExtGdBlockBitmap, bb);
      bytes::putle32(b, d + kExtGdInodeBitmap, ib);
      bytes::putle32(b, d + kExtGdInodeTable, it);
      for (size_t f = 12; f < 32; f += 4) bytes::putle32(b, d + f, uint32_t(rng()));
      if (pick(4) == 0) bytes::putle16(b, d + kExtGdChecksum, 0);
      last = bb;
    }
    buffers.push_back(std::move(b));
  }
  // AVX2 (eight lanes) and AVX-512 (sixteen), each where the processor has it, against one by one.
  const int widest = __builtin_cpu_supports("avx512f") ? 2 : 1;
  int plain = 0, runs = 0;
  for (int level = 1; level <= widest; level++)
    for (const std::vector<uint8_t>& b : buffers) {
      extgdsigmemo vec, one;
      vec.reset(b.data(), b.size());
      one.reset(b.data(), b.size());
      for (size_t at = 0; at < b.size(); at += 32)
        for (uint32_t descsize : {32u, 64u}) {
          SCOPED_TRACE(testing::Message() << "level " << level << " at " << at << " size " << descsize);
          extgdsigmemo::simd = level;
          const extgdsigmemo::freshslot v = vec.fresh(at, descsize);
          const uint32_t vr = vec.freshrun(descsize, at);
          const std::span<const uint8_t> stretch(b.data() + at, std::min<size_t>(b.size() - at, 4096));
          const bool vn = vec.norun(stretch, descsize);
          extgdsigmemo::simd = 0;
          const extgdsigmemo::freshslot o = one.fresh(at, descsize);
          ASSERT_EQ(v.plain, o.plain);
          ASSERT_EQ(v.group, o.group);
          ASSERT_EQ(v.sa, o.sa);
          ASSERT_EQ(v.sb, o.sb);
          ASSERT_EQ(vr, one.freshrun(descsize, at));
          ASSERT_EQ(vr, keptrun(one, b.size(), at, descsize));
          ASSERT_EQ(vn, one.norun(stretch, descsize));
          plain += o.plain;
          runs += vr > 0;
        }
    }
  extgdsigmemo::simd = 2;
  EXPECT_GT(plain, 5000 * widest);
  EXPECT_GT(runs, 3000 * widest);
}

std::vector<uint8_t> entry(uint32_t inode, uint16_t reclen, std::string name, uint8_t type,
                           int namelen = -1) {
  std::vector<uint8_t> e(std::max<size_t>(reclen, 8 + name.size()), 0);
  bytes::putle32(e, kExtDeInode, inode);
  bytes::putle16(e, kExtDeRecLen, reclen);
  e[kExtDeNameLen] = uint8_t(namelen < 0 ? name.size() : size_t(namelen));
  e[kExtDeFileType] = type;
  std::copy(name.begin(), name.end(), e.begin() + kExtDeName);
  return e;
}

TEST(ExtDirEntries, Names) {
  struct cas {
    std::string name;
    bool ok;
  } cases[] = {
      {"a/b", true},          {"plain.txt", true},      {"\xC3\xBC", true},
      {"\xE2\x9C\x93", true}, {"\xF0\x9F\x98\x80", true}, {"a\x1F", false},
      {"\xC3", false},        {"\xE2\x9C", false},      {"\x80x", false},
      {"\xFF", false},        {"", false},
  };
  for (const cas& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(extfs_test_entryname(entry(12, 12 + uint16_t(c.name.size()), c.name, 1)), c.ok);
  }
  // A name length running past the bytes given fails.
  auto e = entry(12, 16, "abc", 1, 40);
  EXPECT_FALSE(extfs_test_entryname(e));
}

TEST(ExtDirEntries, Entry) {
  struct cas {
    const char* what;
    std::vector<uint8_t> e;
    uint32_t avail;
    bool ok;
  } cases[] = {
      {"plain", entry(12, 16, "file", 1), 16, true},
      {"record length 8", entry(12, 8, "", 1), 16, false},
      {"record past the bytes", entry(12, 16, "file", 1), 12, false},
      {"name past the record", entry(12, 12, "longname", 1), 64, false},
      {"no name", entry(12, 12, "", 1), 12, false},
      {"inode 2^31", entry(0x80000000u, 16, "file", 1), 16, false},
      {"type 0", entry(12, 16, "file", 0), 16, false},
      {"type 8", entry(12, 16, "file", 8), 16, false},
      {"record length not a multiple of 4", entry(12, 15, "file", 1), 16, false},
      {"bad name", entry(12, 16, "a\x01", 1), 16, false},
      {"less than a header", entry(12, 16, "file", 1), 7, false},
  };
  for (const cas& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(extfs_test_direntry(c.e, c.avail), c.ok);
  }
}

std::vector<uint8_t> block(std::initializer_list<std::vector<uint8_t>> entries, size_t size) {
  std::vector<uint8_t> b;
  for (const auto& e : entries) b.insert(b.end(), e.begin(), e.end());
  b.resize(size, 0);
  return b;
}

TEST(ExtDirEntries, Blocks) {
  const auto first = block({entry(2, 12, ".", 2), entry(2, 1012, "..", 2)}, 1024);
  uint32_t dot = 0, dotdot = 0;
  EXPECT_TRUE(extfs_test_direntries(first, 1024, dot, dotdot));
  EXPECT_EQ(dot, 2u);
  EXPECT_EQ(dotdot, 2u);
  dot = 12;
  dotdot = 0;
  EXPECT_FALSE(extfs_test_direntries(first, 1024, dot, dotdot));  // "." names another inode
  dot = 2;
  dotdot = 7;
  EXPECT_FALSE(extfs_test_direntries(first, 1024, dot, dotdot));

  std::vector<uint8_t> zero(1024, 0);
  dot = dotdot = 0;
  EXPECT_TRUE(extfs_test_direntries(zero, 1024, dot, dotdot));  // an empty walk
  EXPECT_FALSE(extfs_test_direntries(zero, 0, dot, dotdot));

  struct cas {
    const char* what;
    std::vector<uint8_t> b;
    uint32_t blocklen;
    bool ok;
  } cases[] = {
      {"live entries", block({entry(12, 16, "file", 1), entry(13, 1008, "other", 1)}, 1024), 1024,
       true},
      {"a deleted first entry", block({entry(0, 16, "gone", 1), entry(13, 1008, "x", 1)}, 1024),
       1024, true},
      {"types 0 and 1 mixed", block({entry(12, 16, "file", 1), entry(13, 1008, "x", 0)}, 1024),
       1024, true},
      {"entry past the block", block({entry(12, 16, "file", 1), entry(13, 2000, "x", 1)}, 1024),
       1024, true},
      {"only bad entries", block({entry(12, 4, "f", 1), entry(13, 1020, "x", 9)}, 1024), 1024,
       false},
      {"unknown length: a last entry to a 512 boundary",
       block({entry(12, 16, "file", 1), entry(13, 496, "x", 1)}, 512), 0, true},
      {"unknown length: garbage", std::vector<uint8_t>(512, 0x41), 0, false},
  };
  for (const cas& c : cases) {
    SCOPED_TRACE(c.what);
    dot = dotdot = 0;
    EXPECT_EQ(extfs_test_direntries(c.b, c.blocklen, dot, dotdot), c.ok);
  }
}

TEST(ExtInodes, Detection) {
  auto slots = [](std::vector<uint8_t> in, std::vector<uint32_t> s) {
    for (size_t i = 0; i < s.size(); i++) bytes::putle32(in, kExtInBlock + 4 * i, s[i]);
    return in;
  };
  std::vector<uint8_t> zero(256, 0);
  auto zerowithtime = zero;
  bytes::putle32(zerowithtime, kExtInMtime, 1700000000);
  struct cas {
    const char* what;
    std::vector<uint8_t> in, prev;
    uint32_t bs;
    bool holes, result, bad;
  } cases[] = {
      {"type 0x5000", makeinode(0x5000), {}, 0, false, false, true},
      {"zeroed beside zeroed", zero, zero, 0, false, false, false},
      {"wiped records of one time", zerowithtime, zerowithtime, 0, false, true, false},
      {"symbolic link", makeinode(0xA1FF, 20), {}, 0, false, true, false},
      {"socket", makeinode(0xC1FF), {}, 0, false, true, false},
      {"slots 100-102, 10,000 bytes, 24 blocks",
       slots(makeinode(0x81A4, 10000, 0, 24), {100, 101, 102}), {}, 0, false, true, false},
      {"one 4 KiB block, blocks 8", slots(makeinode(0x81A4, 4096, 0, 8), {900}), {}, 4096, false,
       true, false},
      {"one 4 KiB block, blocks 2", slots(makeinode(0x81A4, 4096, 0, 2), {900}), {}, 4096, false,
       false, false},
      {"one block, blocks unknown size", slots(makeinode(0x81A4, 4096, 0, 8), {900}), {}, 0,
       false, true, false},
      {"huge file in blocks", slots(makeinode(0x81A4, 4096, kExtFlHugeFile, 1), {900}), {}, 4096,
       false, true, false},
      {"a slot repeated", slots(makeinode(0x81A4, 4096, 0, 8), {900, 900}), {}, 0, false, false,
       true},
      {"a slot of the previous record", slots(makeinode(0x81A4, 4096, 0, 8), {900}),
       slots(makeinode(0x81A4, 4096, 0, 8), {5, 900}), 0, false, false, true},
      {"blocks without slots", makeinode(0x81A4, 4096, 0, 8), {}, 0, false, false, true},
      {"no owner read", slots(makeinode(0x8024, 4096, 0, 8), {900}), {}, 4096, false, false,
       false},
      {"a directory with the inline flag", slots(makeinode(0x41ED, 1024, kExtFlInlineData, 2),
                                                 {900}),
       {}, 1024, false, false, false},
      {"empty file", makeinode(0x81A4), {}, 0, false, true, false},
      {"extents", makeinode(0x81A4, 4096, kExtFlExtents, 8), {}, 0, false, false, true},
  };
  auto exts = makeinode(0x81A4, 4096, kExtFlExtents, 8);
  test::extentheader(std::span<uint8_t>(exts).subspan(kExtInBlock), 0, 1, 4, 0);
  for (const cas& c : cases) {
    SCOPED_TRACE(c.what);
    bool isdir, isreg, bad;
    EXPECT_EQ(extfs_detectinode(c.bs, c.in, c.prev, c.holes, isdir, isreg, bad), c.result);
    EXPECT_EQ(bad, c.bad);
  }
  bool isdir, isreg, bad;
  EXPECT_TRUE(extfs_detectinode(0, exts, {}, false, isdir, isreg, bad));
  EXPECT_TRUE(isreg);
  EXPECT_FALSE(isdir);
  // Consecutive slots continued by the dwords around the block map: an indirect block.
  auto ind = slots(makeinode(0x81A4, 10000, 0, 24), {100, 101, 102});
  bytes::putle32(ind, 0x24, 99);
  EXPECT_FALSE(extfs_detectinode(0, ind, {}, false, isdir, isreg, bad));
  // Records shorter than an inode are refused.
  EXPECT_FALSE(extfs_detectinode(0, std::span<const uint8_t>(zero).first(100), {}, false, isdir,
                                 isreg, bad));
}

// Every in-use inode from 11 on of the fixtures without inline data is detected; every zeroed
// slot of the first group's table is not.
TEST(ExtInodes, FixturesAgreeWithIls) {
  EXT_IMAGES_OR_SKIP(dir, "ils", "debugfs");
  for (const std::string& name : test::extimagenames()) {
    if (name == "ext4-inline.img") continue;
    SCOPED_TRACE(name);
    const std::string path = dir + "/" + name;
    std::vector<uint8_t> image = test::readfile(path);
    const extfs_initparams p = test::superparams(image);
    std::set<uint32_t> used;
    for (const std::string& l : test::lines(test::capture("ils -a " + test::quote(path)))) {
      if (l.empty() || !isdigit(uint8_t(l[0]))) continue;
      uint32_t n = uint32_t(std::stoul(l));
      if (n >= 11) used.insert(n);
    }
    ASSERT_GE(used.size(), 15u);
    const int64_t table = test::imapoffset(path, 1, p.blocksize);
    ASSERT_GT(table, 0);
    for (uint32_t n = 1; n <= p.inodespergroup; n++) {
      std::span<const uint8_t> rec(image.data() + table + (n - 1) * p.inodesize, p.inodesize);
      std::span<const uint8_t> prev;
      if (n > 1) prev = std::span<const uint8_t>(image.data() + table + (n - 2) * p.inodesize,
                                                 p.inodesize);
      bool isdir, isreg, bad;
      const bool got = extfs_detectinode(p.blocksize, rec, prev, false, isdir, isreg, bad);
      if (used.count(n)) {
        EXPECT_TRUE(got) << "inode " << n;
      } else if (std::all_of(rec.begin(), rec.end(), [](uint8_t b) { return b == 0; })) {
        EXPECT_FALSE(got) << "inode " << n;
      }
    }
  }
}

// Every directory block debugfs lists passes the block test ("." and ".." in first blocks).
TEST(ExtDirEntries, FixturesDirectoryBlocks) {
  EXT_IMAGES_OR_SKIP(dir, "fls", "debugfs");
  for (const std::string& name : test::extimagenames()) {
    SCOPED_TRACE(name);
    const std::string path = dir + "/" + name;
    std::vector<uint8_t> image = test::readfile(path);
    const extfs_initparams p = test::superparams(image);
    std::vector<test::flsentry> dirs = test::flslist(path, "-u -D");
    dirs.push_back({"d/d", 2, "(root)"});
    std::vector<std::string> requests;
    for (const test::flsentry& d : dirs) requests.push_back("blocks <" + std::to_string(d.inode) + ">");
    const std::vector<std::string> answers = test::debugfsbatch(path, requests);
    int blocks = 0;
    for (size_t k = 0; k < dirs.size(); k++) {
      const test::flsentry& d = dirs[k];
      SCOPED_TRACE(d.path);
      bool firstblock = true;
      for (std::istringstream in(answers[k]); in;) {
        int64_t b;
        if (!(in >> b)) break;
        std::span<const uint8_t> data(image.data() + b * p.blocksize, p.blocksize);
        uint32_t dot = 0, dotdot = 0;
        EXPECT_TRUE(extfs_test_direntries(data, p.blocksize, dot, dotdot)) << "block " << b;
        if (firstblock) {
          EXPECT_EQ(dot, d.inode);
        }
        firstblock = false;
        blocks++;
      }
    }
    EXPECT_GT(blocks, 0);
  }
}

// The group count ignores the first data block: a 1 KiB volume of 8,193 blocks has one group of
// 8,192 blocks, counted as two; the second group's descriptor is zero (no inode table).
TEST(ExtGroups, CountIgnoresTheFirstDataBlock) {
  extfs_initparams p{};
  struct cas {
    int64_t blocks;
    uint32_t bpg, ipg, groups;
  } cases[] = {
      {8193, 8192, 2048, 2}, {8192, 8192, 2048, 1}, {0, 8192, 2048, 0},
      {100, 0, 2048, 0},     {int64_t(1) << 40, 8, 0, 0x7FFFFFFF},
      {int64_t(1) << 40, 8, 1 << 20, 0x7FFFFFFF / (1 << 20)},
  };
  for (const cas& c : cases) {
    p.blockcount = c.blocks;
    p.blockspergroup = c.bpg;
    p.inodespergroup = c.ipg;
    EXPECT_EQ(extfs_getgroupsnum(p), c.groups) << c.blocks << " blocks";
  }
  if (!test::havetool("mke2fs") || !test::havetool("dumpe2fs")) GTEST_SKIP();
  char tmpl[] = "/tmp/vorn-extgroups-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string img = std::string(tmpl) + "/a.img";
  ASSERT_EQ(std::system(("mke2fs -q -F -t ext2 -b 1024 " + img + " 8193 >/dev/null 2>&1").c_str()),
            0);
  std::vector<uint8_t> image = test::readfile(img);
  const extfs_initparams q = test::superparams(image);
  EXPECT_EQ(q.blockcount, 8193);
  EXPECT_EQ(dumpe2fsgroups(img), 1u);
  EXPECT_EQ(extfs_getgroupsnum(q), 2u);
  std::vector<uint8_t> t = gdtblock(image, q);
  EXPECT_TRUE(std::all_of(t.begin() + 32, t.begin() + 64, [](uint8_t b) { return b == 0; }));
  std::system(("rm -rf " + std::string(tmpl)).c_str());
}

}  // namespace
}  // namespace vorn
