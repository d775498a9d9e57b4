// Names inserted into one empty directory by the NTFS write engine, in random order, through the
// device's modification journal as one action (the directory's record written after each name,
// as a file operation does): 10,000 names, then 100,000 on a fresh open of the same image. The
// counter us_per_name is the time per name; journal_vs_touched is the journal's size over the
// bytes the directory's index blocks and the records touched take, 1.0 when the journal holds
// each changed block once however often it changed. The baseline is the 10,000-name run: time
// per name must grow at most 1.5 times from it to the 100,000-name run. The image is made by
// mkntfs and ntfs-3g in a temporary folder (root and FUSE needed), and removed at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_ntfs_support.h"
#include "devices/devmod.h"
#include "foundation/bytes.h"
#include "ntfs/ntfsalloc.h"
#include "ntfs/ntfsattrload.h"
#include "ntfs/ntfsindexwrite.h"
#include "ntfs/ntfsmftwrite.h"
#include "ntfs/ntfswriteop.h"
#include "ntfsfnattr.h"

namespace {

using namespace vorn;

const char kFill[] = R"PY(
import os, sys
mnt, out = sys.argv[1], sys.argv[2]
os.makedirs(mnt + "/big")
open(out, "w").write("%d\n" % os.stat(mnt + "/big").st_ino)
)PY";

struct Volume {
  bench::ntfsimage img{"ntfsinsert", "256M", kFill};
  uint32_t mft = 0;
  bool ok = false;
  Volume() { ok = img.ok && (std::istringstream(img.out) >> mft) && mft > 0; }
};

Volume& volume() {
  static Volume v;
  return v;
}

struct outcome {
  double seconds = 0;
  double journalratio = 0;
  bool ok = false;
};

// Inserts n names into the directory on a fresh open of the image.
outcome insertnames(const Volume& v, int n) {
  outcome o;
  bench::ntfsopened opened(v.img.image);
  if (!opened.vol) return o;
  tntfs_volume& vol = *opened.vol;
  vol.writeowner = dev_newmodowner(opened.dev);
  std::vector<int> order(static_cast<size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(5));
  ntfile dir;
  logerror err;
  if (!_ntfs_init_file(dir, vol, v.mft, 0, err, 0)) return o;
  ntfile file;
  file.loc.mftno = v.mft;
  file.seqno = dir.seqno;
  ntfs_writeop op(vol, vol.writeowner);
  if (!op.begin(nullptr)) return o;
  const auto start = std::chrono::steady_clock::now();
  for (int i : order) {
    std::string s = "name " + std::to_string(i * 7919 % 1000003) + " of the benchmark.dat";
    const ntattr fn = test::fnattr(v.mft, std::u16string(s.begin(), s.end()));
    if (ntfs_dirindx_insertname(dir, file, &fn, {}) || ntfs_update_file(dir)) return o;
  }
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (op.end(kLeOk)) return o;
  // What changed: the index blocks, the directory's record, and the records of $Bitmap and
  // $MFT with their bitmaps' bytes (a few blocks at most).
  int32_t index;
  ntattr* alloc = _ntfs_prepare_attr_uni(dir, kAttrIndexAllocation, u"$I30", 0, 0, index, err);
  if (!alloc) return o;
  const double touched = double(alloc->allocsize) + 16.0 * vol.mftrecsize + 8.0 * 4096;
  const double journal = double(opened.dev->cache.versionsectors) * opened.dev->sectorsize;
  o.journalratio = journal / touched;
  o.ok = true;
  return o;
}

void BM_insert(benchmark::State& state) {
  Volume& v = volume();
  if (!v.ok) return state.SkipWithError("mkntfs/ntfs-3g could not make the image");
  const int n = int(state.range(0));
  outcome o;
  for (auto _ : state) {
    o = insertnames(v, n);
    if (!o.ok) return state.SkipWithError("an insertion failed");
    state.SetIterationTime(o.seconds);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
  state.counters["us_per_name"] = o.seconds * 1e6 / n;
  state.counters["journal_vs_touched"] = o.journalratio;
}

BENCHMARK(BM_insert)->Arg(10000)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(
    benchmark::kSecond);

}  // namespace
