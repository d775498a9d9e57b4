// SHA-1 compression and message padding.
#include "foundation/sha1.h"

#include <algorithm>
#include <cstring>

namespace vorn {

namespace {

// Computes SHA-1 over data arriving in pieces. A context must be initialized first;
// sha1_processblock then compresses whole 64-byte blocks and keeps the remainder buffered,
// sha1_processlastblock appends the padding, and sha1_complete_ex turns the state words into
// digest bytes for sha1_digest to copy. Two flags guard the order: closingDone stops data from
// entering after the padding, and finished stops the byte conversion from running twice.
constexpr uint32_t kInitial[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};

// n must be 1 to 31, since 0 would shift by 32; the rounds use 1, 5 and 30.
inline uint32_t rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

inline uint32_t loadBE(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The message schedule lives in a 16-word ring; the rounds are unrolled five at a time so the
// working variables rotate by renaming instead of by moves.
#define VORN_SHA1_W(i) (w[(i) & 15] = rol(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i) & 15], 1))
// Takes the bit of c where b is 1 and of d where b is 0.
#define VORN_SHA1_F1(b, c, d) (((c) ^ (d)) & (b)) ^ (d)
#define VORN_SHA1_F2(b, c, d) ((b) ^ (c) ^ (d))
// Gives the majority of the three bits.
#define VORN_SHA1_F3(b, c, d) (((b) & (c)) | (((b) | (c)) & (d)))
// Only e and b change, and the next round passes the names shifted by one. The wi argument must be
// expanded exactly once, because VORN_SHA1_W also stores into the ring.
#define VORN_SHA1_R(a, b, c, d, e, f, k, wi) \
  e += rol(a, 5) + (f(b, c, d)) + (k) + (wi);  \
  b = rol(b, 30);
// Five shifts bring the names back to their starting places, so groups can follow one another
// directly.
#define VORN_SHA1_5(i, f, k, wexpr)                \
  VORN_SHA1_R(a, b, c, d, e, f, k, wexpr((i) + 0)) \
  VORN_SHA1_R(e, a, b, c, d, f, k, wexpr((i) + 1)) \
  VORN_SHA1_R(d, e, a, b, c, f, k, wexpr((i) + 2)) \
  VORN_SHA1_R(c, d, e, a, b, f, k, wexpr((i) + 3)) \
  VORN_SHA1_R(b, c, d, e, a, f, k, wexpr((i) + 4))
#define VORN_SHA1_W0(i) w[i]

void compress(uint32_t* h, const uint8_t* p) {
  uint32_t w[16];
  for (int i = 0; i < 16; ++i) w[i] = loadBE(p + 4 * i);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  // The first 16 rounds use the loaded words unchanged. Rounds 15 to 19 are written singly because
  // the switch to computed words at 16 falls inside a group of five.
  VORN_SHA1_5(0, VORN_SHA1_F1, 0x5A827999, VORN_SHA1_W0)
  VORN_SHA1_5(5, VORN_SHA1_F1, 0x5A827999, VORN_SHA1_W0)
  VORN_SHA1_5(10, VORN_SHA1_F1, 0x5A827999, VORN_SHA1_W0)
  VORN_SHA1_R(a, b, c, d, e, VORN_SHA1_F1, 0x5A827999, w[15])
  VORN_SHA1_R(e, a, b, c, d, VORN_SHA1_F1, 0x5A827999, VORN_SHA1_W(16))
  VORN_SHA1_R(d, e, a, b, c, VORN_SHA1_F1, 0x5A827999, VORN_SHA1_W(17))
  VORN_SHA1_R(c, d, e, a, b, VORN_SHA1_F1, 0x5A827999, VORN_SHA1_W(18))
  VORN_SHA1_R(b, c, d, e, a, VORN_SHA1_F1, 0x5A827999, VORN_SHA1_W(19))
  VORN_SHA1_5(20, VORN_SHA1_F2, 0x6ED9EBA1, VORN_SHA1_W)
  VORN_SHA1_5(25, VORN_SHA1_F2, 0x6ED9EBA1, VORN_SHA1_W)
  VORN_SHA1_5(30, VORN_SHA1_F2, 0x6ED9EBA1, VORN_SHA1_W)
  VORN_SHA1_5(35, VORN_SHA1_F2, 0x6ED9EBA1, VORN_SHA1_W)
  VORN_SHA1_5(40, VORN_SHA1_F3, 0x8F1BBCDC, VORN_SHA1_W)
  VORN_SHA1_5(45, VORN_SHA1_F3, 0x8F1BBCDC, VORN_SHA1_W)
  VORN_SHA1_5(50, VORN_SHA1_F3, 0x8F1BBCDC, VORN_SHA1_W)
  VORN_SHA1_5(55, VORN_SHA1_F3, 0x8F1BBCDC, VORN_SHA1_W)
  VORN_SHA1_5(60, VORN_SHA1_F2, 0xCA62C1D6, VORN_SHA1_W)
  VORN_SHA1_5(65, VORN_SHA1_F2, 0xCA62C1D6, VORN_SHA1_W)
  VORN_SHA1_5(70, VORN_SHA1_F2, 0xCA62C1D6, VORN_SHA1_W)
  VORN_SHA1_5(75, VORN_SHA1_F2, 0xCA62C1D6, VORN_SHA1_W)
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

#undef VORN_SHA1_W
#undef VORN_SHA1_W0
#undef VORN_SHA1_F1
#undef VORN_SHA1_F2
#undef VORN_SHA1_F3
#undef VORN_SHA1_R
#undef VORN_SHA1_5

}  // namespace

void _sha1_initialize(TSHA1Context& ctx, const uint32_t* iv) {
  ctx = TSHA1Context{};
  std::memcpy(ctx.state, iv ? iv : kInitial, sizeof ctx.state);
}

void sha1_processblock(TSHA1Context& ctx, const void* data, ptrdiff_t length) {
  if (length <= 0 || !data || ctx.closingDone) return;
  auto p = static_cast<const uint8_t*>(data);
  size_t n = size_t(length);
  ctx.bitCount += uint64_t(n) * 8;
  if (ctx.buffered > 0) {
    size_t take = std::min(n, size_t(64 - ctx.buffered));
    std::memcpy(ctx.block + ctx.buffered, p, take);
    ctx.buffered += int32_t(take);
    p += take;
    n -= take;
    // The input ran out before the block filled, so there is nothing to compress yet.
    if (ctx.buffered < 64) return;
    compress(ctx.state, ctx.block);
    ctx.buffered = 0;
  }
  for (; n >= 64; p += 64, n -= 64) compress(ctx.state, p);
  // The buffer is empty here and fewer than 64 bytes remain, which keeps buffered between 0 and 63
  // across calls.
  std::memcpy(ctx.block, p, n);
  ctx.buffered = int32_t(n);
}

void sha1_processlastblock(TSHA1Context& ctx, const void* data, ptrdiff_t length) {
  if (ctx.closingDone) return;
  sha1_processblock(ctx, data, length);
  // Taken after the final data is counted; the padding is written straight into the block and
  // never enters the count.
  uint64_t bits = ctx.bitCount;
  size_t used = size_t(ctx.buffered);
  ctx.block[used++] = 0x80;
  // The length needs the last 8 bytes. With 55 bytes buffered the marker ends at 56 and one block
  // suffices; with 56 it ends at 57, so this block is zero-filled and compressed and the length
  // goes into another.
  if (used > 56) {
    std::memset(ctx.block + used, 0, 64 - used);
    compress(ctx.state, ctx.block);
    used = 0;
  }
  std::memset(ctx.block + used, 0, 56 - used);
  for (int i = 0; i < 8; ++i) ctx.block[56 + i] = uint8_t(bits >> (56 - 8 * i));
  compress(ctx.state, ctx.block);
  ctx.buffered = 0;
  ctx.closingDone = true;
}

void sha1_complete_ex(TSHA1Context& ctx, const void* data, ptrdiff_t length) {
  sha1_processlastblock(ctx, data, length);
  // On a little-endian host a second conversion would swap the digest bytes back.
  if (ctx.finished) return;  // already completed: the state is the digest
  ctx.finished = true;
  // Store every word most significant byte first, so the state's bytes are the digest.
  for (uint32_t& word : ctx.state) {
    uint8_t b[4] = {uint8_t(word >> 24), uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word)};
    std::memcpy(&word, b, 4);
  }
}

// The empty input adds no data, so this only closes and converts.
void sha1_complete(TSHA1Context& ctx) { sha1_complete_ex(ctx, nullptr, 0); }

std::array<uint8_t, 20> sha1_digest(const TSHA1Context& ctx) {
  std::array<uint8_t, 20> out;
  std::memcpy(out.data(), ctx.state, out.size());
  return out;
}

}  // namespace vorn
