// Loading a 100,000-file FAT32 volume through its manager (1,000 folders of 100 long-named
// files, made by mkfs.fat and mcopy -s): the image opened, every folder loaded and every file's
// name, size and first cluster read through the find API, paired with fls -r -p of the same
// image in the same run (both start cold); and the heap held per file, in all and beyond the
// manager's fixed file-record cache.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_fat_support.h"
#include "bench_pairs.h"
#include "devices/devcfg.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "fat/fatvol.h"
#include "fat/tfatvolman.h"
#include "heapinuse.h"

namespace {

using namespace vorn;
using Opened = bench::fatopened;
using bench::walk;

struct Image {
  std::string dir, path;
  bool ok = false;
  Image() {
    char tmpl[] = "/tmp/vorn-benchfattree-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir = tmpl;
    path = dir + "/tree.img";
    const std::string src = dir + "/src";
    for (int d = 0; d < 1000; d++) {
      const std::string folder = src + "/folder number " + std::to_string(d);
      std::filesystem::create_directories(folder);
      for (int f = 0; f < 100; f++) {
        FILE* out =
            fopen((folder + "/a long file name " + std::to_string(f) + ".txt").c_str(), "wb");
        if (!out) return;
        fputs("x", out);
        fclose(out);
      }
    }
    const std::string cmd = "truncate -s 600M " + path + " && mkfs.fat -F 32 -s 1 " + path +
                            " >/dev/null 2>&1 && MTOOLS_SKIP_CHECK=1 mcopy -s -i " + path + " " +
                            src + "/* ::/ >/dev/null 2>&1";
    ok = std::system(cmd.c_str()) == 0;
    std::filesystem::remove_all(src);
  }
  ~Image() {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

Image& image() {
  static Image i;
  return i;
}

// Heap held after the load: in all, and without what the manager holds before any folder is
// loaded (mostly the file-record cache, a block of "filecachesize" slots whatever the file count).
struct heapfigures {
  size_t all = 0, loaded = 0;
};

// The image opened, its volume made and every folder loaded, as the application's process
// does from a cold start.
int64_t loadall(const std::string& path, heapfigures* bytes = nullptr) {
  Opened o(path);
  if (!o.dev) return 0;
  const size_t before = heapinuse();
  drvdata dd;
  tfatpnlvolumemanager m(_tfat_volume::Open(o.dev.get(), o.p), &dd);
  const size_t made = heapinuse();
  m.InsRoots(false);
  if (!m.OnProcessingTree(true)) return 0;
  const int64_t files = walk(m, kDirFsRoot);
  m.OnProcessingTree(false);
  if (bytes) *bytes = {heapinuse() - before, heapinuse() - made};
  _clear_drive_object(dd);
  return files;
}

void BM_fattree(benchmark::State& state) {
  if (!image().ok) return state.SkipWithError("mkfs.fat or mcopy could not make the image");
  heapfigures bytes;
  const int64_t files = loadall(image().path, &bytes);
  if (files != 100000) return state.SkipWithError("not every file was found");
  const std::string fls = "fls -r -p " + image().path + " >/dev/null";
  bench::pairs pairs;
  for (auto _ : state) {
    if (!pairs.run([&] { return loadall(image().path) == files; },
                   [&] { return std::system(fls.c_str()) == 0; }))
      return state.SkipWithError("fls");
    state.SetIterationTime(pairs.last());
  }
  state.counters["bytes_per_file"] = double(bytes.all) / double(files);
  state.counters["bytes_per_file_loaded"] = double(bytes.loaded) / double(files);
  pairs.report(state, "vs_fls", "100,000 files in 1,000 folders");
}

}  // namespace

BENCHMARK(BM_fattree)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
