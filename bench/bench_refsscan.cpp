// The ReFS scan module and the ReFS tree reconstruction:
//   BM_refs_scan      the scan loop with the ReFS module alone over a 1 GiB image in the page
//                     cache (arg 0: random bytes; arg 1: a version-3 volume of 64 KiB clusters
//                     holding 100,000 files, made by tests/fixtures/refs_gen.py --bench-dir),
//                     paired with `pread` of the same file in 4 MiB blocks (vs_pread: pread's
//                     seconds over the scan's); bytes_per_node is the module's memory over the
//                     nodes it found besides the child page numbers themselves (8 bytes each;
//                     bytes_per_node_all with them);
//   BM_refs_module    the module's `processblock` alone over the same images, the blocks read
//                     into the scan buffer untimed (vs_pread as above);
//   BM_refs_maketree  the tree rebuilt from the object table of generated volumes of 100,000
//                     and 1,000,000 files: microseconds per file (vs_1e5: that at this size
//                     over that at 100,000) and the heap the rebuilt tree holds per file.
// The images are made in temporary folders and removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_pairs.h"
#include "bench_refs_support.h"
#include "bench_support.h"
#include "bench_tempfile.h"
#include "devices/devinitopen.h"
#include "devices/devio.h"
#include "heapinuse.h"
#include "scandriver.h"
#include "unixfs/refsdrv.h"
#include "unixfs/refsscan.h"
#include "unixfs/refsvolman.h"
#include "volumes/drvdata.h"

namespace {

using namespace vorn;

constexpr uint64_t kGiB = uint64_t(1) << 30;

// A volume of refs_gen.py --bench-dir with count files in its root.
struct Generated {
  std::string dir, path;
  bool ok = false;
  explicit Generated(int64_t count) {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp ? tmp : "/tmp") + "/vorn-bench-refsscan-XXXXXX";
    if (!mkdtemp(tmpl.data())) return;
    dir = tmpl;
    path = dir + "/refs.img";
    ok = std::system(("python3 " VORN_TEST_FIXTURES "/refs_gen.py --bench-dir " + path + " " +
                      std::to_string(count) + " >/dev/null 2>&1")
                         .c_str()) == 0;
  }
  ~Generated() {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

Generated& generated(int64_t count) {
  static std::map<int64_t, std::unique_ptr<Generated>> images;
  auto& g = images[count];
  if (!g) g = std::make_unique<Generated>(count);
  return *g;
}

const std::string& randomfile() {
  static const std::string path = bench::randomimage("refsscan", kGiB, 7);
  return path;
}

void BM_refs_scan(benchmark::State& state) {
  const bool volume = state.range(0) == 1;
  const std::string path = volume ? generated(100000).path : randomfile();
  if (path.empty() || (volume && !generated(100000).ok))
    return state.SkipWithError("the image could not be made");
  const uint64_t size = std::filesystem::file_size(path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return state.SkipWithError("open");
  std::vector<uint8_t> buf(4 << 20);
  bench::preadpass(fd, size, buf);  // into the page cache
  refsscan_register();
  bench::pairs pairs;
  double nodes = 0, memory = 0, pages = 0;
  for (auto _ : state) {
    test::scandriver d;
    d.dev = test::openimagefile(path);
    if (!d.dev || !d.prepare(0, int64_t(d.dev->geometry.lbasize) - 1, 1u << kRefsScanModuleKind, true))
      return state.SkipWithError("prepare");
    const bool ok = pairs.run([&] { return d.runtocompletion(); },
                              [&] { return bench::preadpass(fd, size, buf); });
    if (!ok) return state.SkipWithError("the scan or a read failed");
    auto* m = static_cast<trefsscan_module*>(devscan_getmodule(d.ctx(), kRefsScanModuleKind));
    nodes = m ? double(m->nodecount.load()) : 0;
    memory = m ? double(m->memallocated(false)) : 0;
    pages = 0;
    if (m)
      for (const refs_noderec& r : m->list.nodes) pages += double(r.children.size());
    state.SetIterationTime(pairs.last());
  }
  refsscan_unregister();
  ::close(fd);
  state.SetBytesProcessed(int64_t(state.iterations() * size));
  state.counters["nodes"] = nodes;
  state.counters["child_pages"] = pages;
  state.counters["bytes_per_node"] = nodes > 0 ? (memory - pages * 8) / nodes : 0;
  state.counters["bytes_per_node_all"] = nodes > 0 ? memory / nodes : 0;
  pairs.report(state, "vs_pread");
}

// The module's `processblock` alone over the same image: each block (with the look-ahead the
// scan reads after it) is read into the scan buffer untimed, and only the module's calls are
// timed, the block-end call among them, as the scan loop makes them. vs_pread: pread's
// seconds over the module's.
void BM_refs_module(benchmark::State& state) {
  const bool volume = state.range(0) == 1;
  const std::string path = volume ? generated(100000).path : randomfile();
  if (path.empty() || (volume && !generated(100000).ok))
    return state.SkipWithError("the image could not be made");
  const uint64_t size = std::filesystem::file_size(path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return state.SkipWithError("open");
  std::vector<uint8_t> buf(4 << 20);
  bench::preadpass(fd, size, buf);  // into the page cache
  refsscan_register();
  bench::pairs pairs;
  double nodes = 0;
  for (auto _ : state) {
    test::scandriver d;
    d.dev = test::openimagefile(path);
    if (!d.dev || !d.prepare(0, int64_t(d.dev->geometry.lbasize) - 1, 1u << kRefsScanModuleKind, true) ||
        !devscan_runstart(d.runner))
      return state.SkipWithError("prepare");
    devscan_info* c = d.ctx();
    tdevscan_module* m = devscan_getmodule(c, kRefsScanModuleKind);
    if (!m) return state.SkipWithError("no module");
    const uint64_t ss = c->sectorsize, la = uint64_t(c->lookahead) * ss;
    const uint64_t block = c->scanbufsize - la;
    const auto modulepass = [&] {
      double secs = 0;
      for (uint64_t at = 0; at < size; at += block) {
        const uint64_t want = std::min<uint64_t>(block + la, size - at);
        if (::pread(fd, c->scanbuf.data(), want, off_t(at)) != ssize_t(want)) return -1.0;
        const uint32_t readable = uint32_t(std::min(block, want));
        const auto t0 = std::chrono::steady_clock::now();
        m->processblock(readable, 0, int64_t(at / ss), int64_t(at / ss), 1);
        m->processblock(0, 0, int64_t((at + readable) / ss), int64_t(at / ss), 1);
        secs += bench::since(t0);
      }
      return secs;
    };
    const auto basepass = [&] { return bench::timed([&] { return bench::preadpass(fd, size, buf); }); };
    // The order alternates from pair to pair.
    double module, base;
    if (pairs.size() % 2 == 0) {
      module = modulepass();
      base = basepass();
    } else {
      base = basepass();
      module = modulepass();
    }
    if (module < 0 || base < 0) return state.SkipWithError("a read failed");
    pairs.add(module, base);
    nodes = double(static_cast<trefsscan_module*>(m)->nodecount.load());
    state.SetIterationTime(module);
  }
  refsscan_unregister();
  ::close(fd);
  state.SetBytesProcessed(int64_t(state.iterations() * size));
  state.counters["nodes"] = nodes;
  pairs.report(state, "vs_pread");
}

std::map<int64_t, double>& perfile() {
  static std::map<int64_t, double> p;
  return p;
}

void BM_refs_maketree(benchmark::State& state) {
  const int64_t files = state.range(0);
  Generated& g = generated(files);
  if (!g.ok) return state.SkipWithError("the image could not be made (python3)");
  double micros = 0, heap = 0;
  for (auto _ : state) {
    bench::refsopened o(g.path);
    if (!o.m) return state.SkipWithError("the volume did not open");
    const size_t before = heapinuse();
    const auto t0 = std::chrono::steady_clock::now();
    if (!o.m->runmaketree(false)) return state.SkipWithError("the reconstruction failed");
    const double secs = bench::since(t0);
    const size_t after = heapinuse();
    int64_t listed = 0;
    {
      treelock lock(o.m.get());
      if (const auto& l = o.m->lists[kDirFsRoot].files) listed = int64_t(l->items.size());
    }
    if (listed < files) return state.SkipWithError("not every file was rebuilt");
    micros = secs * 1e6 / double(files);
    heap = after > before ? double(after - before) / double(files) : 0;
  }
  perfile()[files] = micros;
  state.counters["us_per_file"] = micros;
  state.counters["bytes_per_file"] = heap;
  if (perfile().count(100000) && perfile()[100000] > 0)
    state.counters["vs_1e5"] = micros / perfile()[100000];
}

BENCHMARK(BM_refs_scan)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_refs_module)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_refs_maketree)->Arg(100000)->Arg(1000000)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
