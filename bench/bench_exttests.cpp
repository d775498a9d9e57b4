// The ext structure tests as the scan runs them on every block: inode detection per 128-byte
// slot and the directory-block test per 512-byte sector, over 1 GiB of random bytes and over the
// inode tables and directory blocks of an ext4 image (mke2fs -d in a temporary folder), all in
// memory, each pass paired with a pass of `pread` over the same bytes from the page cache in
// 1 MiB requests (vs_pread: the median over the pairs of pread's time divided by the tests';
// _min and _max: their spread).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "bench_support.h"
#include "bench_tempfile.h"
#include "foundation/bytes.h"
#include "unixfs/extfsdrv_tests.h"

namespace {

using namespace vorn;

constexpr uint64_t kRandomBytes = uint64_t(1) << 30;

std::vector<uint8_t> readall(const std::string& path) {
  std::vector<uint8_t> out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  out.resize(size_t(::lseek(fd, 0, SEEK_END)));
  if (::pread(fd, out.data(), out.size(), 0) != ssize_t(out.size())) out.clear();
  ::close(fd);
  return out;
}

struct Data {
  std::string path;
  std::vector<uint8_t> bytes;
};

// 1 GiB of random bytes, in memory and in a file.
Data& randomdata() {
  static Data d = [] {
    Data x;
    x.path = bench::randomimage("exttests-random", kRandomBytes, 7);
    x.bytes.resize(kRandomBytes);
    int fd = ::open(x.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::pread(fd, x.bytes.data(), x.bytes.size(), 0) != ssize_t(x.bytes.size()))
      x.path.clear();
    if (fd >= 0) ::close(fd);
    return x;
  }();
  return d;
}

// The inode tables and directory blocks of an ext4 image of 20,000 files in 100 directories,
// repeated to 256 MiB: what the scan meets on a real volume.
Data& volumedata() {
  static Data d = [] {
    Data x;
    char dir[] = "/tmp/vorn-bench-exttests-XXXXXX";
    if (!mkdtemp(dir)) return x;
    const std::string root = dir, img = root + "/ext4.img";
    const std::string cmd =
        "mkdir -p " + root + "/tree && cd " + root + "/tree && for d in $(seq 100); do mkdir d$d;"
        " for f in $(seq 200); do : > d$d/file-with-a-longer-name-$f.txt; done; done && "
        "mke2fs -q -F -t ext4 -N 30000 -d " + root + "/tree " + img + " 256M >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0) {
      // Inode tables: "Inode table at a-b"; directory blocks: every block of every directory.
      const std::string list = root + "/blocks";
      std::system(("dumpe2fs " + img + " 2>/dev/null | sed -n 's/.*Inode table at \\([0-9]*\\)-\\([0-9]*\\).*/\\1 \\2/p' > " + list +
                   "; for d in $(seq 100); do debugfs -R \"blocks /d$d\" " + img +
                   " 2>/dev/null | tr ' ' '\\n' | sed -n 's/^\\([0-9][0-9]*\\)$/\\1 \\1/p'; done >> " +
                   list).c_str());
      std::vector<uint8_t> image = readall(img);
      FILE* f = fopen(list.c_str(), "r");
      long a, b;
      while (f && fscanf(f, "%ld %ld", &a, &b) == 2)
        for (long blk = a; blk <= b && size_t(blk + 1) * 4096 <= image.size(); blk++)
          x.bytes.insert(x.bytes.end(), image.begin() + blk * 4096, image.begin() + (blk + 1) * 4096);
      if (f) fclose(f);
      x.bytes.resize(x.bytes.size() / (size_t(1) << 20) * (size_t(1) << 20));
      const size_t one = x.bytes.size();
      while (one && x.bytes.size() < (size_t(256) << 20)) x.bytes.insert(x.bytes.end(), x.bytes.begin(), x.bytes.begin() + one);
      x.path = bench::tempimage("exttests-volume", x.bytes);
    }
    std::system(("rm -rf " + root).c_str());
    return x;
  }();
  return d;
}

Data& data(int which) { return which ? volumedata() : randomdata(); }

// Runs test over every slot of step bytes of the data chosen by the argument, each pass paired
// with a pread pass over the same bytes.
template <typename Test>
void eachslot(benchmark::State& state, size_t step, Test test) {
  Data& d = data(int(state.range(0)));
  if (d.path.empty()) return state.SkipWithError("no data");
  int fd = ::open(d.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return state.SkipWithError("no data");
  std::vector<uint8_t> buf(size_t(1) << 20);
  uint64_t found = 0;
  bench::pairs pairs;
  for (auto _ : state) {
    const bool ok = pairs.run(
        [&] {
          std::span<const uint8_t> all(d.bytes);
          for (size_t off = step; off + step <= all.size(); off += step)
            found += test(all.subspan(off, step), all.subspan(off - step, step));
          return true;
        },
        [&] { return bench::preadpass(fd, d.bytes.size(), buf); });
    if (!ok) return state.SkipWithError("pread failed");
    state.SetIterationTime(pairs.last());
  }
  ::close(fd);
  benchmark::DoNotOptimize(found);
  state.SetBytesProcessed(int64_t(state.iterations() * d.bytes.size()));
  pairs.report(state, "vs_pread");
}

void BM_detectinode(benchmark::State& state) {
  eachslot(state, 128, [](std::span<const uint8_t> slot, std::span<const uint8_t> prev) {
    bool isdir, isreg, bad;
    return extfs_detectinode(4096, slot, prev, false, isdir, isreg, bad);
  });
}

void BM_direntries(benchmark::State& state) {
  eachslot(state, 512, [](std::span<const uint8_t> sector, std::span<const uint8_t>) {
    uint32_t dot = 0, dotdot = 0;
    return extfs_test_direntries(sector, 0, dot, dotdot);
  });
}

// Argument 0: random bytes; 1: inode tables and directories.
BENCHMARK(BM_detectinode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_direntries)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace
