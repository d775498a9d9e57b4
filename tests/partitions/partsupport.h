// Helpers of the partition tests: devices opened on the images that tests/fixtures/
// partitions.sh makes (or on bytes made here), the oracle tools' output, a list holder on a
// device, and fake file-system drivers put into the driver table.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devices/devcfg.h"
#include "devices/device.h"
#include "devices/devimage.h"
#include "devices/devinitopen.h"
#include "partitions/diskinfo.h"
#include "partitions/partinsert.h"
#include "volumes/tfsdrv.h"

namespace vorn::test {

// Closes a device with its partition list.
struct PartDeviceCloser {
  void operator()(device* d) const { close_device_ex(d); }
};
using PartDevice = std::unique_ptr<device, PartDeviceCloser>;

inline std::string imagepath(const std::string& name) {
  return std::string(VORN_PART_IMAGES) + "/" + name;
}

inline bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

inline PartDevice openimage(const std::string& path) {
  devinitparams p;
  std::u16string w(path.begin(), path.end());
  if (!get_imagedevice_params(nullptr, p, w.c_str(), -1, 0)) return nullptr;
  PartDevice d(open_device(&p, nullptr));
  close_device_initparams(p);
  return d;
}

// An in-memory device over data with the given sector size.
class MemReader : public TImageReader {
 public:
  explicit MemReader(std::vector<uint8_t> data) : data_(std::move(data)) {}
  int32_t read(uint64_t s, uint32_t count, uint32_t bps, void* buffer, uint32_t& done) override {
    done = 0;
    if ((s + count) * bps > data_.size()) return 5;
    std::memcpy(buffer, data_.data() + s * bps, uint64_t(count) * bps);
    done = count;
    return 0;
  }
  int32_t write(uint64_t, uint32_t, uint32_t, const void*, uint32_t& done) override {
    done = 0;
    return 5;
  }

 private:
  std::vector<uint8_t> data_;
};

inline PartDevice openmemory(std::vector<uint8_t> data, uint32_t bps) {
  devinitparams p;
  devinit_setdefiosets(p.iosets);
  p.devclass = -1;
  p.bps = bps;
  p.lbasize = data.size() / bps;
  p.filesize = data.size();
  p.heads = 255;
  p.sectors = 63;
  devinit_attachreader(p, std::make_unique<MemReader>(std::move(data)));
  PartDevice d(open_device(&p, nullptr));
  close_device_initparams(p);
  return d;
}

inline std::vector<uint8_t> readfile(const std::string& path) {
  std::vector<uint8_t> v;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return v;
  uint8_t buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) v.insert(v.end(), buf, buf + n);
  std::fclose(f);
  return v;
}

// The standard output of a command ("" when it cannot run).
inline std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

inline bool havetool(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// The items of the list in display order.
inline std::vector<const part_item*> displayed(const partitions_info& list) {
  std::vector<const part_item*> v;
  for (int32_t i : list.order) v.push_back(&list.items[size_t(i)]);
  return v;
}

// A list on a device, with its root (a table when hastable).
inline disk_info* startlist(device* dev, bool hastable) {
  disk_info* h = _new_disk_info(dev);
  if (h) InsertPartitionFirstTable(h->pinfo, hastable);
  return h;
}

// Puts drivers into the driver table for one test and empties it again.
class DriverTable {
 public:
  DriverTable() { fsdrivers.fill(nullptr); }
  ~DriverTable() { fsdrivers.fill(nullptr); }
  void set(int32_t fs, tfsdrv* d) { fsdrivers[size_t(fs - 1)] = d; }
};

}  // namespace vorn::test
