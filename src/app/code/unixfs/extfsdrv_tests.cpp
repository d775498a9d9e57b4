// ext structure tests: descriptor tables, directory blocks, inodes.
#include "unixfs/extfsdrv_tests.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "foundation/u_crc32.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vorn {
namespace {

// One descriptor's three block locations (the low 32 bits).
struct gdlocs {
  uint32_t bb = 0, ib = 0, it = 0;
};
gdlocs locsat(std::span<const uint8_t> buf, size_t off) {
  if (!bytes::has(buf, off, kExtGdInodeTable + 4))
    return {bytes::le32(buf, off + kExtGdBlockBitmap), bytes::le32(buf, off + kExtGdInodeBitmap),
            bytes::le32(buf, off + kExtGdInodeTable)};
  // The table test reads these for every descriptor it passes: one bounds check for the three.
  auto at = [p = buf.data() + off](size_t k) {
    uint32_t v;
    std::memcpy(&v, p + k, 4);
    return std::endian::native == std::endian::little ? v : __builtin_bswap32(v);
  };
  return {at(kExtGdBlockBitmap), at(kExtGdInodeBitmap), at(kExtGdInodeTable)};
}

}  // namespace

void extfs_gd_signatures(std::span<const uint8_t> d, uint32_t g, uint16_t& sa, uint16_t& sb) {
  const uint16_t csum = bytes::le16(d, kExtGdChecksum);
  if (csum == 0) {
    sa = sb = 0;
    return;
  }
  const uint8_t gb[4] = {uint8_t(g), uint8_t(g >> 8), uint8_t(g >> 16), uint8_t(g >> 24)};
  const size_t after = kExtGdChecksum + 2;
  const ptrdiff_t rest = ptrdiff_t(d.size()) - ptrdiff_t(after);
  uint16_t a = CRC16IBMEx(0, gb, 4);
  if (d.size() <= kExtGdMinSize) {
    sa = CRC16IBMEx(a, d.data(), ptrdiff_t(d.size()));
  } else {
    a = CRC16IBMEx(a, d.data(), kExtGdChecksum);
    sa = uint16_t(CRC16IBMEx(a, d.data() + after, rest) ^ csum);
  }
  static const uint8_t zero[2] = {0, 0};
  uint32_t b = crc32C(gb, 4);
  b = crc32Cex(b, d.data(), kExtGdChecksum);
  b = crc32Cex(b, zero, 2);
  if (rest > 0) b = crc32Cex(b, d.data() + after, rest);
  sb = uint16_t(b ^ csum);
}

void extgdsigmemo::reset(const uint8_t* buffer, size_t bytes) {
  base = buffer;
  size = bytes;
  if (slots.size() < bytes / 32 * 2) slots.resize(bytes / 32 * 2);
  // A new generation leaves every kept slot stale; on wrapping the slots are cleared.
  if (++generation == 0) {
    std::fill(slots.begin(), slots.end(), slot{});
    for (freshchain& c : chains) c.generation = 0;
    blocksgeneration = 0;
    generation = 1;
  }
}

void extgdsigmemo::signatures(const uint8_t* d, uint32_t descsize, uint32_t g, uint16_t& sa,
                              uint16_t& sb) {
  const std::span<const uint8_t> desc(d, descsize);
  const uintptr_t at = uintptr_t(d) - uintptr_t(base);
  if (!base || d < base || at % 32 != 0 || at > size || descsize > size - at) {
    extfs_gd_signatures(desc, g, sa, sb);
    return;
  }
  slot& s = slots[at / 32 * 2 + (descsize == 32 ? 0 : 1)];
  if (s.generation != generation || s.group != g || s.descsize != descsize) {
    if (descsize == 32 || descsize == 64)
      quicksignatures(at, descsize, g, s.sa, s.sb);
    else
      extfs_gd_signatures(desc, g, s.sa, s.sb);
    s.generation = generation;
    s.group = g;
    s.descsize = descsize;
  }
  sa = s.sa;
  sb = s.sb;
}

namespace {

// The UTF-8 walk of a name: true when it is well-formed and printable to its end.
bool nameok(std::span<const uint8_t> name) {
  size_t i = 0;
  while (i < name.size()) {
    const uint8_t c = name[i];
    size_t more;
    if ((c & 0xF8) == 0xF0) more = 3;
    else if ((c & 0xF0) == 0xE0) more = 2;
    else if ((c & 0xE0) == 0xC0) more = 1;
    else if (c >= 0x80 || c < 0x20) return false;
    else more = 0;
    if (more > name.size() - i - 1) return false;
    for (size_t k = 1; k <= more; k++)
      if ((name[i + k] & 0xC0) != 0x80) return false;
    i += more + 1;
  }
  return i > 0;
}

// An entry's own size: its header and name, rounded up to 4.
uint32_t ownsize(uint32_t namelen) { return (kExtDeHeader + namelen + 3) & ~3u; }

uint64_t ceildiv(uint64_t a, uint64_t b) { return a / b + (a % b != 0); }

}  // namespace

namespace {

// A descriptor the table test signs: its three locations differ from each other and, when
// another descriptor follows (next), from that one's.
bool locsdiffer(std::span<const uint8_t> buf, size_t off, uint32_t descsize, const gdlocs& d,
                bool next) {
  if (d.bb == d.ib || d.bb == d.it || d.ib == d.it) return false;
  if (!next) return true;
  const gdlocs x = locsat(buf, off + descsize);
  return x.bb != d.bb && x.ib != d.ib && x.it != d.it;
}

// The flex-group size a descriptor shows: its bitmaps and table evenly spaced by a power of two.
// The comparisons are and'ed without branches: on random bytes each is a coin toss.
uint32_t inferflex(const gdlocs& d) {
  const bool even = (d.bb < d.ib) & (d.ib < d.it) & (d.ib - d.bb == d.it - d.ib);
  return even && bytes::ispow2(d.ib - d.bb) ? d.ib - d.bb : 1;
}

// The blocks per group a descriptor shows with the ones f and 2 descriptors on (in1 and in2:
// whether those lie in the bytes that may be read ahead); 32,768 when nothing fits. A location
// below the descriptor's gives 0 through a mask rather than a branch (a coin toss on random
// bytes). Inlined so that the fresh readings (f = 1) lose their divisions.
[[gnu::always_inline]] inline uint32_t inferbpg(std::span<const uint8_t> buf, size_t off,
                                                uint32_t descsize, const gdlocs& d, uint32_t f,
                                                bool in1, bool in2) {
  if (!in1) return 32768;
  const uint32_t e = bytes::le32(buf, off + size_t(f) * descsize + kExtGdBlockBitmap);
  const uint32_t above = 0u - uint32_t(d.bb < e);
  uint32_t p = ((e - d.bb) / f) & above;
  if (!bytes::ispow2(p)) p = (e / f) & above;
  if (!bytes::ispow2(p) && f == 1 && in2) {
    const uint32_t e2 = bytes::le32(buf, off + 2 * size_t(descsize) + kExtGdBlockBitmap);
    p = ((e2 - d.bb) / 2) & (0u - uint32_t(d.bb < e2));
  }
  return bytes::ispow2(p) ? p : 32768;
}

// The group of a descriptor at index i by its inode bitmap's place.
uint32_t groupof(const gdlocs& d, uint32_t p, uint32_t f, uint64_t i) {
  uint32_t g = (d.ib / p / f) * f;
  if (f >= 2) g = g == 0 ? uint32_t(i) : g + d.ib - g * p;
  return g;
}

// The grading of extfs_test_gentries; with stopearly it returns 3 as soon as neither run of equal
// signatures can still reach the length a grade of 1 or 4 needs (the outputs are then partial).
testtype gentries(std::span<const uint8_t> buf, uint32_t countsize, uint32_t availsize,
                  uint32_t descsize, uint32_t& blockspergroup, uint32_t& flexgroups,
                  int32_t& group, uint32_t& count, extgdsigmemo* memo, bool stopearly) {
  if (descsize < kExtGdMinSize || descsize > buf.size()) return kTestInvalid;
  const uint32_t bpg0 = blockspergroup, flex0 = flexgroups;
  const int32_t group0 = group;
  const size_t avail = std::min<size_t>(availsize, buf.size());
  const size_t maxn = buf.size() / descsize;
  bool derived = count == 0;
  uint64_t n = derived ? countsize / descsize : count;
  n = std::min<uint64_t>(n, maxn);
  auto inavail = [&](uint64_t k) { return (k + 1) * descsize <= avail; };

  uint16_t siga = 0, sigb = 0;
  uint32_t cnta = 0, cntb = 0;
  uint64_t i = 0;
  for (; i < n; i++, group = group == -1 ? -1 : int32_t(uint32_t(group) + 1)) {
    // A run grows by one descriptor at most; a grade of 1 or 4 needs one of at least half the
    // count when the loop ends, and the count only shrinks (the bound is loosest at n).
    if (stopearly && cnta + (n - i) < n / 2 && cntb + (n - i) < n / 2) return kTestInvalid;
    const size_t off = i * descsize;
    const gdlocs d = locsat(buf, off);
    if (d.ib == 0) {
      if (!derived) continue;
      n = i;
      break;
    }
    if (!locsdiffer(buf, off, descsize, d, i + 1 < n)) continue;
    if (flexgroups == 0) flexgroups = inferflex(d);
    const uint32_t f = flexgroups;
    if (blockspergroup == 0)
      blockspergroup = inferbpg(buf, off, descsize, d, f, inavail(i + f), inavail(i + 2));
    const uint32_t p = blockspergroup;
    if (group == -1) {
      const uint32_t g = groupof(d, p, f, i);
      group = int32_t(g);
      if (int64_t(i) > int64_t(g) || (siga == 0 && sigb == 0 && p <= 8)) {
        group = -1;
        continue;
      }
    }
    const uint32_t g = uint32_t(group);
    uint16_t sa, sb;
    if (memo)
      memo->signatures(buf.data() + off, descsize, g, sa, sb);
    else
      extfs_gd_signatures(buf.subspan(off, descsize), g, sa, sb);
    const bool ma = cnta > 0 && sa == siga;
    const bool mb = cntb > 0 && sb == sigb;
    if (ma || mb) {
      bool counted = (ma && siga != 0) || (mb && sigb != 0);
      if (!counted) {
        auto inflex = [&](uint32_t x) { return x / p / f == g / f; };
        counted = inflex(d.bb) && inflex(d.ib) && inflex(d.it);
      }
      if (counted) {
        if (ma) cnta++;
        if (mb) cntb++;
      }
    } else if ((cnta > 0 || cntb > 0) && n - i > cnta && n - i > cntb && n / 3 > cnta &&
               n / 3 > cntb) {
      // A mismatch with the candidates: what was inferred from the earlier descriptors is
      // dropped. Before any candidate exists there is nothing to mismatch: the geometry just
      // inferred from the first descriptor stays.
      blockspergroup = bpg0;
      flexgroups = flex0;
      group = group0;
    }
    if (!ma && n - i > cnta) {
      cnta = 1;
      siga = sa;
    }
    if (!mb && n - i > cntb) {
      cntb = 1;
      sigb = sb;
    }
  }
  count = uint32_t(n);

  if (cnta == 0 && cntb == 0) return kTestInvalid;
  if (i > uint64_t(uint32_t(group))) return kTestInvalid;
  const bool strong =
      (cnta >= 2 && (siga != 0 || cnta >= 3)) || (cntb >= 2 && (sigb != 0 || cntb >= 3));
  if (!strong) return (i <= cnta || i <= cntb) ? kTestNone : kTestInvalid;
  group = int32_t(uint32_t(group) - uint32_t(i));
  if (i <= cnta || i <= cntb) return kTestGood;
  if (i / 2 <= cnta || i / 2 <= cntb) return kTestPlausible;
  return kTestInvalid;
}

}  // namespace

namespace {

// The raw CRC-16 register after the bytes (no inversion at either end).
uint16_t rawcrc16(uint16_t reg, const uint8_t* p, size_t n) {
  return uint16_t(~CRC16IBMEx(uint16_t(~reg), p, ptrdiff_t(n)));
}

// The raw CRC-32C register after the bytes.
uint32_t rawcrc32c(uint32_t reg, const uint8_t* p, size_t n) {
  return ~crc32Cex(~reg, p, ptrdiff_t(n));
}

// Both CRCs' raw registers are linear in the register they start from and in the bytes, so a
// descriptor's signatures are put together from its 32-byte blocks' registers (each worked out
// once per buffer) and these tables. CRC-16: z30 moves a register over 30 zero bytes,
// grp32/grp62 carry the group number's bytes over 32/62 more zero bytes (c32/c62 the start
// value's share), cs30 the checksum's two bytes over 30. CRC-32C (only the low half is kept in
// a signature): cgrp32/cgrp64 carry the group number's bytes over 32/64 zero bytes (cc32/cc64
// the start value's share), cz32 moves a register over 32 zero bytes, ccs the register of the
// checksum's two bytes.
struct sigtables {
  uint16_t z30[2][256], grp32[4][256], grp62[4][256], cs30[2][256];
  uint16_t c32 = 0, c62 = 0;
  uint16_t cgrp32[4][256], cgrp64[4][256], cz32[4][256];
  uint32_t ccs[2][256];
  uint16_t cc32 = 0, cc64 = 0;
  sigtables() {
    uint8_t x[4 + 64] = {};
    for (uint32_t v = 0; v < 256; v++) {
      z30[0][v] = rawcrc16(uint16_t(v), x, 30);
      z30[1][v] = rawcrc16(uint16_t(v << 8), x, 30);
      for (size_t b = 0; b < 4; b++) {
        cz32[b][v] = uint16_t(rawcrc32c(v << (8 * b), x, 32));
        x[b] = uint8_t(v);
        grp32[b][v] = rawcrc16(0, x, 4 + 32);
        grp62[b][v] = rawcrc16(0, x, 4 + 62);
        cgrp32[b][v] = uint16_t(rawcrc32c(0, x, 4 + 32));
        cgrp64[b][v] = uint16_t(rawcrc32c(0, x, 4 + 64));
        x[b] = 0;
      }
      for (size_t b = 0; b < 2; b++) {
        x[b] = uint8_t(v);
        cs30[b][v] = rawcrc16(0, x, 2 + 30);
        ccs[b][v] = rawcrc32c(0, x, 2);
        x[b] = 0;
      }
    }
    c32 = rawcrc16(0xFFFF, x, 4 + 32);
    c62 = rawcrc16(0xFFFF, x, 4 + 62);
    cc32 = uint16_t(rawcrc32c(~0u, x, 4 + 32));
    cc64 = uint16_t(rawcrc32c(~0u, x, 4 + 64));
    // The same as 32-bit words with the CRC-16 share in the low half and the CRC-32C share in
    // the high half (a signature pair sa | sb << 16), for lookups eight at a time.
    for (size_t b = 0; b < 4; b++)
      for (uint32_t v = 0; v < 256; v++) {
        w32[b][v] = uint32_t(grp32[b][v]) | uint32_t(cgrp32[b][v]) << 16;
        w64[b][v] = uint32_t(grp62[b][v]) | uint32_t(cgrp64[b][v]) << 16;
        wz32[b][v] = uint32_t(cz32[b][v]) << 16;
        if (b < 2) {
          wz30[b][v] = z30[b][v];
          wcs30[b][v] = cs30[b][v];
          wccs[b][v] = ccs[b][v] << 16;
        }
      }
    wc32 = uint32_t(c32) | uint32_t(cc32) << 16;
    wc64 = uint32_t(c62) | uint32_t(cc64) << 16;
  }
  uint32_t w32[4][256], w64[4][256], wz32[4][256], wz30[2][256], wcs30[2][256], wccs[2][256];
  uint32_t wc32 = 0, wc64 = 0;
  static uint16_t bytes4(const uint16_t (&t)[4][256], uint32_t g) {
    return uint16_t(t[0][g & 0xFF] ^ t[1][(g >> 8) & 0xFF] ^ t[2][(g >> 16) & 0xFF] ^ t[3][g >> 24]);
  }
  template <typename T>
  static T bytes2(const T (&t)[2][256], uint16_t r) {
    return T(t[0][r & 0xFF] ^ t[1][r >> 8]);
  }
};

const sigtables& sigtab() {
  static const sigtables tables;
  return tables;
}

// extfs_gd_signatures of the descriptor at block j of the buffer d points into (d: its first
// byte), from the blocks' registers.
[[gnu::always_inline]] inline void sigsfrom(const sigtables& t, const uint16_t* blocks,
                                            const uint32_t* cblocks, const uint8_t* d, size_t j,
                                            uint32_t descsize, uint32_t g, uint16_t& sa,
                                            uint16_t& sb) {
  const uint16_t csum = uint16_t(d[kExtGdChecksum] | d[kExtGdChecksum + 1] << 8);
  if (csum == 0) {
    sa = sb = 0;
    return;
  }
  // The CRC-32C covers the checksum as 0: the block's register without the checksum's bytes.
  const uint32_t c0 = cblocks[j] ^ sigtables::bytes2(t.ccs, csum);
  if (descsize == kExtGdMinSize) {
    sa = uint16_t(~(t.c32 ^ sigtables::bytes4(t.grp32, g) ^ blocks[j]));
    sb = uint16_t(~(t.cc32 ^ sigtables::bytes4(t.cgrp32, g) ^ c0) ^ csum);
    return;
  }
  // The CRC-16 leaves the checksum out: the first block's register is taken back over its last
  // two bytes by carrying both the block and the checksum's bytes on over the 30 bytes that
  // follow them in the CRC (the second block's 32).
  const uint16_t r = uint16_t(t.c62 ^ sigtables::bytes4(t.grp62, g) ^
                              sigtables::bytes2(t.z30, blocks[j]) ^
                              sigtables::bytes2(t.cs30, csum) ^ blocks[j + 1]);
  sa = uint16_t(~r ^ csum);
  sb = uint16_t(~(t.cc64 ^ sigtables::bytes4(t.cgrp64, g) ^ sigtables::bytes4(t.cz32, c0) ^
                  cblocks[j + 1]) ^
                csum);
}

}  // namespace

namespace {

#if defined(__x86_64__)
// The raw CRC-16 register of a 32-byte block by carry-less multiplication. In the reflected
// bit order a block's four little-endian 64-bit words q0..q3 are the polynomial
// sum q_w * x^(192 - 64w), and the register is that times x^16 modulo the CRC's polynomial P
// (x^16 + x^15 + x^2 + 1). Each word is multiplied by k_w = x^(208 - 64w) mod P (reflected,
// 16 bits); the sum S (at most 79 bits, bit s standing for x^(78 - s)) is reduced modulo P
// byte by byte through the tables u.
struct clmul16 {
  uint64_t k[4] = {};
  uint16_t u[10][256] = {};
  clmul16() {
    // x^e mod P in natural order (bit d: x^d), and its 16-bit reflection.
    auto xpow = [](int e) {
      uint32_t v = 1;
      for (int i = 0; i < e; i++) {
        v <<= 1;
        if (v & 0x10000) v ^= 0x18005;
      }
      return v;
    };
    auto reflect = [](uint32_t v) {
      uint16_t r = 0;
      for (int d = 0; d < 16; d++)
        if (v >> d & 1) r |= uint16_t(1u << (15 - d));
      return r;
    };
    for (int w = 0; w < 4; w++) k[w] = reflect(xpow(208 - 64 * w));
    for (int b = 0; b < 10; b++)
      for (uint32_t v = 0; v < 256; v++) {
        uint32_t r = 0;
        for (int i = 0; i < 8; i++) {
          const int e = 78 - 8 * b - i;
          if ((v >> i & 1) && e >= 0) r ^= xpow(e);
        }
        u[b][v] = reflect(r);
      }
    // The same reduction as bit matrices for GF2P8AFFINEQB: g[o][b] takes byte b of the sum to
    // its share of the register's byte o (row 7 - i: the sum's bits that make bit i).
    for (int o = 0; o < 2; o++)
      for (int b = 0; b < 10; b++)
        for (int i = 0; i < 8; i++) {
          uint64_t row = 0;
          for (int bit = 0; bit < 8; bit++)
            if (u[b][1u << bit] >> (8 * o + i) & 1) row |= uint64_t(1) << bit;
          g[o][b] |= row << (8 * (7 - i));
        }
  }
  uint64_t g[2][10] = {};
};

const clmul16& clmultab() {
  static const clmul16 tables;
  return tables;
}

// Both raw registers of each 32-byte block: the CRC-16 as above, the CRC-32C by the processor's
// instruction (from 0, without the inversions).
[[gnu::target("pclmul,sse4.2")]] void crcblocks(const uint8_t* p, size_t count, uint16_t* out16,
                                                uint32_t* out32) {
  const clmul16& t = clmultab();
  const __m128i k01 = _mm_set_epi64x(int64_t(t.k[1]), int64_t(t.k[0]));
  const __m128i k23 = _mm_set_epi64x(int64_t(t.k[3]), int64_t(t.k[2]));
  for (size_t j = 0; j < count; j++, p += 32) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i c = _mm_xor_si128(
        _mm_xor_si128(_mm_clmulepi64_si128(a, k01, 0x00), _mm_clmulepi64_si128(a, k01, 0x11)),
        _mm_xor_si128(_mm_clmulepi64_si128(b, k23, 0x00), _mm_clmulepi64_si128(b, k23, 0x11)));
    const uint64_t lo = uint64_t(_mm_cvtsi128_si64(c)), hi = uint64_t(_mm_extract_epi64(c, 1));
    uint16_t r = uint16_t(t.u[8][hi & 0xFF] ^ t.u[9][(hi >> 8) & 0xFF]);
    for (int k = 0; k < 8; k++) r ^= t.u[k][(lo >> (8 * k)) & 0xFF];
    out16[j] = r;
    uint64_t reg = 0;
    for (int w = 0; w < 4; w++) {
      uint64_t v;
      std::memcpy(&v, p + 8 * w, 8);
      reg = _mm_crc32_u64(reg, v);
    }
    out32[j] = uint32_t(reg);
  }
}

// crcblocks eight blocks at a time (AVX-512 with VPCLMULQDQ, VBMI and GFNI): the four products
// of each block by carry-less multiplication 128 bits a lane, the sums' bytes transposed so that
// a 64-bit lane holds one byte of each block's sum, and the reduction of the ten bytes to the
// register's two by affine bit-matrix products, one matrix per sum byte and register byte. The
// CRC-32C as in crcblocks.
[[gnu::target("avx512f,avx512bw,avx512vbmi,gfni,vpclmulqdq,sse4.2")]] void crcblocks8(
    const uint8_t* p, size_t count, uint16_t* out16, uint32_t* out32) {
  const clmul16& t = clmultab();
  const __m512i k = _mm512_set_epi64(int64_t(t.k[3]), int64_t(t.k[2]), int64_t(t.k[1]),
                                     int64_t(t.k[0]), int64_t(t.k[3]), int64_t(t.k[2]),
                                     int64_t(t.k[1]), int64_t(t.k[0]));
  // Byte 8b + m of the transposed sums: byte b of block m's sum (block m at byte 16m of the
  // two registers of four sums each); bytes 8 and 9 in the second, its other lanes unused.
  alignas(64) uint8_t lo[64], hi[64];
  for (int b = 0; b < 8; b++)
    for (int m = 0; m < 8; m++) {
      lo[8 * b + m] = uint8_t(16 * m + b);
      hi[8 * b + m] = uint8_t(b < 2 ? 16 * m + 8 + b : 0);
    }
  const __m512i tlo = _mm512_load_si512(lo), thi = _mm512_load_si512(hi);
  const __m512i g0lo = _mm512_loadu_si512(&t.g[0][0]), g1lo = _mm512_loadu_si512(&t.g[1][0]);
  const __m512i g0hi = _mm512_maskz_loadu_epi64(0x03, &t.g[0][8]);
  const __m512i g1hi = _mm512_maskz_loadu_epi64(0x03, &t.g[1][8]);
  for (size_t j = 0; j + 8 <= count; j += 8, p += 256) {
    __m512i s[2];
    for (int h = 0; h < 2; h++) {
      const __m512i x0 = _mm512_loadu_si512(p + 128 * h), x1 = _mm512_loadu_si512(p + 128 * h + 64);
      const __m512i p0 = _mm512_xor_si512(_mm512_clmulepi64_epi128(x0, k, 0x00),
                                          _mm512_clmulepi64_epi128(x0, k, 0x11));
      const __m512i p1 = _mm512_xor_si512(_mm512_clmulepi64_epi128(x1, k, 0x00),
                                          _mm512_clmulepi64_epi128(x1, k, 0x11));
      // Each block's two halves are neighbouring 128-bit lanes: the even lanes and the odd.
      s[h] = _mm512_xor_si512(_mm512_shuffle_i64x2(p0, p1, 0x88), _mm512_shuffle_i64x2(p0, p1, 0xDD));
    }
    const __m512i blo = _mm512_permutex2var_epi8(s[0], tlo, s[1]);
    const __m512i bhi = _mm512_permutex2var_epi8(s[0], thi, s[1]);
    const __m512i z0 = _mm512_xor_si512(_mm512_gf2p8affine_epi64_epi8(blo, g0lo, 0),
                                        _mm512_gf2p8affine_epi64_epi8(bhi, g0hi, 0));
    const __m512i z1 = _mm512_xor_si512(_mm512_gf2p8affine_epi64_epi8(blo, g1lo, 0),
                                        _mm512_gf2p8affine_epi64_epi8(bhi, g1hi, 0));
    // The eight 64-bit lanes of each xored into one: register byte 0 and 1 of every block.
    const __m512i z = _mm512_xor_si512(_mm512_shuffle_i64x2(z0, z1, 0x44),
                                       _mm512_shuffle_i64x2(z0, z1, 0xEE));  // z0: lanes 0-1, z1: 2-3
    const __m512i y = _mm512_xor_si512(z, _mm512_shuffle_i64x2(z, z, 0xB1));  // pairs of lanes
    const __m128i r0 = _mm512_castsi512_si128(y), r1 = _mm512_extracti32x4_epi32(y, 2);
    const __m128i b0 = _mm_xor_si128(r0, _mm_unpackhi_epi64(r0, r0));
    const __m128i b1 = _mm_xor_si128(r1, _mm_unpackhi_epi64(r1, r1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out16 + j), _mm_unpacklo_epi8(b0, b1));
    for (size_t m = 0; m < 8; m++) {
      uint64_t reg = 0;
      for (int w = 0; w < 4; w++) {
        uint64_t v;
        std::memcpy(&v, p + 32 * m + 8 * w, 8);
        reg = _mm_crc32_u64(reg, v);
      }
      out32[j + m] = uint32_t(reg);
    }
  }
}
#endif

}  // namespace

void extgdsigmemo::workblocks() {
  if (blocksgeneration == generation) return;
  blocks.resize(size / 32);
  cblocks.resize(size / 32);
  size_t j = 0;
#if defined(__x86_64__)
  static const bool clmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.2");
  static const bool wide = __builtin_cpu_supports("avx512f") &&
                           __builtin_cpu_supports("avx512bw") &&
                           __builtin_cpu_supports("avx512vbmi") &&
                           __builtin_cpu_supports("gfni") &&
                           __builtin_cpu_supports("vpclmulqdq");
  if (simd >= 2 && clmul && wide) {
    j = blocks.size() / 8 * 8;
    crcblocks8(base, j, blocks.data(), cblocks.data());
  }
  if (simd >= 1 && clmul) {
    crcblocks(base + 32 * j, blocks.size() - j, blocks.data() + j, cblocks.data() + j);
    j = blocks.size();
  }
#endif
  for (; j < blocks.size(); j++) {
    blocks[j] = rawcrc16(0, base + 32 * j, 32);
    cblocks[j] = rawcrc32c(0, base + 32 * j, 32);
  }
  blocksgeneration = generation;
}

void extgdsigmemo::quicksignatures(size_t at, uint32_t descsize, uint32_t g, uint16_t& sa,
                                   uint16_t& sb) {
  workblocks();
  sigsfrom(sigtab(), blocks.data(), cblocks.data(), base + at, at / 32, descsize, g, sa, sb);
}

namespace {

// The fresh reading of the descriptor at block j (descsize bytes, the next two descriptors in
// the buffer): its group and signatures (sa | sb << 16) when the grading signs it, else false.
// Random bytes restart both signature runs at nearly every descriptor, and each restart drops
// the geometry and group inferred so far: the next descriptor infers them from its own fields
// alone.
bool freshat(const sigtables& t, const uint8_t* base, const uint16_t* blocks,
             const uint32_t* cblocks, size_t j, uint32_t descsize, uint32_t& group,
             uint32_t& sig) {
  // The descriptor, the next one and the one after that (the geometry's reading).
  const std::span<const uint8_t> buf(base + 32 * j, 3 * size_t(descsize));
  const gdlocs d = locsat(buf, 0);
  if (d.ib == 0 || !locsdiffer(buf, 0, descsize, d, true) || inferflex(d) != 1) return false;
  const uint32_t p = inferbpg(buf, 0, descsize, d, 1, true, true);
  // The grading signs a fresh descriptor only when (before any signature) more than 8 blocks
  // make a group, and at index i only when its group is at least i (left to the caller).
  if (p <= 8) return false;
  group = d.ib >> std::countr_zero(p);  // groupof with f = 1: p is a power of two
  uint16_t sa, sb;
  sigsfrom(t, blocks, cblocks, base + 32 * j, j, descsize, group, sa, sb);
  sig = uint32_t(sa) | uint32_t(sb) << 16;
  return true;
}

#if defined(__x86_64__)
// Helpers of fresh8: unsigned a < b, whether each lane is a power of two, a byte-wise table
// lookup (four or two bytes of v, xored).
[[gnu::target("avx2")]] inline __m256i below8(__m256i a, __m256i b) {
  const __m256i sign = _mm256_set1_epi32(int(0x80000000u));
  return _mm256_cmpgt_epi32(_mm256_xor_si256(b, sign), _mm256_xor_si256(a, sign));
}
[[gnu::target("avx2")]] inline __m256i pow2of8(__m256i x) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i low = _mm256_and_si256(x, _mm256_add_epi32(x, _mm256_set1_epi32(-1)));
  return _mm256_andnot_si256(_mm256_cmpeq_epi32(x, zero), _mm256_cmpeq_epi32(low, zero));
}
template <size_t N>
[[gnu::target("avx2")]] inline __m256i lookup8(const uint32_t (&tab)[N][256], __m256i v,
                                               size_t bytes = N) {
  const int* tp = reinterpret_cast<const int*>(&tab[0][0]);
  __m256i r = _mm256_setzero_si256();
  for (size_t k = 0; k < bytes; k++) {
    const __m256i idx = _mm256_add_epi32(
        _mm256_and_si256(_mm256_srli_epi32(v, int(8 * k)), _mm256_set1_epi32(0xFF)),
        _mm256_set1_epi32(int(256 * k)));
    r = _mm256_xor_si256(r, _mm256_i32gather_epi32(tp, idx, 4));
  }
  return r;
}
[[gnu::target("avx2")]] inline __m256i gather8(const int* p, __m256i rows, int word) {
  return _mm256_i32gather_epi32(p, _mm256_add_epi32(rows, _mm256_set1_epi32(word)), 4);
}
// The lanes of v moved down by one, the top lane set to top.
[[gnu::target("avx2")]] inline __m256i nextlane8(__m256i v, uint32_t top) {
  const __m256i down = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 7));
  return _mm256_blend_epi32(down, _mm256_set1_epi32(int(top)), 0x80);
}
// lookup8 of a group number: its top byte's lookup is a constant when every lane's is 0.
template <size_t N>
[[gnu::target("avx2")]] inline __m256i lookupgroup8(const uint32_t (&tab)[N][256], __m256i g) {
  static_assert(N == 4);
  const int* tp = reinterpret_cast<const int*>(&tab[0][0]);
  const __m256i r = lookup8(tab, g, 3);
  const __m256i top = _mm256_srli_epi32(g, 24);
  if (_mm256_testz_si256(top, top))
    return _mm256_xor_si256(r, _mm256_set1_epi32(int(tab[3][0])));
  return _mm256_xor_si256(
      r, _mm256_i32gather_epi32(tp, _mm256_add_epi32(top, _mm256_set1_epi32(3 * 256)), 4));
}

// freshat for eight descriptors of a chain at once (blocks j, j + step, ... j + 7 * step), the
// same steps lane by lane, without branches; whether a lane is signed is in plain.
[[gnu::target("avx2")]] void fresh8(const sigtables& t, const uint8_t* base,
                                    const uint16_t* blocks, const uint32_t* cblocks, size_t j,
                                    uint32_t descsize, uint32_t* group, uint32_t* sig,
                                    uint8_t* plain) {
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const int dw = int(descsize / 4);  // a descriptor in 32-bit words
  const __m256i rows = _mm256_mullo_epi32(lane, _mm256_set1_epi32(dw));
  const int* p0 = reinterpret_cast<const int*>(base + 32 * j);
  const __m256i bb = gather8(p0, rows, kExtGdBlockBitmap / 4);
  const __m256i ib = gather8(p0, rows, kExtGdInodeBitmap / 4);
  const __m256i it = gather8(p0, rows, kExtGdInodeTable / 4);
  const __m256i csum = _mm256_srli_epi32(gather8(p0, rows, kExtGdChecksum / 4), 16);
  // The next descriptors are the next lanes: moved down, the top lanes read from the two
  // descriptors after the eighth.
  const uint8_t* n8 = base + 32 * j + 8 * size_t(descsize);
  auto at = [](const uint8_t* q) {
    uint32_t v;
    std::memcpy(&v, q, 4);
    return v;
  };
  const __m256i nbb = nextlane8(bb, at(n8 + kExtGdBlockBitmap));
  const __m256i nib = nextlane8(ib, at(n8 + kExtGdInodeBitmap));
  const __m256i nit = nextlane8(it, at(n8 + kExtGdInodeTable));
  const __m256i e2 = nextlane8(nbb, at(n8 + descsize + kExtGdBlockBitmap));

  const __m256i zero = _mm256_setzero_si256(), ones = _mm256_set1_epi32(-1);
#define eq _mm256_cmpeq_epi32
  // locsdiffer: the three locations differ from each other and from the next descriptor's.
  __m256i bad = _mm256_or_si256(eq(ib, zero), eq(bb, ib));
  bad = _mm256_or_si256(bad, _mm256_or_si256(eq(bb, it), eq(ib, it)));
  bad = _mm256_or_si256(bad, _mm256_or_si256(eq(nbb, bb), eq(nib, ib)));
  bad = _mm256_or_si256(bad, eq(nit, it));
  // inferflex is not 1: evenly spaced by a power of two other than 1.
  const __m256i gap = _mm256_sub_epi32(ib, bb);
  __m256i flex = _mm256_and_si256(below8(bb, ib), below8(ib, it));
  flex = _mm256_and_si256(flex, eq(gap, _mm256_sub_epi32(it, ib)));
  flex = _mm256_and_si256(flex, _mm256_andnot_si256(eq(gap, _mm256_set1_epi32(1)), pow2of8(gap)));
  bad = _mm256_or_si256(bad, flex);
  // inferbpg with f = 1.
  const __m256i above1 = below8(bb, nbb), above2 = below8(bb, e2);
  const __m256i q1 = _mm256_and_si256(_mm256_sub_epi32(nbb, bb), above1);
  const __m256i q2 = _mm256_and_si256(nbb, above1);
  const __m256i q3 = _mm256_and_si256(_mm256_srli_epi32(_mm256_sub_epi32(e2, bb), 1), above2);
  __m256i p = _mm256_blendv_epi8(_mm256_set1_epi32(32768), q3, pow2of8(q3));
  p = _mm256_blendv_epi8(p, q2, pow2of8(q2));
  p = _mm256_blendv_epi8(p, q1, pow2of8(q1));
  bad = _mm256_or_si256(bad, eq(_mm256_and_si256(p, _mm256_set1_epi32(~15)), zero));  // p <= 8
  // The group: the inode bitmap's block shifted by log2 p (read from p's float exponent).
  const __m256i shift = _mm256_sub_epi32(
      _mm256_and_si256(_mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(p)), 23),
                       _mm256_set1_epi32(0xFF)),
      _mm256_set1_epi32(127));
  const __m256i g = _mm256_srlv_epi32(ib, shift);

  // The signatures, as sigsfrom puts them together, sa in the low half and sb in the high one.
  const __m256i* cb = reinterpret_cast<const __m256i*>(cblocks + j);
  __m256i crc, crc1 = _mm256_setzero_si256();
  if (descsize == kExtGdMinSize) {
    crc = _mm256_loadu_si256(cb);
  } else {
    // Blocks j, j + 1, ... j + 15: the even ones start the lanes' descriptors, the odd ones end them.
    const __m256i split = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i a = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(cb), split);
    const __m256i b = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(cb + 1), split);
    crc = _mm256_permute2x128_si256(a, b, 0x20);
    crc1 = _mm256_permute2x128_si256(a, b, 0x31);
  }
  __m256i w;
  if (descsize == kExtGdMinSize) {
    const __m256i b16 = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + j)));
    w = _mm256_xor_si256(_mm256_set1_epi32(int(t.wc32)), lookupgroup8(t.w32, g));
    w = _mm256_xor_si256(w, _mm256_or_si256(b16, _mm256_slli_epi32(crc, 16)));
    w = _mm256_xor_si256(w, lookup8(t.wccs, csum));
    w = _mm256_xor_si256(_mm256_xor_si256(w, ones), _mm256_slli_epi32(csum, 16));
  } else {
    // Blocks j and j + 1 of each lane: one 32-bit word of the CRC-16 registers.
    const __m256i b16 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blocks + j));
    const __m256i b0 = _mm256_and_si256(b16, _mm256_set1_epi32(0xFFFF));
    const __m256i b1 = _mm256_srli_epi32(b16, 16);
    const __m256i c0 = _mm256_xor_si256(crc, lookup8(t.ccs, csum));
    w = _mm256_xor_si256(_mm256_set1_epi32(int(t.wc64)), lookupgroup8(t.w64, g));
    w = _mm256_xor_si256(w, lookup8(t.wz30, b0));
    w = _mm256_xor_si256(w, lookup8(t.wcs30, csum));
    w = _mm256_xor_si256(w, b1);
    w = _mm256_xor_si256(w, lookup8(t.wz32, c0));
    w = _mm256_xor_si256(w, _mm256_slli_epi32(crc1, 16));
    w = _mm256_xor_si256(_mm256_xor_si256(w, ones), _mm256_or_si256(csum, _mm256_slli_epi32(csum, 16)));
  }
  w = _mm256_andnot_si256(eq(csum, zero), w);  // no checksum: both signatures 0
  const __m256i ok = _mm256_xor_si256(bad, ones);
#undef eq
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(group), _mm256_and_si256(g, ok));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(sig), _mm256_and_si256(w, ok));
  const uint32_t m = uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(ok)));
  for (int k = 0; k < 8; k++) plain[k] = uint8_t((m >> k) & 1);
}

// The helpers of fresh8 sixteen lanes wide (AVX-512): comparisons give masks.
[[gnu::target("avx512f")]] inline __mmask16 pow2of16(__m512i x) {
  return _mm512_test_epi32_mask(x, x) &
         _mm512_testn_epi32_mask(x, _mm512_add_epi32(x, _mm512_set1_epi32(-1)));
}
template <size_t N>
[[gnu::target("avx512f")]] inline __m512i lookup16(const uint32_t (&tab)[N][256], __m512i v,
                                                   size_t bytes = N) {
  const int* tp = reinterpret_cast<const int*>(&tab[0][0]);
  __m512i r = _mm512_setzero_si512();
  for (size_t k = 0; k < bytes; k++) {
    const __m512i idx = _mm512_add_epi32(
        _mm512_and_si512(_mm512_srli_epi32(v, unsigned(8 * k)), _mm512_set1_epi32(0xFF)),
        _mm512_set1_epi32(int(256 * k)));
    r = _mm512_xor_si512(r, _mm512_i32gather_epi32(idx, tp, 4));
  }
  return r;
}
[[gnu::target("avx512f")]] inline __m512i nextlane16(__m512i v, uint32_t top) {
  const __m512i down =
      _mm512_permutexvar_epi32(_mm512_setr_epi32(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15), v);
  return _mm512_mask_set1_epi32(down, 0x8000, int(top));
}
template <size_t N>
[[gnu::target("avx512f")]] inline __m512i lookupgroup16(const uint32_t (&tab)[N][256], __m512i g) {
  static_assert(N == 4);
  const int* tp = reinterpret_cast<const int*>(&tab[0][0]);
  const __m512i r = lookup16(tab, g, 3);
  const __m512i top = _mm512_srli_epi32(g, 24);
  if (_mm512_test_epi32_mask(top, top) == 0)
    return _mm512_xor_si512(r, _mm512_set1_epi32(int(tab[3][0])));
  return _mm512_xor_si512(
      r, _mm512_i32gather_epi32(_mm512_add_epi32(top, _mm512_set1_epi32(3 * 256)), tp, 4));
}

// Word w (0-7) of each of sixteen 32-byte descriptors loaded in l (two to a load): two-source
// permutes pick the word out of each pair of loads into four lanes, then the quarters together.
[[gnu::target("avx512f")]] inline __m512i word16(const __m512i (&l)[8], int w) {
  const __m512i idx = _mm512_setr_epi32(w, w + 8, w + 16, w + 24, w, w + 8, w + 16, w + 24, w,
                                        w + 8, w + 16, w + 24, w, w + 8, w + 16, w + 24);
  const __m512i a = _mm512_permutex2var_epi32(l[0], idx, l[1]);  // lanes 0-3: descriptors 0-3
  const __m512i b = _mm512_permutex2var_epi32(l[2], idx, l[3]);  // lanes 4-7: descriptors 4-7
  const __m512i c = _mm512_permutex2var_epi32(l[4], idx, l[5]);
  const __m512i d = _mm512_permutex2var_epi32(l[6], idx, l[7]);
  const __m512i ab = _mm512_mask_blend_epi32(0xFFF0, a, b);  // lanes 0-3 from a, 4-7 from b
  const __m512i cd = _mm512_mask_blend_epi32(0xFFF0, c, d);
  return _mm512_permutex2var_epi32(
      ab, _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23), cd);
}

// fresh8 sixteen lanes wide: the descriptors' locations are the lanes of the 32-byte stretches
// (32-byte descriptors) or 64-byte ones, taken from the loaded bytes by permutes rather than
// gathered; the rest the same steps.
[[gnu::target("avx512f")]] void fresh16(const sigtables& t, const uint8_t* base,
                                        const uint16_t* blocks, const uint32_t* cblocks, size_t j,
                                        uint32_t descsize, uint32_t* group, uint32_t* sig,
                                        uint8_t* plain) {
  const uint8_t* p0 = base + 32 * j;
  __m512i bb, ib, it, cw;
  if (descsize == kExtGdMinSize) {
    const __m512i l[8] = {_mm512_loadu_si512(p0),       _mm512_loadu_si512(p0 + 64),
                          _mm512_loadu_si512(p0 + 128), _mm512_loadu_si512(p0 + 192),
                          _mm512_loadu_si512(p0 + 256), _mm512_loadu_si512(p0 + 320),
                          _mm512_loadu_si512(p0 + 384), _mm512_loadu_si512(p0 + 448)};
    bb = word16(l, kExtGdBlockBitmap / 4);
    ib = word16(l, kExtGdInodeBitmap / 4);
    it = word16(l, kExtGdInodeTable / 4);
    cw = word16(l, kExtGdChecksum / 4);
  } else {
    const __m512i rows = _mm512_mullo_epi32(
        _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
        _mm512_set1_epi32(int(descsize / 4)));
    const int* q = reinterpret_cast<const int*>(p0);
    bb = _mm512_i32gather_epi32(_mm512_add_epi32(rows, _mm512_set1_epi32(kExtGdBlockBitmap / 4)), q, 4);
    ib = _mm512_i32gather_epi32(_mm512_add_epi32(rows, _mm512_set1_epi32(kExtGdInodeBitmap / 4)), q, 4);
    it = _mm512_i32gather_epi32(_mm512_add_epi32(rows, _mm512_set1_epi32(kExtGdInodeTable / 4)), q, 4);
    cw = _mm512_i32gather_epi32(_mm512_add_epi32(rows, _mm512_set1_epi32(kExtGdChecksum / 4)), q, 4);
  }
  const __m512i csum = _mm512_srli_epi32(cw, 16);
  const uint8_t* n16 = p0 + 16 * size_t(descsize);
  auto at = [](const uint8_t* q) {
    uint32_t v;
    std::memcpy(&v, q, 4);
    return v;
  };
  const __m512i nbb = nextlane16(bb, at(n16 + kExtGdBlockBitmap));
  const __m512i nib = nextlane16(ib, at(n16 + kExtGdInodeBitmap));
  const __m512i nit = nextlane16(it, at(n16 + kExtGdInodeTable));
  const __m512i e2 = nextlane16(nbb, at(n16 + descsize + kExtGdBlockBitmap));

  const __m512i zero = _mm512_setzero_si512(), ones = _mm512_set1_epi32(-1);
#define eq _mm512_cmpeq_epi32_mask
#define lt _mm512_cmplt_epu32_mask
  __mmask16 bad = eq(ib, zero) | eq(bb, ib) | eq(bb, it) | eq(ib, it) | eq(nbb, bb) |
                  eq(nib, ib) | eq(nit, it);
  const __m512i gap = _mm512_sub_epi32(ib, bb);
  bad |= lt(bb, ib) & lt(ib, it) & eq(gap, _mm512_sub_epi32(it, ib)) &
         __mmask16(~eq(gap, _mm512_set1_epi32(1))) & pow2of16(gap);
  const __mmask16 above1 = lt(bb, nbb), above2 = lt(bb, e2);
  const __m512i q1 = _mm512_maskz_sub_epi32(above1, nbb, bb);
  const __m512i q2 = _mm512_maskz_mov_epi32(above1, nbb);
  const __m512i q3 = _mm512_maskz_srli_epi32(above2, _mm512_sub_epi32(e2, bb), 1);
  __m512i p = _mm512_mask_mov_epi32(_mm512_set1_epi32(32768), pow2of16(q3), q3);
  p = _mm512_mask_mov_epi32(p, pow2of16(q2), q2);
  p = _mm512_mask_mov_epi32(p, pow2of16(q1), q1);
  bad |= _mm512_testn_epi32_mask(p, _mm512_set1_epi32(~15));  // p <= 8
  const __m512i shift = _mm512_sub_epi32(
      _mm512_and_si512(_mm512_srli_epi32(_mm512_castps_si512(_mm512_cvtepi32_ps(p)), 23),
                       _mm512_set1_epi32(0xFF)),
      _mm512_set1_epi32(127));
  const __m512i g = _mm512_srlv_epi32(ib, shift);

  __m512i crc, crc1 = zero, w;
  if (descsize == kExtGdMinSize) {
    crc = _mm512_loadu_si512(cblocks + j);
    const __m512i b16 =
        _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(blocks + j)));
    w = _mm512_xor_si512(_mm512_set1_epi32(int(t.wc32)), lookupgroup16(t.w32, g));
    w = _mm512_xor_si512(w, _mm512_or_si512(b16, _mm512_slli_epi32(crc, 16)));
    w = _mm512_xor_si512(w, lookup16(t.wccs, csum));
    w = _mm512_xor_si512(_mm512_xor_si512(w, ones), _mm512_slli_epi32(csum, 16));
  } else {
    // Blocks j .. j + 31: the even ones start the lanes' descriptors, the odd ones end them.
    const __m512i a = _mm512_loadu_si512(cblocks + j), b = _mm512_loadu_si512(cblocks + j + 16);
    crc = _mm512_permutex2var_epi32(
        a, _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30), b);
    crc1 = _mm512_permutex2var_epi32(
        a, _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31), b);
    const __m512i b16 = _mm512_loadu_si512(blocks + j);
    const __m512i b0 = _mm512_and_si512(b16, _mm512_set1_epi32(0xFFFF));
    const __m512i b1 = _mm512_srli_epi32(b16, 16);
    const __m512i c0 = _mm512_xor_si512(crc, lookup16(t.ccs, csum));
    w = _mm512_xor_si512(_mm512_set1_epi32(int(t.wc64)), lookupgroup16(t.w64, g));
    w = _mm512_xor_si512(w, lookup16(t.wz30, b0));
    w = _mm512_xor_si512(w, lookup16(t.wcs30, csum));
    w = _mm512_xor_si512(w, b1);
    w = _mm512_xor_si512(w, lookup16(t.wz32, c0));
    w = _mm512_xor_si512(w, _mm512_slli_epi32(crc1, 16));
    w = _mm512_xor_si512(_mm512_xor_si512(w, ones),
                         _mm512_or_si512(csum, _mm512_slli_epi32(csum, 16)));
  }
#undef eq
#undef lt
  const __mmask16 ok = __mmask16(~bad);
  _mm512_storeu_si512(group, _mm512_maskz_mov_epi32(ok, g));
  // No checksum: both signatures 0.
  _mm512_storeu_si512(sig, _mm512_maskz_mov_epi32(ok & _mm512_test_epi32_mask(csum, csum), w));
  for (int k = 0; k < 16; k++) plain[k] = uint8_t((ok >> k) & 1);
}

// The kept bits of positions k .. k + 15 of a chain (k >= 1): read afresh with a group of at
// least 128, the one before read afresh too, and both signatures differing from its.
[[gnu::target("avx512f")]] uint16_t kept16(const uint32_t* group, const uint32_t* sig,
                                           const uint8_t* plain, size_t k) {
  auto bytes16 = [](const uint8_t* p) {
    __m128i v;
    std::memcpy(&v, p, 16);
    return v;
  };
  const __m512i now = _mm512_cvtepu8_epi32(bytes16(plain + k));
  const __m512i before = _mm512_cvtepu8_epi32(bytes16(plain + k - 1));
  const __m512i x = _mm512_xor_si512(_mm512_loadu_si512(sig + k), _mm512_loadu_si512(sig + k - 1));
  const __mmask16 m =
      _mm512_test_epi32_mask(now, now) & _mm512_test_epi32_mask(before, before) &
      _mm512_cmpge_epu32_mask(_mm512_loadu_si512(group + k), _mm512_set1_epi32(128)) &
      _mm512_test_epi32_mask(x, _mm512_set1_epi32(0xFFFF)) &
      _mm512_test_epi32_mask(x, _mm512_set1_epi32(int(0xFFFF0000u)));
  return uint16_t(m);
}
#endif

}  // namespace

int extgdsigmemo::simd = 2;

// The fresh readings are worked out once per buffer position, so that the sectors of a read
// window, whose tables overlap, share them: a chain's positions in one pass, sixteen at a time
// where the processor has AVX-512, eight where it has AVX2.
void extgdsigmemo::workchain(freshchain& c, uint32_t descsize, size_t first) {
  workblocks();
  const size_t step = descsize / 32, m = size / 32;
  const size_t count = m > first ? (m - 1 - first) / step + 1 : 0;
  // Every entry is written below (the window's arrays are not cleared first).
  c.group.resize(count);
  c.sig.resize(count);
  c.plain.resize(count);
  // The positions whose next two descriptors lie in the buffer.
  const size_t reach = 3 * size_t(descsize) / 32;
  const size_t readable =
      std::min(count, m >= first + reach ? (m - first - reach) / step + 1 : 0);
  const sigtables& t = sigtab();
  size_t k = 0;
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  static const bool avx512 = __builtin_cpu_supports("avx512f");
  if (simd >= 2 && avx512)
    for (; k + 16 <= readable; k += 16)
      fresh16(t, base, blocks.data(), cblocks.data(), first + k * step, descsize, &c.group[k],
              &c.sig[k], &c.plain[k]);
  if (simd >= 1 && avx2)
    for (; k + 8 <= readable; k += 8)
      fresh8(t, base, blocks.data(), cblocks.data(), first + k * step, descsize, &c.group[k],
             &c.sig[k], &c.plain[k]);
#endif
  for (; k < count; k++) {
    c.group[k] = c.sig[k] = 0;
    c.plain[k] = k < readable && freshat(t, base, blocks.data(), cblocks.data(),
                                         first + k * step, descsize, c.group[k], c.sig[k]);
  }
  // The kept positions (never the first): sa and sb both differ from the one before; sixteen
  // at a time where the processor has AVX-512.
  c.kept.assign((count + 63) / 64, 0);
  auto kept = [&](size_t at) {
    const uint32_t x = c.sig[at] ^ c.sig[at - 1];
    return unsigned(c.plain[at] != 0) & unsigned(c.group[at] >= 128) &
           unsigned(c.plain[at - 1] != 0) & unsigned((x & 0xFFFF) != 0) & unsigned((x >> 16) != 0);
  };
  size_t from = 1;  // the positions from here on are still to do
#if defined(__x86_64__)
  if (simd >= 2 && avx512 && count >= 32) {
    for (k = 1; k < 16; k++) c.kept[0] |= uint64_t(kept(k)) << k;
    for (k = 16; k + 16 <= count; k += 16)
      c.kept[k / 64] |= uint64_t(kept16(c.group.data(), c.sig.data(), c.plain.data(), k))
                        << (k % 64);
    from = k;
  }
#endif
  for (k = from; k < count; k++) c.kept[k / 64] |= uint64_t(kept(k)) << (k % 64);
  c.generation = generation;
}

bool extgdsigmemo::norun(std::span<const uint8_t> buf, uint32_t descsize) {
  const uintptr_t at = uintptr_t(buf.data()) - uintptr_t(base);
  if (!base || (descsize != 32 && descsize != 64) || buf.data() < base || at % 32 != 0 ||
      at > size || buf.size() > size - at || buf.size() > UINT32_MAX)
    return false;
  // The grading at derived count n: index 0 infers the geometry and group; index 1 goes on with
  // them (group + 1); from index 2 on, a descriptor that agrees with neither signature of the one
  // before restarts both runs and drops what was inferred, so the next reads afresh. With runs
  // of one the grading stops before index t (the run can no longer reach half the count).
  const size_t n = buf.size() / descsize;
  if (n < 8) return false;
  const size_t t = n + 2 - n / 2;
  const freshslot first = fresh(at, descsize);
  if (!first.plain || !fresh(at + descsize, descsize).plain) return false;
  uint16_t sa, sb;
  quicksignatures(at + descsize, descsize, first.group + 1, sa, sb);
  if (sa == first.sa || sb == first.sb) return false;
  const freshslot second = fresh(at + 2 * descsize, descsize);
  if (!second.plain || second.group < 2 || second.sa == sa || second.sb == sb) return false;
  // From index 3 on each descriptor is compared with the one before read afresh: the runs
  // kept per position answer at once when every group is past any index.
  if (t <= 128 && freshrun(descsize, at + 3 * descsize) >= t - 3) return true;
  // Otherwise one by one, passing over the kept runs on the way (their descriptors pass the
  // same tests, a group of 128 being past any index below t).
  sa = second.sa;
  sb = second.sb;
  for (size_t i = 3; i < t;) {
    const uint32_t run = t <= 128 ? freshrun(descsize, at + i * descsize) : 0;
    if (run > 0) {
      i += run;
      const freshslot s = fresh(at + (i - 1) * descsize, descsize);
      sa = s.sa;
      sb = s.sb;
      continue;
    }
    const freshslot s = fresh(at + i * descsize, descsize);
    if (!s.plain || s.group < i || s.sa == sa || s.sb == sb) return false;
    sa = s.sa;
    sb = s.sb;
    i++;
  }
  return true;
}

testtype extfs_test_gentries(std::span<const uint8_t> buf, uint32_t countsize, uint32_t availsize,
                             uint32_t descsize, uint32_t& blockspergroup, uint32_t& flexgroups,
                             int32_t& group, uint32_t& count, extgdsigmemo* memo) {
  return gentries(buf, countsize, availsize, descsize, blockspergroup, flexgroups, group, count,
                  memo, false);
}

bool extfs_gentries_found(std::span<const uint8_t> buf, uint32_t descsize, extgdsigmemo* memo) {
  uint32_t bpg = 0, flex = 0, count = 0;
  int32_t group = -1;
  if (memo && memo->norun(buf, descsize)) return false;
  const uint32_t size = uint32_t(std::min<size_t>(buf.size(), UINT32_MAX));
  return testtype_good(
      gentries(buf, size, size, descsize, bpg, flex, group, count, memo, true));
}

bool extfs_test_entryname(std::span<const uint8_t> entry) {
  const size_t len = bytes::u8(entry, kExtDeNameLen);
  if (!bytes::has(entry, kExtDeName, len)) return false;
  return nameok(entry.subspan(kExtDeName, len));
}

bool extfs_test_direntry(std::span<const uint8_t> entry, uint32_t avail) {
  avail = uint32_t(std::min<size_t>(avail, entry.size()));
  if (avail < kExtDeHeader) return false;
  const uint32_t reclen = bytes::le16(entry, kExtDeRecLen);
  const uint32_t namelen = bytes::u8(entry, kExtDeNameLen);
  const uint8_t type = bytes::u8(entry, kExtDeFileType);
  return reclen > kExtDeHeader && reclen <= avail && namelen + kExtDeHeader <= avail &&
         namelen + kExtDeHeader <= reclen && namelen != 0 &&
         bytes::le32(entry, kExtDeInode) < 0x80000000u && type >= 1 && type <= kExtFtMax &&
         reclen % 4 == 0 && extfs_test_entryname(entry.first(avail));
}

bool extfs_test_direntries(std::span<const uint8_t> data, uint32_t blocklen, uint32_t& dot,
                           uint32_t& dotdot) {
  const size_t datalen = data.size();
  // First-block form: "." then "..".
  if (datalen >= kExtDeHeader + 1 && bytes::le16(data, kExtDeRecLen) >= 9 &&
      bytes::u8(data, kExtDeNameLen) == 1 && data[kExtDeName] == '.') {
    const uint32_t self = bytes::le32(data, kExtDeInode);
    if (int32_t(self) <= 0 || (dot != 0 && self != dot)) return false;
    const size_t at = bytes::le16(data, kExtDeRecLen);
    if (!bytes::has(data, at, kExtDeHeader)) return false;
    const uint32_t reclen = bytes::le16(data, at + kExtDeRecLen);
    const uint32_t namelen = bytes::u8(data, at + kExtDeNameLen);
    const uint32_t parent = bytes::le32(data, at + kExtDeInode);
    if (reclen <= kExtDeHeader || !bytes::has(data, at + kExtDeName, namelen) ||
        namelen + kExtDeHeader > reclen || namelen != 2 || data[at + kExtDeName] != '.' ||
        data[at + kExtDeName + 1] != '.' || int32_t(parent) <= 0 ||
        (dotdot != 0 && parent != dotdot))
      return false;
    if (dot == 0) dot = self;
    if (dotdot == 0) dotdot = parent;
    return true;
  }

  uint32_t good = 0, bad = 0;
  int lasttype = -1;  // file type of the last good entry: 0 or not 0; -1 none yet
  for (size_t off = 0; off + kExtDeHeader <= datalen;) {
    const std::span<const uint8_t> e = data.subspan(off);
    const uint32_t reclen = bytes::le16(e, kExtDeRecLen);
    const uint32_t namelen = bytes::u8(e, kExtDeNameLen);
    const uint8_t type = bytes::u8(e, kExtDeFileType);
    if (reclen == 0) break;
    if (bytes::le32(e, kExtDeInode) == 0) {
      off += reclen;
      if (blocklen != 0 && off > blocklen) {
        bad++;
        break;
      }
      continue;
    }
    bool maybelast = false;
    if (blocklen == 0) {
      const size_t end = off + reclen;
      maybelast = reclen >= kExtDeHeader && reclen > ownsize(namelen) && end >= 512 &&
                  end % 512 == 0;
      if (maybelast && namelen == 0) break;
    }
    // Plain comparisons, or'ed without branches (random bytes make each one a coin toss); the
    // name is walked only for an entry that passed them.
    bool isbad = (reclen <= kExtDeHeader) | (blocklen != 0 && off + reclen > blocklen) |
                 (off + kExtDeHeader + namelen > datalen) | (namelen + kExtDeHeader > reclen) |
                 (namelen == 0) | (int32_t(bytes::le32(e, kExtDeInode)) < 0) |
                 (type > kExtFtMax) | (reclen % 4 != 0) |
                 (lasttype != -1 && (type == 0) != (lasttype == 0));
    if (!isbad)
      isbad = !extfs_test_entryname(e.first(std::min<size_t>(e.size(), kExtDeHeader + namelen)));
    if (isbad) {
      bad++;
    } else {
      good++;
      lasttype = type;
    }
    if (maybelast && good > 0 && good >= bad) break;
    if (reclen % 4 != 0) {
      bad++;
      break;
    }
    off += reclen;
    if (blocklen != 0 && off > blocklen) {
      bad++;
      break;
    }
  }
  return blocklen != 0 ? (good > 0 || bad == 0) : good > bad;
}

bool chechkregflags(std::span<const uint8_t> inode, bool isdir) {
  const uint32_t flags = extfs_inodeflags(inode);
  return isdir ? (flags & 0x10000334u) == 0 : (flags & 0x33000u) == 0;
}

bool extfs_detectinode(uint32_t blocksize, std::span<const uint8_t> inode,
                       std::span<const uint8_t> prev, bool holes, bool& isdir, bool& isreg,
                       bool& bad) {
  constexpr uint32_t kYear = 31536000;
  if (inode.size() < kExtInodeMin) {
    isdir = isreg = false;
    bad = true;
    return false;
  }
  if (prev.size() < kExtInodeMin) prev = {};
  const uint32_t t = uint32_t(extfs_inodemode(inode)) >> 12;
  if (const int answer = extfs_inodetypeanswer(t); answer >= 0) {
    isdir = isreg = false;
    bad = answer == 0;
    return !bad;
  }
  const uint16_t type = uint16_t(t << 12);
  if (type == 0) {
    isdir = isreg = false;
    bad = false;
    const uint32_t mt = bytes::le32(inode, kExtInMtime);
    if (mt < kYear || prev.empty()) return false;
    const uint32_t pmt = bytes::le32(prev, kExtInMtime);
    return pmt >= kYear && (mt > pmt ? mt - pmt : pmt - mt) <= kYear;
  }
  isdir = type == kExtTypeDir;
  isreg = !isdir;
  const uint32_t flags = extfs_inodeflags(inode);
  if (flags & kExtFlExtents) {
    const size_t h = kExtInBlock;
    const bool ok = bytes::le16(inode, h + kExtEhMagic) == kExtExtentMagic &&
                    bytes::le16(inode, h + kExtEhEntries) <= bytes::le16(inode, h + kExtEhMax) &&
                    bytes::le16(inode, h + kExtEhMax) <= 18 &&
                    bytes::le16(inode, h + kExtEhDepth) <= 1024;
    bad = !ok;
    return ok;
  }
  bad = false;
  if (!holes && !chechkregflags(inode, isdir)) return false;

  std::array<uint32_t, kExtBlockSlots> slot{};
  for (uint32_t i = 0; i < kExtBlockSlots; i++) slot[i] = bytes::le32(inode, kExtInBlock + 4 * i);
  const bool prevslots = !prev.empty() && !(extfs_inodeflags(prev) & kExtFlExtents);
  uint32_t used = 0;
  bool consecutive = false;
  for (uint32_t i = 0; i < kExtBlockSlots; i++) {
    if (slot[i] == 0) {
      if (!holes) break;
      continue;
    }
    used = i + 1;
    if (i >= 1 && i <= 11 && slot[i] == slot[i - 1] + 1) consecutive = true;
    for (uint32_t j = 0; j < i; j++)
      if (slot[j] == slot[i]) {
        bad = true;
        return false;
      }
    if (prevslots)
      for (uint32_t j = 0; j < kExtBlockSlots; j++)
        if (bytes::le32(prev, kExtInBlock + 4 * j) == slot[i]) {
          bad = true;
          return false;
        }
  }
  if (holes && !chechkregflags(inode, isdir)) return false;

  const uint64_t blocks = extfs_inodeblocks(inode);
  const uint64_t size =
      bytes::le32(inode, kExtInSizeLo) | (uint64_t(bytes::le32(inode, kExtInSizeHi)) << 32);
  if ((used == 0) != (blocks == 0)) {
    bad = true;
    return false;
  }
  if (used <= 12 && (blocks < used || blocks > uint64_t(used) * 256)) return false;
  if (consecutive) {
    // An indirect block full of consecutive numbers is not an inode.
    static constexpr std::array<std::pair<size_t, size_t>, 6> pairs = {
        {{0x24, 0x28}, {0x20, 0x24}, {0x1C, 0x20}, {0x60, 0x64}, {0x64, 0x68}, {0x68, 0x6C}}};
    for (auto [earlier, later] : pairs) {
      const uint32_t l = bytes::le32(inode, later);
      if (l != 0 && l - 1 == bytes::le32(inode, earlier)) return false;
    }
  }
  // The blocks the slots in use imply before the last one: the file is at least that long (in
  // 1 KiB blocks, the smallest). A file of n direct blocks holds more than n - 1 blocks of data,
  // not n: with 1 KiB blocks a 1,700-byte file uses two.
  const uint64_t reach = used == 15 ? 65804 : used == 14 ? 268 : used > 0 ? used - 1 : 0;
  if (reach >= 1 && size < reach * 1024) return false;
  if (isdir && (size >> 32) != 0) return false;
  if (consecutive) return true;
  if (!(extfs_inodemode(inode) & kExtModeOwnerRead)) return false;
  if (blocks == 0) return size <= kExtInlineMax;
  if (size == 0 || (size >> 62) != 0) return false;
  const bool huge = flags & kExtFlHugeFile;
  if (blocksize != 0) {
    const uint64_t b = ceildiv(size, blocksize);
    return huge ? blocks == b : blocks == b * (blocksize / 512);
  }
  if (huge) {
    uint64_t v = ceildiv(size, 1024);
    for (int k = 0; k <= 7; k++, v = ceildiv(v, 2))
      if (blocks == v) return true;
    return false;
  }
  const uint64_t s = ceildiv(size, 512);
  for (uint64_t m = 2; m <= 256; m <<= 1)
    if (blocks == ceildiv(s, m) * m) return true;
  return false;
}

uint32_t extfs_getgroupsnum(const extfs_initparams& p) {
  if (p.blockspergroup == 0) return 0;
  const uint64_t blocks = uint64_t(std::max<int64_t>(p.blockcount, 0));
  const uint64_t groups = ceildiv(blocks, p.blockspergroup);
  const uint64_t cap = p.inodespergroup ? 0x7FFFFFFFu / p.inodespergroup : 0x7FFFFFFFu;
  return uint32_t(std::min(groups, cap));
}

}  // namespace vorn
