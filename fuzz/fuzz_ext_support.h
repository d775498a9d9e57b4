// Shared by the ext fuzz targets: bytes as an in-memory device of 512-byte sectors (padded to
// whole sectors, small caches), closed with everything attached to it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "devices/devfaulty.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "foundation/bytes.h"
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

// An image of zeros, its sector count from the input's first 4 bytes (2,048 to 16,384), patched
// by the records that follow: 4-byte offset, 2-byte length, then that many bytes. Patches past
// the image are cut; a record longer than the input takes what is left.
inline std::vector<uint8_t> patchedimage(std::span<const uint8_t> in) {
  const uint64_t sectors = std::clamp<uint64_t>(bytes::le32(in, 0), 2048, 16384);
  std::vector<uint8_t> image(sectors * 512, 0);
  for (size_t at = 4; at + 6 <= in.size();) {
    const uint64_t ofs = bytes::le32(in, at);
    const size_t len = std::min<size_t>(bytes::le16(in, at + 4), in.size() - at - 6);
    if (ofs < image.size())
      std::memcpy(image.data() + ofs, in.data() + at + 6,
                  std::min<uint64_t>(len, image.size() - ofs));
    at += 6 + len;
  }
  return image;
}

}  // namespace vorn::fuzz
