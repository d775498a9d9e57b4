// What the FAT benchmarks share: an image file opened as a device, with the volume parameters
// its boot sector gives (as FAT's, or as exFAT's), and the walk over a tree through the find API.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "devices/devcfg.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devices/devio.h"
#include "fat/fatparams.h"
#include "fat/tfatvolman.h"
#include "volumes/rcvparams.h"

namespace vorn::bench {

struct fatopened {
  devhandle dev;
  fat_initparams p;
  explicit fatopened(const std::string& path, bool exfat = false) {
    devcfg::devcfg_reset();
    devinitparams d;
    std::u16string w(path.begin(), path.end());
    if (!get_imagedevice_params(nullptr, d, w.c_str(), -1, 0)) return;
    dev.reset(open_device(&d, nullptr));
    close_device_initparams(d);
    std::vector<uint8_t> boot(512);
    if (dev && _readdevi(dev.get(), boot.data(), 512, 0, nullptr, 0, 0) == 0)
      fat_setinitparams(boot, exfat, p, 0, 1, 0, 0);
  }
};

// Every item below dir through the find API; the files seen.
inline int64_t walk(tfatpnlvolumemanager& m, int32_t dir, int depth = 0) {
  if (depth > 64) return 0;
  rcvparams p;
  p.rmask = kRmClasses;
  p.alldirs = 1;
  finddata fd;
  bool empty = false, brk = false;
  findhandle* h = m.FindFirstFileEx(dir, &p, p.rmask, &fd, empty, brk);
  if (!h) return 0;
  int64_t files = 0;
  std::vector<int32_t> subdirs;
  do {
    FId id;
    m.FindFile2Object(h, nullptr, 0, id);
    if (id.isdir())
      subdirs.push_back(id.dir);
    else
      files++;
    benchmark::DoNotOptimize(fd.id + fd.size + fd.namelen);
  } while (m.FindNextFile(h, &fd));
  m.FindClose(h);
  for (int32_t d : subdirs) files += walk(m, d, depth + 1);
  return files;
}

}  // namespace vorn::bench
