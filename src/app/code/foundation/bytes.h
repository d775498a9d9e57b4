// Byte-layout access for on-disk and in-file structures: bounds-checked little- and big-endian
// field readers and writers over spans, checked 64-bit arithmetic, and a reading cursor that
// remembers its first out-of-range read so that a parser can say where a structure was damaged
// instead of silently reading zeros.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace vorn::bytes {

// True when n bytes at off lie inside b (no overflow for hostile offsets).
inline bool has(std::span<const uint8_t> b, size_t off, size_t n) {
  return off <= b.size() && n <= b.size() - off;
}

// An unsigned field of n (1..8) bytes at off; 0 when it does not lie inside b.
inline uint64_t le(std::span<const uint8_t> b, size_t off, size_t n) {
  if (n > 8 || !has(b, off, n)) return 0;
  uint64_t v = 0;
  for (size_t i = n; i-- > 0;) v = (v << 8) | b[off + i];
  return v;
}

inline uint64_t be(std::span<const uint8_t> b, size_t off, size_t n) {
  if (n > 8 || !has(b, off, n)) return 0;
  uint64_t v = 0;
  for (size_t i = 0; i < n; i++) v = (v << 8) | b[off + i];
  return v;
}

// An unsigned little-endian field of sizeof(T) bytes at off, 0 when it does not lie inside b:
// one load on a little-endian host (the byte loop above is not always merged into one).
template <class T>
inline T lefield(std::span<const uint8_t> b, size_t off) {
  if (!has(b, off, sizeof(T))) return 0;
  if constexpr (std::endian::native == std::endian::little) {
    T v;
    std::memcpy(&v, b.data() + off, sizeof(T));
    return v;
  } else {
    return T(le(b, off, sizeof(T)));
  }
}

inline uint8_t u8(std::span<const uint8_t> b, size_t off) { return lefield<uint8_t>(b, off); }
inline uint16_t le16(std::span<const uint8_t> b, size_t off) { return lefield<uint16_t>(b, off); }
inline uint32_t le32(std::span<const uint8_t> b, size_t off) { return lefield<uint32_t>(b, off); }
inline uint64_t le64(std::span<const uint8_t> b, size_t off) { return lefield<uint64_t>(b, off); }
inline uint16_t be16(std::span<const uint8_t> b, size_t off) { return uint16_t(be(b, off, 2)); }
inline uint32_t be32(std::span<const uint8_t> b, size_t off) { return uint32_t(be(b, off, 4)); }
inline uint64_t be64(std::span<const uint8_t> b, size_t off) { return be(b, off, 8); }

// A signed little-endian field of n (1..8) bytes, sign-extended from its top bit.
inline int64_t sle(std::span<const uint8_t> b, size_t off, size_t n) {
  if (n == 0 || n > 8 || !has(b, off, n)) return 0;
  uint64_t v = le(b, off, n);
  if (n < 8 && (v >> (n * 8 - 1)) & 1) v |= ~uint64_t(0) << (n * 8);
  return int64_t(v);
}

// Writers: false (and nothing written) when the field does not lie inside b.
inline bool putle(std::span<uint8_t> b, size_t off, size_t n, uint64_t v) {
  if (n > 8 || !has(b, off, n)) return false;
  for (size_t i = 0; i < n; i++, v >>= 8) b[off + i] = uint8_t(v);
  return true;
}

inline bool putbe(std::span<uint8_t> b, size_t off, size_t n, uint64_t v) {
  if (n > 8 || !has(b, off, n)) return false;
  for (size_t i = n; i-- > 0; v >>= 8) b[off + i] = uint8_t(v);
  return true;
}

inline bool put8(std::span<uint8_t> b, size_t off, uint8_t v) { return putle(b, off, 1, v); }
inline bool putle16(std::span<uint8_t> b, size_t off, uint16_t v) { return putle(b, off, 2, v); }
inline bool putle32(std::span<uint8_t> b, size_t off, uint32_t v) { return putle(b, off, 4, v); }
inline bool putle64(std::span<uint8_t> b, size_t off, uint64_t v) { return putle(b, off, 8, v); }
inline bool putbe16(std::span<uint8_t> b, size_t off, uint16_t v) { return putbe(b, off, 2, v); }
inline bool putbe32(std::span<uint8_t> b, size_t off, uint32_t v) { return putbe(b, off, 4, v); }
inline bool putbe64(std::span<uint8_t> b, size_t off, uint64_t v) { return putbe(b, off, 8, v); }

// True when the bytes at off equal the text (without its terminator).
inline bool eq(std::span<const uint8_t> b, size_t off, const char* text) {
  size_t n = std::strlen(text);
  return has(b, off, n) && std::memcmp(b.data() + off, text, n) == 0;
}

inline bool ispow2(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Checked arithmetic for sizes and positions taken from disk: false on overflow, and out is
// then left unspecified.
template <typename T>
[[nodiscard]] inline bool checked_add(T a, T b, T& out) {
  return !__builtin_add_overflow(a, b, &out);
}
template <typename T>
[[nodiscard]] inline bool checked_sub(T a, T b, T& out) {
  return !__builtin_sub_overflow(a, b, &out);
}
template <typename T>
[[nodiscard]] inline bool checked_mul(T a, T b, T& out) {
  return !__builtin_mul_overflow(a, b, &out);
}

// A reading cursor over a span. Fields are read at the cursor's position (advancing it) or at
// absolute offsets (leaving it). A read outside the span gives 0 and is remembered: the first
// such read's offset and length stay available, so that the caller can report
// "damaged <structure> at offset X". Later reads go on, so that one check after a run of
// field reads is enough.
class cursor {
 public:
  cursor() = default;
  explicit cursor(std::span<const uint8_t> b, size_t pos = 0) : buf_(b), pos_(pos) {}

  std::span<const uint8_t> span() const { return buf_; }
  size_t pos() const { return pos_; }
  size_t size() const { return buf_.size(); }
  size_t remaining() const { return pos_ < buf_.size() ? buf_.size() - pos_ : 0; }
  // False once any read or move went outside the span.
  bool ok() const { return !failed_; }
  // Where the first bad read started and how many bytes it wanted.
  size_t failoffset() const { return failoff_; }
  size_t faillength() const { return faillen_; }

  // Moves to an absolute offset; false (and a remembered failure) past the end.
  bool seek(size_t off) {
    if (off > buf_.size()) return fail(off, 0);
    pos_ = off;
    return true;
  }
  bool skip(size_t n) {
    if (!has(buf_, pos_, n)) return fail(pos_, n);
    pos_ += n;
    return true;
  }
  // The next n bytes as a span (empty and a remembered failure when they are not there).
  std::span<const uint8_t> take(size_t n) {
    if (!has(buf_, pos_, n)) {
      fail(pos_, n);
      return {};
    }
    auto s = buf_.subspan(pos_, n);
    pos_ += n;
    return s;
  }
  std::span<const uint8_t> at(size_t off, size_t n) {
    if (!has(buf_, off, n)) {
      fail(off, n);
      return {};
    }
    return buf_.subspan(off, n);
  }

  uint8_t u8() { return uint8_t(next(1, false)); }
  uint16_t le16() { return uint16_t(next(2, false)); }
  uint32_t le32() { return uint32_t(next(4, false)); }
  uint64_t le64() { return next(8, false); }
  uint16_t be16() { return uint16_t(next(2, true)); }
  uint32_t be32() { return uint32_t(next(4, true)); }
  uint64_t be64() { return next(8, true); }
  uint64_t le(size_t n) { return next(n, false); }

  uint8_t u8at(size_t off) { return uint8_t(get(off, 1, false)); }
  uint16_t le16at(size_t off) { return uint16_t(get(off, 2, false)); }
  uint32_t le32at(size_t off) { return uint32_t(get(off, 4, false)); }
  uint64_t le64at(size_t off) { return get(off, 8, false); }
  uint16_t be16at(size_t off) { return uint16_t(get(off, 2, true)); }
  uint32_t be32at(size_t off) { return uint32_t(get(off, 4, true)); }
  uint64_t be64at(size_t off) { return get(off, 8, true); }
  uint64_t leat(size_t off, size_t n) { return get(off, n, false); }

 private:
  bool fail(size_t off, size_t n) {
    if (!failed_) {
      failed_ = true;
      failoff_ = off;
      faillen_ = n;
    }
    return false;
  }
  uint64_t get(size_t off, size_t n, bool big) {
    if (n > 8 || !has(buf_, off, n)) {
      fail(off, n);
      return 0;
    }
    return big ? bytes::be(buf_, off, n) : bytes::le(buf_, off, n);
  }
  uint64_t next(size_t n, bool big) {
    bool inside = n <= 8 && has(buf_, pos_, n);
    uint64_t v = get(pos_, n, big);
    if (inside) pos_ += n;
    return v;
  }

  std::span<const uint8_t> buf_;
  size_t pos_ = 0;
  bool failed_ = false;
  size_t failoff_ = 0;
  size_t faillen_ = 0;
};

}  // namespace vorn::bytes
