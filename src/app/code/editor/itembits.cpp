// Item values in a record: plain byte values (little-endian, big-endian or in swapped pairs) and
// bit-field values gathered from up to 32 bit ranges.
#include <algorithm>
#include <cstring>

#include "editor/itemfmt.h"

namespace vorn {
namespace {

constexpr uint32_t kByteMask = 0xFFFFF;
constexpr int kBitShift = 20;

uint32_t entry(const uint8_t* table, int i, int half) {
  uint32_t v;
  std::memcpy(&v, table + 8 * i + 4 * half, 4);
  return v;
}

int32_t packedbits(uint32_t packed) {
  const int32_t b = bits_byte(packed);
  return b < 0 ? b : b * 8 + bits_bit(packed);
}

// Copies n bits from src at bit s to dst at bit d, lowest first.
void copybits(const uint8_t* src, int64_t s, uint8_t* dst, int64_t d, int64_t n) {
  for (int64_t k = 0; k < n; k++) {
    const bool bit = src[(s + k) >> 3] >> ((s + k) & 7) & 1;
    uint8_t& out = dst[(d + k) >> 3];
    const uint8_t mask = uint8_t(1u << ((d + k) & 7));
    out = bit ? uint8_t(out | mask) : uint8_t(out & ~mask);
  }
}

// Walks the ranges of a bit-field item over a record of size bytes: for each range that lies in
// the record, move(record bit, value bit, count); gaps and ranges outside the record advance the
// value position. Output ends at 8,192 bits; a negative length adds nothing. True when some range
// was moved.
template <class Move>
bool walkbits(const itemformat& item, uint32_t size, Move move) {
  const int64_t total = int64_t(size) * 8;
  int64_t out = 0;
  bool moved = false;
  for (int i = 0; i < kBitFieldEntries && out < kBitFieldMaxBits; i++) {
    const int64_t len = bitfield_num(item.value, i);
    if (len == 0) break;
    if (len < 0) continue;
    const int64_t start = bitfield_ofs(item.value, i);
    if (start < 0 || start >= total) {
      out += len;
      continue;
    }
    const int64_t n = std::min({len, total - start, kBitFieldMaxBits - out});
    move(start, out, n);
    out += n;
    moved = true;
  }
  return moved;
}

// The value's bytes in record order from stored order, or back (both are their own inverse).
void ordered(uint8_t* bytes, int n, uint32_t flags) {
  if (flags & kItemBigEndian) {
    std::reverse(bytes, bytes + n);
  } else if (flags & kItemSwapPairs) {
    for (int i = 0; i + 1 < n; i += 2) std::swap(bytes[i], bytes[i + 1]);
  }
}

// Bytes of a plain value inside the record, 0 when its offset lies outside.
int plainsize(const itemformat& item, uint32_t size) {
  if (item.offset < 0 || uint32_t(item.offset) >= size) return 0;
  return int(std::clamp<int64_t>(std::min<int64_t>(item.size, size - uint32_t(item.offset)), 0,
                                 kItemValueMax));
}

}  // namespace

uint32_t bits_pack(int32_t bytes, int32_t bits) {
  return (uint32_t(bytes) & kByteMask) | (uint32_t(bits) << kBitShift);
}

int32_t bits_byte(uint32_t packed) { return int32_t(packed << (32 - kBitShift)) >> (32 - kBitShift); }

int32_t bits_bit(uint32_t packed) { return int32_t(packed) >> kBitShift; }

int32_t bitfield_ofs(const uint8_t* table, int i) {
  if (i < 0 || i >= kBitFieldEntries) return 0;
  return packedbits(entry(table, i, 0));
}

int32_t bitfield_num(const uint8_t* table, int i) {
  if (i < 0 || i >= kBitFieldEntries) return 0;
  return packedbits(entry(table, i, 1));
}

void bitfield_set(uint8_t* table, int i, int32_t startbyte, int32_t startbit, int32_t lenbytes,
                  int32_t lenbits) {
  if (i < 0 || i >= kBitFieldEntries) return;
  const uint32_t v[2] = {bits_pack(startbyte, startbit), bits_pack(lenbytes, lenbits)};
  std::memcpy(table + 8 * i, v, 8);
}

void bitfields_addofs(uint8_t* table, int32_t bytes) {
  for (int i = 0; i < kBitFieldEntries && bitfield_num(table, i) != 0; i++) {
    const uint32_t start = entry(table, i, 0);
    if (bits_byte(start) < 0) continue;
    const uint32_t moved = bits_pack(int32_t(uint32_t(bits_byte(start)) + uint32_t(bytes)),
                                     bits_bit(start));
    std::memcpy(table + 8 * i, &moved, 4);
  }
}

bool itemdata_get(const uint8_t* data, uint32_t size, uint8_t* value, const itemformat& item) {
  switch (item.kind) {
    case kItemLabel:
      return true;
    case kItemConst:
    case kItemConstPos: {
      std::memset(value, 0, kItemValueBuf);
      std::memcpy(value, item.value, size_t(std::clamp(item.size, 0, kItemValueArea)));
      return true;
    }
    case kItemExpander:
      return false;
    default:
      break;
  }
  if (!data) return false;
  if (item.flags & kItemBitField) {
    std::memset(value, 0, kItemValueBuf);
    return walkbits(item, size, [&](int64_t from, int64_t to, int64_t n) {
      copybits(data, from, value, to, n);
    });
  }
  const int n = plainsize(item, size);
  if (n == 0) return false;
  std::memcpy(value, data + item.offset, size_t(n));
  ordered(value, n, item.flags);
  std::memset(value + n, 0, kItemValueBuf - size_t(n));
  return true;
}

bool itemdata_put(uint8_t* data, uint32_t size, const uint8_t* value, itemformat& item) {
  if (item.kind == kItemExpander || !data) return false;
  if (item.flags & kItemBitField)
    return walkbits(item, size, [&](int64_t from, int64_t to, int64_t n) {
      copybits(value, to, data, from, n);
    });
  const int n = plainsize(item, size);
  if (n == 0) {
    if (item.offset < 0 || uint32_t(item.offset) >= size) item.size = 0;
    return false;
  }
  uint8_t bytes[kItemValueMax];
  std::memcpy(bytes, value, size_t(n));
  ordered(bytes, n, item.flags);
  std::memcpy(data + item.offset, bytes, size_t(n));
  return true;
}

}  // namespace vorn
