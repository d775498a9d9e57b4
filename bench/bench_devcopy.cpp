// The sector copy engine and its log. A 1 GiB image is copied to an image file on tmpfs
// (/dev/shm, else TMPDIR) through the engine on a worker, as the application runs it: forward
// without and with the writer thread, each run paired with `dd bs=1M` copying the same file,
// and in reverse, paired with `ddrescue -R` writing a new file each time, as the engine does;
// wall time, vs_dd and vs_ddrescue the median over the pairs of the tool's time divided by the
// engine's (_min, _max: their spread). Then a copy log of 1,000,000 range lines in random order
// is loaded into the range list, each load paired with a pass that only reads and parses the
// same lines (vs_parse: the parse's time over the load's), with the list's bytes per range. VORN_BENCH_COPY_MIB sets the image size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench_copy_support.h"
#include "bench_pairs.h"
#include "bench_tempfile.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "sectortools/devprocs_copy.h"
#include "sectortools/devprocs_log.h"

namespace {

using namespace vorn;

uint64_t imagesize() {
  const char* mib = std::getenv("VORN_BENCH_COPY_MIB");
  return uint64_t(mib ? std::max(1, std::atoi(mib)) : 1024) << 20;
}

// Temporary files go to memory when it can.
const std::string& source() {
  static const std::string path = [] {
    if (::access("/dev/shm", W_OK) == 0) ::setenv("TMPDIR", "/dev/shm", 1);
    return bench::randomimage("copysrc", imagesize(), 11);
  }();
  return path;
}

std::string newfile(const char* name) {
  int fd;
  std::string p = bench::tempfile(name, fd);
  if (fd >= 0) ::close(fd);
  return p;
}

bool shell(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

// One copy of the source through the engine into dst, with a log.
bool enginecopy(const std::string& dst, const std::string& log, bool threads, bool reverse) {
  int64_t read = 0, readerr = 0;
  return bench::enginecopy(source(), dst, log, int64_t(imagesize()), threads, reverse, read,
                           readerr) &&
         read == int64_t(imagesize());
}

void BM_copy(benchmark::State& state) {
  const bool threads = state.range(0), reverse = state.range(1);
  if (source().empty()) return state.SkipWithError("no source image");
  if (reverse && !shell("command -v ddrescue >/dev/null")) return state.SkipWithError("no ddrescue");
  const std::string dst = newfile("copydst"), base = newfile("copybase"), log = newfile("copylog");
  const std::string map = newfile("copymap");
  const std::string tool =
      reverse ? "rm -f " + map + " " + base + " && ddrescue -R -q " + source() + " " + base + " " + map
              : "dd if=" + source() + " of=" + base + " bs=1M status=none";
  bench::pairs pairs;
  for (auto _ : state) {
    if (!pairs.run([&] { return enginecopy(dst, log, threads, reverse); },
                   [&] { return shell(tool); }))
      return state.SkipWithError("copy failed");
    state.SetIterationTime(pairs.last());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * imagesize()));
  pairs.report(state, reverse ? "vs_ddrescue" : "vs_dd",
               std::string(reverse ? "reverse" : "forward") + (threads ? ", writer thread" : "") +
                   ", on a worker");
}

// A log of n ranges of one to eight sectors with gaps between them, in random order.
const std::string& biglog() {
  static const std::string path = [] {
    constexpr int kRanges = 1000000;
    std::vector<int> order(kRanges);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(4));
    std::string text = "START 2026-01-01 00:00:00.00\nlogsec=512\n";
    char line[128];
    for (int k : order) {
      const int n = devcopylog_format(line, k % 7 ? 'C' : 'E', 1, false, false, int64_t(k) * 16,
                                      int64_t(k) * 16 + 1 + k % 8);
      text.append(line, size_t(n));
      text += '\n';
    }
    return bench::tempimage("copylog1m", std::vector<uint8_t>(text.begin(), text.end()));
  }();
  return path;
}

void BM_loadlog(benchmark::State& state) {
  const std::string& path = biglog();
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return state.SkipWithError("no log");
  devcopyparams rec;
  rec.loghandle = fd;
  rec.logopen = 1;
  rec.srcsize = int64_t(1) << 40;
  double perrange = 0;
  // The baseline: the same lines read and parsed, nothing added.
  auto parse = [&] {
    std::vector<char> all(size_t(::lseek(fd, 0, SEEK_END)));
    if (::pread(fd, all.data(), all.size(), 0) != ssize_t(all.size())) return false;
    int64_t sum = 0;
    char letter;
    int32_t pass;
    int64_t a, b;
    bool rev, down;
    rec.logunit = 512;
    for (size_t at = 0; at < all.size();) {
      const size_t nl = std::find(all.begin() + ptrdiff_t(at), all.end(), '\n') - all.begin();
      all[std::min(nl, all.size() - 1)] = 0;
      if (devcopylog_scanf(rec, all.data() + at, letter, pass, a, b, rev, down)) sum += b - a;
      at = nl + 1;
    }
    benchmark::DoNotOptimize(sum);
    return true;
  };
  auto load = [&] {
    devcopyrange_clear(rec.ranges);
    rec.logunit = 0;
    const bool ok = devcopy_loadranges(nullptr, false, rec) && rec.ranges.count() == 1000000;
    perrange = double(rec.ranges.items.capacity() * sizeof(devcopyrange_item) +
                      rec.ranges.order.memory()) / rec.ranges.count();
    return ok;
  };
  bench::pairs pairs;
  for (auto _ : state) {
    if (!pairs.run(load, parse)) return state.SkipWithError("load failed");
    state.SetIterationTime(pairs.last());
  }
  ::close(fd);
  state.counters["bytes_per_range"] = perrange;
  pairs.report(state, "vs_parse", "1,000,000 lines in random order");
}

BENCHMARK(BM_copy)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->Iterations(3)
    ->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_loadlog)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
