// Temporary image files of the benchmarks: made in TMPDIR and removed when the program exits.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace vorn::bench {

// The files made, removed when the program exits. (A handler registered with atexit while this
// list is being made would run after the list is gone, and remove nothing.)
struct tempfilelist {
  std::vector<std::string> paths;
  ~tempfilelist() {
    for (const std::string& f : paths) ::unlink(f.c_str());
  }
};
inline std::vector<std::string>& tempfiles() {
  static tempfilelist made;
  return made.paths;
}

// A new empty file for name, open for writing in fd; its path ("" when it cannot be made).
inline std::string tempfile(const char* name, int& fd) {
  const char* dir = std::getenv("TMPDIR");
  std::string p = std::string(dir ? dir : "/tmp") + "/vorn-bench-" + name + "-XXXXXX";
  fd = mkstemp(p.data());
  if (fd < 0) return "";
  tempfiles().push_back(p);
  return p;
}

// A file holding bytes.
inline std::string tempimage(const char* name, const std::vector<uint8_t>& bytes) {
  int fd;
  std::string p = tempfile(name, fd);
  if (p.empty()) return p;
  const bool ok = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
  ::close(fd);
  return ok ? p : "";
}

// A file of size random bytes (the same for one seed).
inline std::string randomimage(const char* name, uint64_t size, uint64_t seed) {
  int fd;
  std::string p = tempfile(name, fd);
  if (p.empty()) return p;
  std::vector<uint8_t> chunk(size_t(8) << 20);
  std::mt19937_64 rng(seed);
  for (size_t i = 0; i < chunk.size(); i += 8) {
    const uint64_t v = rng();
    std::memcpy(&chunk[i], &v, 8);
  }
  bool ok = true;
  for (uint64_t at = 0; at < size && ok; at += chunk.size())
    ok = ::pwrite(fd, chunk.data(), chunk.size(), off_t(at)) == ssize_t(chunk.size());
  // Written out now, so that the first cache drop of a measured run does not write it.
  (void)::fdatasync(fd);
  ::close(fd);
  return ok ? p : "";
}

// Drops the file's pages from the page cache (a cold read follows).
inline void dropcache(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fdatasync(fd);
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

}  // namespace vorn::bench
