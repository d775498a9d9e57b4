// Sequential reads of RAID sets through the sector I/O engine (`_readdevi`), beside `pread` of
// the image the sets were striped from, with the same request size in the same run: a stripe
// set of 2 members, a RAID 5 set of 3 members (backward dynamic parity, 64 KiB stripes) with
// and without read-ahead, and that RAID 5 set with one member missing, every block of which is
// rebuilt from parity. Members are image files in the page cache. The counter vs_source is the
// set's rate divided by pread's rate on the source image.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devices/devio.h"
#include "devices/devraidinfo.h"
#include "devices/devraidmap.h"
#include "devices/devtitle.h"
#include "bench_support.h"
#include "bench_tempfile.h"
#include "raidstriper.h"

namespace {

using namespace vorn;
constexpr uint64_t kSize = uint64_t(128) << 20;
constexpr uint32_t kStripe = 128;  // sectors

std::string tmpfile(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  std::string p = std::string(dir ? dir : "/tmp") + "/vorn-bench-raid-" + name + "-XXXXXX";
  close(mkstemp(p.data()));
  return p;
}

void writeall(const std::string& path, const std::vector<uint8_t>& data) {
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  for (size_t at = 0; at < data.size();) {
    ssize_t n = pwrite(fd, data.data() + at, data.size() - at, off_t(at));
    if (n <= 0) std::abort();
    at += size_t(n);
  }
  close(fd);
}

struct Files {
  std::string source;
  std::vector<std::string> stripe, raid5;
};

// The source image and the members of both sets, made once per run and removed at exit.
const Files& files() {
  static const Files f = [] {
    Files out;
    std::vector<uint8_t> src(kSize);
    std::mt19937_64 rng(1);
    for (size_t i = 0; i < src.size(); i += 8) {
      uint64_t v = rng();
      std::memcpy(&src[i], &v, 8);
    }
    out.source = tmpfile("source");
    writeall(out.source, src);
    auto make = [&](test::StripeLayout l, std::vector<std::string>& names) {
      auto members = test::stripe(l, src);
      for (size_t i = 0; i < members.size(); i++) {
        names.push_back(tmpfile(("m" + std::to_string(i)).c_str()));
        writeall(names.back(), members[i]);
      }
    };
    make({kRaidStripe, 2, kStripe, 1, 512, {}}, out.stripe);
    make({kRaid5BackwardDyn, 3, kStripe, 1, 512, {}}, out.raid5);
    bench::tempfiles().push_back(out.source);
    for (auto& n : out.stripe) bench::tempfiles().push_back(n);
    for (auto& n : out.raid5) bench::tempfiles().push_back(n);
    return out;
  }();
  return f;
}

// The set over the member files; member `missing` (-1: none) is a NULL member.
device* openset(uint32_t kind, const std::vector<std::string>& names, int missing,
                uint32_t flags) {
  raidparams r;
  r.raidtype = uint8_t(kind);
  r.stripe = kStripe;
  r.raidflags = flags;
  for (size_t i = 0; i < names.size(); i++) {
    devinitparams p;
    std::u16string w(names[i].begin(), names[i].end());
    if (!get_imagedevice_params(nullptr, p, w.c_str(), -1, 0)) return nullptr;
    if (int(i) == missing) {
      raid_addnulldisk(r, p.lbasize);
      close_device_initparams(p);
    } else {
      _raid_adddisk(nullptr, r, p, 0, p.lbasize);
    }
  }
  raid_updatesize(r, true);
  device* dev = open_device(nullptr, &r);
  close_devraidparams_ex(r);
  return dev;
}

bench::baselines& rates() {
  static bench::baselines b;
  return b;
}

void BM_pread_source(benchmark::State& state) {
  rates().start();
  const uint64_t total =
      bench::preadsequential(state, files().source, kSize, size_t(state.range(0)));
  rates().endbaseline(state, state.range(0), total);
}

void readset(benchmark::State& state, uint32_t kind, const std::vector<std::string>& names,
             int missing, uint32_t flags) {
  devhandle dev(openset(kind, names, missing, flags));
  if (!dev) {
    state.SkipWithError("open");
    return;
  }
  const uint64_t size = dev->geometry.lbasize * dev->sectorsize;
  rates().start();
  const uint64_t total = bench::readsequential(state, dev.get(), size, size_t(state.range(0)));
  rates().endengine(state, state.range(0), total, "vs_source");
}

void BM_stripe(benchmark::State& s) { readset(s, kRaidStripe, files().stripe, -1, 0); }
void BM_raid5(benchmark::State& s) { readset(s, kRaid5BackwardDyn, files().raid5, -1, 0); }
void BM_raid5_readahead(benchmark::State& s) {
  readset(s, kRaid5BackwardDyn, files().raid5, -1, kRaidReadAhead);
}
void BM_raid5_degraded(benchmark::State& s) { readset(s, kRaid5BackwardDyn, files().raid5, 1, 0); }
void BM_raid5_degraded_readahead(benchmark::State& s) {
  readset(s, kRaid5BackwardDyn, files().raid5, 1, kRaidReadAhead);
}

// Each request size: the baseline first, then the sets.
#define SETS(size)                                                                           \
  BENCHMARK(BM_pread_source)->Arg(size)->Unit(benchmark::kMillisecond)->MinTime(1.0);        \
  BENCHMARK(BM_stripe)->Arg(size)->Unit(benchmark::kMillisecond)->MinTime(1.0);              \
  BENCHMARK(BM_raid5)->Arg(size)->Unit(benchmark::kMillisecond)->MinTime(1.0);               \
  BENCHMARK(BM_raid5_readahead)->Arg(size)->Unit(benchmark::kMillisecond)->MinTime(1.0);     \
  BENCHMARK(BM_raid5_degraded)->Arg(size)->Unit(benchmark::kMillisecond)->MinTime(1.0);      \
  BENCHMARK(BM_raid5_degraded_readahead)->Arg(size)->Unit(benchmark::kMillisecond)->MinTime(1.0)
SETS(65536);
SETS(2097152);

}  // namespace
