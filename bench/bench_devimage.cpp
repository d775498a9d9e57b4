// Sequential reads of 1 GiB container images (dynamic and fixed VHD, VHDX, sparse and flat
// VMDK) through the engine in 1 MiB requests (on the benchmark's thread, a worker to the
// engine), each run paired with qemu-img converting the same file into its null driver (which
// discards what it is given, as the engine's reads keep nothing), timed by the wall clock,
// qemu-img's start-up included, and with `pread` of the container's data file (the flat
// VMDK's extent) in 1 MiB requests, all warm (one unmeasured run of each first). The images are
// made in a temporary folder from one raw image (three quarters data, one quarter holes) and
// removed at the end. vs_qemu_img and vs_pread are the medians over their pairs of the
// baseline's time divided by vorn's (_min and _max: their spread).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devices/devio.h"
#include "bench_support.h"

namespace {

using namespace vorn;
constexpr uint64_t kSize = 1ull << 30;

struct Images {
  std::string dir;
  bool ok = false;
  Images() {
    char tmpl[] = "/tmp/vorn-bench-img-XXXXXX";
    dir = mkdtemp(tmpl);
    std::string raw = dir + "/src.raw";
    FILE* f = fopen(raw.c_str(), "wb");
    std::vector<uint64_t> mib(1 << 17);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (uint64_t m = 0; m < kSize >> 20; m++) {
      if (m % 4 == 3) {
        std::fill(mib.begin(), mib.end(), 0);
      } else {
        for (auto& v : mib) v = (x ^= x << 13, x ^= x >> 7, x ^= x << 17);
      }
      fwrite(mib.data(), 8, mib.size(), f);
    }
    fclose(f);
    ok = run("-O vpc -o subformat=dynamic,force_size=on", "d.vhd") &&
         run("-O vhdx -o subformat=dynamic", "d.vhdx") &&
         run("-O vmdk -o subformat=monolithicSparse", "d.vmdk") &&
         run("-O vpc -o subformat=fixed,force_size=on", "f.vhd") &&
         run("-O vmdk -o subformat=monolithicFlat", "f.vmdk");
    std::filesystem::remove(raw);
  }
  ~Images() { std::filesystem::remove_all(dir); }
  bool run(const std::string& how, const std::string& name) {
    std::string cmd = "qemu-img convert -f raw " + how + " " + dir + "/src.raw " + dir + "/" + name +
                      " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
  }
};

Images& images() {
  static Images i;
  return i;
}

const char* kNames[] = {"d.vhd", "d.vhdx", "d.vmdk", "f.vhd", "f.vmdk"};
const char* kFormats[] = {"vpc", "vhdx", "vmdk", "vpc", "vmdk"};
// The file that holds each image's data.
const char* kDataFiles[] = {"d.vhd", "d.vhdx", "d.vmdk", "f.vhd", "f-flat.vmdk"};

// One pass of pread over the whole file in requests of buf's size (the last one shorter).
bool preadfile(int fd, std::vector<uint8_t>& buf) {
  for (off_t at = 0;; at += off_t(buf.size())) {
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
    if (n < 0) return false;
    if (size_t(n) < buf.size()) break;
  }
  benchmark::DoNotOptimize(buf.data());
  return true;
}

void BM_vorn(benchmark::State& state) {
  Images& im = images();
  if (!im.ok) return state.SkipWithError("qemu-img could not make the images");
  int k = int(state.range(0));
  devinitparams p;
  std::string path = im.dir + "/" + kNames[k];
  std::u16string w(path.begin(), path.end());
  if (!get_imagedevice_params(nullptr, p, w.c_str(), -1, -1)) return state.SkipWithError("open");
  devhandle dev(open_device(&p, nullptr));
  close_device_initparams(p);
  // Its null driver throws the data away (it must be at least the virtual disk's size, which a
  // VHD rounds up to its geometry).
  const std::string cmd = std::string("qemu-img convert -n -f ") + kFormats[k] + " " + path +
                          " --target-image-opts driver=null-co,size=" + std::to_string(2 * kSize) +
                          " >/dev/null 2>&1";
  std::vector<uint8_t> buf(size_t(1) << 20), pbuf(size_t(1) << 20);
  const int fd = ::open((im.dir + "/" + kDataFiles[k]).c_str(), O_RDONLY | O_CLOEXEC);
  if (!dev || fd < 0) {
    if (fd >= 0) ::close(fd);
    return state.SkipWithError("open");
  }
  // All warm: one unmeasured run of each first.
  if (!bench::readpass(dev.get(), kSize, buf) || std::system(cmd.c_str()) != 0 ||
      !preadfile(fd, pbuf)) {
    ::close(fd);
    return state.SkipWithError("a read or qemu-img convert failed");
  }
  bench::pairs pairs, preads;
  for (auto _ : state) {
    const bool ok = pairs.run([&] { return bench::readpass(dev.get(), kSize, buf); },
                              [&] { return std::system(cmd.c_str()) == 0; }) &&
                    preads.run([&] { return bench::readpass(dev.get(), kSize, buf); },
                               [&] { return preadfile(fd, pbuf); });
    if (!ok) {
      ::close(fd);
      return state.SkipWithError("a read, pread or qemu-img convert failed");
    }
    state.SetIterationTime(pairs.last());
  }
  ::close(fd);
  state.SetBytesProcessed(int64_t(state.iterations() * kSize));
  // The label lists the pairs against pread.
  pairs.report(state, "vs_qemu_img");
  preads.report(state, "vs_pread", kNames[k]);
}

BENCHMARK(BM_vorn)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

}  // namespace
