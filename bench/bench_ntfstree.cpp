// Loading the whole directory tree of a 200,000-file NTFS volume through the NTFS volume
// manager (every directory read from its index into the tree), beside `fls -r -p` of The Sleuth
// Kit listing the same volume in the same run; also the tree's memory per file (the heap in use
// after the load less before it), and the find data of every file read back afterwards. The image
// is made by mkntfs and filled through ntfs-3g in a temporary folder (root and FUSE needed), and
// removed at the end.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "bench_ntfs_support.h"
#include "devices/devlock.h"
#include "foundation/driverex.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc.h"
#include "ntfs/tntvolman.h"

namespace {

using namespace vorn;
constexpr int kFiles = 200000;

// 2,000 folders of 100 files, the folders 20 to a parent folder, with names of varied length.
const char kFill[] = R"PY(
import os, sys
mnt, out = sys.argv[1], sys.argv[2]
n = 0
for a in range(100):
    for b in range(20):
        d = "%s/group-%03d/folder-%02d-%s" % (mnt, a, b, "y" * (a % 11))
        os.makedirs(d)
        for i in range(100):
            open("%s/file-%05d-%s.dat" % (d, (n * 7919) % 200000, "x" * (i % 23)), "wb").close()
            n += 1
open(out, "w").write("%d\n" % n)
)PY";

struct Volume {
  bench::ntfsimage img{"ntfstree", "1G", kFill};
  const std::string& image = img.image;
  bool ok = false;
  Volume() {
    int n = 0;
    ok = img.ok && (std::istringstream(img.out) >> n) && n == kFiles;
  }
};

Volume& volume() {
  static Volume v;
  return v;
}

// Seconds of one fls run; the engine's ratio is fls's time over its own (above 1: faster).
double flsseconds = 0;

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_fls(benchmark::State& state) {
  Volume& v = volume();
  if (!v.ok) return state.SkipWithError("mkntfs/ntfs-3g could not make the image");
  std::string cmd = "fls -r -p " + v.image + " >/dev/null";
  double secs = 0;
  int runs = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) return state.SkipWithError("fls");
    secs += since(t0);
    runs++;
  }
  flsseconds = runs ? secs / runs : 0;
}

// Loads every directory below the root; the number of file entries.
int64_t loadall(tntvolumemanager& m) {
  if (!m.OnProcessingTree(true)) return -1;
  std::vector<int32_t> todo = {kDirFsRoot};
  int64_t files = 0;
  while (!todo.empty()) {
    const int32_t d = todo.back();
    todo.pop_back();
    bool brk = false;
    m.LoadDir(d, true, brk);
    treelock lock(&m);
    if (const auto& s = m.lists[size_t(d)].subdirs)
      for (int32_t e : *s) todo.push_back(int32_t(uint32_t(e) & kSubdirMask));
    if (const auto& f = m.lists[size_t(d)].files) files += int64_t(f->items.size());
  }
  m.OnProcessingTree(false);
  return files;
}

void BM_vorn_tree(benchmark::State& state) {
  Volume& v = volume();
  if (!v.ok) return state.SkipWithError("mkntfs/ntfs-3g could not make the image");
  static bool init = [] {
    sysfunc_initialize();
    srcstr_initialize();
    DriverEx_Initialize();
    return true;
  }();
  (void)init;
  bench::ntfsopened o(v.image);
  if (!o.vol) return state.SkipWithError("the volume could not be opened");
  device* dev = o.dev;
  double perfile = 0, secs = 0;
  int runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    drvdata dd;
    initparams p = o.vol->params;
    auto m = std::make_unique<tntvolumemanager>(tntfs_volume::Open(dev, p, 0), &dd);
    m->InsRoots(false);
    const size_t before = mallinfo2().uordblks;
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    int64_t files;
    {
      // As the loading worker does: the device is held for the whole load.
      DeviceThreadHold hold(dev, DeviceLockToThread(dev));
      files = loadall(*m);
    }
    secs += since(t0);
    runs++;
    state.PauseTiming();
    const size_t after = mallinfo2().uordblks;
    // Every name, the index's own "." and system files included, is a file entry.
    if (files < kFiles) return state.SkipWithError("not every file was loaded");
    perfile = double(after - before) / double(files);
    m.reset();
    _clear_drive_object(dd);
    state.ResumeTiming();
  }
  state.counters["bytes_per_file"] = perfile;
  if (flsseconds > 0 && secs > 0) state.counters["vs_fls"] = flsseconds / (secs / runs);
}

// The find data of every file of the loaded tree, as recovery asks for them (no panel's
// directory parameters): each file's entry and record read back.
void BM_vorn_finddata(benchmark::State& state) {
  Volume& v = volume();
  if (!v.ok) return state.SkipWithError("mkntfs/ntfs-3g could not make the image");
  bench::ntfsopened o(v.image);
  if (!o.vol) return state.SkipWithError("the volume could not be opened");
  device* dev = o.dev;
  drvdata dd;
  initparams p = o.vol->params;
  auto m = std::make_unique<tntvolumemanager>(tntfs_volume::Open(dev, p, 0), &dd);
  m->InsRoots(false);
  DeviceThreadHold hold(dev, DeviceLockToThread(dev));
  if (loadall(*m) < kFiles) return state.SkipWithError("not every file was loaded");
  double secs = 0;
  int runs = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    int64_t found = 0;
    for (int32_t d = kDirFsRoot; d < m->dircount(); d++) {
      const tfilelist* files = m->lists[size_t(d)].files.get();
      for (int32_t e = 0; files && e < int32_t(files->items.size()); e++) {
        ntfs_finddata fd;
        found += m->_frec2SysFindData_ex(FId{d, e}, nullptr, nullptr, 0x60000, 0, fd, nullptr);
      }
    }
    secs += since(t0);
    runs++;
    if (found < kFiles) return state.SkipWithError("not every file has its find data");
  }
  m.reset();
  _clear_drive_object(dd);
  if (flsseconds > 0 && secs > 0) state.counters["vs_fls"] = flsseconds / (secs / runs);
}

BENCHMARK(BM_fls)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_vorn_tree)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_vorn_finddata)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
