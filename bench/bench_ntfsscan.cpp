// The device scan with the NTFS module alone over a 2 GiB random image holding a 256 MiB NTFS
// volume (mkntfs) at 256 MiB, page cache dropped before each run, against `pread` of the same
// image in 4 MiB requests; beside it the scan with the raw-signature module too (mask 3). The
// counter vs_pread is the scan's rate over pread's; the volume must be found at its start.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "bench_tempfile.h"
#include "ntfssearch/ntfsscan_mod.h"
#include "rawsearch/rawscanmod.h"
#include "scandriver.h"

namespace vorn::bench {
namespace {

constexpr uint64_t kGiB = uint64_t(1) << 30;
constexpr size_t kReq = 4194304;
constexpr int64_t kVolumeStart = int64_t(256) << 20;

const std::string& ntfsimage() {
  static const std::string path = [] {
    std::string p = randomimage("ntfsscan", 2 * kGiB, 11);
    if (p.empty()) return p;
    const std::string vol = p + ".vol";
    const std::string cmd = "truncate -s 256M '" + vol + "' && mkntfs -q -F -Q -s 512 -p " +
                            std::to_string(kVolumeStart / 512) + " '" + vol +
                            "' >/dev/null 2>&1 && dd if='" + vol + "' of='" + p +
                            "' bs=4M seek=64 conv=notrunc status=none";
    const bool ok = std::system(cmd.c_str()) == 0;
    ::unlink(vol.c_str());
    if (!ok) {
      ::unlink(p.c_str());
      return std::string();
    }
    return p;
  }();
  return path;
}

baselines& rates() {
  static baselines b;
  return b;
}

void BM_NtfsPread(benchmark::State& state) {
  const std::string& path = ntfsimage();
  if (path.empty()) {
    state.SkipWithError("mkntfs");
    return;
  }
  uint64_t total = 0;
  rates().start();
  for (auto _ : state) {
    state.PauseTiming();
    dropcache(path);
    state.ResumeTiming();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<uint8_t> buf(kReq);
    for (uint64_t at = 0; at < 2 * kGiB; at += kReq)
      if (::pread(fd, buf.data(), kReq, off_t(at)) != ssize_t(kReq)) state.SkipWithError("pread");
    ::close(fd);
    total += 2 * kGiB;
  }
  rates().endbaseline(state, 0, total);
}

// Arg 0: the NTFS module alone; 1: with the raw module (mask 3).
void BM_NtfsScan(benchmark::State& state) {
  const std::string& path = ntfsimage();
  if (path.empty()) {
    state.SkipWithError("mkntfs");
    return;
  }
  const bool raw = state.range(0) == 1;
  ntfsscan_registermodule();
  if (raw) rawscan_registermodule(true);
  const uint32_t mask = (1u << kScanModuleNtfs) | (raw ? 1u << kScanModuleRaw : 0u);
  uint64_t total = 0;
  rates().start();
  for (auto _ : state) {
    state.PauseTiming();
    dropcache(path);
    test::scandriver d;
    d.dev = test::openimagefile(path);
    if (!d.dev || !d.prepare(0, int64_t(2 * kGiB / 512) - 1, mask, true)) {
      state.SkipWithError("prepare");
      break;
    }
    state.ResumeTiming();
    if (!d.runtocompletion()) state.SkipWithError("scan");
    state.PauseTiming();
    auto* m = dynamic_cast<tntfsscan_module*>(devscan_getmodule(d.ctx(), kScanModuleNtfs));
    bool found = false;
    if (m)
      for (const foundvolume& v : m->vols.entries)
        if (v.start() == kVolumeStart) found = true;
    if (!found) state.SkipWithError("the volume was not found");
    if (m) state.counters["fragments"] = double(m->info->mftruns.count());
    total += 2 * kGiB;
    state.ResumeTiming();
  }
  if (raw) rawscan_registermodule(false);
  devscan_registermodule(kScanModuleNtfs, nullptr, nullptr);
  rates().endengine(state, 0, total, "vs_pread");
}

BENCHMARK(BM_NtfsPread)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NtfsScan)->Arg(0)->Arg(1)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorn::bench
