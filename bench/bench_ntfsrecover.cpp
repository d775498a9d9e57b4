// A whole recovery of an NTFS volume of about 1 GiB in some 4,000 files (in 64 folders, sizes
// from 4 KiB to 512 KiB) to tmpfs (/dev/shm), the image opened afresh for every run, on the
// benchmark's thread (a worker to the engine), each run paired with `tsk_recover -a` of The
// Sleuth Kit recovering the same image to the same place, timed by the wall clock. Both write
// the same files with the same bytes (checked once); vorn also writes the file system's own
// files ("$MFT", "$LogFile", ...), a few MiB more, which its rate does not count.
// vs_tsk_recover is the median over the pairs of tsk_recover's time divided by vorn's (_min and
// _max: their spread). The image is made by mkntfs and filled through ntfs-3g in a temporary
// folder (root and FUSE needed); every output is removed after its run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "bench_ntfs_support.h"
#include "bench_support.h"
#include "ntfsrecover_support.h"
#include "volumes/drvdata.h"
#include "volumes/rcvparams.h"

namespace {

using namespace vorn;
namespace fs = std::filesystem;

// Some 4,000 files of random sizes and bytes; OUT gets their total size in bytes.
const char kFill[] = R"PY(
import os, random, sys
mnt, out = sys.argv[1], sys.argv[2]
rnd = random.Random(7)
total = 0
for d in range(64):
    os.makedirs("%s/dir%02d" % (mnt, d))
    for i in range(64):
        n = rnd.randrange(4096, 524288)
        with open("%s/dir%02d/file%04d.bin" % (mnt, d, i), "wb") as f:
            f.write(rnd.randbytes(n))
        total += n
open(out, "w").write("%d\n" % total)
)PY";

struct Volume {
  bench::ntfsimage img{"ntfsrecover", "1400M", kFill};
  uint64_t total = 0;
  bool ok = false;
  Volume() { ok = img.ok && (std::istringstream(img.out) >> total) && total > 0; }
};

Volume& volume() {
  static Volume v;
  return v;
}

// A fresh output folder on tmpfs, removed with everything in it.
struct shmfolder {
  std::string path;
  shmfolder() {
    std::string t = "/dev/shm/vorn-bench-ntfsrecover-XXXXXX";
    if (mkdtemp(t.data())) path = t + "/";
  }
  ~shmfolder() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
  shmfolder(const shmfolder&) = delete;
  shmfolder& operator=(const shmfolder&) = delete;
};

// Recovers the image with vorn into dest; false when the run failed.
bool vornrecover(const std::string& image, const std::string& dest) {
  bench::ntfsopened o(image);
  if (!o.vol) return false;
  const test::recovered r = test::recovervolume(o.dev, std::move(o.vol), kRmNormal, dest);
  close_device_defvolume(o.dev);
  return r.ran && r.completed && !r.aborted && r.counters.openfailed == 0 &&
         r.counters.skipped + r.counters.badskipped == 0;
}

// Every file tsk_recover wrote below theirs is below ours with the same bytes.
bool sametrees(const std::string& ours, const std::string& theirs, std::string& why) {
  size_t files = 0;
  for (auto& e : fs::recursive_directory_iterator(theirs)) {
    if (!e.is_regular_file()) continue;
    const std::string rel = e.path().string().substr(theirs.size());
    std::ifstream a(e.path(), std::ios::binary), b(ours + rel, std::ios::binary);
    if (!b) {
      why = "not recovered: " + rel;
      return false;
    }
    if (!std::equal(std::istreambuf_iterator<char>(a), {}, std::istreambuf_iterator<char>(b), {})) {
      why = "bytes differ: " + rel;
      return false;
    }
    files++;
  }
  if (files < 4000) {
    why = "tsk_recover wrote " + std::to_string(files) + " files";
    return false;
  }
  return true;
}

void BM_vorn_recover(benchmark::State& state) {
  Volume& v = volume();
  if (!v.ok) return state.SkipWithError("mkntfs/ntfs-3g could not make the image");
  {
    // Once, outside the timing: the same files with the same bytes as tsk_recover -a.
    shmfolder ours, theirs;
    std::string why;
    if (!vornrecover(v.img.image, ours.path)) return state.SkipWithError("the recovery failed");
    const std::string cmd =
        "tsk_recover -a " + v.img.image + " " + theirs.path + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return state.SkipWithError("tsk_recover failed");
    if (!sametrees(ours.path, theirs.path, why)) return state.SkipWithError(why.c_str());
  }
  bench::pairs pairs;
  for (auto _ : state) {
    const bool ok = pairs.run(
        [&] {
          shmfolder out;
          return vornrecover(v.img.image, out.path);
        },
        [&] {
          shmfolder out;
          const std::string cmd = "tsk_recover -a " + v.img.image + " " + out.path + " >/dev/null 2>&1";
          return std::system(cmd.c_str()) == 0;
        });
    if (!ok) return state.SkipWithError("a recovery failed");
    state.SetIterationTime(pairs.last());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * v.total));
  pairs.report(state, "vs_tsk_recover");
}

BENCHMARK(BM_vorn_recover)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace
