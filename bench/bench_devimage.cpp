// Sequential reads of 1 GiB container images (dynamic VHD, VHDX, sparse VMDK) through the engine,
// each beside qemu-img converting the same file to raw in the same run. The images are made in
// a temporary folder from one raw image (three quarters data, one quarter holes) and removed at
// the end. qemu-img refuses /dev/null as a raw target, so its output goes to a sparse file in
// that folder.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devices/devio.h"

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
         run("-O vmdk -o subformat=monolithicSparse", "d.vmdk");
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

const char* kNames[] = {"d.vhd", "d.vhdx", "d.vmdk"};
const char* kFormats[] = {"vpc", "vhdx", "vmdk"};
std::map<int, double>& qemurate() {
  static std::map<int, double> m;
  return m;
}

void BM_qemu_img(benchmark::State& state) {
  Images& im = images();
  if (!im.ok) return state.SkipWithError("qemu-img could not make the images");
  int k = int(state.range(0));
  std::string out = im.dir + "/out.raw";
  std::string cmd = std::string("qemu-img convert -f ") + kFormats[k] + " -O raw " + im.dir + "/" +
                    kNames[k] + " " + out;
  uint64_t total = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("qemu-img convert");
    std::filesystem::remove(out);
    total += kSize;
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  qemurate()[k] = double(total) / secs;
  state.SetBytesProcessed(int64_t(total));
  state.SetLabel(kNames[k]);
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
  const size_t req = 1 << 20;
  std::vector<uint8_t> buf(req);
  uint64_t total = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (uint64_t at = 0; at < kSize; at += req)
      if (_readdevi(dev.get(), buf.data(), req, int64_t(at), nullptr, 0, 0) != 0)
        state.SkipWithError("_readdevi");
    total += kSize;
    benchmark::DoNotOptimize(buf.data());
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  state.SetBytesProcessed(int64_t(total));
  state.SetLabel(kNames[k]);
  auto it = qemurate().find(k);
  if (it != qemurate().end()) state.counters["vs_qemu_img"] = double(total) / secs / it->second;
}

// Each vorn run follows the qemu-img baseline of the same image.
BENCHMARK(BM_qemu_img)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_vorn)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_qemu_img)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_vorn)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_qemu_img)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_vorn)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
