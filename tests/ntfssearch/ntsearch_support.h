// A search loop for the tests: reads a device block by block, probes every few bytes for the
// FILE, BAAD and INDX magics, hands every hit to the search and folds the fragments into
// candidates after each block, as the search thread does.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "devices/device.h"
#include "devices/devio.h"
#include "ntfssearch/nttools.h"

namespace vorn::test {

// A file name in a folder of the test's own (per process), removed with the folder.
struct scratchfile {
  explicit scratchfile(const std::string& name) {
    std::string t = "/tmp/vorn-ntsearch-XXXXXX";
    if (::mkdtemp(t.data())) {
      dir = t;
      path = t + "/" + name;
    }
  }
  ~scratchfile() {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  scratchfile(const scratchfile&) = delete;
  scratchfile& operator=(const scratchfile&) = delete;
  std::string dir, path;  // empty when the folder could not be made
};

struct searchrun {
  ntfs_scan_info s;
  int64_t hits = 0;

  explicit searchrun(device* dev, uint32_t bufbytes = 1 << 20) {
    s.dev = dev;
    alloc_ntfs_scan_info(s);
    ntfs_allocrecbuf(s, bufbytes);
    const int64_t bytes = int64_t(dev->geometry.lbasize) * dev->sectorsize;
    s.firstsec = 0;
    s.lastsec = int64_t(dev->geometry.lbasize) - 1;
    s.firstbyte = 0;
    s.endbyte = bytes;
    s.maxvolsize = bytes;
    s.maxmftnumallow = INT32_MAX;
  }

  // The whole device in blocks of `block` bytes, probing every `step` bytes.
  void run(int64_t block = 1 << 20, int32_t step = 4) {
    const uint32_t ss = s.dev->sectorsize;
    const int64_t total = s.endbyte;
    s.increment = int32_t(block / ss);
    ntfs_NewBootSecsOnRangeChange(s);
    std::vector<uint8_t> buf(size_t(block) + 65536);
    for (int64_t at = 0; at < total; at += block) {
      const int64_t len = std::min<int64_t>(block + 65536, total - at);
      uint64_t done = 0;
      (void)_readdevi(s.dev, buf.data(), uint64_t(len), at, &done, 0, s.owner);
      s.lastindxsize = 0;
      s.lastindxpos = -1;
      s.curfrag = -1;
      const int64_t end = std::min<int64_t>(block, total - at);
      for (int64_t off = 0; off + 4 <= end; off += step) {
        const uint8_t* p = buf.data() + off;
        if (std::memcmp(p, "FILE", 4) && std::memcmp(p, "BAAD", 4) && std::memcmp(p, "INDX", 4))
          continue;
        hits++;
        ntfs_onrecfound(s, p, len - off, at + off, at / ss);
      }
      ntfs_update_volumes_sync(s, false, nullptr);
    }
    ntfs_update_volumes_sync(s, true, nullptr);
  }

  // The candidate with the largest support, nil none.
  const volparams* top() const {
    const volparams* best = nullptr;
    for (const volparams& v : s.volumes.vols)
      if (v.start != -1 && (!best || v.support > best->support)) best = &v;
    return best;
  }
};

}  // namespace vorn::test
