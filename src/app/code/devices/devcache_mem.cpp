// Memory for the sector cache's large tables and temporary buffers.
#include "devices/devcache_mem.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace vorn::cachemem {

// Under the address sanitizer everything comes from the heap, whose bounds it checks.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kHeapOnly = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kHeapOnly = true;
#else
constexpr bool kHeapOnly = false;
#endif
#else
constexpr bool kHeapOnly = false;
#endif

static size_t rounded(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

void* maplarge(size_t bytes) {
  if (bytes == 0 || bytes > SIZE_MAX - 2 * kHugePage) return nullptr;
  const size_t size = rounded(bytes);
  // Mapped with a huge page to spare, then trimmed to an aligned start.
  void* m = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                 -1, 0);
  if (m == MAP_FAILED) return nullptr;
  const uintptr_t at = reinterpret_cast<uintptr_t>(m);
  const uintptr_t aligned = (at + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
  if (aligned > at) munmap(m, aligned - at);
  if (const size_t tail = at + kHugePage - aligned; tail > 0)
    munmap(reinterpret_cast<void*>(aligned + size), tail);
  void* p = reinterpret_cast<void*>(aligned);
  madvise(p, size, MADV_HUGEPAGE);  // only a hint: without huge pages the mapping still works
  return p;
}

void unmaplarge(void* p, size_t bytes) {
  if (p) munmap(p, rounded(bytes));
}

// Heap memory for an alignment beyond what plain new promises comes from aligned new (and goes
// back through the matching delete).
static bool overaligned(size_t align) { return align > __STDCPP_DEFAULT_NEW_ALIGNMENT__; }

void* allocate(size_t bytes, size_t align) {
  if (kHeapOnly || bytes < kMapFrom || align > kHugePage) {
    return overaligned(align) ? ::operator new(bytes, std::align_val_t(align))
                              : ::operator new(bytes);
  }
  void* p = maplarge(bytes);
  if (!p) throw std::bad_alloc();
  return p;
}

void deallocate(void* p, size_t bytes, size_t align) {
  if (kHeapOnly || bytes < kMapFrom || align > kHugePage) {
    if (overaligned(align)) ::operator delete(p, std::align_val_t(align));
    else ::operator delete(p);
  } else {
    unmaplarge(p, bytes);
  }
}

}  // namespace vorn::cachemem
