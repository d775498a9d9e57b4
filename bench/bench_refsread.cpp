// Reading a ReFS file through the volume object beside pread of the same extents in the same
// run: a 1 GiB file of 10,000 extents held in a separate extent table of several pages, on a
// version-3 volume of 64 KiB clusters made by tests/fixtures/refs_gen.py (sparse, removed at the
// end). Both sides run warm, in pairs. Also reported: the extent-table pages read while loading
// the runs (each once).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_pairs.h"
#include "bench_support.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devices/devio.h"
#include "unixfs/refsdrv.h"
#include "unixfs/refsdrv_tree.h"
#include "unixfs/refsdrv_values.h"
#include "unixfs/refsvol.h"
#include "volumes/drvdata.h"

namespace {

using namespace vorn;
constexpr size_t kMiB = 1 << 20;

struct Image {
  std::string dir, path;
  bool ok = false;
  Image() {
    std::string tmpl = "/tmp/vorn-bench-refs-XXXXXX";
    dir = mkdtemp(tmpl.data());
    path = dir + "/bench.img";
    ok = std::system(("python3 " VORN_TEST_FIXTURES "/refs_gen.py --bench " + path +
                      " >/dev/null 2>&1").c_str()) == 0;
  }
  ~Image() { std::filesystem::remove_all(dir); }
};

Image& image() {
  static Image i;
  return i;
}

// The volume of the image and its root directory's "big.bin".
struct Opened {
  device* dev = nullptr;
  std::unique_ptr<trefs_volume> vol;
  refs_object file;
  explicit Opened(const std::string& path) {
    devinitparams p;
    std::u16string w(path.begin(), path.end());
    if (!get_imagedevice_params(nullptr, p, w.c_str(), -1, -1)) return;
    dev = open_device(&p, nullptr);
    close_device_initparams(p);
    if (!dev) return;
    std::vector<uint8_t> boot(512);
    trefsdrv drv;
    fsbootrecog r;
    if (_readdevi(dev, boot.data(), 512, 0, nullptr, 0, 0) != kDevOk ||
        !drv.recognize_boot(boot, 512, r, true, 0))
      return;
    refs_initparams ip;
    drv.setinitparams_found(boot, r, &ip);
    uint8_t copy, start;
    bool aborted;
    if (!drv.initparams_testfs(dev, &ip, copy, start, 0, aborted, nullptr)) return;
    vol = trefs_volume::Open(dev, ip, {});
    logerror e = kLeOk;
    const int64_t page = refs_findpage_by_dirid(vol->st, e, kRefsObjectRootDir, {});
    int64_t devofs = -1;
    refs_nodeptr root = refsvol_getnode(vol->st, nullptr, devofs, e, {}, false, page, 0x600);
    if (!root) return;
    for (int32_t i = 0; i < root->keycount; i++)
      if (refs_value_isfileentry(refs_node_getentry(*root, i)) &&
          refs_file_fileinit(file.f, vol->st, *root, i, true, {}, 0x600)) {
        vol->setobject(file);
        break;
      }
  }
  ~Opened() {
    refs_file_done(file.f);
    vol.reset();
    if (dev) {
      close_device_defvolume(dev);
      if (!_close_device(dev)) std::abort();
    }
  }
};

// The file read whole through the volume object, 1 MiB at a time; false on a failed read.
bool vornread(Opened& o, std::vector<uint8_t>& buf) {
  for (int64_t at = 0; at < o.file.size; at += int64_t(kMiB)) {
    uint32_t done = 0;
    if (o.vol->read_disk_data(&o.file, uint32_t(kMiB), at, buf.data(), 0, done, 0) != kLeOk)
      return false;
  }
  return true;
}

// The same extents read by pread, 1 MiB at a time.
bool preadextents(int fd, const std::vector<std::pair<int64_t, int64_t>>& extents,
                  std::vector<uint8_t>& buf) {
  for (const auto& [at, len] : extents)
    for (int64_t k = 0; k < len; k += int64_t(kMiB)) {
      const size_t n = size_t(std::min<int64_t>(len - k, int64_t(kMiB)));
      if (::pread(fd, buf.data(), n, at + k) != ssize_t(n)) return false;
    }
  return true;
}

// Both sides warm: one unmeasured pass of each first, then pairs of a read through the volume
// and a pread of the same extents (vs_pread: the median of pread's time over the volume's).
void BM_read(benchmark::State& state) {
  Image& im = image();
  if (!im.ok) return state.SkipWithError("the image could not be made (python3)");
  Opened o(im.path);
  if (!o.vol || o.file.size == 0) return state.SkipWithError("no volume or file");
  state.counters["extent_pages_read"] = double(o.file.f.visited.size());
  std::vector<std::pair<int64_t, int64_t>> extents;
  int64_t pos, virt, bytes;
  bool inl;
  uint32_t kind;
  for (int32_t i = 0; o.vol->objdata_getrun(&o.file, i, pos, virt, bytes, inl, kind); i++)
    extents.push_back({pos, bytes});
  state.counters["extents"] = double(extents.size());
  const int fd = ::open(im.path.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<uint8_t> buf(kMiB);
  if (fd < 0 || !preadextents(fd, extents, buf) || !vornread(o, buf)) {
    if (fd >= 0) ::close(fd);
    return state.SkipWithError("read");
  }
  bench::pairs pairs;
  for (auto _ : state) {
    if (!pairs.run([&] { return vornread(o, buf); },
                   [&] { return preadextents(fd, extents, buf); })) {
      state.SkipWithError("read");
      break;
    }
    state.SetIterationTime(pairs.last());
  }
  ::close(fd);
  state.SetBytesProcessed(int64_t(state.iterations()) * o.file.size);
  pairs.report(state, "vs_pread", "both warm");
}

BENCHMARK(BM_read)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

}  // namespace
