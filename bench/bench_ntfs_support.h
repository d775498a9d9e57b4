// What the NTFS benchmarks share: an image made by mkntfs and filled through ntfs-3g in a
// temporary folder (root and FUSE needed), removed at the end; and that image opened as a
// device with its volume, from its boot sector.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "devices/device.h"
#include "devices/devinitopen.h"
#include "ntfs/ntfsdrv.h"
#include "ntfs/ntfsvol.h"

namespace vorn::bench {

// A volume of `size` (truncate's syntax) with 4 KiB clusters, filled by the Python script `fill`
// run as `fill MOUNT OUT`; out holds what the script wrote to OUT.
struct ntfsimage {
  std::string dir, image, out;
  bool ok = false;
  ntfsimage(const char* tag, const char* size, const char* fill) {
    std::string tmpl = std::string("/tmp/vorn-bench-") + tag + "-XXXXXX";
    dir = mkdtemp(tmpl.data());
    image = dir + "/vol.img";
    std::ofstream(dir + "/fill.py") << fill;
    std::string script =
        "set -e; d=" + dir + "; truncate -s " + size +
        " $d/vol.img; mkntfs -Q -F -q -c 4096 $d/vol.img >/dev/null 2>&1; "
        "mkdir -p $d/mnt; ntfs-3g -o no_detach $d/vol.img $d/mnt >/dev/null 2>&1 & p=$!; "
        "for i in $(seq 100); do mountpoint -q $d/mnt && break; sleep 0.05; done; "
        "python3 $d/fill.py $d/mnt $d/out; umount $d/mnt; wait $p";
    ok = std::system(("bash -c '" + script + "' >/dev/null 2>&1").c_str()) == 0;
    std::stringstream s;
    s << std::ifstream(dir + "/out").rdbuf();
    out = s.str();
    ok = ok && !out.empty();
  }
  ~ntfsimage() { std::filesystem::remove_all(dir); }
};

// The image as a device and its NTFS volume; vol stays nil when either cannot be opened.
struct ntfsopened {
  device* dev = nullptr;
  std::unique_ptr<tntfs_volume> vol;
  explicit ntfsopened(const std::string& image) {
    devinitparams p;
    std::u16string w(image.begin(), image.end());
    if (!get_imagedevice_params(nullptr, p, w.c_str(), -1, -1)) return;
    dev = open_device(&p, nullptr);
    close_device_initparams(p);
    initparams ip;
    if (!dev || !ntfs_setinitparamsex(dev, kViewTypeNtfsBoot, 0, &ip)) return;
    vol = tntfs_volume::Open(dev, ip, 0);
  }
  ~ntfsopened() {
    vol.reset();
    if (dev && !_close_device(dev)) std::abort();
  }
};

}  // namespace vorn::bench
