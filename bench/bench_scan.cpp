// The scan loop against plain reading. A linear scan of a random-filled image (4 GiB; set
// VORN_BENCH_SCAN_GIB for another size) with the engine alone and with a module that reads every
// byte, beside `pread` of the same file in 4 MiB requests, page cache cold (dropped before each
// run) and warm: the rate relative to `pread`, CPU seconds per GiB and the bytes the process read
// (`rchar`); the engine alone again, warm, each scan paired with a pread pass; the same with
// every file-system and signature module at once. Then an 8 TiB sparse
// image: a jumping scan of a fixed number of blocks and a linear scan of its last 64 GiB, with
// the peak RSS and the engine's own memory beside a 64 GiB image,
// and the counts checked past 2^32 sectors. Last, the ext module on a 2 GiB random image holding
// a 512 MiB ext4 volume of 4,000 files, page cache cold, against `pread` of that image, with
// the module's memory per found structure. And the ext module's volume-start calculation over
// what a scan found on real volumes of 10, 100 and 1,000 block groups: its time and steps per
// table, the longest single step (a step is one call the scan loop makes while it calculates)
// and whether the volume's start was confirmed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bench_support.h"
#include "bench_tempfile.h"
#include "fat/exfatscan_module.h"
#include "fat/fatscan_module.h"
#include "ntfssearch/ntfsscan_mod.h"
#include "rawsearch/rawscanmod.h"
#include "scan/devscan_pool.h"
#include "scandriver.h"
#include "unixfs/extfsdrv.h"
#include "unixfs/extfsscan.h"
#include "unixfs/hfsscan.h"
#include "unixfs/refsscan.h"

namespace vorn::bench {
namespace {

constexpr uint64_t kGiB = uint64_t(1) << 30;
constexpr size_t kReq = 4194304;

uint64_t imagesize() {
  const char* v = std::getenv("VORN_BENCH_SCAN_GIB");
  const long g = v ? std::atol(v) : 4;
  return uint64_t(g > 0 ? g : 4) * kGiB;
}

const std::string& randomfile() {
  static const std::string path = randomimage("scan", imagesize(), 99);
  return path;
}

uint64_t rchar() {
  std::ifstream in("/proc/self/io");
  std::string key;
  uint64_t v = 0;
  while (in >> key >> v)
    if (key == "rchar:") return v;
  return 0;
}

double peakrssmib() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

// A module that reads every byte it is offered.
class summodule : public tdevscan_module {
 public:
  summodule(devscan_info* ctx, int32_t kind) : tdevscan_module(ctx, kind) {}
  int GetTitle(char16_t* buf, int) override {
    buf[0] = 0;
    return 0;
  }
  void onvolumeschanged() override {}
  bool processblock(uint32_t readable, uint32_t, int64_t, int64_t, uint8_t) override {
    const uint8_t* p = ctx->scanbuf.data();
    uint64_t s = 0;
    for (uint32_t i = 0; i + 8 <= readable; i += 8) {
      uint64_t v;
      std::memcpy(&v, p + i, 8);
      s += v;
    }
    sum += s;
    bytes += readable;
    return false;
  }
  void update_volumes_sync(bool, TPopStatusRec*) override {}
  int64_t log_elementsnum() override { return 0; }
  bool store(logwriter&) override { return true; }
  bool load(TTextFileEx*, char*) override { return true; }
  uint64_t sum = 0, bytes = 0;
};
tdevscan_module* makesum(devscan_info* ctx) { return devscan_newmodule<summodule>(ctx, 0); }

// Reads the file once (brings it into the page cache).
void readall(const std::string& path, uint64_t size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<uint8_t> buf(kReq);
  for (uint64_t at = 0; fd >= 0 && at < size; at += kReq)
    if (::pread(fd, buf.data(), kReq, off_t(at)) <= 0) break;
  if (fd >= 0) ::close(fd);
}

baselines& rates() {
  static baselines b;
  return b;
}

struct measure {
  double cpu0 = bench::cpuseconds();
  uint64_t io0 = rchar();
  void report(benchmark::State& state, uint64_t total) {
    const double gib = double(total) / double(kGiB);
    state.counters["cpu_s_per_GiB"] = gib > 0 ? (bench::cpuseconds() - cpu0) / gib : 0;
    state.counters["rchar_per_image"] =
        double(rchar() - io0) / double(total ? total : 1);
  }
};

// Arguments: 0 cold, 1 warm.
void BM_Pread(benchmark::State& state) {
  const std::string& path = randomfile();
  const uint64_t size = imagesize();
  const bool warm = state.range(0) != 0;
  if (warm) readall(path, size);
  uint64_t total = 0;
  measure m;
  rates().start();
  for (auto _ : state) {
    rates().pause(state);
    if (!warm) dropcache(path);
    rates().resume(state);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<uint8_t> buf(kReq);
    for (uint64_t at = 0; at < size; at += kReq)
      if (::pread(fd, buf.data(), kReq, off_t(at)) != ssize_t(kReq)) state.SkipWithError("pread");
    ::close(fd);
    total += size;
  }
  rates().endbaseline(state, state.range(0), total);
  m.report(state, total);
}

// Timed linear scans of the random image with the modules of mask, cold or warm by the first
// argument; check(driver) looks at each finished scan.
template <class Check>
void timedscans(benchmark::State& state, uint32_t mask, Check check) {
  const std::string& path = randomfile();
  const uint64_t size = imagesize();
  const bool warm = state.range(0) != 0;
  if (warm) readall(path, size);
  uint64_t total = 0;
  measure m;
  rates().start();
  for (auto _ : state) {
    rates().pause(state);
    if (!warm) dropcache(path);
    test::scandriver d;
    d.dev = test::openimagefile(path);
    if (!d.dev || !d.prepare(0, int64_t(size / 512) - 1, mask, true)) {
      state.SkipWithError("prepare");
      break;
    }
    rates().resume(state);
    if (!d.runtocompletion()) state.SkipWithError("scan");
    rates().pause(state);
    if (d.ctx()->readsectors != int64_t(size / 512)) state.SkipWithError("sectors");
    check(d);
    total += size;
    rates().resume(state);
  }
  rates().endengine(state, state.range(0), total, "vs_pread");
  m.report(state, total);
}

// Arguments: 0 cold, 1 warm; 0 the engine alone, 1 with a module reading every byte.
void BM_Scan(benchmark::State& state) {
  devscan_registermodule(0, state.range(1) ? makesum : nullptr, nullptr);
  timedscans(state, 1, [&](test::scandriver& d) {
    auto* s = dynamic_cast<summodule*>(devscan_getmodule(d.ctx(), 0));
    if (s && s->bytes != imagesize()) state.SkipWithError("bytes offered");
  });
  devscan_registermodule(0, nullptr, nullptr);
}

// The engine alone, page cache warm, each scan paired with a pass of `pread` over the same
// file made right before or after it (bench::pairs), the pass on a worker thread as the scan
// runs on its own: a change of the machine's load weighs on both of a pair alike, which
// BM_Scan's runs one after the other cannot ensure. vs_pread is the median of the pairs.
void BM_ScanPaired(benchmark::State& state) {
  const std::string& path = randomfile();
  const uint64_t size = imagesize();
  readall(path, size);
  devscan_registermodule(0, nullptr, nullptr);
  pairs p;
  for (auto _ : state) {
    test::scandriver d;
    d.dev = test::openimagefile(path);
    if (!d.dev || !d.prepare(0, int64_t(size / 512) - 1, 1, true)) {
      state.SkipWithError("prepare");
      break;
    }
    auto scan = [&] { return d.runtocompletion() && d.ctx()->readsectors == int64_t(size / 512); };
    auto baseline = [&] {
      return onworker([&] {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::vector<uint8_t> buf(kReq);
        bool ok = fd >= 0;
        for (uint64_t at = 0; ok && at < size; at += kReq)
          ok = ::pread(fd, buf.data(), kReq, off_t(at)) == ssize_t(kReq);
        if (fd >= 0) ::close(fd);
        return ok;
      });
    };
    if (!p.run(scan, baseline)) {
      state.SkipWithError("scan or pread");
      break;
    }
    state.SetIterationTime(p.last());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * size));
  p.report(state, "vs_pread", "engine alone, warm, each scan paired with a pread pass");
}

// Every file-system and signature module of the scan (raw, NTFS, FAT, exFAT, ext, HFS+, ReFS)
// over the random image. Arguments: 0 cold, 1 warm; -1 every module, else the kind of the one
// module that runs (where the time of the scan with every module goes).
void BM_ScanAll(benchmark::State& state) {
  rawscan_registermodule(true);
  ntfsscan_registermodule();
  fatscan_registermodule();
  exfatscan_registermodule();
  extfsscan_register();
  hfsscan_register();
  refsscan_register();
  const uint32_t mask = (1u << kScanModuleRaw) | (1u << kScanModuleNtfs) | (1u << kScanModuleFat) |
                        (1u << kScanModuleExfat) | (1u << kScanModuleExt) |
                        (1u << kScanModuleHfs) | (1u << kScanModuleRefs);
  const int64_t only = state.range(1);
  // VORN_BENCH_SCAN_WORKERS: the scan's helper threads (0: the modules one after the other).
  // VORN_BENCH_SCAN_MASK: the modules that run, as a mask of kinds (0x0c: FAT and exFAT), in
  // place of the argument's.
  if (const char* w = std::getenv("VORN_BENCH_SCAN_WORKERS")) devscan_blockworkers = std::atoi(w);
  uint32_t use = only < 0 ? mask : mask & (1u << only);
  if (const char* mk = std::getenv("VORN_BENCH_SCAN_MASK"))
    use = uint32_t(std::strtoul(mk, nullptr, 0));
  timedscans(state, use, [&](test::scandriver& d) {
    state.counters["dispatches"] = double(d.ctx()->dispatches);
    state.counters["helpers"] = double(devscan_blockworkercount());
  });
  rawscan_registermodule(false);
  for (int32_t kind : {kScanModuleNtfs, kScanModuleFat, kScanModuleExfat})
    devscan_registermodule(kind, nullptr, nullptr);
  extfsscan_unregister();
  hfsscan_unregister();
  refsscan_unregister();
}

// A sparse image of the size; the engine's memory and the peak RSS after a scan of it.
// Arguments: image GiB; 0 a jumping scan of 256 blocks, 1 a linear scan of the last 64 GiB.
void BM_SparseScan(benchmark::State& state) {
  const uint64_t size = uint64_t(state.range(0)) * kGiB;
  int fd;
  const std::string path = tempfile("sparse", fd);
  if (fd < 0 || ::ftruncate(fd, off_t(size)) != 0) {
    state.SkipWithError("sparse image");
    return;
  }
  ::close(fd);
  test::recordmodules rec(1);
  const int64_t sectors = int64_t(size / 512);
  for (auto _ : state) {
    test::scandriver d;
    d.dev = test::openimagefile(path);
    const bool linear = state.range(1) != 0;
    const int64_t first = linear ? sectors - int64_t(64 * kGiB / 512) : 0;
    if (!d.dev || !d.prepare(first, sectors - 1, 1, linear)) {
      state.SkipWithError("prepare");
      break;
    }
    d.module(0)->hashing = false;
    if (linear) {
      if (!d.runtocompletion() || d.ctx()->readsectors != sectors - first)
        state.SkipWithError("linear count");
    } else {
      d.runsync(256);
      // 256 whole blocks, counted exactly, and positions past 2^32 sectors.
      int64_t highest = 0;
      for (const test::blockcall& c : d.module(0)->datacallsonly()) highest = std::max(highest, c.sector);
      if (d.ctx()->readsectors != 256 * int64_t(d.ctx()->block)) state.SkipWithError("jumping count");
      if (size > 4 * kGiB * 512 && highest <= (int64_t(1) << 32)) state.SkipWithError("positions");
    }
    state.counters["engine_KiB"] =
        double(d.ctx()->scanbuf.capacity() + d.ctx()->scanbuf2.capacity()) / 1024.0;
    state.counters["calls"] = double(d.module(0)->calls.size());
  }
  state.counters["peak_rss_MiB"] = peakrssmib();
  ::unlink(path.c_str());
}

// ---- The ext module ----

constexpr int64_t kExtVolumeStart = int64_t(256) << 20;

// 2 GiB of random bytes with a 512 MiB ext4 volume at 256 MiB made by mke2fs -d from a tree of
// 200 folders of 20 files; its unused inode slots keep the random bytes (lazy table init).
const std::string& extimage() {
  static const std::string path = [] {
    std::string p = randomimage("extscan", 2 * kGiB, 7);
    if (p.empty()) return p;
    namespace fs = std::filesystem;
    const fs::path tree = fs::path(p + ".tree");
    std::vector<uint8_t> bytes(40960, 0x5A);
    for (int d = 0; d < 200; d++) {
      fs::create_directories(tree / ("d" + std::to_string(d)));
      for (int f = 0; f < 20; f++) {
        const std::string file = (tree / ("d" + std::to_string(d)) / ("f" + std::to_string(f))).string();
        FILE* out = std::fopen(file.c_str(), "wb");
        if (!out) continue;
        std::fwrite(bytes.data(), 1, size_t(4096 + 1800 * f), out);
        std::fclose(out);
      }
    }
    const std::string cmd = "mke2fs -q -F -t ext4 -E offset=" + std::to_string(kExtVolumeStart) +
                            " -d '" + tree.string() + "' '" + p + "' 512M >/dev/null 2>&1";
    const bool ok = std::system(cmd.c_str()) == 0;
    fs::remove_all(tree);
    if (!ok) {
      ::unlink(p.c_str());
      return std::string();
    }
    return p;
  }();
  return path;
}

baselines& extrates() {
  static baselines b;
  return b;
}

void BM_ExtPread(benchmark::State& state) {
  const std::string& path = extimage();
  if (path.empty()) {
    state.SkipWithError("mke2fs");
    return;
  }
  uint64_t total = 0;
  extrates().start();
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
  extrates().endbaseline(state, 0, total);
}

void BM_ExtScan(benchmark::State& state) {
  const std::string& path = extimage();
  if (path.empty()) {
    state.SkipWithError("mke2fs");
    return;
  }
  extfsscan_register();
  uint64_t total = 0;
  extrates().start();
  for (auto _ : state) {
    rates().pause(state);
    dropcache(path);
    test::scandriver d;
    d.dev = test::openimagefile(path);
    if (!d.dev || !d.prepare(0, int64_t(2 * kGiB / 512) - 1, 1u << kExtScanModule, true)) {
      state.SkipWithError("prepare");
      break;
    }
    rates().resume(state);
    if (!d.runtocompletion()) state.SkipWithError("scan");
    rates().pause(state);
    auto* m = static_cast<textfsscan_module*>(devscan_getmodule(d.ctx(), kExtScanModule));
    if (!m || std::none_of(m->vols_.begin(), m->vols_.end(), [](const extfsscan_volinfo& v) {
          return v.key.volstart == kExtVolumeStart;
        }))
      state.SkipWithError("the volume was not found");
    if (m) {
      const double found = double(m->sblocks.size() + m->dirs.size() + m->extents.size() +
                                  m->itables.size() + m->vols_.size());
      state.counters["structures"] = found;
      state.counters["bytes_per_structure"] = found > 0 ? double(m->memallocated(false)) / found : 0;
      state.counters["itables"] = double(m->itables.size());
      state.counters["dirs"] = double(m->dirs.size());
    }
    total += 2 * kGiB;
    rates().resume(state);
  }
  extfsscan_unregister();
  extrates().endengine(state, 0, total, "vs_pread");
  if (!extimage().empty()) ::unlink(extimage().c_str());
}

// A real ext4 volume of that many block groups (1 KiB blocks, 1,024 blocks and 64 inodes a
// group, no flexible groups: each group's inode table in the group itself), 3 MiB into an image
// file, filled by mke2fs -d with folders of 12 small files (irregular: 6 to 18 files, a fixed
// hash of the folder's number; the same number of folders) until about every table holds
// folders; "" when mke2fs fails.
std::string startcalcimage(int32_t groups, bool irregular) {
  constexpr int64_t kStart = int64_t(3) << 20;
  int fd;
  const std::string p = tempfile("extcalc", fd);
  if (p.empty()) return p;
  ::close(fd);
  namespace fs = std::filesystem;
  const fs::path tree = fs::path(p + ".tree");
  const std::vector<uint8_t> bytes(100, 0x5A);
  const int32_t folders = groups * 60 / 13;
  for (int32_t d = 0; d < folders; d++) {
    const fs::path dir = tree / ("d" + std::to_string(d));
    fs::create_directories(dir);
    const int files = irregular ? 6 + int((uint32_t(d) * 2654435761u >> 7) % 13) : 12;
    for (int f = 0; f < files; f++)
      if (FILE* out = std::fopen((dir / ("f" + std::to_string(f))).c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
      }
  }
  const std::string cmd =
      "mke2fs -q -F -t ext4 -b 1024 -g 1024 -I 256 -N " + std::to_string(64 * groups) +
      " -O ^flex_bg,^resize_inode,^has_journal -E offset=" + std::to_string(kStart) +
      " -U 3c1c8a2e-5b9d-4e43-9a55-7f0d2b0c1e11 -d '" + tree.string() + "' '" + p + "' " +
      std::to_string(1024 * groups) + " >/dev/null 2>&1";
  const bool ok = std::system(cmd.c_str()) == 0;
  fs::remove_all(tree);
  return ok ? p : std::string();
}

// What a start calculation leaves, in order: the candidates with their start values, the
// device's starts and every group's starts with their counts.
std::vector<int64_t> calcoutcome(const textfsscan_module& m) {
  std::vector<int64_t> o;
  for (const extfsscan_volinfo& v : m.vols_)
    o.insert(o.end(), {v.key.volstart, v.key.blocksize, v.key.inodesize, v.confirm, v.evidence,
                       v.supporting, v.startvalue, int64_t(v.highblock), v.quality, v.reliability,
                       v.permille, v.distinct});
  for (int32_t i = 0; i < m.statistics.vstartcount; i++) {
    const vstart& v = m.statistics.vstarts[size_t(i)];
    o.insert(o.end(), {v.position, v.clustersize, v.modparam, v.allsum, v.livesum, v.consistentsum});
  }
  for (const Gblk& g : m.statistics.gblks) {
    o.push_back(-1);
    for (const blkstart& b : g.starts)
      o.insert(o.end(), {b.position, b.clustersize, b.parameter, b.supportcount, b.all, b.live,
                         b.consistent});
  }
  return o;
}

// The volume-start calculation over the inode tables, directory blocks and extent nodes a scan
// of a real volume found (its superblocks do not take part): the time (wall and CPU) and steps
// per table, the longest single step, whether the volume's start came out confirmed, and how many
// tables took the search of an earlier table of their shape (shape_hits). Second argument 0:
// every table walks every directory block (the directory blocks not paired), for comparison;
// same_as_paired 1 when it leaves what the run with the pairs (argument 1) of the same volume
// left. Third argument 1: folders of irregular sizes (tables of many shapes).
void BM_ExtStartCalc(benchmark::State& state) {
  static std::map<std::pair<int64_t, bool>, std::vector<int64_t>> paired;
  constexpr int64_t kStart = int64_t(3) << 20;
  constexpr uint32_t C = 1024;
  const int32_t groups = int32_t(state.range(0));
  const bool irregular = state.range(2) != 0;
  const std::string path = startcalcimage(groups, irregular);
  if (path.empty()) return state.SkipWithError("mke2fs");
  extfsscan_register();
  test::scandriver d;
  d.dev = test::openimagefile(path);
  const int64_t size = int64_t(std::filesystem::file_size(path));
  if (!d.dev || !d.prepare(0, size / 512 - 1, 1u << kExtScanModule, true) || !d.runtocompletion()) {
    extfsscan_unregister();
    return state.SkipWithError("scan");
  }
  auto* m = static_cast<textfsscan_module*>(devscan_getmodule(d.ctx(), kExtScanModule));
  m->pairdirs = state.range(1) != 0;
  // A step's CPU time beside its wall time: on a loaded machine a step may wait for a CPU.
  auto cpunow = [] {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
  };
  double seconds = 0, cpuseconds = 0, longest = 0, longestcpu = 0;
  int64_t steps = 0, confirmed = 0;
  uint64_t hits = 0;
  for (auto _ : state) {
    int64_t n = 0;
    // Cold: the directory pairs and the searches the scan's own calculation stored are dropped.
    m->droppairs();
    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = cpunow();
    m->preparetask(kCalcAsked | kCalcStructures, -1, kCalcModeNormal);
    for (bool more = m->calculating(); more;) {
      const auto s0 = std::chrono::steady_clock::now();
      const double c0 = cpunow();
      more = m->taskiterate();
      longestcpu = std::max(longestcpu, cpunow() - c0);
      const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - s0;
      longest = std::max(longest, wall.count());
      n++;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpuseconds += cpunow() - cpu0;
    steps = n;
    hits = m->shapehits();
    confirmed = std::count_if(m->vols_.begin(), m->vols_.end(), [](const extfsscan_volinfo& v) {
      return v.key.volstart == kStart && v.key.blocksize == C && v.confirm != 0;
    });
  }
  const double tables = double(std::max<size_t>(m->itables.size(), 1));
  const double runs = double(std::max<int64_t>(state.iterations(), 1));
  state.counters["tables"] = double(m->itables.size());
  state.counters["dirs"] = double(m->dirs.size());
  state.counters["ms_per_table"] = seconds * 1e3 / runs / tables;
  // The same in the calculation's CPU time (less disturbed by other work on the machine).
  state.counters["cpu_ms_per_table"] = cpuseconds * 1e3 / runs / tables;
  state.counters["steps"] = double(steps);
  state.counters["steps_per_table"] = double(steps) / tables;
  state.counters["longest_step_ms"] = longest * 1e3;
  state.counters["longest_step_cpu_ms"] = longestcpu * 1e3;
  state.counters["start_confirmed"] = double(confirmed);
  state.counters["shape_hits"] = double(hits);
  const std::pair<int64_t, bool> volume{groups, irregular};
  if (m->pairdirs)
    paired[volume] = calcoutcome(*m);
  else if (paired.count(volume))
    state.counters["same_as_paired"] = paired[volume] == calcoutcome(*m) ? 1 : 0;
  d.dev.reset();
  extfsscan_unregister();
  ::unlink(path.c_str());
}

// The scans run on the scan thread: their rates are taken over real time.
BENCHMARK(BM_Pread)->Arg(0)->Arg(1)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Iterations(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanPaired)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanAll)
    ->Args({0, -1})
    ->Args({1, -1})
    ->ArgsProduct({{1}, {kScanModuleRaw, kScanModuleNtfs, kScanModuleFat, kScanModuleExfat,
                         kScanModuleExt, kScanModuleHfs, kScanModuleRefs}})
    ->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtPread)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtScan)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtStartCalc)
    ->Args({10, 1, 0})
    ->Args({10, 0, 0})
    ->Args({100, 1, 0})
    ->Args({100, 0, 0})
    ->Args({1000, 1, 0})
    ->Args({1000, 0, 0})
    ->Args({10, 1, 1})
    ->Args({100, 1, 1})
    ->Args({1000, 1, 1})
    ->Args({1000, 0, 1})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SparseScan)
    ->Args({64, 0})
    ->Args({8192, 0})
    ->Args({64, 1})
    ->Args({8192, 1})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorn::bench
