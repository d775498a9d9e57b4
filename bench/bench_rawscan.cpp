// The raw search's scan against plain reading and photorec, in the same run: the carving image of
// tests/fixtures/carve.sh (1 GiB; set VORN_BENCH_CARVE_MIB for another size) read with `pread` in
// 4 MiB requests, scanned by the scan engine with the raw module alone (linear, to completion,
// on its own thread as the application scans), and carved by photorec (paranoid, every format;
// wall time of the process), the page cache dropped before each run and each vorn run paired
// with its two baselines. Counters: MB/s of each, vs_pread and vs_photorec (vorn's rate divided
// by theirs), the heap's growth during the scan against 32 MiB + 16 bytes per found file
// (heap_ok 1 when within), and the found lists' bytes by `memallocated` beside the lists'
// capacity.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_tempfile.h"
#include "heapinuse.h"
#include "rawsearch/rawscan.h"
#include "rawsearch/rawscanmod.h"
#include "scandriver.h"

namespace vorn::bench {
namespace {

namespace fs = std::filesystem;
constexpr size_t kReq = 4194304;

int carvemib() {
  const char* v = std::getenv("VORN_BENCH_CARVE_MIB");
  const int m = v ? std::atoi(v) : 1024;
  return m >= 16 ? m : 1024;
}

// The image, made once in TMPDIR (with the samples it is made of) and removed at exit.
const std::string& carveimage() {
  static const std::string path = [] {
    const char* t = std::getenv("TMPDIR");
    const std::string dir = std::string(t ? t : "/tmp") + "/vorn-bench-carve";
    const std::string cmd = std::string("bash '") + VORN_TEST_FIXTURES + "/carve.sh' '" + dir +
                            "' " + std::to_string(carvemib()) + " >'" + dir + ".log' 2>&1";
    if (std::system(cmd.c_str()) != 0) return std::string();
    const std::string img = dir + "/carve-" + std::to_string(carvemib()) + ".img";
    tempfiles().push_back(img);
    return img;
  }();
  return path;
}

double seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double preadall(const std::string& path, uint64_t size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<uint8_t> buf(kReq);
  const auto t0 = std::chrono::steady_clock::now();
  for (uint64_t at = 0; fd >= 0 && at < size; at += kReq)
    if (::pread(fd, buf.data(), kReq, off_t(at)) <= 0) break;
  const double s = seconds(t0);
  if (fd >= 0) ::close(fd);
  return s;
}

// Wall time of photorec over the image; negative when it did not run.
double photorec(const std::string& path) {
  const fs::path out = fs::path(path).parent_path() / "photorec-out";
  fs::remove_all(out);
  fs::create_directories(out);
  const std::string cmd = "cd '" + out.string() + "' && photorec /log /d '" + out.string() +
                          "/rec' /cmd '" + path +
                          "' partition_none,options,paranoid,fileopt,everything,enable,search "
                          ">/dev/null 2>&1";
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = std::system(cmd.c_str());
  const double s = seconds(t0);
  fs::remove_all(out);
  return rc == 0 ? s : -1;
}

void BM_RawScan(benchmark::State& state) {
  const std::string& path = carveimage();
  if (path.empty()) {
    state.SkipWithError("carve.sh failed (see the .log beside the image folder)");
    return;
  }
  const uint64_t size = fs::file_size(path);
  rawscan_registermodule(true);
  double vorn = 0, base = 0, pr = 0;
  int prruns = 0;
  int64_t found = 0, memory = 0, capacity = 0;
  double growth = 0;
  for (auto _ : state) {
    dropcache(path);
    base += preadall(path, size);

    test::scandriver d;
    d.dev = test::openimagefile(path);
    if (!d.dev || !d.prepare(0, int64_t(size / 512) - 1, 1u << kScanModuleRaw, true)) {
      state.SkipWithError("prepare");
      break;
    }
    dropcache(path);
    const size_t heap0 = heapinuse();
    const auto t0 = std::chrono::steady_clock::now();
    if (!d.runtocompletion()) state.SkipWithError("scan");
    vorn += seconds(t0);
    growth = double(heapinuse()) - double(heap0);
    found = d.ctx()->fidsfound.load();
    const rawinfo* ri = devscan_raw(d.ctx());
    memory = rawscan_module(d.ctx())->memallocated(false);
    capacity = 0;
    for (int32_t t = kRawTypeFirst; ri && t < ri->typesnum && t < kRawTypeEnd; t++)
      capacity += int64_t(ri->rec(t).fids.capacity() * sizeof(rawfoundfile));

    dropcache(path);
    if (const double s = photorec(path); s > 0) {
      pr += s;
      prruns++;
    }
  }
  rawscan_registermodule(false);
  const double mb = double(size) / 1e6 * double(state.iterations());
  state.counters["vorn_MBps"] = vorn > 0 ? mb / vorn : 0;
  state.counters["pread_MBps"] = base > 0 ? mb / base : 0;
  state.counters["vs_pread"] = vorn > 0 ? base / vorn : 0;
  if (prruns) {
    const double prmb = double(size) / 1e6 * prruns;
    state.counters["photorec_MBps"] = prmb / pr;
    state.counters["vs_photorec"] = (mb / vorn) / (prmb / pr);
  }
  state.counters["found"] = double(found);
  state.counters["heap_growth_MiB"] = growth / 1048576.0;
  state.counters["heap_ok"] = growth <= 32.0 * 1048576 + 16.0 * double(found) ? 1 : 0;
  state.counters["memallocated"] = double(memory);
  state.counters["lists_bytes"] = double(capacity);
}
BENCHMARK(BM_RawScan)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace vorn::bench
