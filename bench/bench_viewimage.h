// What the sector-view benchmarks share: an image file made for the run and opened as a device,
// closed and removed at the end.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "devices/device.h"
#include "devices/devinitopen.h"
#include "volumes/drvdata.h"

namespace vorn::bench {

class ViewImage {
 public:
  // An image of size bytes whose first filled bytes repeat block (the rest sparse).
  ViewImage(const std::vector<uint8_t>& block, int64_t filled, int64_t size) {
    char tmpl[] = "/tmp/vorn-bench-view-XXXXXX";
    const int fd = mkstemp(tmpl);
    if (fd < 0) return;
    path = tmpl;
    for (int64_t at = 0; at < filled && !block.empty(); at += int64_t(block.size()))
      if (::pwrite(fd, block.data(), block.size(), off_t(at)) != ssize_t(block.size())) break;
    if (::ftruncate(fd, off_t(size)) != 0) path.clear();
    ::close(fd);
    devinitparams p;
    std::u16string w(path.begin(), path.end());
    if (!path.empty() && get_imagedevice_params(nullptr, p, w.c_str(), -1, 0)) {
      dev = open_device(&p, nullptr);
      close_device_initparams(p);
    }
  }
  ~ViewImage() {
    if (dev) {
      close_device_defvolume(dev);
      (void)_close_device(dev);
    }
    if (!path.empty()) ::unlink(path.c_str());
  }
  ViewImage(const ViewImage&) = delete;
  ViewImage& operator=(const ViewImage&) = delete;
  std::string path;
  device* dev = nullptr;
};

}  // namespace vorn::bench
