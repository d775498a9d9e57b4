// The counting replacement of the global operator new.
#include "alloccount.h"

#include <cstdlib>
#include <new>

namespace {

// Backs the global new and delete with malloc and free, and tallies per thread the calls to new
// made while an AllocCount is alive there.
thread_local int g_active = 0;
thread_local size_t g_count = 0;

void* counted(size_t n) {
  if (g_active) g_count++;
  // A size of zero asks for one byte, because malloc(0) may return null, which would throw
  // bad_alloc here.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t n) { return counted(n); }
void* operator new[](size_t n) { return counted(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  if (g_active) g_count++;
  return std::malloc(n ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  if (g_active) g_count++;
  return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace vorn::test {

AllocCount::AllocCount() {
  g_active++;
  // Nested counters share one tally, so an inner one restarts the outer's count.
  g_count = 0;
}
AllocCount::~AllocCount() { g_active--; }
size_t AllocCount::count() const { return g_count; }

}  // namespace vorn::test
