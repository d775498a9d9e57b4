// Reads of a 2 GiB image file through the sector I/O engine (`_readdevi`, on the benchmark's
// thread, a worker to the engine), alternated slice by slice with `pread` of the same file with
// the same requests, so that a change of the machine's load weighs on both alike: sequential
// reads in 4 KiB, 64 KiB, 256 KiB, 1 MiB and 2 MiB requests, and random 4 KiB reads. The file
// is larger than the engine's cache (16 MiB) and is read once before, so both read from the
// page cache. Each pass over the pattern is a pair; vs_pread is the median over the pairs of
// pread's time divided by the engine's (_min and _max: their spread). BM_floor is a bare reader
// that keeps every random read in a cache: how near pread such a reader can come. BM_direct
// reads random 4 KiB blocks of a read-only loop device over the file, the engine (which reads
// disks directly) beside pread with O_DIRECT: the cost of a read as it is on a disk, where the
// engine's own share is small.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "bench_tempfile.h"
#include "devices/devcfg.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devices/devio.h"
#include "imagedevice.h"

namespace {

using namespace vorn;
constexpr uint64_t kSize = uint64_t(2) << 30;
constexpr uint64_t kRandomReads = 1 << 18;  // 4 KiB reads per random pass (1 GiB)

// The image file, made once per run and removed at exit.
const std::string& image() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    std::string p = std::string(dir ? dir : "/tmp") + "/vorn-bench-devio-XXXXXX";
    int fd = mkstemp(p.data());
    std::vector<uint8_t> chunk(size_t(8) << 20);
    std::mt19937_64 rng(1);
    for (size_t i = 0; i < chunk.size(); i += 8) {
      uint64_t v = rng();
      std::memcpy(&chunk[i], &v, 8);
    }
    for (uint64_t at = 0; at < kSize; at += chunk.size()) {
      chunk[0] = uint8_t(at >> 23);
      if (pwrite(fd, chunk.data(), chunk.size(), off_t(at)) != ssize_t(chunk.size())) std::abort();
    }
    // Written back before any measurement (the write-back would weigh on whichever runs while
    // it goes on), then the page cache warmed.
    if (fdatasync(fd) != 0) std::abort();
    for (uint64_t at = 0; at < kSize; at += chunk.size())
      if (pread(fd, chunk.data(), chunk.size(), off_t(at)) != ssize_t(chunk.size())) std::abort();
    close(fd);
    bench::tempfiles().push_back(p);
    return p;
  }();
  return path;
}

// The offsets of a request pattern: sequential over the whole file in requests of size, or
// (size 0) random 4 KiB blocks, the same in every run.
std::vector<uint64_t> offsets(uint64_t size) {
  std::vector<uint64_t> v;
  if (size) {
    for (uint64_t at = 0; at < kSize; at += size) v.push_back(at);
  } else {
    std::mt19937_64 rng(2);
    for (uint64_t i = 0; i < kRandomReads; i++) v.push_back(rng() % (kSize / 4096) * 4096);
  }
  return v;
}

// The image opened as a device with the default settings; nil when it could not be opened.
devhandle opendevice(const std::string& path) {
  devcfg::devcfg_reset();
  return devhandle(test::openimagedevice(path));
}
devhandle openimage() { return opendevice(image()); }

// Alternates read and pread slice by slice (4 MiB or more) over the pattern's requests of req
// bytes, so that a change of the machine's load weighs on both alike: read takes the slices'
// requests in order (a stream stays one), pread those half the pattern away (pages neither read
// just before). Adds each side's seconds; false (the run marked failed) when a read failed.
template <class Read>
bool alternate(benchmark::State& state, int fd, const std::vector<uint64_t>& at, uint64_t req,
               Read read, double& te, double& tp, uint8_t* pbuf) {
  const size_t slice = std::max<size_t>(1, size_t((uint64_t(4) << 20) / req));
  const size_t half = at.size() / 2;
  using clock = std::chrono::steady_clock;
  for (size_t i = 0; i < at.size(); i += slice) {
    const size_t end = std::min(at.size(), i + slice);
    const auto t0 = clock::now();
    for (size_t j = i; j < end; j++)
      if (!read(at[j])) {
        state.SkipWithError("read failed");
        return false;
      }
    const auto t1 = clock::now();
    for (size_t j = i; j < end; j++)
      if (pread(fd, pbuf, req, off_t(at[(j + half) % at.size()])) != ssize_t(req)) {
        state.SkipWithError("pread failed");
        return false;
      }
    const auto t2 = clock::now();
    te += std::chrono::duration<double>(t1 - t0).count();
    tp += std::chrono::duration<double>(t2 - t1).count();
    benchmark::DoNotOptimize(pbuf);
  }
  return true;
}

// The label of a pattern, and for random reads what a read costs each side, in microseconds.
std::string note(benchmark::State& state, const bench::pairs& p, uint64_t reads) {
  if (state.range(0)) return "sequential, interleaved";
  const double e = p.engineseconds() / double(reads) * 1e6, b = p.baselineseconds() / double(reads) * 1e6;
  state.counters["us_per_read"] = e;
  state.counters["pread_us_per_read"] = b;
  return "random 4 KiB from the page cache, interleaved (each read kept in the engine's cache; "
         "a disk adds 50 to 100 us per read on each side, BM_direct)";
}

// The engine and pread in alternation, a pair per pass over the pattern.
void BM_interleaved(benchmark::State& state) {
  devhandle dev = openimage();
  if (!dev) return state.SkipWithError("open");
  int fd = open(image().c_str(), O_RDONLY | O_CLOEXEC);
  const uint64_t req = state.range(0) ? uint64_t(state.range(0)) : 4096;
  const std::vector<uint64_t> at = offsets(uint64_t(state.range(0)));
  std::vector<uint8_t> buf(req), pbuf(req);
  bench::pairs p;
  auto read = [&](uint64_t o) {
    const bool ok = _readdevi(dev.get(), buf.data(), req, int64_t(o), nullptr, 0, 0) == 0;
    benchmark::DoNotOptimize(buf.data());
    return ok;
  };
  for (auto _ : state) {
    double te = 0, tp = 0;
    if (!alternate(state, fd, at, req, read, te, tp, pbuf.data())) break;
    p.add(te, tp);
    state.SetIterationTime(te);
  }
  close(fd);
  state.SetBytesProcessed(int64_t(state.iterations() * at.size() * req));
  p.report(state, "vs_pread", note(state, p, state.iterations() * at.size()));
}

// The floor for random 4 KiB reads that are each kept in a cache, as the engine keeps them: a
// bare reader with a 16 MiB cache of 4 KiB blocks in one open-addressed table, the least recent
// block replaced in turn, and nothing else (no lock, no job, no bad-sector handling, no journal),
// in alternation with pread like BM_interleaved. With two copies it reads into a buffer and
// copies into the block and out, as the engine does; with one it reads into the block. vs_pread
// says how near pread any reader that caches every read can come on this machine.
void BM_floor(benchmark::State& state) {
  const bool onecopy = state.range(0) == 1;
  int fd = open(image().c_str(), O_RDONLY | O_CLOEXEC);
  constexpr uint32_t kBlocks = 4096, kSlots = 16384;
  struct slot {
    uint64_t key = 0;  // block number + 1; 0 empty
    uint32_t block = 0;
  };
  std::vector<uint8_t> cache(size_t(kBlocks) * 4096), tmp(4096), buf(4096);
  std::vector<slot> table(kSlots);
  std::vector<uint64_t> held(kBlocks, 0);
  uint32_t next = 0;
  auto home = [](uint64_t k) { return size_t((k * 0x9E3779B97F4A7C15ull) >> 20) & (kSlots - 1); };
  auto find = [&](uint64_t k) {
    size_t i = home(k);
    while (table[i].key != 0 && table[i].key != k) i = (i + 1) & (kSlots - 1);
    return i;
  };
  auto erase = [&](uint64_t k) {  // backward-shift deletion
    size_t i = find(k), j = i;
    if (table[i].key == 0) return;
    for (;;) {
      table[i].key = 0;
      for (;;) {
        j = (j + 1) & (kSlots - 1);
        if (table[j].key == 0) return;
        const size_t h = home(table[j].key);
        if (i <= j ? (i >= h || h > j) : (i >= h && h > j)) break;
      }
      table[i] = table[j];
      i = j;
    }
  };
  auto read = [&](uint64_t o) {
    const uint64_t k = o / 4096 + 1;
    size_t s = find(k);
    if (table[s].key != 0) {
      std::memcpy(buf.data(), &cache[size_t(table[s].block) * 4096], 4096);
      return true;
    }
    const uint32_t b = next;
    next = (next + 1) % kBlocks;
    if (held[b]) erase(held[b]);
    held[b] = 0;
    uint8_t* block = &cache[size_t(b) * 4096];
    if (pread(fd, onecopy ? block : tmp.data(), 4096, off_t(o)) != 4096) return false;
    if (!onecopy) std::memcpy(block, tmp.data(), 4096);
    std::memcpy(buf.data(), block, 4096);
    benchmark::DoNotOptimize(buf.data());
    s = find(k);
    table[s].key = k;
    table[s].block = b;
    held[b] = k;
    return true;
  };
  const std::vector<uint64_t> at = offsets(0);
  std::vector<uint8_t> pbuf(4096);
  bench::pairs p;
  for (auto _ : state) {
    double te = 0, tp = 0;
    if (!alternate(state, fd, at, 4096, read, te, tp, pbuf.data())) break;
    p.add(te, tp);
    state.SetIterationTime(te);
  }
  close(fd);
  state.SetBytesProcessed(int64_t(state.iterations() * at.size() * 4096));
  p.report(state, "vs_pread", onecopy ? "floor, random 4 KiB, one copy" : "floor, random 4 KiB, two copies");
}

// A read-only loop device over the image, detached at exit; empty when none can be made here
// (root and losetup needed).
struct loopdevice {
  std::string node;
  loopdevice() {
    if (geteuid() != 0) return;
    FILE* f = popen(("losetup -r -f --show " + image() + " 2>/dev/null").c_str(), "r");
    char line[64] = {};
    if (f && fgets(line, sizeof line, f)) node = line;
    if (f) pclose(f);
    while (!node.empty() && node.back() == '\n') node.pop_back();
    if (node.rfind("/dev/loop", 0) != 0) node.clear();
  }
  ~loopdevice() {
    if (!node.empty()) std::system(("losetup -d " + node).c_str());
  }
};
const std::string& loopnode() {
  static loopdevice d;
  return d.node;
}

// Random 4 KiB reads of the loop device: the engine (a block device is read with O_DIRECT)
// beside pread with O_DIRECT, both into 4 KiB-aligned memory, alternated slice by slice, a pair
// per pass of 32,768 reads.
void BM_direct(benchmark::State& state) {
  if (loopnode().empty()) return state.SkipWithError("no loop device (needs root and losetup)");
  devhandle dev = opendevice(loopnode());
  int fd = open(loopnode().c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT);
  void* pbuf = nullptr;
  if (!dev || fd < 0 || posix_memalign(&pbuf, 4096, 4096) != 0) {
    if (fd >= 0) close(fd);
    return state.SkipWithError("open");
  }
  std::vector<uint64_t> at = offsets(0);
  at.resize(32768);
  // The engine reads into memory aligned as pread's must be for O_DIRECT.
  void* buf = nullptr;
  if (posix_memalign(&buf, 4096, 4096) != 0) {
    close(fd);
    free(pbuf);
    return state.SkipWithError("memory");
  }
  bench::pairs p;
  auto read = [&](uint64_t o) {
    const bool ok = _readdevi(dev.get(), buf, 4096, int64_t(o), nullptr, 0, 0) == 0;
    benchmark::DoNotOptimize(buf);
    return ok;
  };
  for (auto _ : state) {
    double te = 0, tp = 0;
    if (!alternate(state, fd, at, 4096, read, te, tp, static_cast<uint8_t*>(pbuf))) break;
    p.add(te, tp);
    state.SetIterationTime(te);
  }
  close(fd);
  free(pbuf);
  free(buf);
  state.SetBytesProcessed(int64_t(state.iterations() * at.size() * 4096));
  state.counters["us_per_read"] = p.engineseconds() / double(state.iterations() * at.size()) * 1e6;
  state.counters["pread_us_per_read"] =
      p.baselineseconds() / double(state.iterations() * at.size()) * 1e6;
  p.report(state, "vs_pread", "random 4 KiB, loop device, O_DIRECT, interleaved");
}

// 0 stands for random 4 KiB.
#define VORN_PATTERN(n) \
  BENCHMARK(BM_interleaved)->Arg(n)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime()
VORN_PATTERN(4096);
VORN_PATTERN(65536);
VORN_PATTERN(262144);
VORN_PATTERN(1048576);
VORN_PATTERN(2097152);
VORN_PATTERN(0);

BENCHMARK(BM_floor)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(BM_floor)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(BM_direct)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

}  // namespace
