// Direct reads of block devices (`O_DIRECT`): the kernel reads exactly the sectors asked for,
// no more (no read-ahead over a bad area) and no less (no page of eight sectors lost to one bad
// sector), and a failing read fails without transferring anything.
#include "devices/devservice_direct.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vorn {
namespace {

constexpr size_t kScratchMax = size_t(1) << 20;  // unaligned destinations go through this much

struct freer {
  void operator()(uint8_t* p) const { std::free(p); }
};

// An aligned buffer of the calling thread, kept for its next direct read.
uint8_t* scratch(size_t bytes) {
  thread_local std::unique_ptr<uint8_t, freer> buf;
  thread_local size_t size = 0;
  if (size < bytes) {
    // aligned_alloc takes only whole multiples of the alignment.
    const size_t whole = (bytes + kDirectAlign - 1) / kDirectAlign * kDirectAlign;
    buf.reset(static_cast<uint8_t*>(std::aligned_alloc(kDirectAlign, whole)));
    size = buf ? whole : 0;
  }
  return buf.get();
}

// One direct read of n bytes at pos into an aligned destination; 0 or an errno value (-9 for a
// read that ended early).
int32_t readall(int fd, uint64_t pos, size_t n, uint8_t* dst) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd, dst + done, n - done, off_t(pos + done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno ? errno : -9;
    if (r == 0) return -9;
    done += size_t(r);
  }
  return 0;
}

}  // namespace

int32_t dev_directread(int fd, uint32_t sectorsize, uint64_t pos, uint64_t bytes, void* buffer,
                       uint64_t& done) {
  done = 0;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  const uint64_t align = std::max<uint64_t>(sectorsize, 512);
  if (pos % align || bytes % align) return EINVAL;
  if (reinterpret_cast<uintptr_t>(out) % kDirectAlign == 0) {
    // Straight into the destination, in pieces the kernel accepts in one call.
    while (done < bytes) {
      size_t n = size_t(std::min<uint64_t>(bytes - done, 0x7FFFF000 / align * align));
      if (int32_t err = readall(fd, pos + done, n, out + done)) return err;
      done += n;
    }
    return 0;
  }
  const size_t piece = size_t(std::min<uint64_t>(bytes, kScratchMax / align * align));
  uint8_t* bounce = scratch(piece);
  if (!bounce) return ENOMEM;
  while (done < bytes) {
    size_t n = size_t(std::min<uint64_t>(bytes - done, piece));
    if (int32_t err = readall(fd, pos + done, n, bounce)) return err;
    std::memcpy(out + done, bounce, n);
    done += n;
  }
  return 0;
}

}  // namespace vorn
