// Memory of the scan's read buffer. Every block is read into the buffer before a module looks at
// it, but bytes a failed read leaves untouched must read as a fresh buffer's zeros. The memory
// therefore comes zeroed without being written: large buffers are mappings of whole huge pages
// (zero pages from the system, faulted in 2 MiB at a time as the first reads fill them), small
// ones are cleared on the heap. Sizing a buffer writes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace vorn {

// Zeroed memory of bytes; throws std::bad_alloc.
void* scanbuf_allocate(size_t bytes);
void scanbuf_free(void* p, size_t bytes);

template <class T>
struct scanbuf_allocator {
  using value_type = T;
  scanbuf_allocator() = default;
  template <class U>
  scanbuf_allocator(const scanbuf_allocator<U>&) {}
  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(scanbuf_allocate(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) { scanbuf_free(p, n * sizeof(T)); }
  // Elements added without a value keep what the memory holds (zeros in fresh memory).
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
  }
  template <class U>
  bool operator==(const scanbuf_allocator<U>&) const { return true; }
};

using scanbytes = std::vector<uint8_t, scanbuf_allocator<uint8_t>>;

}  // namespace vorn
