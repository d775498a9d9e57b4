// The search for lost partitions over a 1 GiB image: a range scan of the whole image, read
// through the device layer in chunks of the device's read buffer and tested at every 512-byte
// step (starts and copies of every file system in the driver table, and tables), on the
// benchmark's thread (a worker to the engine), each run paired with a run of `pread` over the
// same file with the requests the engine makes of the file (the chunks, one read each, aligned
// alike, into a buffer aligned as the engine's). The file is read once before, so both read from the
// page cache. vs_pread is the median over the pairs of pread's time divided by the scan's (_min
// and _max: their spread). The device layer's reads alone are shown beside them, with and
// without putting the chunks into the sector cache.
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
#include "imagedevice.h"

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
  return Device(test::openimagedevice(image()));
}

// The pread baseline: the file read in requests of req bytes from offset 0 into a 4 KiB
// aligned buffer, as the engine reads it.
struct preadbaseline {
  int fd = -1;
  uint64_t req = 0;
  void* buf = nullptr;
  explicit preadbaseline(uint64_t bytes) : req(bytes) {
    fd = ::open(image().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || req == 0 || posix_memalign(&buf, 4096, size_t(req)) != 0) buf = nullptr;
    // Once before, so that both read from the page cache.
    if (buf) (void)pass();
  }
  ~preadbaseline() {
    if (fd >= 0) ::close(fd);
    std::free(buf);
  }
  bool ok() const { return fd >= 0 && buf; }
  bool pass() {
    for (uint64_t at = 0; at < kSize; at += req)
      if (::pread(fd, buf, size_t(std::min(req, kSize - at)), off_t(at)) <= 0) return false;
    benchmark::DoNotOptimize(buf);
    return true;
  }
};

// The size of the chunks the scan reads, and so of the engine's reads of the file (an image
// file is read a request at a time in one call).
uint64_t chunkbytes(device* dev) { return dev_readbufsize(dev, 512); }

void BM_SearchRange(benchmark::State& state) {
  filldrivers();
  Device dev = openimage();
  if (!dev) {
    state.SkipWithError("no image");
    return;
  }
  preadbaseline base(chunkbytes(dev.get()));
  if (!base.ok()) return state.SkipWithError("pread baseline");
  disk_info* h = _new_disk_info(dev.get());
  InsertPartitionFirstTable(h->pinfo, false);
  std::vector<uint8_t> buf(size_t(dev_readbufsize(dev.get(), 512)));
  bool aborted = false;
  partsearch s{h, buf, nullptr, aborted};
  bench::pairs pairs;
  for (auto _ : state) {
    const bool ok = pairs.run(
        [&] {
          bool shortread = false;
          part_searchrange(s, true, true, 0, int64_t(kSize), true, shortread);
          return !aborted && !shortread;
        },
        [&] { return base.pass(); });
    if (!ok) return state.SkipWithError("a read failed");
    state.SetIterationTime(pairs.last());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kSize));
  state.counters["items"] = h->pinfo.count();
  state.counters["chunk_KiB"] = double(buf.size()) / 1024;
  state.counters["pread_KiB"] = double(base.req) / 1024;
  pairs.report(state, "vs_pread");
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
  preadbaseline base(chunkbytes(dev.get()));
  if (!base.ok()) return state.SkipWithError("pread baseline");
  const uint32_t nocache = state.range(0) ? uint32_t(kDioNoCachePut) : 0u;
  const uint32_t flags = kDioAbortAllowed | kDioStopAtError | nocache;
  const uint64_t chunk = chunkbytes(dev.get());
  std::vector<uint8_t> buf(chunk);
  bench::pairs pairs;
  for (auto _ : state) {
    const bool ok = pairs.run(
        [&] {
          for (uint64_t at = 0; at < kSize; at += chunk) {
            uint64_t done = 0;
            if (readdev_ex(dev.get(), buf.data(), chunk, int64_t(at), &done, flags, nullptr, 0) != 0)
              return false;
          }
          return true;
        },
        [&] { return base.pass(); });
    if (!ok) return state.SkipWithError("a read failed");
    state.SetIterationTime(pairs.last());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kSize));
  pairs.report(state, "vs_pread", nocache ? "not put into the cache" : "put into the cache");
}

BENCHMARK(BM_DeviceReadSameRanges)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(BM_SearchRange)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

}  // namespace
