// Memory for the sector cache's large tables and temporary buffers. Every read touches a few
// scattered entries of them, and the kernel drops the process's address translations at every
// system call where it cannot tag them: on 4 KiB pages each entry touched then costs a page
// walk. Large allocations are therefore mappings of whole 2 MiB pages that the kernel may back
// with huge pages; the memory is committed as it is first touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace vorn::cachemem {

constexpr size_t kHugePage = size_t(2) << 20;
// Allocations of at least this many bytes are mapped in whole huge pages.
constexpr size_t kMapFrom = size_t(256) << 10;

// A mapping of bytes rounded up to whole huge pages, aligned to one; nil when the system
// refuses it.
void* maplarge(size_t bytes);
void unmaplarge(void* p, size_t bytes);

// Allocates bytes: mapped from kMapFrom on, else from the heap (always from the heap in a build
// with the address sanitizer), aligned for align (a mapping is aligned to a huge page). Throws
// std::bad_alloc.
void* allocate(size_t bytes, size_t align = alignof(std::max_align_t));
void deallocate(void* p, size_t bytes, size_t align = alignof(std::max_align_t));

// An allocator for the cache's tables (std::vector).
template <class T>
struct allocator {
  using value_type = T;
  allocator() = default;
  template <class U>
  allocator(const allocator<U>&) {}
  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(cachemem::allocate(n * sizeof(T), alignof(T)));
  }
  void deallocate(T* p, size_t n) { cachemem::deallocate(p, n * sizeof(T), alignof(T)); }
  template <class U>
  bool operator==(const allocator<U>&) const { return true; }
};

// Owns a block of bytes from allocate().
struct release {
  size_t bytes = 0;
  void operator()(uint8_t* p) const { deallocate(p, bytes); }
};
using block = std::unique_ptr<uint8_t[], release>;
inline block makeblock(size_t bytes) {
  return block(static_cast<uint8_t*>(allocate(bytes)), release{bytes});
}

}  // namespace vorn::cachemem
