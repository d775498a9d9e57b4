// The packed argument block of the message formatter: values laid one after another,
// little-endian, walked by a cursor. Text pointers take 8-byte slots and are recorded on the
// side, so that a reader never turns plain bytes into an address: reading a pointer at an
// offset where none was put yields nil.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vorn {

class FmtArgs {
 public:
  enum class PtrKind : uint8_t { Utf16, Bytes8 };
  static constexpr size_t kPtrSize = 8;

  FmtArgs() = default;
  // A block holding raw bytes and no pointers (tests, fuzzing, blocks decoded from data).
  static FmtArgs raw(std::span<const uint8_t> bytes);
  // Makes this block hold exactly the raw bytes and no pointers, keeping its storage: a block
  // reused for every value of a hot loop allocates only while it grows.
  void assignraw(std::span<const uint8_t> bytes);

  // Builder: each call appends at the write position and moves it past the value.
  FmtArgs& h(uint16_t v);  // 2 bytes
  FmtArgs& l(uint32_t v);  // 4 bytes ("%l", "%d", "%p" and letters without a size)
  FmtArgs& l(int32_t v) { return l(static_cast<uint32_t>(v)); }
  FmtArgs& I(uint64_t v);  // 8 bytes
  FmtArgs& I(int64_t v) { return I(static_cast<uint64_t>(v)); }
  FmtArgs& s(const char16_t* text);  // UTF-16 text pointer ("%s", "%W")
  FmtArgs& s8(const char* text);     // 8-bit (UTF-8) text pointer ("%s8")
  FmtArgs& bytes(const void* data, size_t n);  // inline byte array ("%Nc", "%.Nc")
  FmtArgs& zeros(size_t n);                    // n zero bytes
  FmtArgs& at(size_t offset);  // moves the write position (blocks laid out with "%N#" or "%N$")

  // Reader.
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  // Copies n bytes at offset into out; bytes past the block's end read as zero.
  void read(size_t offset, void* out, size_t n) const;
  uint64_t readUnsigned(size_t offset, size_t n) const;  // little-endian, n <= 8
  // The pointer put at offset, nil when none was put there or it has another kind.
  const char16_t* textAt(size_t offset) const;
  const char* text8At(size_t offset) const;

 private:
  struct Ptr {
    size_t offset;
    PtrKind kind;
    const void* p;
  };
  void put(const void* v, size_t n);
  const void* ptrAt(size_t offset, PtrKind kind) const;

  std::vector<uint8_t> bytes_;
  std::vector<Ptr> ptrs_;
  size_t pos_ = 0;
};

}  // namespace vorn
