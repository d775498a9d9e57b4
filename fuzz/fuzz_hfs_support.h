// Shared by the HFS+ whole-volume fuzz targets: the volume opened from its header, and a fork of
// a file object read whole in 64 KiB pieces within a byte budget.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "unixfs/hfsdrv.h"
#include "unixfs/hfsvol.h"

namespace vorn::fuzz {

inline void readfork(thfs_volume& vol, hfs_file& f, int64_t& bytes) {
  std::vector<uint8_t> buf(65536);
  for (int64_t pos = 0; pos < f.logicalsize && bytes > 0;) {
    uint32_t done = 0;
    const uint32_t n = uint32_t(std::min<int64_t>(int64_t(buf.size()), f.logicalsize - pos));
    vol.read_disk_data(&f, n, pos, buf.data(), 0, done, 0);
    if (done > n) __builtin_trap();
    if (done == 0) break;
    pos += done;
    bytes -= done;
  }
}

// The parameters of the volume whose header is at byte 1,024 of the device (recognised,
// tested) and the volume opened over them (nil when the driver refuses them).
inline std::unique_ptr<thfs_volume> openhfs(device* dev, std::span<const uint8_t> header,
                                            hfs_initparams& p) {
  thfsdrv drv;
  fsbootrecog r;
  const bool known = drv.recognize_boot(header, 512, r, true, 1024);
  hfs_setinitparams(header, kLeOk, 0, known ? r.copypos : 0, kTestGood, kTestNone, p);
  bool aborted = false;
  testtype grade;
  hfs_initparams_testfs(dev, p, aborted, 0, nullptr, grade);
  std::unique_ptr<tvolume> tv = drv.open_volume(dev, &p);
  auto* hv = dynamic_cast<thfs_volume*>(tv.get());
  if (!hv) return nullptr;
  tv.release();
  return std::unique_ptr<thfs_volume>(hv);
}

}  // namespace vorn::fuzz
