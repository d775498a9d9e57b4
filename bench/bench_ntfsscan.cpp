// The device scan with the NTFS module alone over a 2 GiB random image holding a 256 MiB NTFS
// volume (mkntfs) at 256 MiB, page cache dropped before each run, against `pread` of the same
// image in 4 MiB requests; beside it the scan with the raw-signature module too (mask 3), and the
// standalone NTFS search's loop over the same image, thorough on and off. The counter vs_pread
// is a scan's rate over pread's; the volume must be found at its start. Last, the search state
// with 100,000 fragments written as a scan-log section and read back.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "bench_tempfile.h"
#include "devices/device.h"
#include "foundation/windos32_textfile.h"
#include "ntfssearch/ntfslog.h"
#include "ntfssearch/ntfsloop.h"
#include "ntfssearch/ntfsscan_mod.h"
#include "ntfssearch/ntfssearchcfg.h"
#include "ntfssearch/nttools.h"
#include "scan/devscan_logwriter.h"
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
    rates().pause(state);
    dropcache(path);
    rates().resume(state);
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
    rates().pause(state);
    dropcache(path);
    test::scandriver d;
    d.dev = test::openimagefile(path);
    if (!d.dev || !d.prepare(0, int64_t(2 * kGiB / 512) - 1, mask, true)) {
      state.SkipWithError("prepare");
      break;
    }
    rates().resume(state);
    if (!d.runtocompletion()) state.SkipWithError("scan");
    rates().pause(state);
    auto* m = dynamic_cast<tntfsscan_module*>(devscan_getmodule(d.ctx(), kScanModuleNtfs));
    bool found = false;
    if (m)
      for (const foundvolume& v : m->vols.entries)
        if (v.start() == kVolumeStart) found = true;
    if (!found) state.SkipWithError("the volume was not found");
    if (m) state.counters["fragments"] = double(m->info->mftruns.count());
    total += 2 * kGiB;
    rates().resume(state);
  }
  if (raw) rawscan_registermodule(false);
  devscan_registermodule(kScanModuleNtfs, nullptr, nullptr);
  rates().endengine(state, 0, total, "vs_pread");
}

// The standalone search's loop over the whole image (no window: the steps run here until the
// range is done). Arg: "ntfsthoroughsearch=".
void BM_NtfsSearch(benchmark::State& state) {
  const std::string& path = ntfsimage();
  if (path.empty()) {
    state.SkipWithError("mkntfs");
    return;
  }
  const uint8_t thorough = ntfsthoroughsearch;
  ntfsthoroughsearch = uint8_t(state.range(0));
  uint64_t total = 0;
  rates().start();
  for (auto _ : state) {
    rates().pause(state);
    dropcache(path);
    test::devptr dev = test::openimagefile(path);
    ntfs_scan_info* s = nullptr;
    if (!dev || !ntfs_prepare_device_to_scan(dev.get(), s, false)) {
      state.SkipWithError("open");
      break;
    }
    const int64_t last = int64_t(2 * kGiB / 512) - 1;
    _ntfs_setscanrange(*s, 0, last, ntfs_defspblock(512));
    s->blockbuf.resize(size_t(s->scanblock) * 512 + 512);
    ntfs_allocrecbuf(*s, uint32_t(s->blockbuf.size()));
    ntfs_setrunstate(*s, kNtfsRunRunning);
    rates().resume(state);
    while (ntfs_runstate(*s) == kNtfsRunRunning) ntfs_scanLoop(s);
    rates().pause(state);
    bool found = false;
    for (const volparams& v : s->volumes.vols) found = found || v.start == kVolumeStart;
    if (!found) state.SkipWithError("the volume was not found");
    state.counters["fragments"] = double(s->mftruns.count());
    total += 2 * kGiB;
    rates().resume(state);
  }
  ntfsthoroughsearch = thorough;
  rates().endengine(state, 0, total, "vs_pread");
}

// 100,000 fragments (with gaps and start tables) written as the search's scan-log section and
// read back; the times are per whole save and load.
void BM_NtfsLogSaveLoad(benchmark::State& state) {
  constexpr int32_t kFrags = 100000;
  ntfs_scan_info s;
  alloc_ntfs_scan_info(s);
  s.firstsec = 0;
  s.lastsec = int64_t(2 * kGiB / 512) - 1;
  s.firstbyte = 0;
  s.endbyte = int64_t(2 * kGiB);
  for (int32_t i = 0; i < kFrags; i++) {
    mftsecfrag f;
    f.ofs = int64_t(i) * 65536;
    f.file = i * 16;
    f.len = 16;
    f.FILE = 1024;
    f.CLUS = 4096;
    f.INDX = 4096;
    f.coffs = 0;
    if (i % 10 == 0) {
      f.gaps.push_back(mftgap{3, 2});  // records 3 and 4 of the fragment unreadable
      f.badcount = 2;
    }
    f.starts = allocaltvaluesarr(4);
    f.starts->entries.push_back(altvalue{int64_t(i % 7) << 20, 0, 0, 3});
    s.mftruns.runs.push_back(std::move(f));
  }
  dlg_SortRuns(s.mftruns, 0, true, nullptr);
  double save = 0, load = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    logwriter_memory w;
    if (!store_ntfs_scaninfo(s, w)) state.SkipWithError("store");
    const auto t1 = std::chrono::steady_clock::now();
    TTextFileEx reader;
    reader.loadinitEx(false, -1, w.text.data(), w.text.size(), 16384, '[', 0);
    std::vector<char> line(16385, 0);
    std::unique_ptr<ntfs_scan_info> back;
    if (!_load_ntfs_scaninfo(reader, line.data(), nullptr, false, nullptr, nullptr, nullptr,
                             back) ||
        !back || back->mftruns.count() != kFrags)
      state.SkipWithError("load");
    reader.loaddone();
    const auto t2 = std::chrono::steady_clock::now();
    save = std::chrono::duration<double>(t1 - t0).count();
    load = std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["save_s"] = save;
  state.counters["load_s"] = load;
}

BENCHMARK(BM_NtfsPread)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NtfsScan)->Arg(0)->Arg(1)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NtfsSearch)->Arg(1)->Arg(0)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NtfsLogSaveLoad)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorn::bench
