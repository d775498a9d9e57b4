// The HFS+ volume manager on an xorriso volume of 50,000 files in 50 folders (a catalog of
// depth 3), each run paired with The Sleuth Kit on the same image, timed by the wall clock:
//   BM_vorn_tree     the whole tree loaded folder by folder and the record of every item
//                    built, against `fls -r -p` of the volume (vs_fls: fls's time over vorn's);
//                    nodes_per_file is the catalog nodes read per record;
//   BM_vorn_recover  every file recovered into tmpfs, against `tsk_recover -a` of the volume
//                    (vs_tsk_recover), after checking once that both wrote the same files;
//   BM_vorn_rebuild  the tree rebuilt from the B-tree files node by node (extents, catalog and
//                    journal passes, placement), against `fls -r -p` of the volume (vs_fls);
//                    us_per_file.
// The image is made in a temporary folder and removed at the end.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_pairs.h"
#include "bench_recover_support.h"
#include "bench_support.h"
#include "hostilehfs.h"

namespace {

using namespace vorn;
namespace fs = std::filesystem;

constexpr int kFolders = 50, kFilesPerFolder = 1000;

struct Image {
  std::string dir, path;
  int64_t start = -1;
  bool ok = false;
  Image() {
    std::string tmpl = "/tmp/vorn-bench-hfstree-XXXXXX";
    dir = mkdtemp(tmpl.data());
    path = dir + "/tree.img";
    const std::string script =
        "set -e\nd=" + dir + "\n"
        "python3 - $d/tree <<'EOF'\n"
        "import os, random, sys\n"
        "rnd = random.Random(3)\n"
        "for d in range(" + std::to_string(kFolders) + "):\n"
        "    p = os.path.join(sys.argv[1], 'folder%02d' % d)\n"
        "    os.makedirs(p)\n"
        "    for i in range(" + std::to_string(kFilesPerFolder) + "):\n"
        "        open(os.path.join(p, 'file%04d.txt' % i), 'wb').write(rnd.randbytes(rnd.randrange(1, 2000)))\n"
        "EOF\n"
        "xorriso -as mkisofs -quiet -V TREE -hfsplus -o $d/tree.img $d/tree\nrm -rf $d/tree\n"
        "mmls -t mac $d/tree.img | awk '/Apple_HFS/ {print $3 + 0; exit}' >$d/start\n";
    std::ofstream(dir + "/make.sh") << script;
    ok = std::system(("bash " + dir + "/make.sh >/dev/null 2>&1").c_str()) == 0;
    int64_t sector = -1;
    if (ok) std::ifstream(dir + "/start") >> sector;
    start = sector * 512;
    ok = ok && sector > 0;
  }
  ~Image() { fs::remove_all(dir); }
};

Image& image() {
  static Image i;
  return i;
}

// The image opened as the application opens it, with its manager.
struct Opened {
  hostile::deviceptr dev;
  drvdata dd;
  std::unique_ptr<thfsvolumemanager> m;
  explicit Opened(const Image& im) {
    dev = hostile::filedevice(::open(im.path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!dev) return;
    auto vol = hostile::openhfs(dev.get(), im.start);
    if (!vol) return;
    m = std::make_unique<thfsvolumemanager>(std::move(vol), &dd);
    m->InsRoots(false);
  }
  ~Opened() {
    m.reset();
    _clear_drive_object(dd);
  }
};

// Loads every folder and builds the record of every item; the items seen.
int64_t walktree(thfsvolumemanager& m) {
  int64_t items = 0;
  m.OnProcessingTree(true);
  for (int32_t d = kDirFsRoot; d < m.dircount(); d++) {
    bool brk = false;
    if (!m.IsDirLoaded(d)) m.LoadDir(d, true, brk);
    const tfilelist* files = m.lists[size_t(d)].files.get();
    const int32_t n = files ? int32_t(files->items.size()) : 0;
    for (int32_t e = -1; e < n; e++) {
      hfs_frec rec;
      finddata fd;
      logerror err;
      if (m.PrepareFileRecEx({d, e < 0 ? kFIdDir : e}, nullptr, rec, false, nullptr, &fd, 0, 0,
                             err))
        items++;
    }
  }
  m.OnProcessingTree(false);
  return items;
}

// Pairs each run of walk over the volume opened afresh (its value, negative when it failed)
// with `fls -r -p` of the volume (vs_fls); the last value goes to the counter. The engine's
// seconds of the last pair.
template <class Walk>
double againstfls(benchmark::State& state, const char* counter, Walk walk) {
  Image& im = image();
  if (!im.ok) {
    state.SkipWithError("the image could not be made (xorriso, mmls)");
    return 0;
  }
  const std::string fls = "fls -r -p -f hfs -o " + std::to_string(im.start / 512) + " " +
                          im.path + " >/dev/null 2>&1";
  double value = 0;
  bench::pairs pairs;
  for (auto _ : state) {
    const bool ok = pairs.run(
        [&] {
          Opened o(im);
          if (!o.m) return false;
          value = walk(*o.m);
          return value >= 0;
        },
        [&] { return std::system(fls.c_str()) == 0; });
    if (!ok) {
      state.SkipWithError("a walk failed");
      return 0;
    }
    state.SetIterationTime(pairs.last());
  }
  state.counters[counter] = value;
  pairs.report(state, "vs_fls");
  return pairs.last();
}

void BM_vorn_tree(benchmark::State& state) {
  againstfls(state, "nodes_per_file", [](thfsvolumemanager& m) {
    const int64_t items = walktree(m);
    if (items < kFolders * (kFilesPerFolder + 1)) return -1.0;
    return double(m.nodereads) / double(items);
  });
}

bool vornrecover(const Image& im, const std::string& dest) {
  Opened o(im);
  if (!o.m) return false;
  const hostile::outcome r = hostile::recover(o.dev.get(), *o.m, kRmClasses, dest, {});
  return r.completed && r.counters.openfailed == 0;
}

void BM_vorn_recover(benchmark::State& state) {
  Image& im = image();
  if (!im.ok) return state.SkipWithError("the image could not be made (xorriso, mmls)");
  bench::recoverpairs(
      state, "hfstree", [&](const std::string& dest) { return vornrecover(im, dest); },
      "tsk_recover -a -f hfs -o " + std::to_string(im.start / 512) + " " + im.path,
      kFolders * kFilesPerFolder);
}

// The files the rebuilt tree lists, in every folder.
int64_t treefiles(thfsvolumemanager& m) {
  int64_t n = 0;
  treelock lock(&m);
  for (int32_t d = kDirFsRoot; d < m.dircount(); d++)
    if (const tfilelist* files = m.lists[size_t(d)].files.get()) n += int64_t(files->items.size());
  return n;
}

void BM_vorn_rebuild(benchmark::State& state) {
  const double secs = againstfls(state, "files", [](thfsvolumemanager& m) {
    if (!m.runmaketree()) return -1.0;
    const int64_t files = treefiles(m);
    return files >= kFolders * kFilesPerFolder ? double(files) : -1.0;
  });
  state.counters["us_per_file"] = secs * 1e6 / (kFolders * kFilesPerFolder);
}

BENCHMARK(BM_vorn_tree)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_vorn_recover)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_vorn_rebuild)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace
