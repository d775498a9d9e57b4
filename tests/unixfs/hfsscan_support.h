// The HFS+ scan module in tests: its registration, a scan over an in-memory device, catalog
// leaves built byte by byte, and the disks of tests/fixtures/hfsscan.sh with their manifest.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../scan/scandriver.h"
#include "../support/testcmd.h"
#include "foundation/bytes.h"
#include "unixfs/fsscanframe.h"
#include "unixfs/hfsscan.h"
#include "hfsfound_support.h"

namespace vorn::test {

constexpr uint32_t kHfsMask = 1u << kScanModuleHfs;

// Registers the HFS+ module for the life of the object.
struct hfsmodule {
  hfsmodule() { hfsscan_register(); }
  ~hfsmodule() { hfsscan_unregister(); }
};

inline thfsscan_module* hfsof(const scandriver& d) {
  return static_cast<thfsscan_module*>(devscan_getmodule(d.ctx(), kScanModuleHfs));
}

// A scan prepared over an in-memory device (not run).
struct hfsmemscan {
  hfsmodule reg;
  scandriver d;
  thfsscan_module* m = nullptr;
  explicit hfsmemscan(std::vector<uint8_t> bytes, uint32_t bps = 512) {
    d.dev = openmemorydevice(std::move(bytes), bps);
    if (d.dev && d.prepare(0, int64_t(d.dev->geometry.lbasize) - 1, kHfsMask, true)) m = hfsof(d);
  }
};

// ---- Catalog records and leaves ----

inline std::vector<uint8_t> hfskey(uint32_t parent, const std::u16string& name) {
  std::vector<uint8_t> k(8 + 2 * name.size());
  bytes::putbe16(k, 0, uint16_t(6 + 2 * name.size()));
  bytes::putbe32(k, 2, parent);
  bytes::putbe16(k, 6, uint16_t(name.size()));
  for (size_t i = 0; i < name.size(); i++) bytes::putbe16(k, 8 + 2 * i, name[i]);
  return k;
}

// A file record (248 bytes) whose data fork has the size, total blocks and extents.
inline std::vector<uint8_t> hfsfile(uint32_t cnid, uint64_t size, uint32_t total,
                                    const std::vector<std::pair<uint32_t, uint32_t>>& ext) {
  std::vector<uint8_t> r(248);
  bytes::putbe16(r, 0, 2);
  bytes::putbe32(r, 8, cnid);
  bytes::putbe64(r, 88, size);
  bytes::putbe32(r, 100, total);
  for (size_t i = 0; i < ext.size() && i < 8; i++) {
    bytes::putbe32(r, 104 + 8 * i, ext[i].first);
    bytes::putbe32(r, 108 + 8 * i, ext[i].second);
  }
  return r;
}

inline std::vector<uint8_t> hfsfolder(uint32_t cnid) {
  std::vector<uint8_t> r(88);
  bytes::putbe16(r, 0, 1);
  bytes::putbe32(r, 8, cnid);
  return r;
}

// A catalog leaf of the node size with the records (key + data each).
inline std::vector<uint8_t> hfsleaf(uint32_t nodesize, const std::vector<std::vector<uint8_t>>& recs) {
  std::vector<uint8_t> n(nodesize);
  n[8] = 0xFF;  // leaf
  n[9] = 1;
  bytes::putbe16(n, 10, uint16_t(recs.size()));
  size_t off = 14;
  for (size_t i = 0; i < recs.size(); i++) {
    bytes::putbe16(n, nodesize - 2 * (i + 1), uint16_t(off));
    std::copy(recs[i].begin(), recs[i].end(), n.begin() + std::ptrdiff_t(off));
    off += recs[i].size();
  }
  bytes::putbe16(n, nodesize - 2 * (recs.size() + 1), uint16_t(off));
  return n;
}

inline std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace vorn::test
