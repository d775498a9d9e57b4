// Helpers of the partition tests: devices opened on the images that tests/fixtures/
// partitions.sh makes (or on bytes made here, an in-memory device), the oracle tools' output, a
// list holder on a device, and fake file-system drivers put into the driver table.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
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
#include "partitions/partreload.h"
#include "volumes/tfsdrv.h"
#include "imagedevice.h"

namespace vorn::test {

constexpr int64_t kMiB = 1048576;
constexpr int64_t kGiB = 1024 * kMiB;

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
  return PartDevice(test::openimagedevice(path));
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

// One partition as sgdisk -p lists it (sectors).
struct SgdiskPart {
  int number = 0;
  int64_t first = 0, last = 0;
  std::string name;
};
inline std::vector<SgdiskPart> parsesgdisk(const std::string& listing) {
  std::vector<SgdiskPart> v;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    SgdiskPart p;
    long long f, l;
    char code[16];
    int used = 0;
    if (std::sscanf(line.c_str(), " %d %lld %lld %*s %*s %15s %n", &p.number, &f, &l, code,
                    &used) >= 4 &&
        used > 0) {
      p.first = f;
      p.last = l;
      p.name = line.substr(size_t(used));
      v.push_back(p);
    }
  }
  return v;
}
inline std::vector<SgdiskPart> sgdiskparts(const std::string& image) {
  static std::map<std::string, std::vector<SgdiskPart>> seen;  // sgdisk takes a while to start
  if (auto it = seen.find(image); it != seen.end()) return it->second;
  return seen[image] = parsesgdisk(run("sgdisk -p " + image));
}

// Partitions of sfdisk -J: start and size in sectors, type (hexadecimal).
struct SfPart {
  int64_t start = 0, size = 0;
  int type = 0;
};
inline std::vector<SfPart> sfdiskparts(const std::string& image) {
  std::vector<SfPart> v;
  std::string json = run("sfdisk -J " + image);
  for (size_t pos = 0; (pos = json.find("\"start\":", pos)) != std::string::npos;) {
    SfPart p;
    long long start = 0, size = 0;
    unsigned type = 0;
    std::sscanf(json.c_str() + pos, "\"start\": %lld, \"size\": %lld, \"type\": \"%x\"", &start,
                &size, &type);
    p.start = start;
    p.size = size;
    p.type = int(type);
    v.push_back(p);
    pos++;
  }
  return v;
}

// The items of the list in display order.
inline std::vector<const part_item*> displayed(const partitions_info& list) {
  std::vector<const part_item*> v;
  for (int32_t i : list.order) v.push_back(&list.items[size_t(i)]);
  return v;
}

// The device's list after a reload of its tables.
inline disk_info* reloaded(device* dev) {
  PreparePartitionsInfo(dev, false);
  return dev_diskinfo(dev);
}

// A list on a device, with its root (a table when hastable).
inline disk_info* startlist(device* dev, bool hastable) {
  disk_info* h = _new_disk_info(dev);
  if (h) InsertPartitionFirstTable(h->pinfo, hastable);
  return h;
}

// Writes an MBR or EBR entry into the table sector at byte offset table: type, start and count
// in sectors as stored, boot indicator; the CHS fields are those of lba (the absolute start)
// on 255 heads and 63 sectors per track, 1023/254/63 beyond their reach.
inline void putentry(std::vector<uint8_t>& img, int64_t table, int slot, uint8_t type,
                     uint32_t start, uint32_t count, uint8_t boot = 0, int64_t lba = -1) {
  uint8_t* e = img.data() + table + 446 + 16 * slot;
  if (lba < 0) lba = start;
  auto chs = [](int64_t a, uint8_t* out) {
    int64_t c = a / 16065, h = (a / 63) % 255, sct = a % 63 + 1;
    if (c > 1023) c = 1023, h = 254, sct = 63;
    out[0] = uint8_t(h);
    out[1] = uint8_t(sct | ((c >> 2) & 0xC0));
    out[2] = uint8_t(c);
  };
  e[0] = boot;
  chs(lba, e + 1);
  e[4] = type;
  chs(lba + count - 1, e + 5);
  for (int k = 0; k < 4; k++) e[8 + k] = uint8_t(start >> (8 * k));
  for (int k = 0; k < 4; k++) e[12 + k] = uint8_t(count >> (8 * k));
}
inline void putsig(std::vector<uint8_t>& img, int64_t table) {
  img[size_t(table) + 510] = 0x55;
  img[size_t(table) + 511] = 0xAA;
}

// Puts drivers into the driver table for one test and empties it again.
class DriverTable {
 public:
  DriverTable() { fsdrivers.fill(nullptr); }
  ~DriverTable() { fsdrivers.fill(nullptr); }
  void set(int32_t fs, tfsdrv* d) { fsdrivers[size_t(fs - 1)] = d; }
};

}  // namespace vorn::test
