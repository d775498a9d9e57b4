// Shared by the image-reader fuzz targets: the input as an image file in memory, and reads over
// the opened disk (the first sectors, then sectors spread over the whole size).
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "devices/devimage.h"
#include "devices/devparams.h"

namespace vorn::fuzz {

// Parameters over an anonymous file holding bytes.
inline bool imagefile(const std::vector<uint8_t>& bytes, devinitparams& p, const char* path) {
  int fd = memfd_create("image", MFD_CLOEXEC);
  if (fd < 0) return false;
  if (!bytes.empty() && ::pwrite(fd, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size())) {
    ::close(fd);
    return false;
  }
  p = devinitparams{};
  p.openstate = std::make_shared<devopenstate>(fd);  // closes it with the parameters
  p.filesize = bytes.size();
  p.devclass = -1;
  std::strncpy(p.path8, path, kDevPathMax);
  return true;
}

inline void readaround(devinitparams& p) {
  TImageReader* reader = p.imagereader();
  if (!reader || p.bps == 0 || p.lbasize == 0) return;
  std::vector<uint8_t> buf(size_t(p.bps) * 16);
  uint32_t done = 0;
  for (uint64_t s = 0; s < 64 && s < p.lbasize; s += 16)
    (void)reader->read(s, uint32_t(std::min<uint64_t>(16, p.lbasize - s)), p.bps, buf.data(),
                       done);
  for (uint64_t k = 1; k <= 32; k++) {
    uint64_t s = p.lbasize / 33 * k;
    (void)reader->read(s, 1, p.bps, buf.data(), done);
  }
  if (p.bps == 512) (void)reader->read(0, 1, 4096, buf.data(), done);
}

}  // namespace vorn::fuzz
