// The FAT search. Its fragment lists: fragments reported in the order of the jumping scan
// (blocks of a coarse grid first, then the blocks halfway between, pass by pass) inserted into
// the sorted list, beside the plain baseline of sorting the same offsets once; near-linear means
// the time per fragment stays flat from 10^5 to 10^6 fragments. The disk scan: a 4 GiB image of
// random data holding two copies of the FAT disk of tests/fixtures/fat-search.sh, scanned whole
// (candidates tested as on the scan thread) in pairs with `pread` of the file in 4 MiB blocks
// (vs_pread: the scan's rate over the baseline's). And the time of one volume test. The device
// scan of the same image with the FAT and exFAT modules paired with the same scan without them
// (vs_without: their rate over the baseline's), and the exFAT module's volume-start calculation
// over 10^4 directory pieces (its time and the bytes it reports).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_pairs.h"
#include "bench_support.h"
#include "devices/devfaulty.h"
#include "devices/devinitopen.h"
#include "devices/device.h"
#include "fat/exfatscan_module.h"
#include "fat/fatscan.h"
#include "fat/fatscan_module.h"
#include "foundation/bytes.h"
#include "scandriver.h"
#include "imagedevice.h"

namespace {

using namespace vorn;

// n fragment offsets in the scan's order: 64 fragments per block, blocks visited by passes
// that halve the distance between them.
std::vector<int64_t> scanorder(int64_t n) {
  const int64_t perblock = 64, blocks = (n + perblock - 1) / perblock;
  int64_t span = 1;
  while (span < blocks) span <<= 1;
  std::vector<int64_t> order;
  std::vector<bool> seen(size_t(span), false);
  for (int64_t inc = span; inc >= 1; inc /= 2)
    for (int64_t b = inc == span ? 0 : inc; b < span; b += 2 * inc)
      if (!seen[size_t(b)]) seen[size_t(b)] = true, order.push_back(b);
  std::vector<int64_t> out;
  out.reserve(size_t(n));
  for (int64_t b : order)
    for (int64_t k = 0; k < perblock && int64_t(out.size()) < n; k++)
      if (b < blocks) out.push_back((b * perblock + k) * 4096);
  return out;
}

void BM_FragmentInsert(benchmark::State& state) {
  const std::vector<int64_t> offs = scanorder(state.range(0));
  for (auto _ : state) {
    fatscan_fraglist list;
    for (int64_t x : offs) fatscan_insert(list, x, uint32_t(x >> 12), 0, true);
    fatscan_flush(list, true);
    benchmark::DoNotOptimize(list.ofs.data());
  }
  state.counters["ns/fragment"] = benchmark::Counter(
      double(offs.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_SortBaseline(benchmark::State& state) {
  const std::vector<int64_t> offs = scanorder(state.range(0));
  for (auto _ : state) {
    std::vector<int64_t> v = offs;
    std::sort(v.begin(), v.end());
    benchmark::DoNotOptimize(v.data());
  }
  state.counters["ns/fragment"] = benchmark::Counter(
      double(offs.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_FragmentInsert)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortBaseline)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// ---- The disk scan ----

constexpr uint64_t kImage = 4ull << 30;
constexpr uint64_t kCopies[] = {512ull << 20, 2560ull << 20};

struct Image {
  std::string dir, path, disk;
  bool ok = false;
  Image() {
    // TMPDIR (a tmpfs keeps the 4 GiB off the disk), else /tmp.
    const char* t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t ? t : "/tmp") + "/vorn-bench-fat-XXXXXX";
    if (!mkdtemp(tmpl.data())) return;
    dir = tmpl;
    path = dir + "/scan.img";
    disk = dir + "/fat-search.img";
    const std::string cmd = std::string("bash '") + VORN_TEST_FIXTURES + "/fat-search.sh' '" + dir +
                            "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return;
    std::filesystem::remove(dir + "/fat-search-64.img");
    std::ifstream in(disk, std::ios::binary);
    const std::vector<char> fat((std::istreambuf_iterator<char>(in)), {});
    std::ofstream out(path, std::ios::binary);
    std::vector<uint64_t> mib(1 << 17);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (uint64_t at = 0; at < kImage; at += 1 << 20) {
      const bool copy = std::any_of(std::begin(kCopies), std::end(kCopies), [&](uint64_t c) {
        return at >= c && at < c + fat.size();
      });
      if (copy) {
        const uint64_t c = at >= kCopies[1] ? kCopies[1] : kCopies[0];
        out.write(fat.data() + (at - c), std::streamsize(std::min<uint64_t>(1 << 20, fat.size() - (at - c))));
        continue;
      }
      for (auto& v : mib) v = (x ^= x << 13, x ^= x >> 7, x ^= x << 17);
      out.write(reinterpret_cast<const char*>(mib.data()), 1 << 20);
    }
    out.close();
    ok = out.good() && std::filesystem::file_size(path) >= kImage;
  }
  ~Image() { std::filesystem::remove_all(dir); }
};

Image& image() {
  static Image i;
  return i;
}

devhandle opendisk(const std::string& path) {
  return devhandle(test::openimagedevice(path, -1));
}

// A whole scan of the device as the scan thread makes it; the number of candidates.
int32_t scanwhole(device* dev) {
  dev->fatscan.attach(nullptr);
  fat_scan_info* s = nullptr;
  if (!fat_prepare_device_to_scan(dev, s, false) || !fat_allocscanbuffer(s)) return -1;
  _fat_setscanrange(s, 0, int64_t(dev->geometry.lbasize) - 1);
  fatscan_threadctl ctl;
  ctl.running = true;
  fat_ScanDisk_threadfunc(s, ctl);
  return s->scanning() ? -1 : s->count.load();
}

void BM_ScanDisk(benchmark::State& state) {
  Image& im = image();
  if (!im.ok) return state.SkipWithError("the image could not be made");
  devhandle dev = opendisk(im.path);
  const int fd = ::open(im.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (!dev || fd < 0) return state.SkipWithError("open");
  std::vector<uint8_t> buf(4 << 20);
  bench::pairs pairs;
  int32_t found = 0;
  for (auto _ : state) {
    const bool ok = pairs.run(
        [&] { return bench::onworker([&] { return (found = scanwhole(dev.get())) > 0; }); },
        [&] { return bench::preadpass(fd, kImage, buf); });
    if (!ok) return state.SkipWithError("the scan or a read failed");
    state.SetIterationTime(pairs.last());
  }
  ::close(fd);
  state.SetBytesProcessed(int64_t(state.iterations() * kImage));
  state.counters["candidates"] = found;
  pairs.report(state, "vs_pread");
}

// One volume test of each candidate of the FAT disk (its record restored after each).
void BM_TestFATStart(benchmark::State& state) {
  Image& im = image();
  if (!im.ok) return state.SkipWithError("the image could not be made");
  devhandle dev = opendisk(im.disk);
  if (!dev || bench::onworker([&] { return scanwhole(dev.get()); }) <= 0)
    return state.SkipWithError("scan");
  fat_scan_info* s = dev->fatscan.get();
  if (!fat_allocscanbuffer(s)) return state.SkipWithError("buffer");
  const int32_t n = s->count;
  std::vector<fatscan_volume> fresh(s->volumes.get(), s->volumes.get() + n);
  for (fatscan_volume& v : fresh) v = fatscan_volume{v.spc, v.datastart};
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int32_t i = 0; i < n; i++) {
      s->volumes[size_t(i)] = fresh[size_t(i)];
      fatscan_TestFATStart(s, i, 0, nullptr);
    }
    seconds += bench::since(t0);
  }
  state.counters["candidates"] = n;
  state.counters["us_per_test"] = seconds * 1e6 / double(std::max<int64_t>(state.iterations() * n, 1));
}

// The device scan as the scan thread makes it: a recording module alone, and with the FAT and
// exFAT modules beside it.
double devicescan(const std::string& path, uint32_t mask) {
  test::recordmodules rec(1u << kScanModuleRaw);
  test::scandriver d;
  d.dev = test::openimagefile(path);
  if (!d.dev || !d.prepare(0, int64_t(d.dev->geometry.lbasize) - 1, mask, true)) return -1;
  if (auto* r = d.module(kScanModuleRaw)) r->hashing = false;
  const auto t0 = std::chrono::steady_clock::now();
  if (!d.runtocompletion()) return -1;
  return bench::since(t0);
}

void BM_DeviceScanModules(benchmark::State& state) {
  Image& im = image();
  if (!im.ok) return state.SkipWithError("the image could not be made");
  fatscan_registermodule();
  exfatscan_registermodule();
  const uint32_t raw = 1u << kScanModuleRaw;
  const uint32_t both = raw | (1u << kScanModuleFat) | (1u << kScanModuleExfat);
  bench::pairs pairs;
  for (auto _ : state) {
    double with = 0, without = 0;
    const bool ok = pairs.run([&] { return (with = devicescan(im.path, both)) > 0; },
                              [&] { return (without = devicescan(im.path, raw)) > 0; });
    if (!ok) return state.SkipWithError("a scan failed");
    state.SetIterationTime(pairs.last());
  }
  devscan_registermodule(kScanModuleFat, nullptr, nullptr);
  devscan_registermodule(kScanModuleExfat, nullptr, nullptr);
  state.SetBytesProcessed(int64_t(state.iterations() * kImage));
  pairs.report(state, "vs_without");
}

// 10^4 directory pieces of volumes of 32 KiB clusters (chains of folders, each piece naming the
// next folder's cluster), then one whole calculation.
void BM_ExfatCalculation(benchmark::State& state) {
  const int32_t n = int32_t(state.range(0));
  std::vector<uint8_t> disk(1 << 20, 0);
  devhandle dev(nullptr);
  {
    devinitparams p = devfaulty_params(disk, 512, {}, nullptr);
    dev.reset(open_device(&p, nullptr));
    close_device_initparams(p);
  }
  if (!dev) return state.SkipWithError("device");
  double seconds = 0;
  int64_t memory = 0;
  for (auto _ : state) {
    devscan_info* ctx = devscan_allocinfo(dev.get());
    auto* m = devscan_newmodule<texfatscan_module>(ctx);
    ctx->devsize = int64_t(1) << 40;
    std::vector<uint8_t> piece(1024, 0);
    for (int32_t i = 0; i < n; i++) {
      // Volume i / 100 at its own heap; its piece k names the folder at cluster k + 3.
      const int64_t heap = int64_t(i / 100) * (int64_t(1) << 30) + (int64_t(1) << 20);
      const uint32_t k = uint32_t(i % 100);
      std::fill(piece.begin(), piece.end(), uint8_t(0));
      piece[0] = 0x85;
      piece[1] = 2;
      bytes::putle16(piece, 4, 0x10);
      piece[32] = 0xC0;
      piece[35] = 3;
      bytes::putle32(piece, 32 + 0x14, k + 5);
      bytes::putle64(piece, 32 + 0x18, 32768);
      bytes::putle64(piece, 32 + 8, 32768);
      piece[64] = 0xC1;
      bytes::putle16(piece, 66, 'd');
      bytes::putle16(piece, 68, 'i');
      bytes::putle16(piece, 70, 'r');
      m->exfatscan_adddirblk(piece, 1, 0, 0, heap + int64_t(k + 2) * 32768);
    }
    const auto t0 = std::chrono::steady_clock::now();
    if (m->exfatscan_preparetask(kCalcModeNormal, kCalcAsked | kCalcStructures, -1))
      while (m->exfatscan_taskiterate()) {
      }
    seconds += bench::since(t0);
    memory = m->memallocated(false);
    dev->devscan.reset();
  }
  state.counters["ms_per_1e4_pieces"] =
      seconds * 1e3 / double(std::max<int64_t>(state.iterations(), 1)) * 1e4 / n;
  state.counters["memallocated_per_1e4_pieces"] = double(memory) * 1e4 / n;
}

BENCHMARK(BM_DeviceScanModules)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_ExfatCalculation)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScanDisk)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_TestFATStart)->Unit(benchmark::kMillisecond);

}  // namespace
