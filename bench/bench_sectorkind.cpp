// The sector tools' whole-device sweeps over an image on tmpfs (512 MiB; VORN_BENCH_SWEEP_MIB
// sets the size), each in pairs with its baseline on the same file: the special-sector search
// for every kind but "Different Sector" over sectors that none of them takes (the whole device
// is tested) beside `pread` in 4 MiB blocks (asked: at least half its speed; /0 with the
// program's testing threads, /1 with the walk's thread alone), and Fill Sectors
// writing zeros over the whole image beside `dd if=/dev/zero bs=1M conv=notrunc` (asked: at
// least 0.9 of its speed). Both run on a worker thread, as in the application.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "bench_tempfile.h"
#include "fsdrivers.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devices/devio.h"
#include "devices/devlock.h"
#include "devices/devmod.h"
#include "sectortools/fillsec.h"
#include "sectortools/sectorkind.h"

namespace {

using namespace vorn;

uint64_t imagesize() {
  const char* mib = std::getenv("VORN_BENCH_SWEEP_MIB");
  return uint64_t(mib ? std::max(1, std::atoi(mib)) : 512) << 20;
}

// Random sectors without the boot signature, so that no kind stops the search early.
const std::string& image() {
  static const std::string path = [] {
    if (::access("/dev/shm", W_OK) == 0) ::setenv("TMPDIR", "/dev/shm", 1);
    int fd;
    std::string p = bench::tempfile("sweep", fd);
    if (p.empty()) return p;
    std::vector<uint8_t> chunk(size_t(8) << 20);
    std::mt19937_64 rng(11);
    for (size_t i = 0; i < chunk.size(); i += 8) {
      const uint64_t v = rng();
      std::memcpy(&chunk[i], &v, 8);
    }
    for (size_t s = 0; s < chunk.size(); s += 512) chunk[s + 511] = 0;
    bool ok = true;
    for (uint64_t at = 0; at < imagesize() && ok; at += chunk.size())
      ok = ::pwrite(fd, chunk.data(), chunk.size(), off_t(at)) == ssize_t(chunk.size());
    ::close(fd);
    return ok ? p : std::string();
  }();
  return path;
}

// The image as a device, opened for writing when asked.
struct opened {
  device* dev = nullptr;
  explicit opened(bool write) {
    devinitparams p;
    const std::u16string w(image().begin(), image().end());
    if (image().empty() || !get_imagedevice_params(nullptr, p, w.c_str(), -1, 0)) return;
    if (write && devinit_openforwrite(p) != 0) {
      close_device_initparams(p);
      return;
    }
    dev = open_device(&p, nullptr);
    close_device_initparams(p);
  }
  ~opened() {
    if (dev) (void)_close_device(dev);
  }
};

// state.range(0): the testing threads (0: as the program chooses; 1: the walk's thread alone).
void BM_SpecialSectorAllKinds(benchmark::State& state) {
  test::installfsdrivers();  // the boot tests run through the driver table, as in the program
  opened o(false);
  const int fd = ::open(image().c_str(), O_RDONLY | O_CLOEXEC);
  if (!o.dev || fd < 0) return state.SkipWithError("no image");
  const int32_t threads = specsec_threads;
  specsec_threads = int32_t(state.range(0));
  std::vector<uint8_t> buf(4 << 20);
  bench::pairs pairs;
  double cpu = 0;  // the searches' CPU seconds, every thread's
  for (auto _ : state) {
    const bool ok = pairs.run(
        [&] {
          const double c0 = bench::cpuseconds();
          const bool none = bench::onworker([&] {
            // The search runs with the device locked to its thread, as the application's does.
            if (!DeviceLockToThread(o.dev)) return false;
            const bool missed =
                !searchSpecSector_dev(o.dev, kSpecKindsMask & ~kSpecDifferent, 0, false, nullptr).found;
            DeviceUnlockFromThread(o.dev);
            return missed;
          });
          cpu += bench::cpuseconds() - c0;
          return none;
        },
        [&] { return bench::preadpass(fd, imagesize(), buf); });
    if (!ok) {
      specsec_threads = threads;
      ::close(fd);
      return state.SkipWithError("a sector was taken, or a read failed");
    }
    state.SetIterationTime(pairs.last());
  }
  ::close(fd);
  specsec_threads = threads;
  state.SetBytesProcessed(int64_t(state.iterations() * imagesize()));
  // The CPU the search's threads spend per GiB (load disturbs it less than the wall time).
  state.counters["cpu_s_per_gib"] = cpu / (double(state.iterations() * imagesize()) / double(1 << 30));
  pairs.report(state, "vs_pread");
}

void BM_FillZeros(benchmark::State& state) {
  opened o(true);
  if (!o.dev) return state.SkipWithError("no image");
  const uint32_t ss = o.dev->sectorsize;
  std::vector<uint8_t> buffer(std::max<uint64_t>(dev_readbufsize(o.dev, ss) / ss * ss, ss));
  const uint8_t zero = 0;
  uint32_t period = 0;
  const std::string dd = "dd if=/dev/zero of='" + image() + "' bs=1M count=" +
                         std::to_string(imagesize() >> 20) + " conv=notrunc status=none";
  bench::pairs pairs;
  for (auto _ : state) {
    const bool ok = pairs.run(
        [&] {
          return bench::onworker([&] {
            if (!fillsec_buildbuffer(&zero, 1, ss, false, buffer, period) ||
                !DeviceLockToThread(o.dev))
              return false;
            dev_clearcache(o.dev);
            const fillresult r = fillsec_run(fillsec_devwriter(o.dev), 0, int64_t(imagesize()),
                                             buffer, period, ss, nullptr);
            DeviceUnlockFromThread(o.dev);
            return r.failed.empty() && r.written == int64_t(imagesize());
          });
        },
        [&] { return std::system(dd.c_str()) == 0; });
    if (!ok) return state.SkipWithError("the fill or dd failed");
    state.SetIterationTime(pairs.last());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * imagesize()));
  pairs.report(state, "vs_dd");
}

// The fill writes zeros over the search's image: the search runs first.
// The figure is the first row (threads as the program chooses); the second shows the
// walk's thread testing alone.
BENCHMARK(BM_SpecialSectorAllKinds)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_FillZeros)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace
