// The ReFS volume manager loading one directory of 10,000 and of 100,000 empty files (leaves
// of 140 rows under one inner root, version 3, 64 KiB clusters, made by
// tests/fixtures/refs_gen.py --bench-dir) and preparing the panel record of every file, as the
// panel does with the directory open. No other ReFS reader exists here: the baseline is the
// same work on the smaller directory in the same run. Counters:
//   load_pages_per_table_page    node pages the load reads over the table's pages (leaves
//                                and root); record_pages_per_table_page the same for the records
//                                (through the open directory's cache of two nodes)
//   us_per_file           microseconds per file (load and record)
//   vs_10k                us_per_file of this size over that of 10,000 files
//   bytes_per_file        heap the load adds per file (under the sanitizers, where the
//                         allocator does not report it: the tree's name pool and file list)
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "bench_refs_support.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devices/devio.h"
#include "heapinuse.h"
#include "unixfs/refsdrv.h"
#include "unixfs/refsvolman.h"
#include "volumes/drvdata.h"

namespace {

using namespace vorn;
constexpr int32_t kPerLeaf = 140;

struct Image {
  std::string dir, path;
  bool ok = false;
  explicit Image(int64_t files) {
    std::string tmpl = "/tmp/vorn-bench-refstree-XXXXXX";
    dir = mkdtemp(tmpl.data());
    path = dir + "/dir.img";
    ok = std::system(("python3 " VORN_TEST_FIXTURES "/refs_gen.py --bench-dir " + path + " " +
                      std::to_string(files) + " >/dev/null 2>&1")
                         .c_str()) == 0;
  }
  ~Image() { std::filesystem::remove_all(dir); }
};

Image& image(int64_t files) {
  static std::map<int64_t, std::unique_ptr<Image>> images;
  auto& i = images[files];
  if (!i) i = std::make_unique<Image>(files);
  return *i;
}

std::map<int64_t, double>& perfile() {
  static std::map<int64_t, double> p;
  return p;
}

void BM_refs_directory(benchmark::State& state) {
  const int64_t files = state.range(0);
  Image& im = image(files);
  if (!im.ok) return state.SkipWithError("the image could not be made (python3)");
  double micros = 0, pages = 0, recpages = 0, heap = 0;
  for (auto _ : state) {
    bench::refsopened o(im.path);
    if (!o.m) return state.SkipWithError("the volume did not open");
    trefs_volumemanager& m = *o.m;
    const auto t0 = std::chrono::steady_clock::now();
    const size_t before = heapinuse();
    m.vol()->st.nodereads = 0;
    bool brk = false;
    m.OnProcessingTree(true);
    const bool loaded = m.LoadDir(kDirFsRoot, true, brk);
    m.OnProcessingTree(false);
    const size_t after = heapinuse();
    const uint64_t loadreads = m.vol()->st.nodereads;
    refs_dirparams dp;
    m.preparedir(kDirFsRoot, &dp, true);
    int64_t records = 0;
    for (int32_t e = 0; e < files; e++) {
      refs_frec rec;
      logerror err;
      if (m.PrepareFileRecEx({kDirFsRoot, e}, &dp, rec, nullptr, {0x6000, 0}, nullptr, err))
        records++;
    }
    m.preparedir(-1, &dp, false);
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!loaded || records != files) return state.SkipWithError("not every file was read");
    micros = secs * 1e6 / double(files);
    const double tablepages = double((files + 1 + kPerLeaf - 1) / kPerLeaf + 1);
    pages = double(loadreads) / tablepages;
    recpages = double(m.vol()->st.nodereads - loadreads) / tablepages;
    // The heap's growth where the allocator reports it (not under the sanitizers), else what
    // the tree holds for the files: the name pool and the file list.
    size_t held = after > before ? after - before : 0;
    if (held == 0) {
      treelock lock(&m);
      const tfilelist* l = m.lists[kDirFsRoot].files.get();
      held = size_t(m.names.allocated()) + (l ? l->items.capacity() * sizeof(tfileentry) : 0);
    }
    heap = double(held) / double(files);
  }
  perfile()[files] = micros;
  state.counters["us_per_file"] = micros;
  state.counters["load_pages_per_table_page"] = pages;
  state.counters["record_pages_per_table_page"] = recpages;
  state.counters["bytes_per_file"] = heap;
  if (perfile().count(10000) && perfile()[10000] > 0)
    state.counters["vs_10k"] = micros / perfile()[10000];
}

BENCHMARK(BM_refs_directory)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
