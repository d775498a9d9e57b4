// The name pool.
#include "volumes/tmembufobj.h"

#include <cstring>

namespace vorn {
namespace {

// Packs byte items into fixed-size blocks: memput copies an item behind the used bytes of a block
// with room and returns a handle, which memget decodes and checks for memroom and memfree. Each
// block starts with its used size and live count, stored low byte first, and current_ carries the
// search position between calls.
uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

}  // namespace

uint32_t tmembufobj::memput(const void* bytes, uint32_t length) {
  if (length == 0 || length > kBlockSize - kHeader) return 0;
  size_t b = size_t(current_);
  while (b < blocks_.size() && get16(blocks_[b].get()) + length > kBlockSize) b++;
  if (b == blocks_.size()) {
    if (blocks_.size() >= kMaxBlocks) return 0;
    auto block = std::make_unique_for_overwrite<uint8_t[]>(kBlockSize);
    put16(block.get(), kHeader);
    put16(block.get() + 2, 0);
    blocks_.push_back(std::move(block));
  }
  current_ = int32_t(b);
  uint8_t* block = blocks_[b].get();
  uint32_t used = get16(block);
  std::memcpy(block + used, bytes, length);
  put16(block, used + length);
  put16(block + 2, get16(block + 2) + 1u);
  // Offsets start at kHeader, so the first item of block 0 gets handle 4 and that of block 1 gets
  // 0x10004; 0 stays free to mean failure.
  return uint32_t(b) << 16 | used;
}

const uint8_t* tmembufobj::memget(uint32_t handle) const {
  uint32_t b = handle >> 16, off = handle & 0xFFFF;
  if (handle == 0 || b >= blocks_.size() || off < kHeader) return nullptr;
  const uint8_t* block = blocks_[b].get();
  return off < get16(block) ? block + off : nullptr;
}

uint32_t tmembufobj::memroom(uint32_t handle) const {
  const uint8_t* p = memget(handle);
  return p ? get16(blocks_[handle >> 16].get()) - (handle & 0xFFFF) : 0;
}

void tmembufobj::memfree(uint32_t handle) {
  if (!memget(handle)) return;
  uint32_t b = handle >> 16;
  uint8_t* block = blocks_[b].get();
  uint16_t live = get16(block + 2);
  // The count does not know which item goes, so each handle must be freed just once.
  if (live > 1) {
    put16(block + 2, live - 1u);
    return;
  }
  put16(block, kHeader);
  put16(block + 2, 0);
  if (int32_t(b) < current_) current_ = int32_t(b);
}

void tmembufobj::clear() {
  blocks_.clear();
  current_ = 0;
}

}  // namespace vorn
