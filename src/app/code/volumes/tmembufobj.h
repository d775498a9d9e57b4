// The name pool: small byte items (the directory tree's names) packed into blocks of 0xFFF8
// bytes and addressed by 32-bit handles (block number << 16, plus the item's offset in its
// block; 0 is no handle). Memory is only returned when the pool is cleared; a block whose items
// were all freed is reused from its start.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace vorn {

class tmembufobj {
 public:
  static constexpr uint32_t kBlockSize = 0xFFF8;
  static constexpr uint32_t kHeader = 4;  // u16 bytes used, u16 live items
  static constexpr uint32_t kMaxBlocks = 0x10000;

  tmembufobj() = default;  // Init: an empty pool
  tmembufobj(const tmembufobj&) = delete;
  tmembufobj& operator=(const tmembufobj&) = delete;

  // Stores the bytes; 0 when they cannot be stored (too long, or the handles are used up).
  uint32_t memput(const void* bytes, uint32_t length);
  // The item's first byte; nil for 0 or a handle that names no stored item.
  const uint8_t* memget(uint32_t handle) const;
  // The bytes of the item from its first byte to its block's end (0 for a bad handle).
  uint32_t memroom(uint32_t handle) const;
  void memfree(uint32_t handle);
  // Frees every block (Done, and clearing the tree).
  void clear();
  // Bytes held by the blocks.
  uint64_t allocated() const { return uint64_t(blocks_.size()) * kBlockSize; }

 private:
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
  int32_t current_ = 0;  // where the search for room starts
};

}  // namespace vorn
