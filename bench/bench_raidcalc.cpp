// The RAID calculation over a set of member images: a real NTFS volume (tests/fixtures/raidcalc.sh,
// mkntfs and ntfs-3g with text files) striped here into RAID 5 (backward dynamic, 64 KiB) on 3 and
// on 5 members, the volume repeated until each member holds kBuffers read stripes of the default
// parameters (a scan of several buffers, as on a disk; the repetition does not change the work per
// buffer). Each scan of the whole set with the default parameters (the scan thread, the RAID module
// alone, jumping order as the application runs it) is paired with `pread` of the member images in
// 4 MiB requests, page cache dropped before each run. Counters: vs_pread (pread's seconds over the
// scan's, opening the set and allocating the scan buffer included), vs_pread_run (the same over
// the scan thread's seconds alone), ms per buffer scored (wall and CPU), cache_hit (the share of
// the candidates' pair comparisons served without computing a distance: from the pair cache or
// from a class sum already made), the module's memallocated, the scan buffer and the growth of
// the resident peak during a scan (MiB).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_pairs.h"
#include "bench_tempfile.h"
#include "devices/devinitopen.h"
#include "devices/devraid.h"
#include "devices/devraidinfo.h"
#include "devices/devraidmap.h"
#include "devices/devtitle.h"
#include "scan/raidscan_cfg.h"
#include "scan/raidscan_module.h"
#include "scandriver.h"

namespace vorn::bench {
namespace {

constexpr size_t kReq = 4194304;
constexpr uint32_t kChunk = 65536;
constexpr uint64_t kBuffers = 8;

// The fixture's folder, removed when the program exits.
struct fixturedir {
  std::string path;
  ~fixturedir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

// The volume the fixture script builds, once; "" when a tool is missing. VORN_BENCH_RAIDVOLUME
// names a volume image to use instead (builds compared on the same bytes: mkntfs stamps each
// volume it makes with its own serial number and times).
const std::string& volume() {
  static fixturedir dir;
  static const std::string path = [] {
    if (const char* given = std::getenv("VORN_BENCH_RAIDVOLUME"); given && *given)
      return std::string(given);
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp ? tmp : "/tmp") + "/vorn-bench-raidcalc-XXXXXX";
    if (!mkdtemp(tmpl.data())) return std::string();
    dir.path = tmpl;
    const std::string cmd = std::string("bash '") + VORN_TEST_FIXTURES + "/raidcalc.sh' '" + tmpl +
                            "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return std::string();
    return tmpl + "/raidcalc.img";
  }();
  return path;
}

// Member images of the volume striped into RAID 5 with the parity moving backward and the data
// starting after it, each of kBuffers read stripes (the volume repeated); their paths, empty on
// failure.
std::vector<std::string> members(int n) {
  const std::string& src = volume();
  std::vector<std::string> out;
  if (src.empty()) return out;
  std::vector<uint8_t> img;
  {
    const int fd = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    img.resize(size_t(::lseek(fd, 0, SEEK_END)));
    const bool ok = ::pread(fd, img.data(), img.size(), 0) == ssize_t(img.size());
    ::close(fd);
    if (!ok || img.size() < kChunk) return out;
  }
  raidscan_params p;
  raidscan_defparams(p, n, 512);
  const uint64_t memberbytes = kBuffers * uint64_t(raidscan_suitstripesize(n, 512, p)) * 512;
  const size_t data = size_t(n - 1), blocks = img.size() / kChunk;
  std::vector<int> fds;
  for (int k = 0; k < n; k++) {
    int fd;
    const std::string name = "raidcalc-" + std::to_string(n) + "-m" + std::to_string(k);
    out.push_back(tempfile(name.c_str(), fd));
    fds.push_back(fd);
    if (out.back().empty()) break;
  }
  bool ok = out.size() == size_t(n) && !out.back().empty();
  std::vector<uint8_t> parity(kChunk);
  for (uint64_t r = 0; ok && r < memberbytes / kChunk; r++) {
    const size_t at = size_t(n) - 1 - size_t(r % uint64_t(n));
    std::fill(parity.begin(), parity.end(), uint8_t(0));
    for (size_t i = 0; i < data && ok; i++) {
      const uint8_t* block = &img[size_t((r * data + i) % blocks) * kChunk];
      for (size_t b = 0; b < kChunk; b++) parity[b] ^= block[b];
      ok = ::pwrite(fds[(at + 1 + i) % size_t(n)], block, kChunk, off_t(r * kChunk)) == ssize_t(kChunk);
    }
    ok = ok && ::pwrite(fds[at], parity.data(), kChunk, off_t(r * kChunk)) == ssize_t(kChunk);
  }
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
  return ok ? out : std::vector<std::string>();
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

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"); -1 when it cannot be read.
int64_t statusbytes(const std::string& field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(field + ":", 0) == 0) return std::atoll(line.c_str() + field.size() + 1) * 1024;
  return -1;
}

// Sets the resident peak to the present size (Linux 4.0 on); false when it cannot.
bool resetpeak() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
  f.flush();
  return bool(f);
}

// A hash of what a scan computed: every configuration's votes, difference sum, pairs and flags,
// the passes that voted and the ranked list (FNV-1a over the values).
uint64_t resultshash(raidscan_calc& c) {
  uint64_t h = 1469598103934665603ull;
  const auto mix = [&](int64_t v) {
    for (int i = 0; i < 8; i++) h = (h ^ uint8_t(uint64_t(v) >> (8 * i))) * 1099511628211ull;
  };
  for (const raidscan_config& x : c.table.configs) {
    mix(x.votes);
    mix(x.diffsum);
    mix(x.pairs);
    mix(x.flags);
  }
  mix(c.blocksvoted);
  for (const raidscan_row& r : raidscan_rank(c)) {
    mix(r.config);
    mix(r.votes);
    mix(r.score);
    mix(r.state);
  }
  return h;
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
  pairs whole, run;
  std::vector<uint8_t> buf(kReq);
  int64_t buffers = 0, hits = 0, misses = 0, memory = 0, scanbuf = 0, growth = -1;
  uint64_t resulthash = 0;
  double runseconds = 0, runcpu = 0;
  for (auto _ : state) {
    for (const std::string& m : paths) dropcache(m);
    test::scandriver d;
    traidscan_module* mod = nullptr;
    double threadseconds = 0, threadcpu = 0;
    int64_t rss = -1;
    const auto preadall = [&] {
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
    };
    const bool ok = whole.run(
        [&] {
          rss = resetpeak() ? statusbytes("VmRSS") : -1;
          d.dev = openset(paths);
          if (!d.dev || !d.prepare(0, int64_t(d.dev->geometry.lbasize) - 1, kScanMaskRaid, false))
            return false;
          if (!devscan_runstart(d.runner)) return false;
          const double cpu0 = bench::cpuseconds();
          const auto t0 = std::chrono::steady_clock::now();
          if (!devscan_runresume(d.runner)) return false;
          d.wait();
          threadseconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
          threadcpu = bench::cpuseconds() - cpu0;
          if (d.ctx()->runstate != kRunStopped) return false;
          mod = dynamic_cast<traidscan_module*>(devscan_getmodule(d.ctx(), kScanModuleRaid));
          return mod != nullptr;
        },
        preadall);
    if (!ok) {
      state.SkipWithError("scan or pread failed");
      break;
    }
    const int64_t peak = statusbytes("VmHWM");
    if (rss >= 0 && peak >= 0) growth = std::max(growth, peak - rss);
    // The same pread (the pair's baseline: what the totals grew by) with the thread's seconds.
    run.add(threadseconds, whole.baselineseconds() - run.baselineseconds());
    runseconds += threadseconds;
    runcpu += threadcpu;
    buffers += mod->testnum;
    hits += mod->calc.cachehits;
    misses += mod->calc.cachemisses;
    memory = std::max(memory, mod->memallocated(false));
    scanbuf = std::max(scanbuf, int64_t(d.ctx()->scanbuf.size()));
    resulthash = resultshash(mod->calc);
    state.SetIterationTime(whole.last());
  }
  raidscan_registermodule(false);
  // Every scan of the same images gives the same results: the hash is compared across runs and
  // builds (it holds more bits than a counter shows).
  std::fprintf(stderr, "raidcalc %d members: results %016llx\n", n, (unsigned long long)resulthash);
  // The whole scan's report last: its pairs make the label.
  run.report(state, "vs_pread_run");
  whole.report(state, "vs_pread", std::to_string(n) + " members");
  if (buffers > 0) {
    state.counters["ms_per_buffer"] = runseconds * 1000 / double(buffers);
    state.counters["cpu_ms_per_buffer"] = runcpu * 1000 / double(buffers);
  }
  if (hits + misses > 0) state.counters["cache_hit"] = double(hits) / double(hits + misses);
  state.counters["memallocated_MiB"] = double(memory) / 1048576;
  state.counters["scanbuf_MiB"] = double(scanbuf) / 1048576;
  if (growth >= 0) state.counters["peak_growth_MiB"] = double(growth) / 1048576;
}

BENCHMARK(BM_RaidCalc)->Arg(3)->Arg(5)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorn::bench
