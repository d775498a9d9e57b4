// Shared by the ext fuzz targets: bytes as an in-memory device of 512-byte sectors (padded to
// whole sectors, small caches), closed with everything attached to it.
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

struct ExtDeviceCloser {
  void operator()(device* d) const { close_device_ex(d); }
};
using ExtDevice = std::unique_ptr<device, ExtDeviceCloser>;

// A device over the bytes, at least minbytes long.
inline ExtDevice extdevice(std::vector<uint8_t> bytes, size_t minbytes = 0) {
  bytes.resize(std::max((bytes.size() + 511) / 512 * 512, (minbytes + 511) / 512 * 512), 0);
  if (bytes.empty()) bytes.resize(512, 0);
  smalldevices();
  devinitparams p = devfaulty_params(std::move(bytes), 512, {}, nullptr);
  p.iosets.queryioerrors = p.iosets.queryioerrors_op = 0;
  p.iosets.querydrivenotready = p.iosets.querydrivenotready_op = 0;
  ExtDevice dev(open_device(&p, nullptr));
  close_device_initparams(p);
  return dev;
}

}  // namespace vorn::fuzz
