// The scanner's result block.
#include "foundation/scanblock.h"

#include <algorithm>
#include <cstring>

namespace vorn {

// Builder calls lay out zeroed bytes at a moving position and record string targets in a side list
// keyed by byte offset; the scanner then writes values by offset and looks targets up by offset
// and kind. Each path that stores bytes also drops the targets whose 8-byte slot it touches: a
// target at 8 goes when 4 bytes land at 12, but stays when they land at 16.
void ScanArgs::dropTargets(size_t offset, size_t n) {
  std::erase_if(targets_, [&](const Target& t) { return t.offset < offset + n && t.offset + kPtrSize > offset; });
}

void ScanArgs::put(const void* v, size_t n) {
  if (bytes_.size() < pos_ + n) bytes_.resize(pos_ + n, 0);
  if (n) std::memcpy(bytes_.data() + pos_, v, n);
  dropTargets(pos_, n);
  pos_ += n;
}

ScanArgs& ScanArgs::zeros(size_t n) {
  std::vector<uint8_t> z(n, 0);
  put(z.data(), n);
  return *this;
}

ScanArgs& ScanArgs::at(size_t offset) {
  pos_ = offset;
  return *this;
}

ScanArgs& ScanArgs::s(char16_t* target, size_t size) {
  size_t off = pos_;
  // Zeroing comes first: it drops targets overlapping this slot, so recording before it would lose
  // the new one.
  zeros(kPtrSize);
  // A null or zero-sized target keeps its room but is not recorded, so a recorded size is at least
  // 1.
  if (target && size) targets_.push_back({off, PtrKind::Utf16, target, size});
  return *this;
}

ScanArgs& ScanArgs::s8(char* target, size_t size) {
  size_t off = pos_;
  zeros(kPtrSize);
  if (target && size) targets_.push_back({off, PtrKind::Bytes8, target, size});
  return *this;
}

void ScanArgs::write(size_t offset, const void* src, size_t n) {
  if (n == 0 || offset >= bytes_.size()) return;
  size_t avail = std::min(n, bytes_.size() - offset);
  std::memcpy(bytes_.data() + offset, src, avail);
  dropTargets(offset, avail);
}

const ScanArgs::Target* ScanArgs::targetAt(size_t offset, PtrKind kind) const {
  for (const Target& t : targets_)
    if (t.offset == offset) return t.kind == kind ? &t : nullptr;
  return nullptr;
}

char16_t* ScanArgs::target16At(size_t offset, size_t* capacity) const {
  const Target* t = targetAt(offset, PtrKind::Utf16);
  if (capacity) *capacity = t ? t->size : 0;
  return t ? static_cast<char16_t*>(t->p) : nullptr;
}

char* ScanArgs::target8At(size_t offset, size_t* capacity) const {
  const Target* t = targetAt(offset, PtrKind::Bytes8);
  if (capacity) *capacity = t ? t->size : 0;
  return t ? static_cast<char*>(t->p) : nullptr;
}

uint64_t ScanArgs::readUnsigned(size_t offset, size_t n) const {
  n = std::min<size_t>(n, 8);
  uint64_t v = 0;
  for (size_t i = 0; i < n; i++)
    if (offset + i < bytes_.size()) v |= uint64_t(bytes_[offset + i]) << (8 * i);
  return v;
}

int64_t ScanArgs::readSigned(size_t offset, size_t n) const {
  n = std::min<size_t>(n, 8);
  uint64_t v = readUnsigned(offset, n);
  // For n = 2, 0xFFFE has bit 15 set and becomes -2; n = 8 is left out because a shift by 64 is
  // undefined.
  if (n > 0 && n < 8 && (v >> (8 * n - 1)) & 1) v |= ~uint64_t(0) << (8 * n);
  return static_cast<int64_t>(v);
}

}  // namespace vorn
