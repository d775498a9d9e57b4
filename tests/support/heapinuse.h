// Bytes the program holds on the heap, for checks of what a structure reports it uses.
#pragma once

#include <malloc.h>

#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORN_HEAP_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(VORN_HEAP_ASAN)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace vorn {

// Under AddressSanitizer its allocator replaces malloc and counts for itself. Otherwise malloc's
// arena and the blocks it maps on their own (every block above its mmap threshold, such as a
// large table) are both counted: the arena's figure alone misses the large tables.
inline size_t heapinuse() {
#if defined(__SANITIZE_ADDRESS__) || defined(VORN_HEAP_ASAN)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

}  // namespace vorn
