// Memory of the scan's read buffer.
#include "scan/devscan_buf.h"

#include <cstring>

#include "devices/devcache_mem.h"

namespace vorn {
namespace {

// Builds with the address sanitizer keep every buffer on the heap, whose bounds it checks.
#if defined(__SANITIZE_ADDRESS__)
#define VORN_SCANBUF_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORN_SCANBUF_HEAP 1
#endif
#endif

bool mapped(size_t bytes) {
#if defined(VORN_SCANBUF_HEAP)
  (void)bytes;
  return false;
#else
  return bytes >= cachemem::kMapFrom;
#endif
}

}  // namespace

void* scanbuf_allocate(size_t bytes) {
  if (mapped(bytes)) {
    if (void* p = cachemem::maplarge(bytes)) return p;
    throw std::bad_alloc();
  }
  void* p = ::operator new(bytes);
  std::memset(p, 0, bytes);
  return p;
}

void scanbuf_free(void* p, size_t bytes) {
  if (!p) return;
  if (mapped(bytes)) cachemem::unmaplarge(p, bytes);
  else ::operator delete(p);
}

}  // namespace vorn
