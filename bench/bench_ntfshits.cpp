// The NTFS search's record hits: one FILE hit in the middle of a generated 262,144-record MFT
// (1 KiB records) lying in a random-filled image grows into the whole fragment, against pread of
// the same bytes from the first in requests of the record buffer's size (1 MiB), the page cache
// dropped before each run (a search reads a disk, not the cache); vs_pread_sameorder compares
// with the same requests made in the assembly's order (the half below the hit downwards, which
// the system reads ahead less well); and 10^6 fragments at scattered
// positions inserted in bisection order, against a std::stable_sort of the same positions
// (vs_stablesort in wall time; vs_stablesort_cpu the same pairs in the thread's CPU time, which
// other programs on a loaded machine disturb less). Both sides get the room of their result
// made before the timing and take their working memory fresh.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_pairs.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "mftrecords.h"
#include "ntfssearch/nttools.h"

namespace vorn {
namespace {

constexpr uint32_t kRec = 1024;
constexpr int32_t kRecords = 262144;
constexpr int64_t kMftAt = 32 << 20;  // random bytes before and after the MFT
constexpr int64_t kImage = kMftAt + int64_t(kRecords) * kRec + (32 << 20);
constexpr uint32_t kRecBuf = 1 << 20;

// The image: random bytes, the MFT at kMftAt; removed at the end.
struct hitimage {
  std::string dir, path;
  bool ok = false;
  hitimage() {
    std::string tmpl = "/tmp/vorn-bench-ntfshits-XXXXXX";
    dir = mkdtemp(tmpl.data());
    path = dir + "/mft.img";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::mt19937_64 rng(79);
    std::vector<uint8_t> chunk(1 << 20);
    ok = true;
    for (int64_t at = 0; at < kImage && ok; at += int64_t(chunk.size())) {
      for (size_t k = 0; k < chunk.size(); k += 8) {
        const uint64_t v = rng();
        std::memcpy(chunk.data() + k, &v, 8);
      }
      for (size_t k = 0; k < chunk.size(); k += kRec) {
        const int64_t rec = (at + int64_t(k) - kMftAt) / kRec;
        if (at + int64_t(k) >= kMftAt && rec < kRecords) test::inuserecord(chunk.data() + k, uint32_t(rec));
      }
      ok = ::pwrite(fd, chunk.data(), chunk.size(), off_t(at)) == ssize_t(chunk.size());
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
  }
  ~hitimage() { std::filesystem::remove_all(dir); }
};

struct opened {
  device* dev = nullptr;
  explicit opened(const std::string& image) {
    devinitparams p;
    std::u16string w(image.begin(), image.end());
    if (!get_imagedevice_params(nullptr, p, w.c_str(), -1, -1)) return;
    dev = open_device(&p, nullptr);
    close_device_initparams(p);
  }
  ~opened() {
    if (dev && !_close_device(dev)) std::abort();
  }
};

void BM_hit(benchmark::State& state) {
  static hitimage img;
  opened o(img.path);
  const int fd = ::open(img.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (!img.ok || !o.dev || fd < 0) {
    state.SkipWithError("no image");
    if (fd >= 0) ::close(fd);
    return;
  }
  const int64_t hit = kMftAt + int64_t(kRecords / 2) * kRec;
  std::vector<uint8_t> seed(kRec), buf(kRecBuf);
  if (::pread(fd, seed.data(), kRec, hit) != ssize_t(kRec)) state.SkipWithError("read");
  bench::pairs pairs, sameorder;
  int32_t len = 0;
  const auto drop = [&] { ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED); };
  for (auto _ : state) {
    const bool ok = pairs.run(
        [&] {
          drop();
          return bench::onworker([&] {
            ntfs_scan_info s;
            s.dev = o.dev;
            alloc_ntfs_scan_info(s);
            if (!ntfs_allocrecbuf(s, kRecBuf)) return false;
            s.endbyte = s.maxvolsize = kImage;
            s.lastsec = kImage / 512 - 1;
            s.mode4 = 1;  // no volume-start evidence: the assembly alone
            ntfs_onrecfound(s, seed.data(), kRec, hit, hit / 512);
            len = s.mftruns.count() == 1 ? s.mftruns.runs[0].len : -1;
            return len == kRecords;
          });
        },
        [&] {
          drop();
          return bench::onworker([&] {
            for (int64_t at = kMftAt; at < kMftAt + int64_t(kRecords) * kRec; at += kRecBuf)
              if (::pread(fd, buf.data(), kRecBuf, at) != ssize_t(kRecBuf)) return false;
            benchmark::DoNotOptimize(buf.data());
            return true;
          });
        });
    if (!ok) {
      state.SkipWithError("the fragment is not the whole MFT");
      break;
    }
    state.SetIterationTime(pairs.last());
    // For comparison only: the same bytes read in the order the assembly reads them (from the
    // hit down to the MFT's start, then from the hit up), against this iteration's assembly.
    drop();
    const double tsame = bench::timed([&] {
      return bench::onworker([&] {
        for (int64_t at = hit - kRecBuf; at >= kMftAt; at -= kRecBuf)
          if (::pread(fd, buf.data(), kRecBuf, at) != ssize_t(kRecBuf)) return false;
        for (int64_t at = hit; at < kMftAt + int64_t(kRecords) * kRec; at += kRecBuf)
          if (::pread(fd, buf.data(), kRecBuf, at) != ssize_t(kRecBuf)) return false;
        benchmark::DoNotOptimize(buf.data());
        return true;
      });
    });
    if (tsame > 0) sameorder.add(pairs.last(), tsame);
  }
  ::close(fd);
  state.counters["records"] = len;
  sameorder.report(state, "vs_pread_sameorder");  // the label is vs_pread's below
  pairs.report(state, "vs_pread", "one hit, whole MFT fragment");
}
BENCHMARK(BM_hit)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// Slots 0..n-1 in bisection order: the bit-reversed counter, skipping values past n.
std::vector<int32_t> bisectionorder(int32_t n) {
  int bits = 0;
  while ((int64_t(1) << bits) < n) bits++;
  std::vector<int32_t> order;
  order.reserve(size_t(n));
  for (uint32_t k = 0; k < (uint32_t(1) << bits); k++) {
    uint32_t r = 0;
    for (int b = 0; b < bits; b++) r |= ((k >> b) & 1) << (bits - 1 - b);
    if (int32_t(r) < n) order.push_back(int32_t(r));
  }
  return order;
}

// CPU seconds of the calling thread.
double threadcpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void BM_insert(benchmark::State& state) {
  // Arrays of 1 MiB or more are fresh mappings on both sides in every run: left to itself the
  // heap raises that threshold to the largest block freed so far, so that whether the sort's
  // arrays are fresh or reused memory would depend on what the insertion freed before it.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  constexpr int32_t kFrags = 1000000;
  // Scattered positions: slot i somewhere in its own 64 MiB stretch, so bisection order of the
  // slots is bisection order of the positions.
  std::mt19937_64 rng(79);
  std::vector<int64_t> pos(kFrags);
  for (int32_t i = 0; i < kFrags; i++) pos[size_t(i)] = (int64_t(i) << 26) + int64_t(rng() % (1 << 16)) * 512;
  const std::vector<int32_t> order = bisectionorder(kFrags);
  std::vector<int64_t> keys(kFrags);
  for (int32_t k = 0; k < kFrags; k++) keys[size_t(k)] = pos[size_t(order[size_t(k)])];
  bench::pairs pairs, cpu;
  for (auto _ : state) {
    double cpuinsert = 0, cpusort = 0;
    // The list's room is made and touched before the timing: what is timed is the insertion,
    // not the first touch of the fragments' memory (the scan's list grows in large steps).
    ntfs_scan_info s;
    alloc_ntfs_scan_info(s);
    reallocmftsecruns(s.mftruns, kFrags);
    s.mftruns.runs.resize(kFrags);
    s.mftruns.runs.clear();
    // So is the room of the sort's result; its working buffer, like the index's, is not.
    std::vector<int64_t> sorted(kFrags);
    const bool ok = pairs.run(
        [&] {
          const double c0 = threadcpu();
          for (int32_t k = 0; k < kFrags; k++) {
            mftsecfrag f;
            f.ofs = keys[size_t(k)];
            f.len = 16;
            f.FILE = kRec;
            if (_InsertMftSecRun(s, std::move(f)) != k) return false;
          }
          // An ordered read places whatever the index still holds queued: timed too.
          const bool ok = s.mftruns.byofs.lower(0) == 0 && s.mftruns.byofs.size() == size_t(kFrags);
          cpuinsert = threadcpu() - c0;
          return ok;
        },
        [&] {
          const double c0 = threadcpu();
          std::copy(keys.begin(), keys.end(), sorted.begin());
          std::stable_sort(sorted.begin(), sorted.end());
          benchmark::DoNotOptimize(sorted.data());
          cpusort = threadcpu() - c0;
          return true;
        });
    if (!ok) {
      state.SkipWithError("insertion failed");
      break;
    }
    cpu.add(cpuinsert, cpusort);
    state.SetIterationTime(pairs.last());
  }
  cpu.report(state, "vs_stablesort_cpu");  // the label is the wall-time pairs' below
  pairs.report(state, "vs_stablesort", "10^6 insertions in bisection order");
}
BENCHMARK(BM_insert)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
}  // namespace vorn
