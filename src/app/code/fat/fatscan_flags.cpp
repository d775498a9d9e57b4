// The quick look at a scanned block's 512-byte units for the FAT and exFAT modules: per unit,
// the necessary conditions of each sector test, with AVX2 where the processor has it.
#include "fat/fatscan_flags.h"

#include <algorithm>
#include <cstring>

#include "fat/fatstruct.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vorn {
namespace {

constexpr uint32_t kDirHighest = 0x0FFFFFFF;
constexpr size_t kUnitEntries = kFlagUnitSize / kDirEntrySize;  // 16

// Whether a short entry can be graded good by the strict directory test. The bytes that every
// good grade needs are checked first: a first byte other than 0, no high bits at byte 21, no
// label bit, and no reserved attribute bits unless a long-name part stands before it (then the
// grade may come from its checksum).
bool entrymaybegood(const uint8_t* e, bool afterlfn) {
  const uint8_t attr = e[kDeAttr];
  if (e[0] == 0 || (e[21] & 0xF0) != 0 || (attr & kAttrVolumeLabel) != 0) return false;
  if (afterlfn) return true;
  if (attr & kAttrReservedBits) return false;
  // Without a long-name part before it, the entry's checksum is not looked at.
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
    // exFAT directory: a file entry followed by a stream entry before the first end mark, or
    // entries of known kinds only (all of them have bits 3 to 5 clear).
    const __m256i type = _mm256_or_si256(first, _mm256_set1_epi8(int8_t(kXeInUse)));
    const uint32_t zm = uint32_t(_mm256_movemask_epi8(zeros));
    const uint32_t fm =
        uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(type, _mm256_set1_epi8(int8_t(kXeFile)))));
    const uint32_t sm =
        uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(type, _mm256_set1_epi8(int8_t(kXeStream)))));
    const uint32_t km = uint32_t(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(_mm256_and_si256(first, _mm256_set1_epi8(0x38)), zero)));
    for (size_t h = 0; h < (pair ? 2u : 1u); h++) {
      const uint8_t* s = h ? sb : sa;
      const uint32_t shift = uint32_t(16 * h);
      uint8_t f = scalarflags(s);
      if (h ? f32b : f32a) f |= kUnitFat32;
      const uint32_t c = (cm >> shift) & 0xFFFF;
      if (s[0] == '.' || (c && dirmaybegood(s, c, (uint32_t(_mm256_movemask_epi8(lfn)) >> shift) & 0xFFFF)))
        f |= kUnitFatDir;
      const uint32_t z = (zm >> shift) & 0xFFFF;
      uint32_t next = ((sm >> shift) & 0xFFFF) >> 1;
      if (u + h + 1 >= units || (s[kFlagUnitSize] | kXeInUse) == kXeStream) next |= 0x8000;
      const uint32_t before = z ? (z & (0u - z)) - 1 : 0xFFFF;
      bool exdir = ((fm >> shift) & next & before) != 0;
      if (!exdir && z == 0 && ((km >> shift) & 0xFFFF) == 0xFFFF) {
        exdir = true;
        for (size_t k = 0; k < kUnitEntries && exdir; k++) exdir = exfatknown(s[k * kDirEntrySize]);
      }
      if (exdir) f |= kUnitExfatDir;
      out[u + h] = f;
    }
  }
}

bool hasavx2() {
  static const bool has = __builtin_cpu_supports("avx2");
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

void fatscan_unitflags_plain(std::span<const uint8_t> data, std::span<uint8_t> flags) {
  const size_t units = std::min(data.size() / kFlagUnitSize, flags.size());
  plainunits(data.data(), units, flags.data());
}

void fatscan_unitflags(std::span<const uint8_t> data, std::span<uint8_t> flags) {
  const size_t units = std::min(data.size() / kFlagUnitSize, flags.size());
#if defined(__x86_64__)
  if (hasavx2()) {
    avx2units(data.data(), units, flags.data());
    return;
  }
#endif
  plainunits(data.data(), units, flags.data());
}

}  // namespace vorn
