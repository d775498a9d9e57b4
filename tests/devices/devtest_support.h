// Test helpers of the device layer: a scratch folder with image files made for the test, and
// in-memory devices that implement the image-reader interface (one fails at chosen sectors).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "devices/devimage.h"
#include "devices/devinitopen.h"
#include "devices/devparams.h"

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

// A stand-in for an owner window: the device layer only asks whether there is one.
inline TUIObjectCtrl* ownerwindow() {
  static char window;
  return reinterpret_cast<TUIObjectCtrl*>(&window);
}

inline std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// An in-memory device; sectors in bad fail with EIO (the sectors before them are delivered).
class MemReader : public TImageReader {
 public:
  MemReader(std::vector<uint8_t> data, std::set<uint64_t> bad = {})
      : data_(std::move(data)), bad_(std::move(bad)) {}
  int32_t read(uint64_t s, uint32_t count, uint32_t bps, void* buffer, uint32_t& done) override {
    done = 0;
    for (uint32_t i = 0; i < count; i++) {
      if (bad_.count(s + i)) {
        std::memset(static_cast<uint8_t*>(buffer) + uint64_t(i) * bps, 0xEE, bps);  // garbage
        return 5;
      }
      std::memcpy(static_cast<uint8_t*>(buffer) + uint64_t(i) * bps, data_.data() + (s + i) * bps, bps);
      done++;
    }
    return 0;
  }
  int32_t write(uint64_t s, uint32_t count, uint32_t bps, const void* buffer, uint32_t& done) override {
    std::memcpy(data_.data() + s * bps, buffer, uint64_t(count) * bps);
    done = count;
    return 0;
  }
  std::vector<uint8_t> data_;
  std::set<uint64_t> bad_;
};

// Parameters of an in-memory device of the given sectors.
inline devinitparams memparams(std::vector<uint8_t> data, uint32_t bps, std::set<uint64_t> bad = {}) {
  devinitparams p;
  devinit_setdefiosets(p.iosets);
  p.devclass = -1;
  p.bps = bps;
  p.lbasize = data.size() / bps;
  p.filesize = data.size();
  p.heads = 255;
  p.sectors = 63;
  devinit_attachreader(p, std::make_unique<MemReader>(std::move(data), std::move(bad)));
  return p;
}

}  // namespace vorn::test
