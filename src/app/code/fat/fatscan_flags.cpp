// The quick look at a scanned block's 512-byte units for the FAT and exFAT modules: per unit,
// the necessary conditions of each sector test, with AVX2 where the processor has it.
#include "fat/fatscan_flags.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "fat/fatstruct.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vorn {
namespace {

constexpr uint32_t kDirHighest = 0x0FFFFFFF;
constexpr size_t kUnitEntries = kFlagUnitSize / kDirEntrySize;  // 16

// `fat_goodnamechar` of every byte.
const std::array<bool, 256> kGoodNameChars = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; c++) t[size_t(c)] = fat_goodnamechar(uint8_t(c));
  return t;
}();

// Whether a short entry can be graded good by the strict directory test. The bytes that every
// good grade needs are checked first: a first byte other than 0, no high bits at byte 21, no
// label bit, and no reserved attribute bits unless a long-name part stands before it (then the
// grade may come from its checksum).
bool entrymaybegood(const uint8_t* e, bool afterlfn) {
  const uint8_t attr = e[kDeAttr];
  if (e[0] == 0 || (e[21] & 0xF0) != 0 || (attr & kAttrVolumeLabel) != 0) return false;
  if (afterlfn) return true;
  if (attr & kAttrReservedBits) return false;
  // Without a long-name part before it, the entry's checksum is not looked at: a good grade
  // needs good name characters (two looked up first: most random entries fail there).
  if (!kGoodNameChars[e[1]] || !kGoodNameChars[e[2]]) return false;
  return testentry(std::span<const uint8_t>(e, kDirEntrySize), kDirHighest, 0xFFFF, 0) == 2;
}

// The entries of cand (bits of the unit's 16) whose grade may be good; afterlfn: those that
// follow a long-name attribute.
bool dirmaybegood(const uint8_t* s, uint32_t cand, uint32_t afterlfn) {
  for (; cand; cand &= cand - 1) {
    const int k = __builtin_ctz(cand);
    if ((afterlfn >> k) & 1) return true;
    if (entrymaybegood(s + size_t(k) * kDirEntrySize, false)) return true;
  }
  return false;
}

bool exfatknown(uint8_t raw) {
  const uint8_t t = raw | kXeInUse;
  return t == kXeFile || t == kXeStream || t == kXeName || t == kXeBitmap || t == kXeUpcase ||
         t == kXeLabel;
}

// Whether the directory test (cluster size 512, system entries allowed) may find a good entry
// set from the unit on: a file entry followed by a stream entry before any end mark, or the unit
// holds only entries of known kinds (the test then goes on past it). next: the unit after it,
// or nil when unknown (its first entry may be a stream entry).
bool exfatdirpossible(const uint8_t* s, const uint8_t* next) {
  bool known = true;
  for (size_t k = 0; k < kUnitEntries; k++) {
    const uint8_t raw = s[k * kDirEntrySize];
    if (raw == 0) return false;
    if ((raw | kXeInUse) == kXeFile) {
      const uint8_t* following = k + 1 < kUnitEntries ? s + (k + 1) * kDirEntrySize : next;
      if (!following || (following[0] | kXeInUse) == kXeStream) return true;
    }
    known &= exfatknown(raw);
  }
  return known;
}

uint8_t scalarflags(const uint8_t* s) {
  uint8_t f = 0;
  if (s[0] == 0) f |= kUnitFirstZero;
  if (s[kFbNumFats] == 1 || s[kFbNumFats] == 2) f |= kUnitFatBoot;
  if (s[kBootEndSignature] == 0x55 && s[kBootEndSignature + 1] == 0xAA) f |= kUnitExfatBoot;
  return f;
}

// The flags of unit s from its entries' masks (bit k: entry k): fat32, a 0xFFFF word; cand, the
// entries whose bytes 0, 11 and 21 allow a good grade; afterlfn, those after a long-name
// attribute; zeros, files, streams, known: first bytes 0, exFAT file and stream entries,
// first bytes with bits 3 to 5 clear. last: no unit follows s.
[[gnu::always_inline]] inline uint8_t unitflags(const uint8_t* s, bool last, bool fat32, uint32_t cand, uint32_t afterlfn,
                  uint32_t zeros, uint32_t files, uint32_t streams, uint32_t known) {
  uint8_t f = scalarflags(s);
  if (fat32) f |= kUnitFat32;
  if (s[0] == '.' || (cand && dirmaybegood(s, cand, afterlfn))) f |= kUnitFatDir;
  // exFAT directory: a file entry followed by a stream entry before the first end mark, or
  // entries of known kinds only (all of them have bits 3 to 5 clear).
  uint32_t next = streams >> 1;
  if (last || (s[kFlagUnitSize] | kXeInUse) == kXeStream) next |= 0x8000;
  const uint32_t before = zeros ? (zeros & (0u - zeros)) - 1 : 0xFFFF;
  bool exdir = (files & next & before) != 0;
  if (!exdir && zeros == 0 && known == 0xFFFF) {
    exdir = true;
    for (size_t k = 0; k < kUnitEntries && exdir; k++) exdir = exfatknown(s[k * kDirEntrySize]);
  }
  if (exdir) f |= kUnitExfatDir;
  return f;
}

void plainunits(const uint8_t* p, size_t units, uint8_t* out) {
  for (size_t u = 0; u < units; u++) {
    const uint8_t* s = p + u * kFlagUnitSize;
    uint8_t f = scalarflags(s);
    for (size_t i = 0; i < kFlagUnitSize; i += 2)
      if (s[i] == 0xFF && s[i + 1] == 0xFF) {
        f |= kUnitFat32;
        break;
      }
    if (fat_dirsector_possible(std::span<const uint8_t>(s, kFlagUnitSize))) f |= kUnitFatDir;
    if (exfatdirpossible(s, u + 1 < units ? s + kFlagUnitSize : nullptr)) f |= kUnitExfatDir;
    out[u] = f;
  }
}

#if defined(__x86_64__)
// The bytes 0, 11 and 21 of a unit's 16 entries, gathered with one shuffle per entry: the low
// lane holds bytes 0 and 11 of entries 0-7 (as words), the high lane byte 21; acc1 the same of
// entries 8-15. top: the unit's highest 16-bit word in every word position.
struct gathered {
  __m256i acc0, acc1, top;
};

__attribute__((target("avx2"), always_inline)) inline gathered gather(const uint8_t* s,
                                                                       const __m256i* ctl) {
  gathered g{_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
  for (int k = 0; k < 8; k++) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32 * k));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 256 + 32 * k));
    g.top = _mm256_max_epu16(g.top, _mm256_max_epu16(a, b));
    g.acc0 = _mm256_or_si256(g.acc0, _mm256_shuffle_epi8(a, ctl[k]));
    g.acc1 = _mm256_or_si256(g.acc1, _mm256_shuffle_epi8(b, ctl[k]));
  }
  return g;
}

// fat_goodfirstchar as two nibble tables: c passes when hi[c >> 4] & lo[c & 15] is not 0 (the
// high nibbles allowing the same low nibbles share a bit). Without room for that in 8 bits, every
// character passes.
struct firstchars {
  alignas(16) uint8_t hi[16] = {}, lo[16] = {};
};

const firstchars& firstchartables() {
  static const firstchars t = [] {
    firstchars r;
    uint16_t sets[8] = {};
    int used = 0;
    for (int h = 0; h < 16; h++) {
      uint16_t set = 0;
      for (int l = 0; l < 16; l++) set |= uint16_t(fat_goodfirstchar(uint8_t(h << 4 | l)) << l);
      if (!set) continue;
      int b = 0;
      while (b < used && sets[b] != set) b++;
      if (b == 8) {
        std::memset(r.hi, 0xFF, sizeof r.hi);
        std::memset(r.lo, 0xFF, sizeof r.lo);
        return r;
      }
      if (b == used) sets[used++] = set;
      r.hi[h] = uint8_t(1u << b);
      for (int l = 0; l < 16; l++)
        if (set >> l & 1) r.lo[l] |= uint8_t(1u << b);
    }
    return r;
  }();
  return t;
}

// Two units at a time: their gathered bytes side by side (unit a in the low lanes, unit b in the
// high ones), and from those the same flags as the plain version.
__attribute__((target("avx2"))) void avx2units(const uint8_t* p, size_t units, uint8_t* out) {
  __m256i ctl[8];
  for (int j = 0; j < 8; j++) {
    alignas(32) int8_t c[32];
    std::memset(c, 0x80, sizeof c);
    c[2 * j] = 0;
    c[2 * j + 1] = int8_t(kDeAttr);
    c[16 + 2 * j] = 21 - 16;
    ctl[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(c));
  }
  const firstchars& fc = firstchartables();
  const __m256i fchi = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(fc.hi)));
  const __m256i fclo = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(fc.lo)));
  for (size_t u = 0; u < units; u += 2) {
    const uint8_t* sa = p + u * kFlagUnitSize;
    const bool pair = u + 1 < units;
    const uint8_t* sb = pair ? sa + kFlagUnitSize : sa;
    const __m256i lowbytes = _mm256_set1_epi16(0x00FF);
    const gathered ga = gather(sa, ctl), gb = gather(sb, ctl);
    // Per unit: bytes 0 in the low lane, bytes 21 in the high lane; and the attributes.
    const __m256i fa = _mm256_packus_epi16(_mm256_and_si256(ga.acc0, lowbytes),
                                           _mm256_and_si256(ga.acc1, lowbytes));
    const __m256i fb = _mm256_packus_epi16(_mm256_and_si256(gb.acc0, lowbytes),
                                           _mm256_and_si256(gb.acc1, lowbytes));
    const __m256i aa = _mm256_packus_epi16(_mm256_srli_epi16(ga.acc0, 8), _mm256_srli_epi16(ga.acc1, 8));
    const __m256i ab = _mm256_packus_epi16(_mm256_srli_epi16(gb.acc0, 8), _mm256_srli_epi16(gb.acc1, 8));
    const __m256i first = _mm256_permute2x128_si256(fa, fb, 0x20);
    const __m256i b21 = _mm256_permute2x128_si256(fa, fb, 0x31);
    const __m256i attr = _mm256_permute2x128_si256(aa, ab, 0x20);
    const __m256i zero = _mm256_setzero_si256(), ones = _mm256_set1_epi16(-1);
    // FAT32: the highest word of the unit is 0xFFFF.
    const uint32_t f32a = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi16(ga.top, ones)));
    const uint32_t f32b = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi16(gb.top, ones)));
    // FAT directory: entries with a first byte, no high bits at byte 21, no label bit, and
    // either a long-name attribute before them or no reserved bits and a first character that
    // a good name may have.
    const __m256i zeros = _mm256_cmpeq_epi8(first, zero);
    const __m256i lfn =
        _mm256_slli_si256(_mm256_cmpeq_epi8(attr, _mm256_set1_epi8(kAttrLongName)), 1);
    const __m256i plain = _mm256_cmpeq_epi8(
        _mm256_or_si256(_mm256_and_si256(attr, _mm256_set1_epi8(int8_t(kAttrVolumeLabel))),
                        _mm256_and_si256(b21, _mm256_set1_epi8(int8_t(0xF0)))),
        zero);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i badfirst = _mm256_cmpeq_epi8(
        _mm256_and_si256(
            _mm256_shuffle_epi8(fchi, _mm256_and_si256(_mm256_srli_epi16(first, 4), nibble)),
            _mm256_shuffle_epi8(fclo, _mm256_and_si256(first, nibble))),
        zero);
    const __m256i free = _mm256_andnot_si256(
        badfirst,
        _mm256_cmpeq_epi8(_mm256_and_si256(attr, _mm256_set1_epi8(int8_t(kAttrReservedBits))), zero));
    const uint32_t cm = uint32_t(_mm256_movemask_epi8(
        _mm256_andnot_si256(zeros, _mm256_and_si256(plain, _mm256_or_si256(free, lfn)))));
    const __m256i type = _mm256_or_si256(first, _mm256_set1_epi8(int8_t(kXeInUse)));
    const uint32_t zm = uint32_t(_mm256_movemask_epi8(zeros));
    const uint32_t fm =
        uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(type, _mm256_set1_epi8(int8_t(kXeFile)))));
    const uint32_t sm =
        uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(type, _mm256_set1_epi8(int8_t(kXeStream)))));
    const uint32_t km = uint32_t(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(_mm256_and_si256(first, _mm256_set1_epi8(0x38)), zero)));
    const uint32_t lm = uint32_t(_mm256_movemask_epi8(lfn));
    for (size_t h = 0; h < (pair ? 2u : 1u); h++) {
      const uint32_t shift = uint32_t(16 * h);
      auto bits = [shift](uint32_t m) { return (m >> shift) & 0xFFFF; };
      out[u + h] = unitflags(h ? sb : sa, u + h + 1 >= units, h ? f32b : f32a, bits(cm), bits(lm),
                             bits(zm), bits(fm), bits(sm), bits(km));
    }
  }
}

// One unit at a time in 64-byte registers: its bytes 0, 11 and 21 of the 16 entries gathered
// into lanes 0-15, 16-31 and 32-47 of one register by four two-register byte permutes (each
// takes the four entries of a register pair), then every test of the AVX2 version on those
// lanes at once, as masks.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void avx512units(const uint8_t* p,
                                                                          size_t units,
                                                                          uint8_t* out) {
  __m512i index[4];
  __mmask64 lanes[4];
  for (int q = 0; q < 4; q++) {
    alignas(64) uint8_t c[64] = {};
    for (int j = 0; j < 4; j++) {
      c[4 * q + j] = uint8_t(32 * j);
      c[16 + 4 * q + j] = uint8_t(32 * j + kDeAttr);
      c[32 + 4 * q + j] = uint8_t(32 * j + 21);
    }
    index[q] = _mm512_load_si512(c);
    const uint64_t m = uint64_t(0xF) << (4 * q);
    lanes[q] = m | m << 16 | m << 32;
  }
  // Constants per lane group: first bytes (0-15), attributes (16-31), bytes 21 (32-47). Clear
  // bits: exFAT kinds known (bits 3-5), no label, byte 21 below 0x10; no reserved attribute
  // bits. Equal: the in-use bit set, an exFAT file entry or a long-name attribute; a stream.
  constexpr uint8_t kGroups[5][3] = {{0x38, kAttrVolumeLabel, 0xF0},
                                     {0, kAttrReservedBits, 0},
                                     {kXeInUse, 0, 0},
                                     {kXeFile, kAttrLongName, 0},
                                     {kXeStream, 0, 0}};
  __m512i group[5];
  for (int k = 0; k < 5; k++) {
    alignas(64) uint8_t c[64] = {};
    for (int j = 0; j < 3; j++) std::memset(c + 16 * j, kGroups[k][j], 16);
    group[k] = _mm512_load_si512(c);
  }
  const __m512i clear1 = group[0], clear2 = group[1], inuse = group[2], equal1 = group[3],
                equal2 = group[4];
  const firstchars& fc = firstchartables();
  const __m512i fchi = _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(fc.hi)));
  const __m512i fclo = _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(fc.lo)));
  const __m512i nibble = _mm512_set1_epi8(0x0F), ones = _mm512_set1_epi16(-1);
  for (size_t u = 0; u < units; u++) {
    const uint8_t* s = p + u * kFlagUnitSize;
    __m512i v[8];
    for (int k = 0; k < 8; k++) v[k] = _mm512_loadu_si512(s + 64 * k);
    // FAT32: the highest word of the unit is 0xFFFF.
    const __m512i top = _mm512_max_epu16(
        _mm512_max_epu16(_mm512_max_epu16(v[0], v[1]), _mm512_max_epu16(v[2], v[3])),
        _mm512_max_epu16(_mm512_max_epu16(v[4], v[5]), _mm512_max_epu16(v[6], v[7])));
    const bool fat32 = _mm512_cmpeq_epi16_mask(top, ones) != 0;
    const __m512i g = _mm512_or_si512(
        _mm512_ternarylogic_epi32(_mm512_maskz_permutex2var_epi8(lanes[0], v[0], index[0], v[1]),
                                  _mm512_maskz_permutex2var_epi8(lanes[1], v[2], index[1], v[3]),
                                  _mm512_maskz_permutex2var_epi8(lanes[2], v[4], index[2], v[5]),
                                  0xFE),
        _mm512_maskz_permutex2var_epi8(lanes[3], v[6], index[3], v[7]));
    const uint64_t zeros = _mm512_cmpeq_epi8_mask(g, _mm512_setzero_si512());
    const uint64_t t1 = _mm512_testn_epi8_mask(g, clear1);
    const uint64_t t2 = _mm512_testn_epi8_mask(g, clear2);
    const __m512i typed = _mm512_or_si512(g, inuse);
    const uint64_t e1 = _mm512_cmpeq_epi8_mask(typed, equal1);
    const uint64_t e2 = _mm512_cmpeq_epi8_mask(typed, equal2);
    const uint64_t good = _mm512_test_epi8_mask(
        _mm512_shuffle_epi8(fchi, _mm512_and_si512(_mm512_srli_epi16(g, 4), nibble)),
        _mm512_shuffle_epi8(fclo, _mm512_and_si512(g, nibble)));
    const uint32_t z = uint32_t(zeros) & 0xFFFF;
    const uint32_t afterlfn = uint32_t(e1 >> 15) & 0xFFFE;
    const uint32_t plain = uint32_t(t1 >> 16) & uint32_t(t1 >> 32) & 0xFFFF;
    const uint32_t free = uint32_t(t2 >> 16) & uint32_t(good);
    const uint32_t cand = ~z & plain & (free | afterlfn) & 0xFFFF;
    out[u] = unitflags(s, u + 1 >= units, fat32, cand, afterlfn, z, uint32_t(e1) & 0xFFFF,
                       uint32_t(e2) & 0xFFFF, uint32_t(t1) & 0xFFFF);
  }
}

bool hasavx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

bool hasavx512() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vbmi");
  return has;
}
#endif

}  // namespace

bool fatscan_quicklook = true;

bool fat_dirsector_possible(std::span<const uint8_t> b) {
  if (b.size() < kDirEntrySize || b[0] == '.') return true;
  uint8_t before = 0;
  for (size_t at = 0; at + kDirEntrySize <= b.size(); at += kDirEntrySize) {
    if (entrymaybegood(b.data() + at, before == kAttrLongName)) return true;
    before = b[at + kDeAttr];
  }
  return false;
}

uint64_t fatscan_flagbits(const uint8_t* flags, size_t count, uint8_t flag) {
  count = std::min<size_t>(count, 64);
  const int bit = __builtin_ctz(uint32_t(flag) | 0x100);
  uint64_t out = 0;
  size_t k = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Eight units at a time: the bit of each byte moved to the top byte, byte i to bit i.
    for (; k + 8 <= count; k += 8) {
      uint64_t w;
      std::memcpy(&w, flags + k, 8);
      out |= (((w >> bit) & 0x0101010101010101ull) * 0x0102040810204080ull >> 56) << k;
    }
  }
  for (; k < count; k++) out |= uint64_t((flags[k] >> bit) & 1) << k;
  return out;
}

void fatscan_unitflags_plain(std::span<const uint8_t> data, std::span<uint8_t> flags) {
  const size_t units = std::min(data.size() / kFlagUnitSize, flags.size());
  plainunits(data.data(), units, flags.data());
}

bool fatscan_flagcode_runs(fatscan_flagcode code) {
#if defined(__x86_64__)
  if (code == fatscan_flagcode::avx512) return hasavx512();
  if (code == fatscan_flagcode::avx2) return hasavx2();
#endif
  return code == fatscan_flagcode::plain;
}

void fatscan_unitflags_by(fatscan_flagcode code, std::span<const uint8_t> data,
                          std::span<uint8_t> flags) {
  const size_t units = std::min(data.size() / kFlagUnitSize, flags.size());
#if defined(__x86_64__)
  if (code == fatscan_flagcode::avx512 && hasavx512()) return avx512units(data.data(), units, flags.data());
  if (code == fatscan_flagcode::avx2 && hasavx2()) return avx2units(data.data(), units, flags.data());
#endif
  plainunits(data.data(), units, flags.data());
}

void fatscan_unitflags(std::span<const uint8_t> data, std::span<uint8_t> flags) {
  static const fatscan_flagcode best = fatscan_flagcode_runs(fatscan_flagcode::avx512)
                                           ? fatscan_flagcode::avx512
                                       : fatscan_flagcode_runs(fatscan_flagcode::avx2)
                                           ? fatscan_flagcode::avx2
                                           : fatscan_flagcode::plain;
  fatscan_unitflags_by(best, data, flags);
}

}  // namespace vorn
