// Shared by the image-reader fuzz targets: the input as an image file in memory, or as a set of
// sparse files described by records, and reads over the opened disk (the first sectors, then
// sectors spread over the whole size).
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "devices/devimage.h"
#include "devices/devparams.h"

namespace vorn::fuzz {

// Calls fn(file, offset, bytes, length) for each record of the input: a 7-byte header (file
// number, byte offset as 32-bit little-endian, length as 16-bit little-endian), then the bytes
// (fewer when the input ends).
template <typename Fn>
void forrecords(const uint8_t* data, size_t size, Fn fn) {
  size_t at = 0;
  while (at + 7 <= size) {
    const int file = data[at];
    const uint64_t off = uint64_t(data[at + 1]) | uint64_t(data[at + 2]) << 8 |
                         uint64_t(data[at + 3]) << 16 | uint64_t(data[at + 4]) << 24;
    size_t len = size_t(data[at + 5]) | size_t(data[at + 6]) << 8;
    at += 7;
    len = std::min(len, size - at);
    fn(file, off, data + at, len);
    at += len;
  }
}

// The input as up to four sparse files in memory, written by its records (`forrecords`). A file
// is as long as its farthest record, so a record of length 0 only sets the size. Seeds hold the non-zero parts of images made by real tools, far
// apart as the tools laid them out; the fuzzer can change and move any part.
class sparsefiles {
 public:
  static constexpr int kFiles = 4;
  static constexpr uint64_t kMaxSize = uint64_t(64) << 20;

  sparsefiles(const uint8_t* data, size_t size) {
    for (int i = 0; i < kFiles; i++) fd_[i] = memfd_create("part", MFD_CLOEXEC);
    forrecords(data, size, [&](int file, uint64_t off, const uint8_t* bytes, size_t len) {
      file %= kFiles;
      if (fd_[file] >= 0 && off + len <= kMaxSize) {
        if (len) (void)::pwrite(fd_[file], bytes, len, off_t(off));
        size_[file] = std::max(size_[file], off + len);
      }
    });
    for (int i = 0; i < kFiles; i++)
      if (fd_[i] >= 0) (void)::ftruncate(fd_[i], off_t(size_[i]));
  }
  ~sparsefiles() {
    for (int fd : fd_)
      if (fd >= 0) ::close(fd);
  }
  sparsefiles(const sparsefiles&) = delete;
  sparsefiles& operator=(const sparsefiles&) = delete;

  int fd(int i) const { return fd_[i]; }
  uint64_t size(int i) const { return size_[i]; }

 private:
  int fd_[kFiles];
  uint64_t size_[kFiles] = {};
};

// Parameters over a copy of the descriptor fd (a file of size bytes).
inline bool imagefile(int fd, uint64_t size, devinitparams& p, const char* path) {
  int own = fd >= 0 ? ::dup(fd) : -1;
  if (own < 0) return false;
  p = devinitparams{};
  p.openstate = std::make_shared<devopenstate>(own);  // closes it with the parameters
  p.filesize = size;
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
