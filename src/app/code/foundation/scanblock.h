// The scanner's result block: the mirror of the formatter's argument block (FmtArgs). A byte
// block of fixed size into which the scanner stores its values at a cursor, little-endian;
// string conversions find their target buffers as 8-byte pointer slots recorded on the side
// with their capacity. The scanner never writes past the block's end or a target's capacity,
// and never turns bytes of the block into an address: a slot where no target was put is nil.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn {

class ScanArgs {
 public:
  enum class PtrKind : uint8_t { Utf16, Bytes8 };
  static constexpr size_t kPtrSize = 8;

  ScanArgs() = default;
  // A zeroed block of size bytes without string targets.
  explicit ScanArgs(size_t size) : bytes_(size, 0) {}

  // Builder: each call reserves zeroed room at the write position and moves past it.
  ScanArgs& h() { return zeros(2); }  // "%h"
  ScanArgs& l() { return zeros(4); }  // "%l", "%d", "%x", "%p", plain "%c"...
  ScanArgs& I() { return zeros(8); }  // "%I"
  // A UTF-16 target ("%W", "%s") of size units, terminator included.
  ScanArgs& s(char16_t* target, size_t size);
  // An 8-bit target ("%s8") of size bytes, terminator included.
  ScanArgs& s8(char* target, size_t size);
  ScanArgs& zeros(size_t n);
  ScanArgs& at(size_t offset);  // moves the write position

  // Scanner side.
  size_t size() const { return bytes_.size(); }
  // Stores n bytes at offset; bytes past the block's end are dropped. A value written over a
  // target slot removes that target.
  void write(size_t offset, const void* src, size_t n);
  // The target put at offset: nil when none was put there or it has another kind.
  char16_t* target16At(size_t offset, size_t* capacity) const;
  char* target8At(size_t offset, size_t* capacity) const;

  // Reader.
  const uint8_t* data() const { return bytes_.data(); }
  uint64_t readUnsigned(size_t offset, size_t n) const;  // little-endian, n <= 8; zeros past the end
  int64_t readSigned(size_t offset, size_t n) const;     // sign-extended from n bytes

 private:
  struct Target {
    size_t offset;
    PtrKind kind;
    void* p;
    size_t size;
  };
  void put(const void* v, size_t n);
  void dropTargets(size_t offset, size_t n);
  const Target* targetAt(size_t offset, PtrKind kind) const;

  std::vector<uint8_t> bytes_;
  std::vector<Target> targets_;
  size_t pos_ = 0;
};

}  // namespace vorn
