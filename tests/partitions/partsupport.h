// Helpers of the partition tests: devices opened on the images that tests/fixtures/
// partitions.sh makes (or on bytes made here, an in-memory device), the oracle tools' output, a
// list holder on a device, and fake file-system drivers put into the driver table.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../devices/devtest_support.h"
#include "devices/devcfg.h"
#include "devices/devfaulty.h"
#include "devices/device.h"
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
inline PartDevice openmemory(std::vector<uint8_t> data, uint32_t bps) {
  devinitparams p = devfaulty_params(std::move(data), bps, {}, nullptr);
  PartDevice d(open_device(&p, nullptr));
  close_device_initparams(p);
  return d;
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

// The rows of mmls: slot ("Meta", "-------" or a number), start, length, description.
struct MmlsRow {
  std::string slot;
  int64_t start = 0, length = 0;
  std::string desc;
  // The entry's slot in its table, -1 for rows that are no entry.
  int slotnum() const {
    size_t c = slot.rfind(':');
    std::string n = c == std::string::npos ? slot : slot.substr(c + 1);
    return !n.empty() && std::isdigit(static_cast<unsigned char>(n[0])) ? std::stoi(n) : -1;
  }
};
inline std::vector<MmlsRow> mmls(const std::string& args) {
  std::vector<MmlsRow> v;
  std::istringstream in(run("mmls " + args));
  for (std::string line; std::getline(in, line);) {
    int idx, used = 0;
    char slot[32];
    long long start, end, length;
    if (std::sscanf(line.c_str(), "%d: %31s %lld %lld %lld %n", &idx, slot, &start, &end, &length,
                    &used) == 5 &&
        used > 0)
      v.push_back({slot, start, length, line.substr(size_t(used))});
  }
  return v;
}

inline bool havetool(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Why a test comparing an image with mmls cannot run, "" when it can.
inline std::string unavailable(const std::string& image, const std::string& maker) {
  if (!exists(image)) return image + " was not made (" + maker + " missing)";
  if (!havetool("mmls")) return "mmls (sleuthkit) is not installed";
  return "";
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
