// The RAID calculation over a set of member images: a real NTFS volume (tests/fixtures/raidcalc.sh,
// mkntfs and ntfs-3g with text files) striped here into RAID 5 (backward dynamic, 64 KiB) on 3 and
// on 5 members. Each scan of the whole set with the default parameters (the scan thread, the RAID
// module alone, jumping order as the application runs it) is paired with `pread` of the member
// images in 4 MiB requests, page cache dropped before each run. Counters: vs_pread (pread's
// seconds over the scan's), ms per buffer scored, the pair cache's hit rate, the module's
// memallocated and the growth of the peak resident size over the runs (MiB).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_pairs.h"
#include "bench_tempfile.h"
#include "devices/devinitopen.h"
#include "devices/devraid.h"
#include "devices/devraidmap.h"
#include "scan/raidscan_module.h"
#include "scandriver.h"

namespace vorn::bench {
namespace {

constexpr size_t kReq = 4194304;
constexpr uint32_t kChunk = 65536;

// The volume the fixture script builds, once; "" when a tool is missing.
const std::string& volume() {
  static const std::string path = [] {
    char tmpl[] = "/tmp/vorn-bench-raidcalc-XXXXXX";
    if (!mkdtemp(tmpl)) return std::string();
    const std::string dir = tmpl;
    const std::string cmd = std::string("bash '") + VORN_TEST_FIXTURES + "/raidcalc.sh' '" + dir +
                            "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return std::string();
    return dir + "/raidcalc.img";
  }();
  return path;
}

// Member images of the volume striped into RAID 5 with the parity moving backward and the data
// starting after it; their paths, empty on failure.
std::vector<std::string> members(int n) {
  const std::string& src = volume();
  std::vector<std::string> out;
  if (src.empty()) return out;
  const std::string dir = src.substr(0, src.rfind('/'));
  std::vector<uint8_t> img;
  {
    const int fd = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    img.resize(size_t(::lseek(fd, 0, SEEK_END)));
    const bool ok = ::pread(fd, img.data(), img.size(), 0) == ssize_t(img.size());
    ::close(fd);
    if (!ok) return out;
  }
  const size_t data = size_t(n - 1);
  const size_t rows = img.size() / (kChunk * data);
  std::vector<std::vector<uint8_t>> m(size_t(n), std::vector<uint8_t>(rows * kChunk));
  for (size_t r = 0; r < rows; r++) {
    const size_t p = size_t(n) - 1 - r % size_t(n);
    uint8_t* parity = &m[p][r * kChunk];
    for (size_t i = 0; i < data; i++) {
      const uint8_t* block = &img[(r * data + i) * kChunk];
      uint8_t* to = &m[(p + 1 + i) % size_t(n)][r * kChunk];
      std::copy(block, block + kChunk, to);
      for (size_t b = 0; b < kChunk; b++) parity[b] ^= block[b];
    }
  }
  for (int k = 0; k < n; k++) {
    const std::string path = dir + "/bench-r5bd-" + std::to_string(n) + "-m" + std::to_string(k) + ".img";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return {};
    const bool ok = ::write(fd, m[size_t(k)].data(), m[size_t(k)].size()) == ssize_t(m[size_t(k)].size());
    ::close(fd);
    if (!ok) return {};
    out.push_back(path);
  }
  return out;
}

// The set under calculation over the member images, with the default parameters.
test::devptr openset(const std::vector<std::string>& paths) {
  raidparams r;
  raid_initparams(r);
  r.raidtype = kRaidStripe;
  r.raidflags = kRaidAutoCalc;
  for (size_t k = 0; k < paths.size(); k++) {
    devinitparams p;
    const std::u16string w(paths[k].begin(), paths[k].end());
    if (!get_imagedevice_params(nullptr, p, w.c_str(), -1, 0)) return nullptr;
    const int32_t added = _raid_adddisk(nullptr, r, p, 0, p.lbasize);
    close_device_initparams(p);
    if (added != int32_t(k)) return nullptr;
  }
  if (!raidscan_attachparams(r)) return nullptr;
  raid_updatesize(r, false);
  test::devptr dev(open_device(nullptr, &r));
  close_devraidparams_ex(r);
  return dev;
}

int64_t peakrss() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return int64_t(u.ru_maxrss) * 1024;
}

// Arg: the member count.
void BM_RaidCalc(benchmark::State& state) {
  const int n = int(state.range(0));
  const std::vector<std::string> paths = members(n);
  if (paths.empty()) {
    state.SkipWithError("raidcalc.sh (mkntfs, ntfs-3g, FUSE)");
    return;
  }
  raidscan_registermodule(true);
  pairs p;
  std::vector<uint8_t> buf(kReq);
  int64_t buffers = 0, hits = 0, misses = 0, memory = 0;
  double scanseconds = 0;
  const int64_t rss0 = peakrss();
  for (auto _ : state) {
    for (const std::string& m : paths) dropcache(m);
    test::scandriver d;
    traidscan_module* mod = nullptr;
    const bool ok = p.run(
        [&] {
          d.dev = openset(paths);
          if (!d.dev || !d.prepare(0, int64_t(d.dev->geometry.lbasize) - 1, kScanMaskRaid, false))
            return false;
          if (!d.runtocompletion()) return false;
          mod = dynamic_cast<traidscan_module*>(devscan_getmodule(d.ctx(), kScanModuleRaid));
          return mod != nullptr;
        },
        [&] {
          for (const std::string& m : paths) dropcache(m);
          bool good = true;
          for (const std::string& m : paths) {
            const int fd = ::open(m.c_str(), O_RDONLY | O_CLOEXEC);
            const uint64_t size = uint64_t(::lseek(fd, 0, SEEK_END));
            for (uint64_t at = 0; at < size && good; at += kReq)
              good = ::pread(fd, buf.data(), kReq, off_t(at)) >= 0;
            ::close(fd);
          }
          benchmark::DoNotOptimize(buf.data());
          return good;
        });
    if (!ok) {
      state.SkipWithError("scan or pread failed");
      break;
    }
    scanseconds += p.last();
    buffers += mod->testnum;
    hits += mod->calc.cachehits;
    misses += mod->calc.cachemisses;
    memory = std::max(memory, mod->memallocated(false));
    state.SetIterationTime(p.last());
  }
  raidscan_registermodule(false);
  p.report(state, "vs_pread", std::to_string(n) + " members");
  if (buffers > 0) state.counters["ms_per_buffer"] = scanseconds * 1000 / double(buffers);
  if (hits + misses > 0) state.counters["cache_hit"] = double(hits) / double(hits + misses);
  state.counters["memallocated_MiB"] = double(memory) / 1048576;
  state.counters["peak_rss_growth_MiB"] = double(peakrss() - rss0) / 1048576;
}

BENCHMARK(BM_RaidCalc)->Arg(3)->Arg(5)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorn::bench
