// The partition reload of a GPT disk with 128 entries and of MBR disks whose extended chain holds
// 125 to 1,000 EBRs, in milliseconds per reload, each reload paired with a `pread` pass over the
// same table sectors of the same image file (vs_pread: the median over the pairs of pread's
// time divided by the reload's, above 1 when the reload is faster; _min and _max: their spread).
// The reload is timed as the worker runs it (ReloadPartitionsInfo_threadfunc on this thread, a
// worker to the engine), each from an empty sector cache as after the device is opened; Call
// adds the trip through the device-locked worker thread. The chain lengths are fitted to a
// complexity: the walk must stay linear.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "bench_tempfile.h"
#include "devices/devcache.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "foundation/driverex_progress.h"
#include "foundation/u_crc32.h"
#include "partitions/diskinfo.h"
#include "partitions/partreload.h"
#include "imagedevice.h"

namespace {

using namespace vorn;
constexpr int64_t S = 512;

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; k++) b[at + size_t(k)] = uint8_t(v >> (8 * k));
}
void put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
  for (int k = 0; k < 8; k++) b[at + size_t(k)] = uint8_t(v >> (8 * k));
}
void entry(std::vector<uint8_t>& img, int64_t table, int slot, uint8_t type, uint32_t start,
           uint32_t count) {
  const size_t e = size_t(table) + 446 + 16 * size_t(slot);
  img[e + 2] = 1;  // starting sector 1
  img[e + 4] = type;
  put32(img, e + 8, start);
  put32(img, e + 12, count);
  img[size_t(table) + 510] = 0x55;
  img[size_t(table) + 511] = 0xAA;
}

// An image and the byte offsets of the table sectors a reload reads.
struct Disk {
  std::string path;
  std::vector<int64_t> tables;
};

// A GPT disk with 128 used entries of 64 sectors each, both headers and arrays.
const Disk& gptdisk() {
  static const Disk d = [] {
    const int64_t n = 2048 + 128 * 64 + 2048;
    std::vector<uint8_t> img(size_t(n * S), 0);
    entry(img, 0, 0, 0xEE, 1, uint32_t(n - 1));
    std::vector<uint8_t> array(128 * 128, 0);
    static const uint8_t linuxdata[16] = {0xAF, 0x3D, 0xC6, 0x0F, 0x83, 0x84, 0x72, 0x47,
                                          0x8E, 0x79, 0x3D, 0x69, 0xD8, 0x47, 0x7D, 0xE4};
    for (int k = 0; k < 128; k++) {
      std::memcpy(&array[size_t(k) * 128], linuxdata, 16);
      array[size_t(k) * 128 + 16] = uint8_t(k + 1);
      put64(array, size_t(k) * 128 + 32, uint64_t(2048 + 64 * k));
      put64(array, size_t(k) * 128 + 40, uint64_t(2048 + 64 * k + 63));
    }
    const uint32_t arraycrc = crc32(array.data(), ptrdiff_t(array.size()));
    auto header = [&](int64_t my, int64_t alt, int64_t arr) {
      std::vector<uint8_t> h(92, 0);
      std::memcpy(h.data(), "EFI PART", 8);
      put32(h, 8, 0x00010000);
      put32(h, 12, 92);
      put64(h, 24, uint64_t(my));
      put64(h, 32, uint64_t(alt));
      put64(h, 40, 34);
      put64(h, 48, uint64_t(n - 34));
      put64(h, 72, uint64_t(arr));
      put32(h, 80, 128);
      put32(h, 84, 128);
      put32(h, 88, arraycrc);
      put32(h, 16, crc32(h.data(), 92));
      std::memcpy(&img[size_t(my * S)], h.data(), 92);
      std::memcpy(&img[size_t(arr * S)], array.data(), array.size());
    };
    header(1, n - 1, 2);
    header(n - 1, 1, n - 33);
    Disk disk{bench::tempimage("gpt128", img), {0, S, 2 * S, (n - 1) * S, (n - 33) * S}};
    return disk;
  }();
  return d;
}

// An MBR disk whose extended partition holds a chain of n EBRs, each with one logical
// partition.
const Disk& chaindisk(int n) {
  static std::map<int, Disk> made;
  if (auto it = made.find(n); it != made.end()) return it->second;
  const int64_t ext = 2048, span = 4;
  const int64_t sectors = ext + span * n + 2048;
  std::vector<uint8_t> img(size_t(sectors * S), 0);
  entry(img, 0, 0, 0x05, uint32_t(ext), uint32_t(span * n));
  Disk d;
  d.tables.push_back(0);
  for (int k = 0; k < n; k++) {
    const int64_t at = (ext + span * k) * S;
    entry(img, at, 0, 0x83, 1, uint32_t(span - 1));
    if (k + 1 < n) entry(img, at, 1, 0x05, uint32_t(span * (k + 1)), uint32_t(span));
    d.tables.push_back(at);
  }
  d.path = bench::tempimage("ebr", img);
  return made[n] = d;
}

struct Closer {
  void operator()(device* d) const { close_device_ex(d); }
};
using Device = std::unique_ptr<device, Closer>;

Device opendisk(const std::string& path) {
  return Device(test::openimagedevice(path));
}

// One pread pass over the disk's table sectors.
bool preadpass(int fd, const Disk& d, std::vector<uint8_t>& buf) {
  for (int64_t at : d.tables)
    if (::pread(fd, buf.data(), size_t(S), off_t(at)) != ssize_t(S)) return false;
  benchmark::DoNotOptimize(buf.data());
  return true;
}

void reloadpass(benchmark::State& state, const Disk& d, int32_t wantitems, bool call) {
  Device dev = opendisk(d.path);
  int fd = ::open(d.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (!dev || fd < 0) {
    if (fd >= 0) ::close(fd);
    state.SkipWithError("cannot open the image");
    return;
  }
  std::vector<uint8_t> buf(S);
  TPopStatusRec* progress = _PopStatusInitialize(TextArg(), nullptr);
  bench::pairs pairs;
  auto reload = [&] {
    clear_disk_info(dev.get());
    if (call) {
      PreparePartitionsInfo(dev.get(), false);
    } else {
      _new_disk_info(dev.get());
      reloadrec r;
      r.dev = dev.get();
      r.progress = progress;
      ReloadPartitionsInfo_threadfunc(reinterpret_cast<intptr_t>(&r));
    }
    return true;
  };
  for (auto _ : state) {
    // Each reload starts with an empty sector cache, as after the device is opened.
    devcache_clear(dev->cache);
    if (!pairs.run(reload, [&] { return preadpass(fd, d, buf); }))
      return state.SkipWithError("pread failed");
    state.SetIterationTime(pairs.last());
  }
  ::close(fd);
  PopStatusClear(progress);
  const disk_info* h = dev_diskinfo(dev.get());
  if (!h || h->pinfo.count() < wantitems) state.SkipWithError("the reload listed too little");
  pairs.report(state, "vs_pread");
}

void BM_ReloadGpt128(benchmark::State& state) { reloadpass(state, gptdisk(), 1 + 1 + 128, false); }
void BM_ReloadGpt128Call(benchmark::State& state) {
  reloadpass(state, gptdisk(), 1 + 1 + 128, true);
}
void BM_ReloadEbrChain(benchmark::State& state) {
  const int n = int(state.range(0));
  reloadpass(state, chaindisk(n), 1 + 2 * n, false);
  state.SetComplexityN(n);
}

BENCHMARK(BM_ReloadGpt128)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ReloadGpt128Call)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ReloadEbrChain)
    ->Arg(125)
    ->Arg(250)
    ->Arg(500)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Complexity();

}  // namespace
