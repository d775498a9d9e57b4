// The FAT tables test of both copies of a FAT32 volume whose 128 MiB FATs hold generated chains
// (runs of 1 to 64 clusters, every eighth chain jumping ahead once, free gaps), beside `pread`
// of the same bytes in the test's block size (4 KiB) in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_pairs.h"
#include "devices/devcfg.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "fat/fatparams.h"
#include "fat/fattables.h"

namespace {

using namespace vorn;
constexpr uint64_t kFatBytes = uint64_t(128) << 20;
constexpr uint64_t kReserved = 32 * 512;
constexpr uint32_t kEntries = uint32_t(kFatBytes / 4);

struct Image {
  std::string dir, path;
  bool ok = false;
  Image() {
    char tmpl[] = "/tmp/vorn-benchfattab-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir = tmpl;
    path = dir + "/fats.img";
    std::vector<uint32_t> fat(kEntries, 0);
    fat[0] = 0x0FFFFFF8;
    fat[1] = 0x0FFFFFFF;
    std::mt19937 rnd(128);
    uint32_t c = 2, chain = 0;
    while (c + 80 < kEntries) {
      // Every eighth chain is split around a free gap.
      const uint32_t len = 1 + rnd() % 64;
      const bool split = ++chain % 8 == 0 && len > 2;
      const uint32_t gap = split ? 1 + rnd() % 4 : 0, half = len / 2;
      auto at = [&](uint32_t k) { return c + k + (split && k >= half ? gap : 0); };
      for (uint32_t k = 0; k < len; k++) fat[at(k)] = k + 1 < len ? at(k + 1) : 0x0FFFFFFF;
      c = at(len - 1) + 1 + (rnd() % 4 == 0 ? rnd() % 8 : 0);
    }
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return;
    std::vector<uint8_t> head(kReserved, 0);
    fwrite(head.data(), 1, head.size(), f);
    for (int k = 0; k < 2; k++) fwrite(fat.data(), 4, fat.size(), f);
    fclose(f);
    ok = true;
  }
  ~Image() {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

Image& image() {
  static Image i;
  return i;
}

// pread of both copies in the test's block size: the plain baseline.
bool preadcopies(int fd, std::vector<uint8_t>& buf) {
  for (uint64_t at = kReserved; at < kReserved + 2 * kFatBytes; at += buf.size())
    if (::pread(fd, buf.data(), buf.size(), off_t(at)) != ssize_t(buf.size())) return false;
  benchmark::DoNotOptimize(buf.data());
  return true;
}

// Each test of both copies paired with a pread pass over the same bytes (wall time).
void BM_fattables(benchmark::State& state) {
  if (!image().ok) return state.SkipWithError("the image could not be written");
  devcfg::devcfg_reset();
  devinitparams d;
  std::u16string w(image().path.begin(), image().path.end());
  if (!get_imagedevice_params(nullptr, d, w.c_str(), -1, 0)) return state.SkipWithError("open");
  devhandle dev(open_device(&d, nullptr));
  close_device_initparams(d);
  if (!dev) return state.SkipWithError("open");
  const int fd = ::open(image().path.c_str(), O_RDONLY);
  if (fd < 0) return state.SkipWithError("open");
  std::vector<uint8_t> buf(4096);
  fat_testresult r[2];
  bench::pairs pairs;
  for (auto _ : state) {
    if (!pairs.run(
            [&] {
              bool broken = false;
              return _fat_testfats_sys(nullptr, dev.get(), int64_t(kReserved), int64_t(kFatBytes),
                                       2, true, kEntries - 1, broken, r) &&
                     !broken;
            },
            [&] { return preadcopies(fd, buf); })) {
      ::close(fd);
      return state.SkipWithError("a read failed");
    }
    state.SetIterationTime(pairs.last());
  }
  ::close(fd);
  if (r[0].words[kFtBad] != 0 || r[0].words[kFtGood] < kFatBytes / 2)
    return state.SkipWithError("the generated FAT did not test good");
  state.counters["good_MiB"] = double(r[0].words[kFtGood]) / (1 << 20);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(2 * kFatBytes));
  pairs.report(state, "vs_pread", "both copies, pread in 4 KiB requests");
}

}  // namespace

BENCHMARK(BM_fattables)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
