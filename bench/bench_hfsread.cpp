// Reading files of HFS+ volumes through the volume object (the image opened, the volume read
// from its header, the file's record found in the catalog, its fork read in 1 MiB pieces),
// beside `icat` of The Sleuth Kit reading the same file in the same run, both from a cold start:
// a 256 MiB file of 24 extents, 16 of them in the extents-overflow tree
// (tests/fixtures/hfs_gen.py), and a 200 MB file of an xorriso image. The images are made in a
// temporary folder and removed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_pairs.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "foundation/bytes.h"
#include "foundation/u_crc32.h"
#include "unixfs/hfsdrv.h"
#include "unixfs/hfsvol.h"
#include "volumes/drvdata.h"

namespace {

using namespace vorn;
constexpr size_t kMiB = 1 << 20;

struct Images {
  std::string dir;
  bool ok = false;
  Images() {
    std::string tmpl = "/tmp/vorn-bench-hfs-XXXXXX";
    dir = mkdtemp(tmpl.data());
    const std::string script =
        "set -e\nd=" + dir + "\npython3 " VORN_TEST_FIXTURES "/hfs_gen.py $d/gen.img big $d/m 256\n"
        "mkdir -p $d/tree\n"
        "python3 -c 'import random, sys; open(sys.argv[1], \"wb\").write("
        "random.Random(5).randbytes(200000000))' $d/tree/big.bin\n"
        "xorriso -as mkisofs -quiet -V BIG -hfsplus -o $d/xor.img $d/tree\nrm -rf $d/tree\n";
    std::ofstream(dir + "/make.sh") << script;
    ok = std::system(("bash " + dir + "/make.sh >/dev/null 2>&1").c_str()) == 0;
  }
  ~Images() { std::filesystem::remove_all(dir); }
};

Images& images() {
  static Images i;
  return i;
}

// The image as a device, its volume (the header found in the first MiB) and the root's
// "big.bin".
struct Opened {
  device* dev = nullptr;
  std::unique_ptr<thfs_volume> vol;
  hfs_file file;
  int64_t start = -1;
  explicit Opened(const std::string& image) {
    devinitparams p;
    std::u16string w(image.begin(), image.end());
    if (!get_imagedevice_params(nullptr, p, w.c_str(), -1, -1)) return;
    dev = open_device(&p, nullptr);
    close_device_initparams(p);
    if (!dev) return;
    thfsdrv drv;
    hfs_initparams ip;
    for (int64_t at = 1024; at < int64_t(kMiB) && start < 0; at += 512) {
      if (!drv.setinitparamsex(dev, kViewTypeHfsHeader, at, &ip) || ip.startgrade != kTestGood)
        continue;
      start = ip.volstart;
    }
    bool aborted = false;
    testtype grade;
    if (start < 0 || !hfs_initparams_testfs(dev, ip, aborted, 0, nullptr, grade)) return;
    vol = thfs_volume::Open(dev, ip, 0);
    hfs_dirsearch s;
    logerror err = kLeOk;
    for (bool more = hfs_dir_search_first(s, *vol, kHfsRootFolderId, 0, 0, 0, err); more;
         more = hfs_dir_search_next(s, err)) {
      const std::span<const uint8_t> n(s.node);
      const size_t slot = n.size() - 2 * (size_t(s.walk.index) + 1);
      hfs_file f;
      hfs_init_file(f, *vol, {}, 0, n.subspan(s.recoff, slot - s.recoff), nullptr, false, kLeOk,
                    0, 0);
      if (std::u16string(f.hname) == u"big.bin") hfs_init_file(file, *vol, {}, 0,
          n.subspan(s.recoff, slot - s.recoff), nullptr, false, kLeOk, 0, 0);
    }
    hfs_dir_search_close(s);
  }
  ~Opened() {
    vol.reset();
    if (dev) {
      close_device_defvolume(dev);
      if (!_close_device(dev)) std::abort();
    }
  }
  uint32_t readall(std::vector<uint8_t>& buf, bool check) {
    uint32_t crc = 0;
    for (int64_t at = 0; at < file.logicalsize; at += int64_t(kMiB)) {
      uint32_t done = 0;
      if (vol->read_disk_data(&file, uint32_t(kMiB), at, buf.data(), 0, done, 0) != kLeOk)
        return 0;
      if (check) crc = crc32ex(crc, buf.data(), done);
    }
    return crc;
  }
};

const char* imagename(int which) { return which ? "xor.img" : "gen.img"; }

// Each run of vorn (the image opened, the volume read from its header, the file found in the
// catalog and read) paired with its own run of icat on the same file: both start cold.
void BM_hfsread(benchmark::State& state) {
  Images& im = images();
  if (!im.ok) return state.SkipWithError("the images could not be made (xorriso, python3)");
  const std::string path = im.dir + "/" + imagename(int(state.range(0)));
  std::vector<uint8_t> buf(kMiB);
  int64_t size = 0;
  std::string cmd;
  {
    Opened o(path);
    if (!o.vol || o.file.logicalsize == 0) return state.SkipWithError("no volume or file");
    size = o.file.logicalsize;
    cmd = "icat -f hfs -o " + std::to_string(o.start / 512) + " " + path + " " +
          std::to_string(o.file.loc.cnid);
    // The bytes must be icat's, once.
    FILE* p = popen(cmd.c_str(), "r");
    uint32_t crc = 0;
    for (size_t n; p && (n = fread(buf.data(), 1, buf.size(), p)) > 0;)
      crc = crc32ex(crc, buf.data(), n);
    if (p) pclose(p);
    if (o.readall(buf, true) != crc) return state.SkipWithError("the data differs from icat's");
    state.counters["runs"] = double(runs_runsnum(o.file.r));
  }
  cmd += " >/dev/null";
  bench::pairs pairs;
  for (auto _ : state) {
    const bool ok = pairs.run(
        [&] {
          Opened o(path);
          if (!o.vol || o.file.logicalsize != size) return false;
          benchmark::DoNotOptimize(o.readall(buf, false));
          return true;
        },
        [&] { return std::system(cmd.c_str()) == 0; });
    if (!ok) return state.SkipWithError("a read failed");
    state.SetIterationTime(pairs.last());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * size);
  pairs.report(state, "vs_icat", "the image opened each run");
}

// Argument 0: the file of 24 extents (16 in the overflow tree); 1: the xorriso image's file.
BENCHMARK(BM_hfsread)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace
