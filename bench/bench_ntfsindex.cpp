// Listing a directory of 100,000 entries through the NTFS index cursor (the image opened as a
// device and its volume opened, the directory opened by number, every entry visited in order),
// on the benchmark's thread (a worker to the engine), each run paired with `fls` of The Sleuth
// Kit listing the same directory, timed by the wall clock. Both start cold alike: the device and
// volume are opened afresh for every run, so no listing finds the one before in vorn's caches.
// vs_fls is the median over the pairs of fls's time divided by vorn's (_min and _max: their
// spread). The image is made by mkntfs and filled through ntfs-3g in a temporary folder (root
// and FUSE needed), and removed at the end.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "bench_ntfs_support.h"
#include "bench_support.h"
#include "ntfs/ntfsattrload.h"
#include "ntfs/ntfsindex.h"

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
  bench::ntfsimage img{"ntfsindex", "512M", kFill};
  const std::string& image = img.image;
  uint32_t mft = 0;
  bool ok = false;
  Volume() { ok = img.ok && (std::istringstream(img.out) >> mft) && mft > 0; }
};

Volume& volume() {
  static Volume v;
  return v;
}

// Opens the image and its volume and lists the directory; false when any step failed.
bool listing(const Volume& v) {
  bench::ntfsopened o(v.image);
  if (!o.vol) return false;
  ntfile d;
  logerror err;
  if (!_ntfs_init_file(d, *o.vol, v.mft, 0, err, 0)) return false;
  ntfs_indexcursor c;
  int entries = 0;
  for (bool ok = _ntfs_find_first_entry(c, d, {}, 0, err, 0); ok; ok = ntfs_next_entry(c, err))
    entries += c.used;
  ntfs_complete_search_entry(c);
  return entries == kEntries;
}

void BM_vorn_cursor(benchmark::State& state) {
  Volume& v = volume();
  if (!v.ok) return state.SkipWithError("mkntfs/ntfs-3g could not make the image");
  const std::string cmd = "fls " + v.image + " " + std::to_string(v.mft) + " >/dev/null";
  bench::pairs pairs;
  for (auto _ : state) {
    if (!pairs.run([&] { return listing(v); }, [&] { return std::system(cmd.c_str()) == 0; }))
      return state.SkipWithError("a listing failed");
    state.SetIterationTime(pairs.last());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kEntries);
  pairs.report(state, "vs_fls", "fresh open");
}

BENCHMARK(BM_vorn_cursor)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

}  // namespace
