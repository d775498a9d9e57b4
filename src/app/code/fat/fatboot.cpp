// FAT and exFAT boot-sector tests and the tests of FAT table sectors.
#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fat/fatstruct.h"
#include "foundation/bytes.h"

namespace vorn {
namespace {

using bytes::le16;
using bytes::le32;
using bytes::le64;
using bytes::u8;

bool extsignature(uint8_t s) { return s == 0x29 || s == 0x28; }

// A set of 32-bit values for one buffer's test, reused: open addressing over a power-of-two
// table, emptied by a new generation instead of clearing.
class earlierset {
 public:
  void reset(size_t n) {
    size_t want = 16;
    while (want < 2 * n) want *= 2;
    if (want > slots_.size() || ++gen_ == 0) {
      slots_.assign(std::max(want, slots_.size()), 0);
      gen_ = 1;
    }
    mask_ = slots_.size() - 1;
  }
  bool contains(uint32_t v) const {
    for (size_t h = hash(v);; h = (h + 1) & mask_) {
      const uint64_t s = slots_[h];
      if (uint32_t(s >> 32) != gen_) return false;
      if (uint32_t(s) == v) return true;
    }
  }
  void add(uint32_t v) {
    for (size_t h = hash(v);; h = (h + 1) & mask_) {
      uint64_t& s = slots_[h];
      if (uint32_t(s >> 32) != gen_) {
        s = (uint64_t(gen_) << 32) | v;
        return;
      }
      if (uint32_t(s) == v) return;
    }
  }

 private:
  size_t hash(uint32_t v) const { return size_t((v * 0x9E3779B1u) >> 7) & mask_; }
  std::vector<uint64_t> slots_;
  uint32_t gen_ = 0;
  size_t mask_ = 0;
};

earlierset& earlier() {
  thread_local earlierset set;
  return set;
}

}  // namespace

uint8_t fat_typeofclusters(uint32_t clusters) {
  if (clusters < kFat12MaxClusters) return kFat12;
  if (clusters < kFat16MaxClusters) return kFat16;
  return kFat32;
}

testtype testfatbootsector(std::span<const uint8_t> b, uint32_t devss, bool& fat32) {
  fat32 = false;
  if (b.size() < kBootSectorSize) return kTestInvalid;
  testtype grade = kTestGood;
  const uint8_t fats = u8(b, kFbNumFats);
  if (fats != 1 && fats != 2) return kTestInvalid;
  const uint32_t bps = le16(b, kFbBytesPerSector);
  if (bps != devss) {
    if (bps == 512) grade = kTestPlausible;
    else if (bps < devss && bps < 512) return kTestInvalid;
    else if (bytes::ispow2(bps)) grade = kTestPlausible;
    else return kTestInvalid;
  }
  if (!bytes::ispow2(u8(b, kFbSecPerClus))) return kTestInvalid;
  if (le16(b, kFbTotal16) == 0 && le32(b, kFbTotal32) == 0) return kTestInvalid;
  if (le16(b, kFbFatSize16) == 0 && le32(b, kFbFatSize32) == 0) return kTestInvalid;
  const uint16_t rootentries = le16(b, kFbRootEntries), fatsize16 = le16(b, kFbFatSize16);
  fat32 = rootentries == 0 || fatsize16 == 0;
  if (fat32) {
    if (!extsignature(u8(b, kFbSignature32))) {
      if (u8(b, kFbSignature32) == 0 && bytes::eq(b, kFbTypeText32, "FAT32   "))
        grade = kTestPlausible;
      else
        return kTestInvalid;
    }
    if (rootentries != 0 || fatsize16 != 0) grade = kTestPlausible;
    if (le32(b, kFbRootCluster) < 2) grade = kTestPlausible;
  } else if (!extsignature(u8(b, kFbSignature16))) {
    if (u8(b, kFbSignature16) == 0 &&
        (bytes::eq(b, kFbTypeText16, "FAT16   ") || bytes::eq(b, kFbTypeText16, "FAT12   ")))
      return kTestPlausible;
    return kTestInvalid;
  }
  if (le16(b, kBootEndSignature) != kBootEndSignatureValue) grade = kTestPlausible;
  return grade;
}

testtype testexfatbootsector(std::span<const uint8_t> b, uint32_t devss) {
  if (b.size() < kBootSectorSize) return kTestInvalid;
  testtype grade = kTestGood;
  const uint64_t length = le64(b, kXbVolLength);
  const uint32_t fatofs = le32(b, kXbFatOffset), heap = le32(b, kXbHeapOffset);
  const uint32_t clusters = le32(b, kXbClusterCount), root = le32(b, kXbRootCluster);
  const uint16_t revision = le16(b, kXbRevision);
  // The root is a cluster of the heap: 2 to cluster count + 1.
  if (length == 0 || fatofs < 13 || fatofs >= heap || root < 2 || uint64_t(root) > uint64_t(clusters) + 1 ||
      revision < 0x100 || revision > 0x300)
    return kTestInvalid;
  if (length >> 40) return kTestInvalid;
  const uint8_t fats = u8(b, kXbNumFats);
  if (fats != 1 && fats != 2) return kTestInvalid;
  if (!bytes::eq(b, kXbName, "EXFAT   ")) grade = kTestPlausible;
  for (size_t i = 0; i < kXbZeroLength; i++)
    if (b[kXbZero + i]) {
      grade = kTestPlausible;
      break;
    }
  const uint8_t shift = u8(b, kXbSectorShift);
  if (shift < 9 || shift > 13) return kTestInvalid;
  if ((1u << shift) != devss) grade = kTestPlausible;
  if (uint64_t(clusters) * 4 > uint64_t(le32(b, kXbFatLength)) << shift) return kTestInvalid;
  if (le16(b, kBootEndSignature) != kBootEndSignatureValue) grade = kTestPlausible;
  return grade;
}

int32_t fat_testfatsector(bool fat32, std::span<const uint8_t> buf, uint32_t first,
                          uint32_t& others, uint32_t& sequential, uint32_t highest) {
  others = sequential = 0;
  const size_t n = fat32 ? buf.size() / 4 : buf.size() / 2;
  const uint32_t bad = fat32 ? kFat32Bad : kFat16Bad;
  const uint32_t eoc = fat32 ? kFat32Eoc : kFat16Eoc;
  const uint32_t reserved = fat32 ? kFat32Reserved : kFat16Reserved;
  const uint32_t eoclow = fat32 ? kFat32EocLow : kFat16EocLow;
  const size_t from = first == 0 ? 2 : 0;
  if (from >= n) return 0;
  // The entries decoded once: the test looks at most of them more than once.
  thread_local std::vector<uint32_t> decoded;
  decoded.resize(n);
  const uint8_t* p = buf.data();
  for (size_t i = 0; i < n; i++)
    decoded[i] = fat32 ? (uint32_t(p[4 * i]) | uint32_t(p[4 * i + 1]) << 8 |
                          uint32_t(p[4 * i + 2]) << 16 | uint32_t(p[4 * i + 3]) << 24) &
                             kFat32Mask
                       : uint32_t(p[2 * i]) | uint32_t(p[2 * i + 1]) << 8;
  const uint32_t* vals = decoded.data();
  // "An earlier entry holds the same value", in constant time per entry: an earlier entry with
  // value v either points to its successor (it is entry v - first - 1), equals its own number
  // (entry v - first), or is remembered in a set: the earlier entries pointing elsewhere and the
  // entries that ended a sequential run. Free, bad and end entries never equal such a value.
  earlierset& seen = earlier();
  seen.reset(n);
  auto repeats = [&](size_t i, uint32_t v) {
    for (uint64_t k : {uint64_t(v) - first - 1, uint64_t(v) - first})
      if (uint64_t(v) >= uint64_t(first) + 1 && k >= from && k < i && vals[k] == v)
        return true;
    return seen.contains(v);
  };
  uint32_t errors = 0, endmarks = 0;
  for (size_t i = from; i < n; i++) {
    const uint32_t v = vals[i];
    const uint64_t own = uint64_t(first) + i;
    if (v == 0 || v == bad) continue;
    if (v == 1 || v == own || (v > highest && v < reserved)) {
      errors++;
      continue;
    }
    if (v == eoc) {
      endmarks++;
      continue;
    }
    if (v == own + 1) {
      // A sequential run: each entry points to the next cluster.
      uint32_t run = 1;
      size_t j = i + 1;
      while (j < n && vals[j] == uint64_t(first) + j + 1) {
        run++;
        j++;
      }
      if (j < n) {
        const uint32_t w = vals[j];
        seen.add(w);
        const uint64_t wown = uint64_t(first) + j;
        if (w == 0 || (w + uint64_t(run) >= wown && w <= wown) || (w > highest && w < eoclow))
          errors++;
        else
          sequential += run;
      } else {
        sequential += run;
      }
      i = j;  // the scan goes on after the entry that ended the run
      continue;
    }
    others++;
    if (repeats(i, v)) errors++;
    seen.add(v);
  }
  if (errors) return -int32_t(errors);
  return int32_t(sequential + endmarks);
}

bool fat_fasttest_fat32_sector(std::span<const uint8_t> s, int64_t& index) {
  index = -1;
  const size_t n = s.size() / 4;
  if (n == 0) return false;
  // Entries per sector: a power of two on every sector size, so a mask stands for the modulo.
  const uint32_t mask = (n & (n - 1)) == 0 ? uint32_t(n - 1) : 0;
  bool topnibble = false, endmark = false;
  uint32_t seq = 0, other = 0;
  // Neither outcome can come any more: "other" entries (or a top nibble) rule out a clean
  // sector, and the entries left cannot make the chained ones outnumber them. Random data gets
  // here half way through instead of testing every entry.
  auto hopeless = [&](size_t i) {
    const size_t best = seq + (n - i - 1);
    return (topnibble || other > 0) && (best <= other || best < 4);
  };
  for (size_t i = 0; i < n; i++) {
    const uint32_t raw = le32(s, i * 4);
    const uint32_t v = raw & kFat32Mask;
    if (raw >> 28) topnibble = true;
    if (index == 0 && (i == 1 || (i == 2 && v == kFat32EocLow))) continue;
    if (v == 0) continue;
    if (v == 1) return false;
    if (v >= kFat32Reserved) {
      if (i == 0 && v == kFat32EocLow) index = 0;
      else if (v != kFat32Eoc) return false;
      continue;
    }
    if ((mask ? v & mask : v % n) == i + 1) {
      const int64_t at = int64_t((v - 1) / n);
      if (index >= 0 && at != index) {
        other++;
        if (hopeless(i)) break;
        continue;
      }
      index = at;
      seq++;
      const uint32_t next = le32(s, (i + 1) * 4) & kFat32Mask;
      if (next == 0 || (next >= kFat32Reserved && next != kFat32Eoc)) return false;
      if (next == kFat32Eoc) endmark = true;
      continue;
    }
    other++;
    if (hopeless(i)) break;
  }
  if ((!topnibble && other == 0 && endmark) || (seq >= 4 && seq > other && endmark)) return true;
  index = 0;
  return false;
}

bool fat_fat32_sector_refused(std::span<const uint8_t> s) {
  const size_t n = s.size() / 4;
  if (n < 4 || (n & (n - 1)) != 0) return false;
  const uint32_t mask = uint32_t(n - 1);
  const uint8_t* p = s.data();
  auto entry = [p](size_t i) {
    uint32_t v;
    std::memcpy(&v, p + 4 * i, 4);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v & kFat32Mask;
  };
  // Entries that may chain on (their low bits name the next entry), counted first: the loop
  // has no branches and runs in vector steps.
  uint32_t chained = 0;
  for (size_t i = 0; i < n; i++) chained += (entry(i) & mask) == uint32_t(i + 1);
  // Entries that the test counts as pointing elsewhere whatever comes before them (entries 1
  // and 2 may be skipped after a first entry of block 0).
  auto elsewhere = [&](size_t i) {
    const uint32_t v = entry(i);
    return (v >= 2) & (v < kFat32Reserved) & ((v & mask) != uint32_t(i + 1));
  };
  // The test needs no such entry at all, or at least four chained ones outnumbering them.
  if (chained < 4) {
    for (size_t i = 3; i < n; i++)
      if (elsewhere(i)) return true;
    return false;
  }
  uint32_t others = 0;
  for (size_t i = 3; i < n; i++) others += elsewhere(i);
  return others > 0 && chained <= others;
}

namespace {

// How many entries of a sector of n (a power of two) 16-bit entries point at the entry after
// them within their sector's share of the table: (v & (n - 1)) == i + 1.
uint32_t fat16_chaining(const uint8_t* p, size_t n) {
  uint32_t count = 0;
  size_t i = 0;
#if defined(__SSE2__)
  // Per lane: a match is -1, subtracted from the lane's count (at most n / 8 each).
  const __m128i mask = _mm_set1_epi16(int16_t(n - 1));
  __m128i next = _mm_setr_epi16(1, 2, 3, 4, 5, 6, 7, 8);
  const __m128i step = _mm_set1_epi16(8);
  __m128i lanes = _mm_setzero_si128();
  for (; i + 8 <= n; i += 8, p += 16) {
    const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), mask);
    lanes = _mm_sub_epi16(lanes, _mm_cmpeq_epi16(v, next));
    next = _mm_add_epi16(next, step);
  }
  alignas(16) uint16_t sums[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(sums), lanes);
  for (uint16_t v : sums) count += v;
#endif
  for (; i < n; i++, p += 2)
    count += uint32_t(((uint32_t(p[0]) | uint32_t(p[1]) << 8) & (n - 1)) == i + 1);
  return count;
}

}  // namespace

bool fat_fasttest_fat16_sector(std::span<const uint8_t> s, int64_t& index) {
  index = -1;
  const size_t n = s.size() / 2;
  if (n == 0) return false;
  // Entries per sector: a power of two on every sector size, so a mask stands for the modulo.
  const uint32_t mask = (n & (n - 1)) == 0 && n <= 0x8000 ? uint32_t(n - 1) : 0;
  // A table sector has four entries at least that chain on (one gives its place in the table,
  // three more agree): counted first, sixteen bytes a step, as random sectors hold about one.
  if (mask && fat16_chaining(s.data(), n) < 4) {
    index = 0;
    return false;
  }
  uint32_t consistent = 0;
  for (size_t i = 0; i < n; i++) {
    const uint32_t v = le16(s, i * 2);
    if (v == 1) return false;
    if (v >= kFat16Reserved) {
      if (i == 0 && v == kFat16EocLow) index = 0;
      else if (v != kFat16Eoc) return false;
      continue;
    }
    if (v != 0 && (mask ? v & mask : v % n) == i + 1) {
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
  if (index < 0 || consistent <= 2) {
    index = 0;
    return false;
  }
  // No cluster may be pointed at twice.
  std::vector<uint16_t> used;
  used.reserve(n);
  for (size_t i = 0; i < n; i++) {
    const uint16_t v = le16(s, i * 2);
    if (v != 0 && v < kFat16Reserved) used.push_back(v);
  }
  std::sort(used.begin(), used.end());
  return std::adjacent_find(used.begin(), used.end()) == used.end();
}

const uint8_t* scanword(std::span<const uint8_t> b, uint16_t value, size_t count) {
  count = std::min(count, b.size() / 2);
  for (size_t i = 0; i < count; i++)
    if (le16(b, i * 2) == value) return b.data() + i * 2;
  return nullptr;
}

}  // namespace vorn
