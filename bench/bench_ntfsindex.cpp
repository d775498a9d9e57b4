// Listing a directory of 100,000 entries through the NTFS index cursor (the directory opened
// by number, every entry visited in order), beside `fls` of The Sleuth Kit listing the same
// directory in the same run. The image is made by mkntfs and filled through ntfs-3g in a
// temporary folder (root and FUSE needed), and removed at the end.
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

bench::baselines& rates() {
  static bench::baselines b;
  return b;
}

void BM_fls(benchmark::State& state) {
  Volume& v = volume();
  if (!v.ok) return state.SkipWithError("mkntfs/ntfs-3g could not make the image");
  std::string cmd = "fls " + v.image + " " + std::to_string(v.mft) + " >/dev/null";
  uint64_t total = 0;
  rates().start();
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) return state.SkipWithError("fls");
    total += kEntries;
  }
  rates().endbaseline(state, 0, total);
}

void BM_vorn_cursor(benchmark::State& state) {
  Volume& v = volume();
  if (!v.ok) return state.SkipWithError("mkntfs/ntfs-3g could not make the image");
  bench::ntfsopened o(v.image);
  if (!o.vol) return state.SkipWithError("the volume could not be opened");
  uint64_t total = 0;
  rates().start();
  for (auto _ : state) {
    ntfile d;
    logerror err;
    if (!_ntfs_init_file(d, *o.vol, v.mft, 0, err, 0)) return state.SkipWithError("the directory");
    ntfs_indexcursor c;
    int entries = 0;
    for (bool ok = _ntfs_find_first_entry(c, d, {}, 0, err, 0); ok; ok = ntfs_next_entry(c, err))
      entries += c.used;
    ntfs_complete_search_entry(c);
    if (entries != kEntries) return state.SkipWithError("not every entry was listed");
    total += kEntries;
  }
  rates().endengine(state, 0, total, "vs_fls");
}

BENCHMARK(BM_fls)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_vorn_cursor)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
