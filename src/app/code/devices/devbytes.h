// Bounds-checked little- and big-endian field readers over byte spans, for the headers of
// image formats. A field that does not lie inside the span reads as 0; callers read fixed-size
// headers, so that only hostile lengths ever meet that case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace vorn::bytes {

inline bool has(std::span<const uint8_t> b, size_t off, size_t n) {
  return off <= b.size() && n <= b.size() - off;
}

inline uint64_t le(std::span<const uint8_t> b, size_t off, size_t n) {
  if (!has(b, off, n)) return 0;
  uint64_t v = 0;
  for (size_t i = n; i-- > 0;) v = (v << 8) | b[off + i];
  return v;
}

inline uint64_t be(std::span<const uint8_t> b, size_t off, size_t n) {
  if (!has(b, off, n)) return 0;
  uint64_t v = 0;
  for (size_t i = 0; i < n; i++) v = (v << 8) | b[off + i];
  return v;
}

inline uint16_t le16(std::span<const uint8_t> b, size_t off) { return uint16_t(le(b, off, 2)); }
inline uint32_t le32(std::span<const uint8_t> b, size_t off) { return uint32_t(le(b, off, 4)); }
inline uint64_t le64(std::span<const uint8_t> b, size_t off) { return le(b, off, 8); }
inline uint16_t be16(std::span<const uint8_t> b, size_t off) { return uint16_t(be(b, off, 2)); }
inline uint32_t be32(std::span<const uint8_t> b, size_t off) { return uint32_t(be(b, off, 4)); }
inline uint64_t be64(std::span<const uint8_t> b, size_t off) { return be(b, off, 8); }

// True when the bytes at off equal the text (without its terminator).
inline bool eq(std::span<const uint8_t> b, size_t off, const char* text) {
  size_t n = std::strlen(text);
  return has(b, off, n) && std::memcmp(b.data() + off, text, n) == 0;
}

inline bool ispow2(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace vorn::bytes
