// Requests per bad sector: a disk with 10 scattered bad sectors and one bad run of 100 sectors
// (the FUSE fixture) is read whole through the engine with the default settings (1 retry, 1
// seek retry, no jump), in 1 MiB requests, and copied by GNU ddrescue (default passes) in the
// same run: as a disk (argument 0: a read-only loop device over the faulty file, read directly,
// ddrescue -d) and as an image file (argument 1: the faulty file itself). The fixture logs
// every request that reaches the file; the counters give, per bad sector, the largest and the
// median number of requests that covered it, for vorn and for ddrescue, and the good sectors
// vorn did not return. Needs root, FUSE and losetup; skipped otherwise.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "devices/devcfg.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devices/devio.h"
#include "devfuse_support.h"

namespace {

using namespace vorn;
constexpr uint64_t kSectors = 16384;  // 8 MiB
constexpr uint64_t kRunFirst = 9000, kRunCount = 100;
const uint64_t kScattered[] = {7, 1000, 2047, 2048, 3333, 5000, 6001, 12000, 15000, 16383};

std::vector<uint64_t> badsectors() {
  std::vector<uint64_t> v(std::begin(kScattered), std::end(kScattered));
  for (uint64_t s = kRunFirst; s < kRunFirst + kRunCount; s++) v.push_back(s);
  std::sort(v.begin(), v.end());
  return v;
}

std::string ranges() {
  std::string r;
  for (uint64_t s : kScattered) r += std::to_string(s) + "-" + std::to_string(s) + ",";
  return r + std::to_string(kRunFirst) + "-" + std::to_string(kRunFirst + kRunCount - 1);
}

void BM_requestsperbadsector(benchmark::State& state) {
  char tmpl[] = "/tmp/vorn-bench-bad-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  std::vector<uint8_t> data(kSectors * 512);
  std::mt19937_64 rng(7);
  for (size_t i = 0; i < data.size(); i += 8) {
    uint64_t v = rng();
    std::memcpy(&data[i], &v, 8);
  }
  const std::vector<uint64_t> bad = badsectors();
  {
    test::BadBlockDevice disk(VORN_TEST_FIXTURES, dir, data, ranges(), true);
    if (disk.node().empty()) {
      state.SkipWithError(disk.skipreason().c_str());
    } else {
      const bool file = state.range(0) == 1;
      const std::string source = file ? disk.file() : disk.node();
      for (auto _ : state) {
        // vorn, whole disk, default settings.
        devcfg::devcfg_reset();
        devinitparams p;
        std::u16string w(source.begin(), source.end());
        if (!get_imagedevice_params(nullptr, p, w.c_str(), -1, 0)) {
          state.SkipWithError("open");
          break;
        }
        device* dev = open_device(&p, nullptr);
        close_device_initparams(p);
        disk.clearlog();
        std::vector<uint8_t> buf(1 << 20);
        uint64_t lost = 0;
        for (uint64_t at = 0; at < data.size(); at += buf.size()) {
          (void)_readdevi(dev, buf.data(), buf.size(), int64_t(at), nullptr, 0, 0);
          for (uint64_t s = at / 512; s < (at + buf.size()) / 512; s++)
            if (std::memcmp(buf.data() + (s * 512 - at), data.data() + s * 512, 512) != 0 &&
                !std::binary_search(bad.begin(), bad.end(), s))
              lost++;
        }
        (void)_close_device(dev);
        auto [vmax, vmed] = test::maxmedian(disk.requestsper(bad));
        // GNU ddrescue on the same disk.
        disk.clearlog();
        ::unlink((dir + "/copy.map").c_str());
        std::string cmd = std::string("ddrescue ") + (file ? "" : "-d ") + "-q " + source + " " +
                          dir + "/copy.img " + dir + "/copy.map >/dev/null 2>&1";
        int rc = test::BadBlockDevice::run(cmd);
        auto [dmax, dmed] = test::maxmedian(disk.requestsper(bad));
        state.counters["vorn_max"] = vmax;
        state.counters["vorn_median"] = vmed;
        state.counters["vorn_lost_good"] = double(lost);
        state.SetLabel(file ? "image file" : "loop device");
        if (rc == 0 || rc == 1) {  // 1: the copy finished with errors, as expected here
          state.counters["ddrescue_max"] = dmax;
          state.counters["ddrescue_median"] = dmed;
        }
      }
    }
  }
  std::system(("rm -rf " + dir).c_str());
}

BENCHMARK(BM_requestsperbadsector)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
