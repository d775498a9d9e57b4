// FAT short and long-name directory entries: grades, the directory buffer test, checksums,
// cluster words and the display form of 8.3 names.
#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "fat/fatstruct.h"
#include "foundation/bytes.h"
#include "foundation/windos32.h"

namespace vorn {
namespace {

using bytes::le16;
using bytes::le32;
using bytes::u8;

// Characters that no short name holds (the blank only as the first character).
bool badnamechar(uint8_t c) {
  if (c >= 0x80) return false;
  if (c <= 0x04 || (c >= 0x06 && c <= 0x20)) return true;
  switch (c) {
    case 0x22: case '*': case '+': case ',': case '.': case '/': case '\\': case '|': case 0x7F:
      return true;
    default:
      break;
  }
  return (c >= ':' && c <= '?') || (c >= 'a' && c <= 'z');
}

// Characters that a displayed name shows as '_'.
bool unsafechar(uint8_t c) {
  if (c >= 0x80) return false;
  if (c <= 0x1F || c == 0x22 || c == 0x7F) return true;
  switch (c) {
    case '*': case '+': case ',': case '/': case '\\': case '|':
      return true;
    default:
      break;
  }
  return c >= ':' && c <= '?';
}

// Characters of a short name that keep its entry's grade below good.
bool lowgradechar(uint8_t c) {
  return c >= 0xF8 || (c >= 0xA0 && c <= 0xEF) || (c >= 'a' && c <= 'z') || c == '[' ||
         c == '\\' || c == ']';
}

bool isdotname(std::span<const uint8_t> e, bool dotdot) {
  static const char kDot[] = ".          ", kDotDot[] = "..         ";
  return bytes::eq(e, 0, dotdot ? kDotDot : kDot);
}

// Trimmed length of a blank- or zero-padded field.
size_t trimmed(const uint8_t* p, size_t n) {
  while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == 0)) n--;
  return n;
}

}  // namespace

bool fat_validdatetime(uint32_t dt) {
  const uint32_t time = dt & 0xFFFF, date = dt >> 16;
  const uint32_t day = date & 0x1F, month = (date >> 5) & 0x0F;
  const uint32_t sec = (time & 0x1F) * 2, min = (time >> 5) & 0x3F, hour = time >> 11;
  return day != 0 && month >= 1 && month <= 12 && hour < 24 && min < 60 && sec < 60;
}

uint32_t fat_getentrycluster(std::span<const uint8_t> e) {
  return (uint32_t(le16(e, kDeClusterHigh)) << 16) | le16(e, kDeClusterLow);
}

bool fat_isentryremoved(std::span<const uint8_t> e) { return u8(e, kDeName) == kDeDeleted; }

int32_t testentry(std::span<const uint8_t> e, uint32_t highest, uint16_t checksum, uint8_t subst) {
  if (e.size() < kDirEntrySize) return -1;
  const bool deleted = e[0] == kDeDeleted;
  const int32_t bad = deleted ? 0 : -1;
  const uint8_t attr = e[kDeAttr];
  if (attr == kAttrLongName) return le16(e, kLfnZero) == 0 ? 0 : bad;
  if (e[21] & 0xF0) return bad;
  const uint32_t cluster = fat_getentrycluster(e);
  const uint32_t size = le32(e, kDeSize);
  const bool label = attr & kAttrVolumeLabel;
  int32_t grade;
  if (label) {
    if ((attr & kAttrDirectory) || cluster) return bad;
    grade = 0;
  } else if (attr & kAttrDirectory) {
    if (size && !deleted) return -1;
    if (size > kMaxDirSize || cluster == 0) return bad;
    grade = 1;
  } else {
    if ((size == 0 && cluster) || (size && !cluster)) return bad;
    grade = size ? 1 : 0;
  }
  if (!label && checksum != 0xFFFF && FATEntryChecksum(e.first(11), subst) == checksum) {
    for (size_t i = 0; i < 11; i++)
      if (e[i] == 0) return -1;
    return 2;
  }
  if (badnamechar(e[0])) return -1;
  for (size_t i = 1; i < 11; i++)
    if (e[i] != ' ' && badnamechar(e[i])) return bad;
  bool gap = false;
  for (size_t i = 0; i + 1 < 8; i++)
    if (e[i] == ' ' && e[i + 1] != ' ') gap = true;
  for (size_t i = 8; i + 1 < 11; i++)
    if (e[i] == ' ' && e[i + 1] != ' ') gap = true;
  if (!label && cluster > highest) return bad;
  if (grade == 1) {
    grade = 2;
    const uint32_t write = le32(e, kDeWrite), create = le32(e, kDeCreate);
    if (gap || (attr & kAttrReservedBits) || write == 0 || !fat_validdatetime(write) ||
        (create != 0 && !fat_validdatetime(create)))
      grade = 1;
    const size_t start = (e[0] == kDeDeleted || e[0] == kDeKanjiE5) ? 1 : 0;
    for (size_t i = start; i < 11 && grade == 2; i++)
      if (lowgradechar(e[i])) grade = 1;
  }
  return grade;
}

bool fat_goodfirstchar(uint8_t c) {
  return !badnamechar(c) && (c == kDeDeleted || c == kDeKanjiE5 || !lowgradechar(c));
}

bool fat_goodnamechar(uint8_t c) { return c == ' ' || (!badnamechar(c) && !lowgradechar(c)); }

bool _fat_fasttest_dir_sector(std::span<const uint8_t> b, uint32_t highest, uint32_t& errors,
                              bool& endmark, bool& dotpair, bool lenient) {
  errors = 0;
  endmark = dotpair = false;
  if (lenient) highest = kFat32Reserved;
  const size_t n = b.size() / kDirEntrySize;
  if (n == 0) return false;
  if (n >= 2) {
    auto d0 = b.subspan(0, kDirEntrySize), d1 = b.subspan(kDirEntrySize, kDirEntrySize);
    auto dirattr = [](std::span<const uint8_t> e) {
      return (e[kDeAttr] & kAttrDirectory) && !(e[kDeAttr] & kAttrVolumeLabel) && !(e[21] & 0xF0);
    };
    if (isdotname(d0, false) && isdotname(d1, true) && dirattr(d0) && dirattr(d1) &&
        fat_getentrycluster(d0) >= 2 && fat_getentrycluster(d1) != 1) {
      for (size_t i = 2; i < n; i++)
        if (b[i * kDirEntrySize] == 0) {
          endmark = true;
          break;
        }
      dotpair = true;
      return true;
    }
  }
  uint16_t checksum = 0xFFFF;
  uint8_t first = 0;
  uint32_t labels = 0, neutral = 0, plausible = 0, good = 0, goodbefore = 0;
  uint32_t lastcluster = 0;
  bool afterend = false;
  for (size_t i = 0; i < n; i++) {
    auto e = b.subspan(i * kDirEntrySize, kDirEntrySize);
    if (e[0] == 0) {
      endmark = true;
      afterend = true;
      checksum = 0xFFFF;
      first = 0;
      continue;
    }
    if (afterend) {
      errors++;
      afterend = false;
    }
    const int32_t g = testentry(e, highest, checksum, first);
    checksum = FATLFNEntryChecksum(e, first);
    const bool deleted = e[0] == kDeDeleted;
    if (!deleted && g >= 1) {
      const uint32_t c = fat_getentrycluster(e);
      if (c != 0) {
        if (c == lastcluster) errors++;
        lastcluster = c;
      }
    }
    if (g < 0) {
      errors++;
    } else if (g == 0) {
      if (e[kDeAttr] == kAttrLongName) {
      } else if (e[kDeAttr] & kAttrVolumeLabel) {
        if (labels++) errors++;
      } else {
        neutral++;
      }
    } else if (g == 1) {
      plausible++;
    } else {
      good++;
      if (errors == 0) goodbefore++;
    }
  }
  if (lenient && neutral + plausible >= 1 && errors == 0) return true;
  return good > 0 && (lenient || goodbefore >= 2 || good >= errors);
}

namespace {

// A live short entry (first byte neither 0 nor 0xE5, attributes not those of a long name) whose
// cluster has any of its top four bits set.
inline uint32_t plainerror(const uint8_t* p) {
  return uint32_t((p[0] != 0) & (p[0] != kDeDeleted) & (p[kDeAttr] != kAttrLongName) &
                  ((p[21] & 0xF0) != 0));
}

#if defined(__x86_64__)
bool hasbytepermutes() {
  static const bool has = __builtin_cpu_supports("avx512f") &&
                          __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vbmi");
  return has;
}

// The same count 16 entries at a time: bytes 0, 11 and 21 of each entry are gathered into three
// rows of 16 byte lanes (one lane per entry) and tested as rows.
__attribute__((target("avx512f,avx512bw,avx512vbmi,popcnt"))) bool errorsover16(
    const uint8_t* p, size_t n, uint32_t limit) {
  // Lane 16f + 4q + k takes field f (byte 0, 11, 21) of entry k of the q-th 128 bytes.
  alignas(64) static constexpr uint8_t kFrom[64] = {
      0,  32, 64, 96, 0,  32, 64, 96, 0,  32, 64, 96, 0,  32, 64, 96,
      11, 43, 75, 107, 11, 43, 75, 107, 11, 43, 75, 107, 11, 43, 75, 107,
      21, 53, 85, 117, 21, 53, 85, 117, 21, 53, 85, 117, 21, 53, 85, 117,
      0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0};
  alignas(64) static constexpr uint8_t kNot1[64] = {
      0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
      0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F};
  alignas(64) static constexpr uint8_t kNot2[64] = {
      0xE5, 0xE5, 0xE5, 0xE5, 0xE5, 0xE5, 0xE5, 0xE5, 0xE5, 0xE5, 0xE5, 0xE5, 0xE5, 0xE5, 0xE5, 0xE5};
  alignas(64) static constexpr uint8_t kTop[64] = {
      0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
      0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
      0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0};
  const __m512i from = _mm512_load_si512(kFrom), not1 = _mm512_load_si512(kNot1),
                not2 = _mm512_load_si512(kNot2), top = _mm512_load_si512(kTop);
  uint32_t count = 0;
  size_t i = 0;
  for (; i + 16 <= n; i += 16, p += 16 * kDirEntrySize) {
    __m512i rows = _mm512_setzero_si512();
    for (int q = 0; q < 4; q++) {
      const __mmask64 lanes = 0x0000000F000F000Full << (4 * q);
      rows = _mm512_or_si512(rows, _mm512_maskz_permutex2var_epi8(
                                       lanes, _mm512_loadu_si512(p + 128 * q), from,
                                       _mm512_loadu_si512(p + 128 * q + 64)));
    }
    const uint64_t a = _mm512_cmpneq_epi8_mask(rows, not1);  // byte 0 not 0; byte 11 not 0x0F
    const uint64_t d = _mm512_cmpneq_epi8_mask(rows, not2);  // byte 0 not 0xE5
    const uint64_t t = _mm512_test_epi8_mask(rows, top);     // byte 21's top bits
    count += uint32_t(_mm_popcnt_u64(a & d & (a >> 16) & (t >> 32) & 0xFFFF));
    if (count > limit) return true;
    if (count + (n - i - 16) <= limit) return false;
  }
  for (; i < n; i++, p += kDirEntrySize) count += plainerror(p);
  return count > limit;
}
#endif

}  // namespace

bool fat_direrrors_over_entries(std::span<const uint8_t> b, uint32_t limit) {
  const size_t n = b.size() / kDirEntrySize;
  const uint8_t* p = b.data();
  uint32_t count = 0;
  // Without branches per entry, in steps of 16 entries; the steps end as soon as the answer is
  // known either way.
  for (size_t i = 0; i < n;) {
    const size_t stop = std::min(n, i + 16);
    for (; i < stop; i++, p += kDirEntrySize) count += plainerror(p);
    if (count > limit) return true;
    if (count + (n - i) <= limit) return false;
  }
  return false;
}

bool fat_direrrors_over(std::span<const uint8_t> b, uint32_t limit) {
#if defined(__x86_64__)
  if (hasbytepermutes()) return errorsover16(b.data(), b.size() / kDirEntrySize, limit);
#endif
  return fat_direrrors_over_entries(b, limit);
}

uint8_t FATEntryChecksum(std::span<const uint8_t> name, uint8_t subst) {
  uint8_t sum = 0;
  for (size_t i = 0; i < name.size(); i++) {
    uint8_t c = name[i];
    if (i == 0 && c == kDeDeleted && subst != 0) c = subst == kDeDeleted ? kDeKanjiE5 : subst;
    sum = uint8_t(((sum & 1) << 7) | (sum >> 1));
    sum = uint8_t(sum + c);
  }
  return sum;
}

uint16_t FATLFNEntryChecksum(std::span<const uint8_t> e, uint8_t& first) {
  first = 0;
  if (e.size() < kDirEntrySize || e[kDeAttr] != kAttrLongName) return 0xFFFF;
  const uint16_t c = le16(e, 1);
  if (c < 0x80) first = uint8_t(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return e[kLfnChecksum];
}

int32_t _fat_entry2name(std::span<const uint8_t> e, char16_t* out, int32_t max, bool shorten) {
  if (max <= 0 || !out || e.size() < 11) return 0;
  const uint8_t lower = e.size() > kDeCase ? e[kDeCase] : 0;
  uint8_t name[8], ext[3];
  std::memcpy(name, e.data(), 8);
  std::memcpy(ext, e.data() + 8, 3);
  // Names that other systems keep in lower case without a long name.
  auto tolower = [](uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; i++)
      if (p[i] >= 'A' && p[i] <= 'Z') p[i] = uint8_t(p[i] - 'A' + 'a');
  };
  if (lower & kCaseLowerName) tolower(name, 8);
  if (lower & kCaseLowerExt) tolower(ext, 3);
  size_t nl = trimmed(name, 8);
  const size_t el = trimmed(ext, 3);
  // The 8-bit text: at most 12 bytes, and less than the maximum when it is cut.
  uint8_t text[16];
  if (el && shorten && int32_t(nl + 1 + el) > max && int32_t(el + 3) < max) {
    nl = size_t(max) - el - 1;  // at least 3: room for a character and the two dots
    name[nl - 1] = name[nl - 2] = '.';
  }
  std::memcpy(text, name, nl);
  size_t len = nl;
  if (el) {
    text[len++] = '.';
    std::memcpy(text + len, ext, el);
    len += el;
  }
  if (len == 0) text[len++] = '_';
  if (int32_t(len) > max) {
    len = size_t(max);
    if (max <= 4) {
      text[len - 1] = '.';
    } else {
      text[len - 1] = text[len - 2] = text[len - 3] = '.';
    }
  }
  if (text[0] == kDeDeleted || text[0] == kDeKanjiE5) text[0] = '_';
  size_t k = 0;
  for (; k < len && text[k] < 0x80; k++) out[k] = unsafechar(text[k]) ? u'_' : char16_t(text[k]);
  if (k < len) {
    // From the first character at or above 0x80 on, the text is in the OEM code page.
    char16_t conv[16] = {};
    const int n = _OEMToCharBufW(reinterpret_cast<const char*>(text + k), conv, int(len - k));
    const int room = std::min<int>(n, max - int(k));
    // A byte the OEM page does not define (or no table for it) would leave a lone surrogate,
    // which no host name can hold: it becomes '_'.
    for (int i = 0; i < room; i++)
      out[k + size_t(i)] = (conv[i] >= 0xD800 && conv[i] <= 0xDFFF) || conv[i] == 0xFFFE ? u'_' : conv[i];
    k += size_t(std::max(room, 0));
  }
  return int32_t(k);
}

void fat_setentryDOSname(std::span<uint8_t> e, uint32_t cluster) {
  if (e.size() < 11) return;
  char text[16];
  if (cluster == 0) std::memcpy(text, "$Root      ", 11);
  else if (cluster <= 99999999) std::snprintf(text, sizeof text, "$F_%08u", cluster);
  else std::snprintf(text, sizeof text, "$Fx%08x", cluster);
  std::memcpy(e.data(), text, 11);
}

}  // namespace vorn
