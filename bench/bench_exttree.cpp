// The ext volume manager on an ext4 volume of 200,000 files in 200 directories (mke2fs -d),
// each run paired with The Sleuth Kit on the same image, timed by the wall clock:
//   BM_vorn_tree     the whole tree loaded directory by directory and the record of every item
//                    built (the directory's parameters prepared once, as a panel does), against `fls -r -p` of the volume (vs_fls: fls's time over vorn's);
//                    bytes_per_file is the heap the loaded tree holds per item;
//   BM_vorn_recover  every file recovered into tmpfs, against `tsk_recover -a` of the volume
//                    (vs_tsk_recover), after checking once that both wrote the same files; its
//                    argument is the count of directories (20: a volume of 20,000 files);
//   BM_vorn_maketree the tree rebuilt from the inodes (the reconstruction's normal pass over all
//                    1,000,000 inode slots of a 4 GiB volume made with -N 1000000 holding the same
//                    files) against `ils -e` of that volume: inodes a second each, and vs_ils.
// The images are made in a temporary folder and removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_pairs.h"
#include "bench_recover_support.h"
#include "heapinuse.h"
#include "hostilevolume.h"
#include "unixfs/extfsdrv.h"
#include "unixfs/extfsrec.h"
#include "unixfs/extfsvol.h"
#include "unixfs/textfsvolman.h"

namespace {

using namespace vorn;
namespace fs = std::filesystem;

constexpr int kDirs = 200, kFilesPerDir = 1000;

struct Image {
  std::string dir, path;
  bool ok = false;
  // mkfs: mke2fs's options and size after the type and block size.
  explicit Image(const std::string& mkfs = "-N 210000 -d $d/tree $d/tree.img 1200M",
                 int dirs = kDirs) {
    std::string tmpl = "/tmp/vorn-bench-exttree-XXXXXX";
    if (!mkdtemp(tmpl.data())) return;
    dir = tmpl;
    path = dir + "/tree.img";
    const std::string script =
        "set -e\nd=" + dir + "\n"
        "python3 - $d/tree <<'EOF'\n"
        "import os, random, sys\n"
        "rnd = random.Random(3)\n"
        "for d in range(" + std::to_string(dirs) + "):\n"
        "    p = os.path.join(sys.argv[1], 'dir%03d' % d)\n"
        "    os.makedirs(p)\n"
        "    for i in range(" + std::to_string(kFilesPerDir) + "):\n"
        "        open(os.path.join(p, 'file%04d.txt' % i), 'wb').write(rnd.randbytes(rnd.randrange(1, 2000)))\n"
        "EOF\n"
        "mke2fs -q -F -t ext4 -b 4096 " + mkfs + "\nrm -rf $d/tree\n";
    std::ofstream(dir + "/make.sh") << script;
    ok = std::system(("bash " + dir + "/make.sh >/dev/null 2>&1").c_str()) == 0;
  }
  ~Image() {
    if (!dir.empty()) fs::remove_all(dir);
  }
};

Image& image() {
  static Image i;
  return i;
}

Image& smallimage() {
  static Image i("-N 22000 -d $d/tree $d/tree.img 160M", kDirs / 10);
  return i;
}

Image& sparseimage() {
  static Image i("-N 1000000 -d $d/tree $d/tree.img 4G");
  return i;
}

// The image opened as the application opens it, with its manager.
struct Opened {
  hostile::deviceptr dev;
  drvdata dd;
  std::unique_ptr<textfsvolumemanager> m;
  explicit Opened(const Image& im) {
    dev = hostile::filedevice(::open(im.path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!dev) return;
    std::vector<uint8_t> sb(512);
    if (_readdevi(dev.get(), sb.data(), 512, 1024, nullptr, 0, 0) != kDevOk) return;
    extfs_initparams p{};
    extfs_setinitparams(sb, 0, 0, kTestGood, kTestNone, p);
    auto vol = textfs_volume::Open(dev.get(), p);
    if (!vol) return;
    m = std::make_unique<textfsvolumemanager>(std::move(vol), &dd);
    m->InsRoots(false);
  }
  ~Opened() {
    m.reset();
    _clear_drive_object(dd);
  }
};

// Loads every directory and builds the record of every item with the directory's parameters
// prepared once, as a file panel listing the directory does; the items seen.
int64_t walktree(textfsvolumemanager& m) {
  int64_t items = 0;
  m.OnProcessingTree(true);
  for (int32_t d = kDirFsRoot; d < m.dircount(); d++) {
    bool brk = false;
    if (!m.IsDirLoaded(d)) m.LoadDir(d, true, brk);
    const tfilelist* files = m.lists[size_t(d)].files.get();
    const int32_t n = files ? int32_t(files->items.size()) : 0;
    std::unique_ptr<dirparamsblock> dp = m.NewDirParams();
    if (dp && !m.preparedir(d, dp.get(), true)) dp.reset();
    for (int32_t e = 0; e < n; e++) {
      extfs_frec rec;
      int32_t error = 0;
      if (m.PrepareFileDrawRec({d, e}, &rec, dp.get(), 0, error)) items++;
    }
    if (dp) m.preparedir(d, dp.get(), false);
  }
  m.OnProcessingTree(false);
  return items;
}

void BM_vorn_tree(benchmark::State& state) {
  Image& im = image();
  if (!im.ok) return state.SkipWithError("the image could not be made (python3, mke2fs)");
  const std::string fls = "fls -r -p " + im.path + " >/dev/null 2>&1";
  double perfile = 0;
  bench::pairs pairs;
  for (auto _ : state) {
    int64_t items = 0;
    size_t held = 0;
    const bool ok = pairs.run(
        [&] {
          const size_t before = heapinuse();
          Opened o(im);
          if (!o.m) return false;
          items = walktree(*o.m);
          held = heapinuse() - before;
          return items >= kDirs * kFilesPerDir;
        },
        [&] { return std::system(fls.c_str()) == 0; });
    if (!ok) {
      const std::string why = "a walk failed: " + std::to_string(items) + " items";
      return state.SkipWithError(why.c_str());
    }
    perfile = double(held) / double(items);
    state.SetIterationTime(pairs.last());
  }
  state.counters["bytes_per_file"] = perfile;
  pairs.report(state, "vs_fls");
}

bool vornrecover(const Image& im, const std::string& dest) {
  Opened o(im);
  if (!o.m) return false;
  const hostile::outcome r = hostile::recover(o.dev.get(), *o.m, kRmNormal, dest, {});
  return r.completed && r.counters.openfailed == 0;
}

void BM_vorn_recover(benchmark::State& state) {
  const int64_t dirs = state.range(0);
  Image& im = dirs == kDirs ? image() : smallimage();
  if (!im.ok) return state.SkipWithError("the image could not be made (python3, mke2fs)");
  bench::recoverpairs(
      state, "exttree", [&](const std::string& dest) { return vornrecover(im, dest); },
      "tsk_recover -a " + im.path, dirs * kFilesPerDir);
}

void BM_vorn_maketree(benchmark::State& state) {
  Image& im = sparseimage();
  if (!im.ok) return state.SkipWithError("the image could not be made (python3, mke2fs)");
  const std::string ils = "ils -e " + im.path + " >/dev/null 2>&1";
  int64_t slots = 0;
  bench::pairs pairs;
  for (auto _ : state) {
    const bool ok = pairs.run(
        [&] {
          Opened o(im);
          if (!o.m || !o.m->MakeTree(nullptr, true) || o.m->mkbroken) return false;
          slots = o.m->vol()->params.inodecount;
          treelock lock(o.m.get());
          return o.m->dircount() > kDirs;
        },
        [&] { return std::system(ils.c_str()) == 0; });
    if (!ok) return state.SkipWithError("the reconstruction or ils failed");
    state.SetIterationTime(pairs.last());
  }
  state.counters["inodes"] = double(slots);
  state.counters["inodes_per_s"] =
      benchmark::Counter(double(slots), benchmark::Counter::kIsIterationInvariantRate);
  pairs.report(state, "vs_ils");
}

BENCHMARK(BM_vorn_tree)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_vorn_recover)
    ->Arg(kDirs / 10)
    ->Arg(kDirs)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();
BENCHMARK(BM_vorn_maketree)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace
