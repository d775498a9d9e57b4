// Test helpers of the NTFS volume: devices over the fixture images (the image file, or its bytes
// in memory where a test changes or breaks them), the parameter block a boot sector describes,
// opened volumes, whole attributes read through the file model, and SHA-256 by sha256sum.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "devices/devcfg.h"
#include "devices/devfaulty.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devices/devio.h"
#include "devices/devparams.h"
#include "ntfs/ntfsattrload.h"
#include "ntfs/ntfsread.h"
#include "ntfs/ntfsvol.h"
#include "ntfstest_support.h"
#include "volumes/drvdata.h"

namespace vorn::test {

struct NtfsDeviceCloser {
  void operator()(device* d) const {
    close_device_defvolume(d);
    EXPECT_TRUE(_close_device(d));
  }
};
using NtfsDevice = std::unique_ptr<device, NtfsDeviceCloser>;

// The image file as a device of 512-byte sectors (or bps when given).
inline NtfsDevice opendevice(const std::string& path, uint32_t bps = 0) {
  devcfg::devcfg_reset();
  devinitparams p;
  std::u16string w(path.begin(), path.end());
  if (!get_imagedevice_params(nullptr, p, w.c_str(), -1, 0)) return nullptr;
  if (bps) {
    p.bps = bps;
    p.lbasize = p.filesize / bps;
    p.tailbytes = 0;
  }
  NtfsDevice d(open_device(&p, nullptr));
  close_device_initparams(p);
  return d;
}

// Bytes in memory as a device; image (may be nil) receives the faulty image for its faults and
// counters.
inline NtfsDevice memorydevice(std::vector<uint8_t> data, uint32_t bps = 512,
                               TFaultyImage** image = nullptr) {
  devcfg::devcfg_reset();
  devinitparams p = devfaulty_params(std::move(data), bps, {}, image);
  NtfsDevice d(open_device(&p, nullptr));
  close_device_initparams(p);
  return d;
}

// The parameter block of the volume whose boot sector starts the image, read by hand.
inline initparams bootparams(std::span<const uint8_t> boot, int64_t start = 0) {
  initparams p;
  p.sectorsize = bytes::le16(boot, 0x0B);
  p.clustersize = p.sectorsize * bytes::u8(boot, 0x0D);
  p.mftrecsize = ntfs_boot_recsize(bytes::u8(boot, 0x40), p.clustersize);
  p.indxrecsize = ntfs_boot_recsize(bytes::u8(boot, 0x44), p.clustersize);
  p.mftcluster = int64_t(bytes::le64(boot, 0x30));
  p.mirrcluster = int64_t(bytes::le64(boot, 0x38));
  p.volstart = start;
  p.totalsectors = int64_t(bytes::le64(boot, 0x28)) + 1;
  p.volsize = p.largestsize = p.totalsectors * p.sectorsize;
  return p;
}

inline std::unique_ptr<tntfs_volume> openvolume(device* dev, uint8_t source = kMftSourceMft) {
  std::vector<uint8_t> boot(512);
  if (_readdevi(dev, boot.data(), boot.size(), 0, nullptr, 0, 0) != 0) return nullptr;
  initparams p = bootparams(boot);
  p.mftsource = source;
  return tntfs_volume::Open(dev, p, 0);
}

// The whole attribute, read in pieces of `piece` bytes; err gets the first error of the reads
// (of the preparation when it fails).
inline std::vector<uint8_t> readall(ntfile& f, uint32_t type, std::u16string_view name,
                                    logerror& err, uint32_t piece = 100003) {
  int32_t index;
  ntattr* a = _ntfs_prepare_attr_uni(f, type, name, 0, 0, index, err);
  std::vector<uint8_t> out;
  if (!a) return out;
  err = kLeOk;
  const int64_t size = a->datasize;
  out.resize(size_t(size));
  for (int64_t pos = 0; pos < size;) {
    devio_request req;
    req.buffer = out.data() + pos;
    req.count = uint32_t(std::min<int64_t>(piece, size - pos));
    logerror r = ntfs_read_attr(f, &f.attrs[size_t(index)], req, pos);
    if (r && !err) err = r;
    if (req.count == 0) break;
    pos += req.count;
  }
  return out;
}

inline std::string sha256(const std::vector<uint8_t>& data) {
  std::string scratch = "/tmp/vorn-ntfs-sha-" + std::to_string(getpid());
  FILE* f = fopen(scratch.c_str(), "wb");
  if (!f) return "";
  if (!data.empty()) fwrite(data.data(), 1, data.size(), f);
  fclose(f);
  std::string out = capture("sha256sum " + scratch);
  std::remove(scratch.c_str());
  return out.substr(0, 64);
}

inline std::vector<uint8_t> icat(const std::string& image, const std::string& addr) {
  std::string s = capture("icat " + image + " " + addr);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// The stream name of a manifest path ("file:stream"), empty for the unnamed data.
inline std::u16string streamof(const manifestline& m) {
  size_t colon = m.path.find(':');
  if (colon == std::string::npos || m.path == "colon:name.txt") return {};
  std::string s = m.path.substr(colon + 1);
  return std::u16string(s.begin(), s.end());
}

inline std::vector<uint8_t> readfile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<uint8_t> v(in ? size_t(in.tellg()) : 0);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(v.data()), std::streamsize(v.size()));
  return v;
}

// Re-encodes a record whose fixups were applied as it lies on disk: each sector tail saved in
// the update sequence array and replaced by the sequence number.
inline void encoderecord(std::vector<uint8_t>& rec) {
  const uint16_t usa = bytes::le16(rec, kFileUsaOffset);
  const uint16_t count = bytes::le16(rec, kFileUsaCount);
  const uint16_t seq = bytes::le16(rec, usa);
  for (uint32_t k = 1; k < count && k * 512 <= rec.size(); k++) {
    bytes::putle16(rec, usa + 2 * k, bytes::le16(rec, k * 512 - 2));
    bytes::putle16(rec, k * 512 - 2, seq);
  }
}

}  // namespace vorn::test
