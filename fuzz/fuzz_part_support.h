// Shared by the partition fuzz targets: the input as a disk of 512-byte or 4,096-byte sectors
// (the input's last byte chooses: odd 4,096), padded to whole sectors, opened as an in-memory
// device that closes with its partition list.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "devices/devfaulty.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "fuzz_small.h"
#include "partitions/diskinfo.h"

namespace vorn::fuzz {

struct PartDeviceCloser {
  void operator()(device* d) const { close_device_ex(d); }
};
using PartDevice = std::unique_ptr<device, PartDeviceCloser>;

struct PartDisk {
  std::vector<uint8_t> bytes;
  uint32_t bps = 512;
  uint8_t last = 0;  // the input's last byte: the targets' switches
};

// The disk of at least minsectors sectors.
inline PartDisk partdisk(const uint8_t* data, size_t size, size_t minsectors) {
  PartDisk d;
  d.last = size ? data[size - 1] : 0;
  d.bps = (d.last & 1) ? 4096 : 512;
  d.bytes.assign(data, data + size);
  d.bytes.resize(std::max<size_t>((d.bytes.size() + d.bps - 1) / d.bps, minsectors) * d.bps, 0);
  return d;
}

inline PartDevice partdevice(std::vector<uint8_t> bytes, uint32_t bps) {
  smalldevices();
  devinitparams p = devfaulty_params(std::move(bytes), bps, {}, nullptr);
  PartDevice dev(open_device(&p, nullptr));
  close_device_initparams(p);
  return dev;
}

}  // namespace vorn::fuzz
