// The HFS+ scan module over a 2 GiB image of random bytes holding, 3 sectors past 1 GiB, a
// generated HFS+ volume of about 241 MiB (tests/fixtures/hfs_gen.py "big": one file of 120 MiB
// in 24 extents), paired with `pread` of the same file in 4 MiB blocks (vs_pread: pread's
// seconds over the scan's). Arg 0: both cold (the image's pages dropped before each run); arg 1:
// both from the page cache (the module's own cost, steadier on a shared machine).
// runs and candidates: what the module found; found: 1 when a candidate lies at the volume's
// start. The image is made in a temporary folder and removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench_pairs.h"
#include "bench_support.h"
#include "bench_tempfile.h"
#include "scandriver.h"
#include "unixfs/hfsscan.h"

namespace {

using namespace vorn;

constexpr uint64_t kImageBytes = uint64_t(2) << 30;
constexpr int64_t kVolumeAt = (int64_t(1) << 30) + 3 * 512;

struct Image {
  std::string path;
  bool ok = false;
  Image() {
    path = bench::randomimage("hfsscan", kImageBytes, 11);
    if (path.empty()) return;
    std::string tmpl = "/tmp/vorn-bench-hfsscan-XXXXXX";
    if (!mkdtemp(tmpl.data())) return;
    const std::string vol = tmpl + "/vol.img";
    ok = std::system(("python3 " VORN_TEST_FIXTURES "/hfs_gen.py " + vol + " big " + tmpl +
                      "/manifest.tsv 120 >/dev/null 2>&1")
                         .c_str()) == 0;
    // The volume's bytes over the random ones.
    const int in = ok ? ::open(vol.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    const int out = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    std::vector<uint8_t> buf(4 << 20);
    int64_t at = 0;
    for (ssize_t n; ok && (n = ::read(in, buf.data(), buf.size())) > 0; at += n)
      ok = ::pwrite(out, buf.data(), size_t(n), kVolumeAt + at) == n;
    ok = ok && at > (int64_t(200) << 20);
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    std::filesystem::remove_all(tmpl);
  }
};

Image& image() {
  static Image i;
  return i;
}

void BM_hfs_scan(benchmark::State& state) {
  const bool cold = state.range(0) == 0;
  const Image& im = image();
  if (!im.ok) return state.SkipWithError("the image could not be made (python3)");
  const int fd = ::open(im.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return state.SkipWithError("open");
  std::vector<uint8_t> buf(4 << 20);
  if (!cold) bench::preadpass(fd, kImageBytes, buf);
  hfsscan_register();
  bench::pairs pairs;
  double runs = 0, candidates = 0, found = 0;
  for (auto _ : state) {
    test::scandriver d;
    d.dev = test::openimagefile(im.path);
    if (!d.dev || !d.prepare(0, int64_t(d.dev->geometry.lbasize) - 1, 1u << kScanModuleHfs, true))
      return state.SkipWithError("prepare");
    const bool ok = pairs.run(
        [&] {
          if (cold) bench::dropcache(im.path);
          return d.runtocompletion();
        },
        [&] {
          if (cold) bench::dropcache(im.path);
          return bench::preadpass(fd, kImageBytes, buf);
        });
    if (!ok) return state.SkipWithError("the scan or a read failed");
    auto* m = static_cast<thfsscan_module*>(devscan_getmodule(d.ctx(), kScanModuleHfs));
    runs = m ? double(m->runs.size()) : 0;
    candidates = m ? double(m->vols_.size()) : 0;
    found = 0;
    for (size_t i = 0; m && i < m->vols_.size(); i++) found += m->vols_[i].id.volstart == kVolumeAt;
    state.SetIterationTime(pairs.last());
  }
  hfsscan_unregister();
  ::close(fd);
  state.SetBytesProcessed(int64_t(state.iterations() * kImageBytes));
  state.counters["runs"] = runs;
  state.counters["candidates"] = candidates;
  state.counters["found"] = found;
  pairs.report(state, "vs_pread");
}

BENCHMARK(BM_hfs_scan)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
