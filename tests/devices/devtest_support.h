// Test helpers of the device layer: a scratch folder with image files made for the test, and
// in-memory devices that implement the image-reader interface (one fails at chosen sectors).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "devices/device.h"
#include "devices/devfaulty.h"
#include "devices/devimage.h"
#include "devices/devinitopen.h"
#include "devices/devparams.h"
#include "imagedevice.h"

namespace vorn::test {

class ScratchDir {
 public:
  ScratchDir() {
    char tmpl[] = "/tmp/vorn-devtest-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline std::vector<uint8_t> randombytes(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(g());
  return v;
}

inline bool writefile(const std::string& path, const std::vector<uint8_t>& data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, data.data(), data.size()) == ssize_t(data.size());
  ::close(fd);
  return ok;
}

inline std::vector<uint8_t> readfile(const std::string& path) {
  std::vector<uint8_t> v;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return v;
  uint8_t buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) v.insert(v.end(), buf, buf + n);
  ::close(fd);
  return v;
}

// Opens a device on the image file at path; the caller's parameter copy is released at once.
inline devhandle openfile(const std::string& path) {
  return devhandle(test::openimagedevice(path));
}

// A stand-in for an owner window: the device layer only asks whether there is one.
inline TUIObjectCtrl* ownerwindow() {
  static char window;
  return reinterpret_cast<TUIObjectCtrl*>(&window);
}

inline std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Parameters of an in-memory device of the given sectors; the sectors in bad fail with EIO and
// leave junk in the buffer.
inline devinitparams memparams(std::vector<uint8_t> data, uint32_t bps, std::set<uint64_t> bad = {}) {
  std::vector<devfault> faults;
  for (uint64_t s : bad) faults.push_back({devfault::junk, s, s});
  return devfaulty_params(std::move(data), bps, faults, nullptr);
}

}  // namespace vorn::test
