// Loading the whole directory tree of a 200,000-file NTFS volume through the NTFS volume
// manager (the image opened as a device and its volume opened afresh, then every directory read
// from its index into the tree), each run paired with `fls -r -p` of The Sleuth Kit listing the
// same volume, timed by the wall clock; also the tree's memory per file (the heap in use after
// the load less before it), and the find data of every file read back afterwards (the tree
// loaded once, each run paired with an fls run). As in the application, the program's main
// thread is the user-interface thread (`sysfunc_initialize`) and the load and the find data run
// on a worker that holds the device; on the user-interface thread every device read would go
// through the device's I/O thread instead. vs_fls is the median over the pairs of fls's time
// divided by vorn's (_min and _max: their spread). The image is made by mkntfs and filled
// through ntfs-3g in a temporary folder (root and FUSE needed), and removed at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "bench_ntfs_support.h"
#include "bench_support.h"
#include "devices/devlock.h"
#include "foundation/driverex.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc.h"
#include "heapinuse.h"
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

// What the application has set up when it loads a tree: the calling thread is the
// user-interface thread.
void initialize() {
  static bool init = [] {
    sysfunc_initialize();
    srcstr_initialize();
    DriverEx_Initialize();
    return true;
  }();
  (void)init;
}

std::string flscommand(const Volume& v) { return "fls -r -p " + v.image + " >/dev/null"; }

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

// A manager of the volume opened on dev with its roots inserted.
std::unique_ptr<tntvolumemanager> newmanager(device* dev, const initparams& params, drvdata& dd) {
  initparams p = params;
  auto m = std::make_unique<tntvolumemanager>(tntfs_volume::Open(dev, p, 0), &dd);
  m->InsRoots(false);
  return m;
}

void BM_vorn_tree(benchmark::State& state) {
  Volume& v = volume();
  if (!v.ok) return state.SkipWithError("mkntfs/ntfs-3g could not make the image");
  initialize();
  const std::string cmd = flscommand(v);
  double perfile = 0;
  bench::pairs pairs;
  for (auto _ : state) {
    auto load = [&] {
      return bench::onworker([&] {
        bench::ntfsopened o(v.image);
        if (!o.vol) return false;
        drvdata dd;
        auto m = newmanager(o.dev, o.vol->params, dd);
        const size_t before = heapinuse();
        int64_t files;
        {
          // As the loading worker does: the device is held for the whole load.
          DeviceThreadHold hold(o.dev, DeviceLockToThread(o.dev));
          files = loadall(*m);
        }
        const size_t after = heapinuse();
        // Every name, the index's own "." and system files included, is a file entry.
        if (files < kFiles) return false;
        perfile = double(after - before) / double(files);
        m.reset();
        _clear_drive_object(dd);
        return true;
      });
    };
    if (!pairs.run(load, [&] { return std::system(cmd.c_str()) == 0; }))
      return state.SkipWithError("a load or fls failed, or not every file was loaded");
    state.SetIterationTime(pairs.last());
  }
  state.counters["bytes_per_file"] = perfile;
  pairs.report(state, "vs_fls", "fresh open, on a worker");
}

// The find data of every file of the loaded tree, as recovery asks for them (no panel's
// directory parameters): each file's entry and record read back, on a worker.
void BM_vorn_finddata(benchmark::State& state) {
  Volume& v = volume();
  if (!v.ok) return state.SkipWithError("mkntfs/ntfs-3g could not make the image");
  initialize();
  bench::ntfsopened o(v.image);
  if (!o.vol) return state.SkipWithError("the volume could not be opened");
  device* dev = o.dev;
  drvdata dd;
  auto m = newmanager(dev, o.vol->params, dd);
  const bool loaded = bench::onworker([&] {
    DeviceThreadHold hold(dev, DeviceLockToThread(dev));
    return loadall(*m) >= kFiles;
  });
  if (!loaded) return state.SkipWithError("not every file was loaded");
  const std::string cmd = flscommand(v);
  auto finddata = [&] {
    return bench::onworker([&] {
      DeviceThreadHold hold(dev, DeviceLockToThread(dev));
      int64_t found = 0;
      for (int32_t d = kDirFsRoot; d < m->dircount(); d++) {
        const tfilelist* files = m->lists[size_t(d)].files.get();
        for (int32_t e = 0; files && e < int32_t(files->items.size()); e++) {
          ntfs_finddata fd;
          found += m->_frec2SysFindData_ex(FId{d, e}, nullptr, nullptr, 0x60000, 0, fd, nullptr);
        }
      }
      return found >= kFiles;
    });
  };
  bench::pairs pairs;
  for (auto _ : state) {
    if (!pairs.run(finddata, [&] { return std::system(cmd.c_str()) == 0; }))
      return state.SkipWithError("not every file has its find data, or fls failed");
    state.SetIterationTime(pairs.last());
  }
  m.reset();
  _clear_drive_object(dd);
  pairs.report(state, "vs_fls", "the tree loaded once, on a worker");
}

BENCHMARK(BM_vorn_tree)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_vorn_finddata)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace
