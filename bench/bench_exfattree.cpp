// The FAT volume manager on an exFAT volume of 10,000 files in 100 folders (mkfs.exfat, filled
// through exfat-fuse on a loop device), each run paired with The Sleuth Kit on the same image,
// both from a cold start, timed by the wall clock:
//   BM_exfat_tree     every folder loaded and every file's name, size and first cluster read
//                     through the find API, against `fls -r -p` of the image (vs_fls);
//   BM_exfat_recover  every file recovered into tmpfs, against `tsk_recover -e` of the image
//                     (vs_tsk_recover), after checking once that both wrote the same files.
// The image is made in a temporary folder and removed at the end.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_fat_support.h"
#include "bench_pairs.h"
#include "bench_recover_support.h"
#include "fat/fatvol.h"
#include "fat/tfatvolman.h"
#include "hostilevolume.h"

namespace {

using namespace vorn;
using bench::walk;
constexpr int kFolders = 100, kFilesPerFolder = 100;

struct Image {
  std::string dir, path;
  bool ok = false;
  Image() {
    std::string tmpl = "/tmp/vorn-bench-exfattree-XXXXXX";
    if (!mkdtemp(tmpl.data())) return;
    dir = tmpl;
    path = dir + "/tree.img";
    std::ofstream(dir + "/make.sh")
        << "set -e\nd=" << dir << "\ntruncate -s 400M $d/tree.img\n"
        << "mkfs.exfat $d/tree.img >/dev/null\nmkdir -p $d/mnt\n"
        << "L=$(losetup -f --show $d/tree.img)\n"
        << "trap 'umount $d/mnt 2>/dev/null; losetup -d $L' EXIT\n"
        << "mount.exfat-fuse $L $d/mnt\n"
        << "python3 - $d/mnt <<'EOF'\n"
           "import os, random, sys\n"
           "rnd = random.Random(3)\n"
           "for d in range(" << kFolders << "):\n"
           "    p = os.path.join(sys.argv[1], 'folder %03d' % d)\n"
           "    os.makedirs(p)\n"
           "    for i in range(" << kFilesPerFolder << "):\n"
           "        with open(os.path.join(p, 'a file name %04d.txt' % i), 'wb') as f:\n"
           "            f.write(rnd.randbytes(rnd.randrange(1, 6000)))\n"
           "EOF\n"
           "sync\n";
    ok = std::system(("bash " + dir + "/make.sh >/dev/null 2>&1").c_str()) == 0;
  }
  ~Image() {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

Image& image() {
  static Image i;
  return i;
}

// The image opened as the application opens it, with its manager and its root.
struct Managed {
  bench::fatopened o;
  drvdata dd;
  std::unique_ptr<tfatpnlvolumemanager> m;
  explicit Managed(const std::string& path) : o(path, true) {
    if (!o.dev) return;
    m = std::make_unique<tfatpnlvolumemanager>(_tfat_volume::Open(o.dev.get(), o.p), &dd);
    m->InsRoots(false);
  }
  ~Managed() {
    m.reset();
    _clear_drive_object(dd);
  }
};


int64_t loadall(const std::string& path) {
  Managed g(path);
  if (!g.m || !g.m->OnProcessingTree(true)) return 0;
  const int64_t files = walk(*g.m, kDirFsRoot);
  g.m->OnProcessingTree(false);
  return files;
}

void BM_exfat_tree(benchmark::State& state) {
  if (!image().ok) return state.SkipWithError("mkfs.exfat or exfat-fuse could not make the image");
  const int64_t files = loadall(image().path);
  if (files != kFolders * kFilesPerFolder) {
    const std::string why = "the walk found " + std::to_string(files) + " files";
    return state.SkipWithError(why.c_str());
  }
  const std::string fls = "fls -r -p " + image().path + " >/dev/null";
  bench::pairs pairs;
  for (auto _ : state) {
    if (!pairs.run([&] { return loadall(image().path) == files; },
                   [&] { return std::system(fls.c_str()) == 0; }))
      return state.SkipWithError("fls");
    state.SetIterationTime(pairs.last());
  }
  pairs.report(state, "vs_fls", "10,000 files in 100 folders");
}

bool vornrecover(const std::string& path, const std::string& dest) {
  Managed g(path);
  if (!g.m) return false;
  const hostile::outcome r = hostile::recover(g.o.dev.get(), *g.m, kRmNormal, dest, {});
  return r.completed && r.counters.openfailed == 0;
}

void BM_exfat_recover(benchmark::State& state) {
  if (!image().ok) return state.SkipWithError("mkfs.exfat or exfat-fuse could not make the image");
  bench::recoverpairs(
      state, "exfattree", [&](const std::string& dest) { return vornrecover(image().path, dest); },
      "tsk_recover -e " + image().path, kFolders * kFilesPerFolder);
}

}  // namespace

BENCHMARK(BM_exfat_tree)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_exfat_recover)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
