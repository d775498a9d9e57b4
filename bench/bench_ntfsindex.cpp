// Listing a directory of 100,000 entries through the NTFS index cursor (the directory opened
// by number, every entry visited in order), beside `fls` of The Sleuth Kit listing the same
// directory in the same run. The image is made by mkntfs and filled through ntfs-3g in a
// temporary folder (root and FUSE needed), and removed at the end.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devices/devio.h"
#include "foundation/bytes.h"
#include "ntfs/ntfsattrload.h"
#include "ntfs/ntfsindex.h"
#include "ntfs/ntfsrec.h"
#include "ntfs/ntfsvol.h"

namespace {

using namespace vorn;
constexpr int kEntries = 100000;

const char kFill[] = R"PY(
import os, sys
mnt, out = sys.argv[1], sys.argv[2]
d = mnt + "/big"
os.makedirs(d)
for i in range(100000):
    open("%s/entry-%06d-%s.dat" % (d, (i * 7919) % 100000, "x" * (i % 23)), "wb").close()
open(out, "w").write("%d\n" % os.stat(d).st_ino)
)PY";

struct Volume {
  std::string dir, image;
  uint32_t mft = 0;
  bool ok = false;
  Volume() {
    char tmpl[] = "/tmp/vorn-bench-ntfsindex-XXXXXX";
    dir = mkdtemp(tmpl);
    image = dir + "/vol.img";
    std::ofstream(dir + "/fill.py") << kFill;
    std::string script =
        "set -e; d=" + dir +
        "; truncate -s 512M $d/vol.img; mkntfs -Q -F -q -c 4096 $d/vol.img >/dev/null 2>&1; "
        "mkdir -p $d/mnt; ntfs-3g -o no_detach $d/vol.img $d/mnt >/dev/null 2>&1 & p=$!; "
        "for i in $(seq 100); do mountpoint -q $d/mnt && break; sleep 0.05; done; "
        "python3 $d/fill.py $d/mnt $d/dir; umount $d/mnt; wait $p";
    ok = std::system(("bash -c '" + script + "' >/dev/null 2>&1").c_str()) == 0;
    std::ifstream in(dir + "/dir");
    ok = ok && (in >> mft) && mft > 0;
  }
  ~Volume() { std::filesystem::remove_all(dir); }
};

Volume& volume() {
  static Volume v;
  return v;
}

bench::baselines& rates() {
  static bench::baselines b;
  return b;
}

void BM_fls(benchmark::State& state) {
  Volume& v = volume();
  if (!v.ok) return state.SkipWithError("mkntfs/ntfs-3g could not make the image");
  std::string cmd = "fls " + v.image + " " + std::to_string(v.mft) + " >/dev/null";
  uint64_t total = 0;
  rates().start();
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) return state.SkipWithError("fls");
    total += kEntries;
  }
  rates().endbaseline(state, 0, total);
}

void BM_vorn_cursor(benchmark::State& state) {
  Volume& v = volume();
  if (!v.ok) return state.SkipWithError("mkntfs/ntfs-3g could not make the image");
  devinitparams p;
  std::u16string w(v.image.begin(), v.image.end());
  if (!get_imagedevice_params(nullptr, p, w.c_str(), -1, -1)) return state.SkipWithError("open");
  device* dev = open_device(&p, nullptr);
  close_device_initparams(p);
  std::vector<uint8_t> boot(512);
  if (!dev || _readdevi(dev, boot.data(), 512, 0, nullptr, 0, 0) != 0)
    return state.SkipWithError("boot sector");
  initparams ip;
  ip.sectorsize = bytes::le16(boot, 0x0B);
  ip.clustersize = ip.sectorsize * bytes::u8(boot, 0x0D);
  ip.mftrecsize = ntfs_boot_recsize(bytes::u8(boot, 0x40), ip.clustersize);
  ip.indxrecsize = ntfs_boot_recsize(bytes::u8(boot, 0x44), ip.clustersize);
  ip.mftcluster = int64_t(bytes::le64(boot, 0x30));
  ip.mirrcluster = int64_t(bytes::le64(boot, 0x38));
  ip.totalsectors = int64_t(bytes::le64(boot, 0x28)) + 1;
  std::unique_ptr<tntfs_volume> vol = tntfs_volume::Open(dev, ip, 0);
  uint64_t total = 0;
  rates().start();
  for (auto _ : state) {
    ntfile d;
    logerror err;
    if (!_ntfs_init_file(d, *vol, v.mft, 0, err, 0)) return state.SkipWithError("the directory");
    ntfs_indexcursor c;
    int entries = 0;
    for (bool ok = _ntfs_find_first_entry(c, d, {}, 0, err, 0); ok; ok = ntfs_next_entry(c, err))
      entries += c.used;
    ntfs_complete_search_entry(c);
    if (entries != kEntries) return state.SkipWithError("not every entry was listed");
    total += kEntries;
  }
  rates().endengine(state, 0, total, "vs_fls");
  vol.reset();
  if (!_close_device(dev)) std::abort();
}

BENCHMARK(BM_fls)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_vorn_cursor)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
