// Requests per bad sector: a disk with 10 scattered bad sectors and one bad run of 100 sectors
// (the FUSE fixture) is read whole through the engine with the default settings (1 retry, 1
// seek retry, no jump), in 1 MiB requests, and copied by GNU ddrescue (default passes) in the
// same run: as a disk (argument 0: a read-only loop device over the faulty file, read directly,
// ddrescue -d) and as an image file (argument 1: the faulty file itself). The fixture logs
// every request that reaches the file; the counters give, per bad sector, the largest and the
// median number of requests that covered it, for vorn and for ddrescue, and the good sectors
// vorn did not return. Then Copy Sectors on a failing disk against GNU ddrescue: a 64 MiB disk
// of the same fixture with 2,058 bad sectors (58 lone ones and 20 runs of 100), copied whole
// into a new file on tmpfs by the engine on a worker, as the application runs it, and by
// ddrescue (default passes, a new file and map each time), in alternating pairs; argument 0 the
// loop device (ddrescue -d), 1 the faulty file. Counters: the requests that reached the file
// and the failed ones per bad sector, each side (the last pair), vs_ddrescue_requests the ratio
// of the engine's requests to ddrescue's, and vs_ddrescue ddrescue's wall time over the
// engine's (median of the pairs). Needs root, FUSE and losetup; skipped otherwise.
#include <benchmark/benchmark.h>

#include <fcntl.h>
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
#include "bench_copy_support.h"
#include "bench_pairs.h"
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

// The given number of sectors of random bytes.
std::vector<uint8_t> randomdata(uint64_t sectors, uint64_t seed) {
  std::vector<uint8_t> data(sectors * 512);
  std::mt19937_64 rng(seed);
  for (size_t i = 0; i < data.size(); i += 8) {
    const uint64_t v = rng();
    std::memcpy(&data[i], &v, 8);
  }
  return data;
}

void BM_requestsperbadsector(benchmark::State& state) {
  char tmpl[] = "/tmp/vorn-bench-bad-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::vector<uint8_t> data = randomdata(kSectors, 7);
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

constexpr uint64_t kCopySectors = 131072;  // 64 MiB

// 58 lone bad sectors and 20 runs of 100, spread over the disk.
std::vector<uint64_t> copybad() {
  std::vector<uint64_t> v;
  for (uint64_t j = 0; j < 20; j++)
    for (uint64_t s = 0; s < 100; s++) v.push_back(3000 + j * 6500 + s);
  for (uint64_t k = 0; v.size() < 2058; k++) {
    const uint64_t s = (k * 2203 + 1001) % kCopySectors;
    if (std::find(v.begin(), v.end(), s) == v.end()) v.push_back(s);
  }
  std::sort(v.begin(), v.end());
  return v;
}

std::string rangesof(const std::vector<uint64_t>& sorted) {
  std::string r;
  for (size_t i = 0; i < sorted.size();) {
    size_t j = i;
    while (j + 1 < sorted.size() && sorted[j + 1] == sorted[j] + 1) j++;
    r += (r.empty() ? "" : ",") + std::to_string(sorted[i]) + "-" + std::to_string(sorted[j]);
    i = j + 1;
  }
  return r;
}

// One copy of the source through the engine, every byte read or failed.
bool enginecopy(const std::string& source, const std::string& dst, const std::string& log,
                int64_t size) {
  devcfg::devcfg_reset();
  int64_t read = 0, readerr = 0;
  return bench::enginecopy(source, dst, log, size, false, false, read, readerr) &&
         read + readerr == size;
}

void BM_copyfailingdisk(benchmark::State& state) {
  char tmpl[] = "/tmp/vorn-bench-badcopy-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string out = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm/vorn-badcopy-" + std::to_string(::getpid()) : dir + "/out";
  const std::vector<uint8_t> data = randomdata(kCopySectors, 9);
  const std::vector<uint64_t> bad = copybad();
  {
    test::BadBlockDevice disk(VORN_TEST_FIXTURES, dir, data, rangesof(bad), true);
    if (disk.node().empty()) {
      state.SkipWithError(disk.skipreason().c_str());
    } else if (test::BadBlockDevice::run("command -v ddrescue >/dev/null") != 0) {
      state.SkipWithError("no ddrescue");
    } else {
      const bool file = state.range(0) == 1;
      const std::string source = file ? disk.file() : disk.node();
      const std::string dst = out + ".img", log = out + ".log", base = out + ".base",
                        map = out + ".map";
      const std::string tool = "rm -f " + base + " " + map + " && ddrescue " +
                               (file ? "" : "-d ") + "-q " + source + " " + base + " " + map +
                               " >/dev/null 2>&1";
      bench::pairs pairs;
      std::pair<uint64_t, uint64_t> ours{}, theirs{};
      for (auto _ : state) {
        // Each side's requests are counted from the log as it ends (a few milliseconds).
        const bool ok = pairs.run(
            [&] {
              ::unlink(dst.c_str());
              disk.clearlog();
              const bool copied = enginecopy(source, dst, log, int64_t(data.size()));
              ours = disk.requests(bad);
              return copied;
            },
            [&] {
              disk.clearlog();
              const int rc = test::BadBlockDevice::run(tool);
              theirs = disk.requests(bad);
              return rc == 0 || rc == 1;  // 1: the copy finished with errors
            });
        if (!ok) {
          state.SkipWithError("copy failed");
          break;
        }
        state.SetIterationTime(pairs.last());
      }
      state.counters["vorn_requests"] = double(ours.first);
      state.counters["vorn_failed_per_bad"] = double(ours.second) / double(bad.size());
      state.counters["ddrescue_requests"] = double(theirs.first);
      state.counters["ddrescue_failed_per_bad"] = double(theirs.second) / double(bad.size());
      if (theirs.first) state.counters["vs_ddrescue_requests"] = double(ours.first) / double(theirs.first);
      pairs.report(state, "vs_ddrescue", file ? "image file" : "loop device");
      for (const std::string& f : {dst, log, base, map}) ::unlink(f.c_str());
    }
  }
  std::system(("rm -rf " + dir).c_str());
}

BENCHMARK(BM_copyfailingdisk)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
