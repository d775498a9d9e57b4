// Packed argument block of the formatter.
#include "foundation/argblock.h"

#include <algorithm>
#include <cstring>

namespace vorn {

// Builds and reads a block of little-endian argument bytes. Values go in through put, which writes
// at pos_ and advances it; s and s8 also record their pointer in ptrs_ under the slot's offset.
// Readers take offsets and leave pos_ alone, and textAt and text8At answer from ptrs_, not from
// the bytes. Text is held by pointer, so it must outlive its use through the block.
FmtArgs FmtArgs::raw(std::span<const uint8_t> bytes) {
  FmtArgs a;
  a.bytes_.assign(bytes.begin(), bytes.end());
  a.pos_ = a.bytes_.size();
  return a;
}

void FmtArgs::assignraw(std::span<const uint8_t> bytes) {
  bytes_.assign(bytes.begin(), bytes.end());
  // Old records would otherwise attach text to offsets in the new bytes.
  ptrs_.clear();
  pos_ = bytes_.size();
}

void FmtArgs::put(const void* v, size_t n) {
  // After at(8) on an empty block, l(1) grows it to 12 bytes, the first eight zero.
  if (bytes_.size() < pos_ + n) bytes_.resize(pos_ + n, 0);
  if (n) std::memcpy(bytes_.data() + pos_, v, n);
  // A value written over an earlier pointer slot removes that pointer.
  std::erase_if(ptrs_, [&](const Ptr& p) { return p.offset < pos_ + n && p.offset + kPtrSize > pos_; });
  pos_ += n;
}

FmtArgs& FmtArgs::h(uint16_t v) {
  uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
  put(b, 2);
  return *this;
}

FmtArgs& FmtArgs::l(uint32_t v) {
  uint8_t b[4];
  for (int i = 0; i < 4; i++) b[i] = uint8_t(v >> (8 * i));
  put(b, 4);
  return *this;
}

FmtArgs& FmtArgs::I(uint64_t v) {
  uint8_t b[8];
  for (int i = 0; i < 8; i++) b[i] = uint8_t(v >> (8 * i));
  put(b, 8);
  return *this;
}

FmtArgs& FmtArgs::s(const char16_t* text) {
  size_t off = pos_;
  uint64_t v = reinterpret_cast<uintptr_t>(text);
  I(v);
  if (text) ptrs_.push_back({off, PtrKind::Utf16, text});
  return *this;
}

FmtArgs& FmtArgs::s8(const char* text) {
  size_t off = pos_;
  uint64_t v = reinterpret_cast<uintptr_t>(text);
  I(v);
  if (text) ptrs_.push_back({off, PtrKind::Bytes8, text});
  return *this;
}

FmtArgs& FmtArgs::bytes(const void* data, size_t n) {
  put(data, n);
  return *this;
}

FmtArgs& FmtArgs::zeros(size_t n) {
  std::vector<uint8_t> z(n, 0);
  put(z.data(), n);
  return *this;
}

FmtArgs& FmtArgs::at(size_t offset) {
  pos_ = offset;
  return *this;
}

void FmtArgs::read(size_t offset, void* out, size_t n) const {
  auto* o = static_cast<uint8_t*>(out);
  // Clearing first makes whatever lies past the end read as zero, even when the early return
  // follows.
  std::memset(o, 0, n);
  if (offset >= bytes_.size()) return;
  size_t avail = std::min(n, bytes_.size() - offset);
  std::memcpy(o, bytes_.data() + offset, avail);
}

uint64_t FmtArgs::readUnsigned(size_t offset, size_t n) const {
  uint8_t b[8];
  n = std::min<size_t>(n, 8);
  read(offset, b, n);
  uint64_t v = 0;
  // Bytes 34 12 read as 0x1234 whatever the host's byte order.
  for (size_t i = 0; i < n; i++) v |= uint64_t(b[i]) << (8 * i);
  return v;
}

const void* FmtArgs::ptrAt(size_t offset, PtrKind kind) const {
  // put erases overlapping records before a new one is added, so at most one matches an offset.
  for (const Ptr& p : ptrs_)
    if (p.offset == offset) return p.kind == kind ? p.p : nullptr;
  return nullptr;
}

const char16_t* FmtArgs::textAt(size_t offset) const {
  return static_cast<const char16_t*>(ptrAt(offset, PtrKind::Utf16));
}

const char* FmtArgs::text8At(size_t offset) const {
  return static_cast<const char*>(ptrAt(offset, PtrKind::Bytes8));
}

}  // namespace vorn
