// SHA-1 and the CRCs: standard check values, piecewise feeding, and agreement of the fast paths.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/sha1.h"
#include "foundation/u_crc32.h"

namespace vorn {
namespace {

// Runs the CRC and SHA-1 routines on inputs whose results are known, then sets the quick
// implementations against plain loops. The CRC calls chain: the value one call returns is the
// start value of the next, so a split input must end in the same number as a whole one. SHA-1
// keeps its state in a context owned by the caller and needs the order initialize, feed, complete,
// read digest. The random generators have fixed seeds, so a failing input comes back on the next
// run.
const char kDigits[] = "123456789";

// Writes the high half of a byte first, so 0xA9 gives "a9" and 20 bytes give 40 characters. The
// digits are lowercase, and expected strings must be too.
std::string hex(const std::array<uint8_t, 20>& d) {
  static const char* x = "0123456789abcdef";
  std::string s;
  for (uint8_t b : d) {
    s += x[b >> 4];
    s += x[b & 15];
  }
  return s;
}

std::string sha1Hex(const std::string& msg) {
  TSHA1Context ctx;
  _sha1_initialize(ctx);
  sha1_complete_ex(ctx, msg.data(), ptrdiff_t(msg.size()));
  return hex(sha1_digest(ctx));
}

TEST(Crc, CheckValues) {
  EXPECT_EQ(crc32(kDigits, 9), 0xCBF43926u);
  EXPECT_EQ(crc32C(kDigits, 9), 0xE3069283u);
  // The first argument is the CRC so far. It is inverted on the way in and out, so a start of 0
  // stands for a register of 0xFFFF.
  EXPECT_EQ(CRC16IBMEx(0, kDigits, 9), 0xB4C8u);
  // 32-byte vectors (iSCSI test data) run through the 8-byte steps.
  uint8_t zeros[32] = {}, ones[32], inc[32];
  std::memset(ones, 0xFF, sizeof ones);
  for (int i = 0; i < 32; ++i) inc[i] = uint8_t(i);
  EXPECT_EQ(crc32C(zeros, 32), 0x8A9136AAu);
  EXPECT_EQ(crc32C(ones, 32), 0x62A8AB43u);
  EXPECT_EQ(crc32C(inc, 32), 0x46DD794Eu);
  EXPECT_EQ(crc32(zeros, 32), 0x190A55ADu);
}

TEST(Crc, PiecewiseEqualsOneShot) {
  std::vector<uint8_t> data(1000);
  std::mt19937 rng(7);
  for (auto& b : data) b = uint8_t(rng());
  const auto n = ptrdiff_t(data.size());
  const uint32_t whole32 = crc32(data.data(), n), whole32C = crc32C(data.data(), n);
  const uint16_t whole16 = CRC16IBMEx(0, data.data(), n);
  // Cuts 0 and n leave one piece empty; 1, 4 and 7 are shorter than an 8-byte step and 8 is
  // exactly one; 513 starts the second piece at an odd offset.
  for (ptrdiff_t cut : {ptrdiff_t(0), ptrdiff_t(1), ptrdiff_t(4), ptrdiff_t(7), ptrdiff_t(8), ptrdiff_t(513), n - 1, n}) {
    SCOPED_TRACE(cut);
    const uint8_t* p = data.data();
    EXPECT_EQ(crc32ex(crc32ex(0, p, cut), p + cut, n - cut), whole32);
    EXPECT_EQ(crc32Cex(crc32Cex(0, p, cut), p + cut, n - cut), whole32C);
    EXPECT_EQ(CRC16IBMEx(CRC16IBMEx(0, p, cut), p + cut, n - cut), whole16);
  }
  EXPECT_EQ(crc32ex(crc32(kDigits, 4), kDigits + 4, 5), 0xCBF43926u);
  EXPECT_EQ(crc32Cex(crc32C(kDigits, 4), kDigits + 4, 5), 0xE3069283u);
  EXPECT_EQ(CRC16IBMEx(CRC16IBMEx(0, kDigits, 4), kDigits + 4, 5), 0xB4C8u);
}

TEST(Crc, ZeroOrNegativeLengthLeavesValue) {
  // A length made unsigned before its sign is tested would turn -1 into a huge count and read far
  // past the digits.
  for (ptrdiff_t len : {ptrdiff_t(0), ptrdiff_t(-1), PTRDIFF_MIN}) {
    EXPECT_EQ(crc32ex(0x12345678, kDigits, len), 0x12345678u);
    EXPECT_EQ(crc32Cex(0x9ABCDEF0, kDigits, len), 0x9ABCDEF0u);
    EXPECT_EQ(CRC16IBMEx(0x4321, kDigits, len), 0x4321u);
    uint32_t reg = 0xCAFEBABE;
    crc32_processblock(reg, kDigits, len);
    EXPECT_EQ(reg, 0xCAFEBABEu);
  }
  EXPECT_EQ(crc32(kDigits, 0), 0u);
}

TEST(Crc, RegisterInterface) {
  uint32_t reg = 0;
  crc32_init(reg);
  EXPECT_EQ(reg, 0xFFFFFFFFu);
  // The register holds the uninverted state between calls, here 0x340BC6D9 at the end, and
  // crc32_done returns its complement.
  crc32_processblock(reg, kDigits, 3);
  crc32_processblock(reg, kDigits + 3, 6);
  EXPECT_EQ(crc32_done(reg), 0xCBF43926u);
  EXPECT_EQ(crc32_done(reg), 0xCBF43926u);  // done leaves the register as it was
}

TEST(Crc, TableBuildersFollowTheConstant) {
  uint32_t t32[256];
  uint16_t t16[256];
  // The constants are polynomials with their bits reversed, for a register that shifts right.
  // Entry 128 is then the constant itself, while entry 1 has gone through the most mixing.
  crc32_inittable(t32, 0xEDB88320);
  crc16_inittable(t16, 0xA001);
  EXPECT_EQ(t32[0], 0u);
  EXPECT_EQ(t32[1], 0x77073096u);
  EXPECT_EQ(t32[255], 0x2D02EF8Du);
  EXPECT_EQ(t16[1], 0xC0C1u);
  EXPECT_EQ(t16[255], 0x4040u);
  crc32_inittable(t32, 0x82F63B78);
  EXPECT_EQ(t32[1], 0xF26B8303u);
}

// The slicing and hardware loops (CRC-16's too) must agree with the byte-table loop for every
// length and every start alignment.
TEST(Crc, FastPathsAgreeWithByteTable) {
  // The largest start offset, 15, plus the longest length, 4096, ends at byte 4111, inside the
  // 4112 allocated.
  std::vector<uint8_t> buf(4096 + 16);
  std::mt19937 rng(42);
  for (auto& b : buf) b = uint8_t(rng());
  // The hardware routine may run only after this says yes; on a processor without the instruction
  // the call could not execute.
  const bool hw = crcpath::crc32C_hardware_available();
  uint16_t t16[256];
  crc16_inittable(t16, 0xA001);
  for (int round = 0; round < 400; ++round) {
    size_t align = rng() % 16, len = rng() % 4097;
    if (round < 64) len = size_t(round);  // every short length once
    const uint8_t* p = buf.data() + align;
    uint32_t reg = uint32_t(rng());
    SCOPED_TRACE(testing::Message() << "align " << align << " len " << len);
    EXPECT_EQ(crcpath::crc32_slice8(reg, p, len), crcpath::crc32_bytewise(reg, p, len));
    uint32_t c = crcpath::crc32C_bytewise(reg, p, len);
    EXPECT_EQ(crcpath::crc32C_slice8(reg, p, len), c);
    if (hw) {
      EXPECT_EQ(crcpath::crc32C_hardware(reg, p, len), c);
    }
    // Reference for CRC-16: invert the start value, take one table step per byte, invert again.
    // With length 0 the two inversions cancel and the start value is left.
    uint16_t r16 = uint16_t(~reg);
    for (size_t i = 0; i < len; ++i) r16 = uint16_t(t16[(r16 ^ p[i]) & 0xFF] ^ (r16 >> 8));
    EXPECT_EQ(CRC16IBMEx(uint16_t(reg), p, ptrdiff_t(len)), len ? uint16_t(~r16) : uint16_t(reg));
  }
}

TEST(Crc, ConcurrentFirstUse) {
  std::vector<std::thread> threads;
  // Elements of a vector of int are separate objects, so each thread can write its own without a
  // lock. The packed bits of a vector of bool would race.
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&ok, t] {
      ok[size_t(t)] = crc32(kDigits, 9) == 0xCBF43926u && crc32C(kDigits, 9) == 0xE3069283u &&
                      CRC16IBMEx(0, kDigits, 9) == 0xB4C8u;
    });
  // The joins must come before the results are read, and a thread still joinable at destruction
  // would end the program.
  for (auto& th : threads) th.join();
  for (int v : ok) EXPECT_TRUE(v);
}

TEST(Sha1, StandardVectors) {
  EXPECT_EQ(sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(sha1Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
}

// Lengths around the padding boundary: the closing bits spill into a second block from 56 on.
TEST(Sha1, PaddingBoundaries) {
  // Padding adds one byte and an 8-byte length: 55 + 9 = 64 fills one block exactly and 56 needs
  // two; 119 + 9 = 128 fills two and 120 needs three.
  const std::pair<size_t, const char*> cases[] = {
      {55, "a4b93ec29977e9926bd1d4863ecfc305bf762920"}, {56, "cd37b5560a6c2119b7c67d0fe1a9a704ffcaae8a"},
      {63, "56c73d493149ee01bdb24b1999978c5de956de8e"}, {64, "f1722ca39766927b897477740dfdbb043f9e7e4c"},
      {119, "2623873e3f54df9e417a3332d837aad6c521a62d"}, {120, "fa683345ce1824dea446c845a66be72b00c393a8"},
  };
  for (auto [n, want] : cases) {
    std::string msg;
    // Because 13 is odd, the pattern repeats only after 256 bytes, so bytes swapped or shifted
    // within a message change the digest.
    for (size_t i = 0; i < n; ++i) msg += char((i * 13 + 1) & 255);
    EXPECT_EQ(sha1Hex(msg), want) << n;
  }
}

TEST(Sha1, PiecewiseFeeding) {
  TSHA1Context ctx;
  _sha1_initialize(ctx);
  sha1_processblock(ctx, "a", 1);
  sha1_processblock(ctx, "b", 1);
  sha1_processblock(ctx, "", 0);
  sha1_processblock(ctx, "c", 1);
  sha1_complete(ctx);
  EXPECT_EQ(hex(sha1_digest(ctx)), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_TRUE(ctx.finished);

  // One million 'a' in pieces of odd sizes, ended through processlastblock.
  std::string a(1000, 'a');
  _sha1_initialize(ctx);
  size_t left = 1000000, step = 1;
  while (left > 7) {
    // Taking at most left - 7 makes the loop stop with exactly 7 bytes for the closing call.
    size_t n = std::min({step, left - 7, a.size()});
    sha1_processblock(ctx, a.data(), ptrdiff_t(n));
    left -= n;
    // The steps run 1, 4, 13, 40, 121, 364, 96 and stay between 1 and 997, so the loop advances
    // each time and pieces straddle block borders.
    step = step * 3 % 997 + 1;
  }
  sha1_processlastblock(ctx, a.data(), ptrdiff_t(left));
  EXPECT_TRUE(ctx.closingDone);
  // Only message bits are counted, 1000000 * 8, although the padding has already been processed.
  EXPECT_EQ(ctx.bitCount, 8000000u);
  sha1_complete(ctx);
  EXPECT_EQ(hex(sha1_digest(ctx)), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
  // Data after the close and a second completion leave the digest alone.
  sha1_processblock(ctx, "x", 1);
  sha1_complete_ex(ctx, "y", 1);
  EXPECT_EQ(hex(sha1_digest(ctx)), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Sha1, InitialValue) {
  const uint32_t standard[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  const uint32_t other[5] = {1, 2, 3, 4, 5};
  TSHA1Context a, b, c;
  _sha1_initialize(a, standard);
  _sha1_initialize(b);
  _sha1_initialize(c, other);
  for (auto* ctx : {&a, &b, &c}) sha1_complete_ex(*ctx, "abc", 3);
  EXPECT_EQ(sha1_digest(a), sha1_digest(b));
  EXPECT_NE(sha1_digest(c), sha1_digest(b));
}

}  // namespace
}  // namespace vorn
