// The search for lost partitions over a 1 GiB image: a range scan of the whole image, read
// through the device layer in chunks of the device's read buffer and tested at every 512-byte
// step (starts and copies of every file system in the driver table, and tables), beside `pread`
// of the same ranges in chunks of the same size from the same file in the same run. The file
// is read once before, so both read from the page cache; vs_pread is the scan's rate divided
// by pread's. The device layer's reads alone are shown beside them, with and without putting the
// chunks into the sector cache.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "bench_tempfile.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devices/devio.h"
#include "devices/devmod.h"
#include "fat/fatdrv.h"
#include "ntfs/ntfsdrv.h"
#include "partitions/diskinfo.h"
#include "partitions/partinsert.h"
#include "partitions/partpattern.h"
#include "volumes/tfsdrv.h"

namespace {

using namespace vorn;
constexpr uint64_t kSize = uint64_t(1) << 30;

// The image file: random bytes, so that nothing is recognised and every step is tested to the
// end.
const std::string& image() {
  static const std::string path = bench::randomimage("partsearch", kSize, 7);
  return path;
}

// The drivers of a running program (each answers "not mine" so far).
void filldrivers() {
  static std::unique_ptr<tfsdrv> fat = tfatdrv::Init(), ntfs = tntfsdrv::Init(),
                                 exfat = texfatdrv::Init(), other = std::make_unique<tfsdrv>();
  fsdrivers = {fat.get(),   fat.get(),   ntfs.get(), exfat.get(),
               other.get(), other.get(), other.get()};
}

struct Closer {
  void operator()(device* d) const { close_device_ex(d); }
};
using Device = std::unique_ptr<device, Closer>;

Device openimage() {
  devinitparams p;
  std::u16string w(image().begin(), image().end());
  if (!get_imagedevice_params(nullptr, p, w.c_str(), -1, 0)) return nullptr;
  Device d(open_device(&p, nullptr));
  close_device_initparams(p);
  return d;
}

uint64_t chunkbytes() {
  Device d = openimage();
  return d ? dev_readbufsize(d.get(), 512) : 0;
}

// The pread baseline's rate, kept for the runs after it.
bench::baselines& rates() {
  static bench::baselines b;
  return b;
}
constexpr int64_t kKey = 0;

void BM_PreadSameRanges(benchmark::State& state) {
  const uint64_t chunk = chunkbytes();
  if (chunk == 0 || image().empty()) {
    state.SkipWithError("no image");
    return;
  }
  // Once before, so that both read from the page cache.
  int fd = ::open(image().c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<uint8_t> buf(chunk);
  for (uint64_t at = 0; fd >= 0 && at < kSize; at += chunk)
    benchmark::DoNotOptimize(::pread(fd, buf.data(), chunk, off_t(at)));
  if (fd >= 0) ::close(fd);
  rates().start();
  rates().endbaseline(state, kKey, bench::preadsequential(state, image(), kSize, chunk));
  state.counters["chunk_KiB"] = double(chunk) / 1024;
}

void BM_SearchRange(benchmark::State& state) {
  filldrivers();
  Device dev = openimage();
  if (!dev) {
    state.SkipWithError("no image");
    return;
  }
  disk_info* h = _new_disk_info(dev.get());
  InsertPartitionFirstTable(h->pinfo, false);
  std::vector<uint8_t> buf(size_t(dev_readbufsize(dev.get(), 512)));
  bool aborted = false;
  partsearch s{h, buf, nullptr, aborted};
  uint64_t total = 0;
  rates().start();
  for (auto _ : state) {
    bool shortread = false;
    part_searchrange(s, true, true, 0, int64_t(kSize), true, shortread);
    total += kSize;
  }
  rates().endengine(state, kKey, total, "vs_pread");
  state.counters["items"] = h->pinfo.count();
  fsdrivers.fill(nullptr);
}

// The same chunks read through the device layer alone, without the tests: what the scan cannot
// be faster than. Argument 1: the chunks are not put into the sector cache (read flag 0x4000),
// which shows what the cache's copies cost.
void BM_DeviceReadSameRanges(benchmark::State& state) {
  Device dev = openimage();
  if (!dev) {
    state.SkipWithError("no image");
    return;
  }
  const uint32_t nocache = state.range(0) ? uint32_t(kDioNoCachePut) : 0u;
  const uint32_t flags = kDioAbortAllowed | kDioStopAtError | nocache;
  const uint64_t chunk = dev_readbufsize(dev.get(), 512);
  std::vector<uint8_t> buf(chunk);
  uint64_t total = 0;
  rates().start();
  for (auto _ : state) {
    for (uint64_t at = 0; at < kSize; at += chunk) {
      uint64_t done = 0;
      readdev_ex(dev.get(), buf.data(), chunk, int64_t(at), &done, flags, nullptr, 0);
    }
    total += kSize;
  }
  rates().endengine(state, kKey, total, "vs_pread");
}

BENCHMARK(BM_PreadSameRanges)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DeviceReadSameRanges)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SearchRange)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
