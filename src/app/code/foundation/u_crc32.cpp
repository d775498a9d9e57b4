// CRC tables and update loops. The CRCs run eight bytes per step over eight derived tables
// (same results as the byte table; the 16-bit register simply leaves the upper half of the
// 32-bit one zero); CRC-32C uses the SSE4.2 instruction when present.
#include "foundation/u_crc32.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace vorn {

void crc16_inittable(uint16_t* table, uint16_t constant) {
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t r = uint16_t(i);
    // Each round shifts out the low bit and XORs in the constant when that bit was 1. Byte 0x80
    // reaches 1 after seven shifts and the eighth round makes it the constant, so table[0x80] ==
    // constant.
    for (int b = 0; b < 8; ++b) r = (r & 1) ? uint16_t((r >> 1) ^ constant) : uint16_t(r >> 1);
    table[i] = r;
  }
}

void crc32_inittable(uint32_t* table, uint32_t constant) {
  for (unsigned i = 0; i < 256; ++i) {
    uint32_t r = i;
    for (int b = 0; b < 8; ++b) r = (r & 1) ? (r >> 1) ^ constant : r >> 1;
    table[i] = r;
  }
}

namespace {

// t[0] is the byte table; t[k][i] is the register after byte i followed by k zero bytes.
struct Slice8 {
  uint32_t t[8][256];
  explicit Slice8(uint32_t constant) {
    // Row 0 must be filled first: each later row is the row before it advanced by one zero byte
    // through t[0].
    crc32_inittable(t[0], constant);
    for (int k = 1; k < 8; ++k)
      for (int i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  }
};

// Function-local statics: built on first use, once, and published only when complete.
const Slice8& table32() {
  static const Slice8 tables(0xEDB88320);
  return tables;
}
const Slice8& table32C() {
  static const Slice8 tables(0x82F63B78);
  return tables;
}
const Slice8& table16() {
  static const Slice8 tables(0xA001);
  return tables;
}

inline uint32_t bytewise(const uint32_t* t, uint32_t reg, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) reg = t[(reg ^ p[i]) & 0xFF] ^ (reg >> 8);
  return reg;
}

// Takes and returns the raw register. With p three bytes short of a boundary and n = 20, three
// single bytes are followed by two steps of 8, and bytewise takes the last one.
uint32_t slice8(const Slice8& s, uint32_t reg, const uint8_t* p, size_t n) {
  const auto& t = s.t;
  // Single bytes up to an 8-byte boundary, then 8 bytes per step.
  while (n > 0 && (reinterpret_cast<uintptr_t>(p) & 7) != 0) {
    reg = t[0][(reg ^ *p++) & 0xFF] ^ (reg >> 8);
    --n;
  }
  for (; n >= 8; p += 8, n -= 8) {
    uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + 4, 4);
    // The first byte in memory must land in the low 8 bits, because a reflected CRC consumes the
    // low end first; a big-endian load has it at the top.
    if constexpr (std::endian::native == std::endian::big) {
      lo = __builtin_bswap32(lo);
      hi = __builtin_bswap32(hi);
    }
    // The 32-bit register is used up by the first four bytes, so hi needs no XOR.
    lo ^= reg;
    // Each byte uses the row numbered by how many bytes of the block follow it: seven for the
    // first, hence t[7], none for the last, hence t[0].
    reg = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
  }
  return bytewise(t[0], reg, p, n);
}

#if defined(__x86_64__)
// The target attribute allows the instruction in this function alone, so callers must check
// hasSse42() first. The instruction has the CRC-32C polynomial built in and does not invert, so it
// matches slice8 over table32C().
__attribute__((target("sse4.2"))) uint32_t hw32C(uint32_t reg, const uint8_t* p, size_t n) {
  while (n > 0 && (reinterpret_cast<uintptr_t>(p) & 7) != 0) {
    reg = _mm_crc32_u8(reg, *p++);
    --n;
  }
  // The 64-bit form keeps the CRC in the low half and leaves the upper half zero, so narrowing it
  // afterwards loses nothing.
  uint64_t r = reg;
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    r = _mm_crc32_u64(r, v);
  }
  reg = uint32_t(r);
  for (; n > 0; --n) reg = _mm_crc32_u8(reg, *p++);
  return reg;
}

bool hasSse42() {
  static const bool has = __builtin_cpu_supports("sse4.2");
  return has;
}
#endif

inline uint32_t update32C(uint32_t reg, const uint8_t* p, size_t n) {
#if defined(__x86_64__)
  // With the instruction present, this path never builds the CRC-32C tables.
  if (hasSse42()) return hw32C(reg, p, n);
#endif
  return slice8(table32C(), reg, p, n);
}

}  // namespace

namespace crcpath {
uint32_t crc32_bytewise(uint32_t reg, const uint8_t* p, size_t n) {
  return bytewise(table32().t[0], reg, p, n);
}
uint32_t crc32_slice8(uint32_t reg, const uint8_t* p, size_t n) {
  return slice8(table32(), reg, p, n);
}
uint32_t crc32C_bytewise(uint32_t reg, const uint8_t* p, size_t n) {
  return bytewise(table32C().t[0], reg, p, n);
}
uint32_t crc32C_slice8(uint32_t reg, const uint8_t* p, size_t n) {
  return slice8(table32C(), reg, p, n);
}
bool crc32C_hardware_available() {
#if defined(__x86_64__)
  return hasSse42();
#else
  return false;
#endif
}
uint32_t crc32C_hardware(uint32_t reg, const uint8_t* p, size_t n) {
#if defined(__x86_64__)
  if (hasSse42()) return hw32C(reg, p, n);
#endif
  return slice8(table32C(), reg, p, n);
}
}  // namespace crcpath

// Calling the accessor is enough, as it constructs the static tables.
void crc16initialize() { table16(); }
void crc32initialize() { table32(); }
void crc32Cinitialize() { table32C(); }

uint32_t crc32ex(uint32_t previous, const void* data, ptrdiff_t length) {
  // This test must come before the cast to size_t, which would turn a negative length into a huge
  // count.
  if (length <= 0 || !data) return previous;
  return ~slice8(table32(), ~previous, static_cast<const uint8_t*>(data), size_t(length));
}

uint32_t crc32(const void* data, ptrdiff_t length) { return crc32ex(0, data, length); }

uint32_t crc32Cex(uint32_t previous, const void* data, ptrdiff_t length) {
  if (length <= 0 || !data) return previous;
  return ~update32C(~previous, static_cast<const uint8_t*>(data), size_t(length));
}

uint32_t crc32C(const void* data, ptrdiff_t length) { return crc32Cex(0, data, length); }

uint16_t CRC16IBMEx(uint16_t previous, const void* data, ptrdiff_t length) {
  if (length <= 0 || !data) return previous;
  // The cast drops the upper ones that ~ yields after promotion to int. Without it they would
  // shift down into the 16-bit result.
  const uint32_t reg = slice8(table16(), uint16_t(~previous), static_cast<const uint8_t*>(data),
                              size_t(length));
  return uint16_t(~reg);
}

void crc32_init(uint32_t& reg) {
  crc32initialize();
  // This equals ~0, the register crc32ex starts from when previous is 0, so init, processblock and
  // done together give the value of crc32.
  reg = 0xFFFFFFFF;
}

void crc32_processblock(uint32_t& reg, const void* data, ptrdiff_t length) {
  if (length <= 0 || !data) return;
  reg = slice8(table32(), reg, static_cast<const uint8_t*>(data), size_t(length));
}

uint32_t crc32_done(const uint32_t& reg) { return reg ^ 0xFFFFFFFF; }

}  // namespace vorn
