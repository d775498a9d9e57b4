// What the NTFS record targets share: the input's first byte picks the record size, the
// cluster size, the recover flag and whether the record is known by position; the record
// (fixups applied) follows, over a volume without a device whose clusters read as zeros.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ntfs/ntfsattrload.h"
#include "ntfs/ntfsrunarr.h"
#include "ntfs/ntfsvol.h"

namespace vorn::fuzz {

// The record size the input's first byte picks.
inline uint32_t recordsize(uint8_t mode) { return 512u << (mode & 3); }

// Sets up the volume and loads the file from the input (size >= 1).
inline void loadrecord(const uint8_t* data, size_t size, tntfs_volume& vol, ntfile& f) {
  const uint8_t mode = data[0];
  const uint32_t recsize = recordsize(mode);
  std::vector<uint8_t> rec(recsize, 0);
  std::copy_n(data + 1, std::min<size_t>(size - 1, recsize), rec.begin());
  vol.clustersize = 512u << ((mode >> 2) & 7);
  vol.mftrecsize = recsize;
  vol.sectorsize = 512;
  vol.cio.clustersize = vol.clustersize;
  vol.cio.runslen = ntrun_runslen_proc;
  vol.cio.getclusrun = ntrun_getclusrun_proc;
  vol.cio.getrun = ntrun_getrun_proc;
  logerror err;
  _ntfs_init_file_alt(f, &vol, nullptr, mftrecloc{(mode & 0x40) ? 4096 : -1, 30}, rec, true, kLeOk,
                      {}, mode & 0x20, 0, 0, err);
}

}  // namespace vorn::fuzz
