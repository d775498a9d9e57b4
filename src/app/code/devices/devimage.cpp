// Readers of container formats, chosen by image type, and what they share.
#include "devices/devimage.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "devices/devioerr.h"
#include "devices/devparams.h"
#include "devices/devvhd.h"
#include "devices/devvmdk.h"

namespace vorn {

bool img_pread(int fd, uint64_t off, void* buffer, size_t n) {
  // Subtracting off from the limit, after off itself has been checked, keeps the test from
  // overflowing as off + n could.
  if (fd < 0 || off > uint64_t(INT64_MAX) || n > uint64_t(INT64_MAX) - off) return false;
  uint8_t* b = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < n) {
    // Linux moves at most 0x7FFFF000 bytes in one call. A larger want would come back short and be
    // taken below for a failed read.
    const size_t want = std::min<size_t>(n - done, 0x7FFFF000);
    ssize_t r = ::pread(fd, b + done, want, off_t(off + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;  // an error, or the file ended early
    done += size_t(r);
    if (size_t(r) < want && done < n) return false;  // the file could not give the rest
  }
  return true;
}

int32_t TContainerReader::read(uint64_t s, uint32_t count, uint32_t bps, void* buffer,
                               uint32_t& done) {
  std::lock_guard<std::mutex> g(lock_);
  done = 0;
  uint8_t* b = static_cast<uint8_t*>(buffer);
  while (done < count) {
    // n goes in as the sectors still wanted and comes back as the run's length. With count 8 and a
    // first run cut to 3, the next call asks for 5 sectors at s + 3.
    uint32_t n = count - done;
    uint8_t* at = b ? b + uint64_t(done) * bps : nullptr;
    int r = readsectors(bps, s + done, n, at);
    // A run of 0 sectors would loop forever, and one longer than asked would zero-fill past the
    // caller's buffer. On failure done keeps only the runs before this one.
    if (r == kImgError || n == 0 || n > count - done) return kDevNoErrorInfo;
    if (r == kImgMissing) return kDevSkipMissing;
    if (r == kImgAbsent) {
      if (at) std::memset(at, 0, size_t(uint64_t(n) * bps));
    } else if (r != kImgRead) {
      return kDevNoErrorInfo;
    }
    done += n;
  }
  return kDevOk;
}

int32_t TContainerReader::write(uint64_t, uint32_t, uint32_t, const void*, uint32_t& done) {
  done = 0;
  return kDevWriteNotSupported;
}

imgopen devimage_open(devinitparams& p, imgnote& note) {
  note = imgnote{};
  if (p.imagetype != 1 && p.imagetype != 2) return imgopen::notformat;
  // A container file without a byte holds nothing to read, raw or otherwise.
  if (p.filesize == 0) {
    note.set(kMsgImageEmpty);
    return imgopen::refused;
  }
  if (p.imagetype == 1) return get_vhd_params(p, note);
  return get_vmdk_params(p, note);
}

void devimage_attach(devinitparams& p, std::unique_ptr<TImageReader> reader) {
  if (!p.openstate) p.openstate = std::make_shared<devopenstate>();
  p.openstate->setreader(std::move(reader));
}

// The cast gives nil both without a reader and for one that is not a container reader, so either
// answers false.
bool devimage_isstale(const devinitparams& p) {
  auto* r = dynamic_cast<const TContainerReader*>(p.imagereader());
  return r && r->stale;
}

}  // namespace vorn
