// Sequential reads of RAID sets through the sector I/O engine (`_readdevi`, on the benchmark's
// thread, a worker to the engine), each pass paired with a pass of `pread` over the image the
// sets were striped from, with the same request size: a stripe set of 2 members, a RAID 5 set
// of 3 members (backward dynamic parity, 64 KiB stripes) without and with read-ahead, and that
// RAID 5 set with one member missing, every block of which is rebuilt from parity, without and
// with read-ahead. Requests of 64 KiB lie within a stripe row, requests of 2 MiB cover many.
// Members are image files in the page cache. The counter vs_source is the median over the
// pairs of pread's time divided by the set's (_min and _max: their spread).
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
constexpr uint32_t kSmallStripe = 8;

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
  std::vector<std::string> stripe, raid5, raid5small;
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
    make({kRaid5BackwardDyn, 3, kSmallStripe, 1, 512, {}}, out.raid5small);
    bench::tempfiles().push_back(out.source);
    for (auto& n : out.stripe) bench::tempfiles().push_back(n);
    for (auto& n : out.raid5) bench::tempfiles().push_back(n);
    for (auto& n : out.raid5small) bench::tempfiles().push_back(n);
    return out;
  }();
  return f;
}

// The set over the member files; member `missing` (-1: none) is a NULL member.
device* openset(uint32_t kind, const std::vector<std::string>& names, int missing,
                uint32_t flags, uint32_t stripe) {
  raidparams r;
  r.raidtype = uint8_t(kind);
  r.stripe = stripe;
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

// Each iteration one pass over the set and one pass of pread over the source, paired. With
// read-ahead, also one pass over the same set without it, paired with the pass with it
// (vs_noreadahead: above 1, read-ahead is faster); the order of the passes turns from
// iteration to iteration.
void readset(benchmark::State& state, uint32_t kind, const std::vector<std::string>& names,
             int missing, uint32_t flags, uint32_t stripe = kStripe) {
  const bool ra = flags & kRaidReadAhead;
  devhandle dev(openset(kind, names, missing, flags, stripe));
  devhandle plain(ra ? openset(kind, names, missing, flags & ~kRaidReadAhead, stripe) : nullptr);
  int fd = open(files().source.c_str(), O_RDONLY | O_CLOEXEC);
  if (!dev || (ra && !plain) || fd < 0) {
    if (fd >= 0) close(fd);
    return state.SkipWithError("open");
  }
  const uint64_t size = dev->geometry.lbasize * dev->sectorsize;
  std::vector<uint8_t> buf(size_t(state.range(0))), pbuf(buf.size());
  bench::pairs vspread, vsplain;
  uint64_t turn = 0;
  for (auto _ : state) {
    double t[3] = {0, 0, 0};  // the set, pread, the set without read-ahead
    for (int k = 0; k < 3; k++) {
      const int which = int((turn + uint64_t(k)) % 3);
      if (which == 2 && !ra) continue;
      t[which] = bench::timed([&] {
        return which == 0   ? bench::readpass(dev.get(), size, buf)
               : which == 1 ? bench::preadpass(fd, kSize, pbuf)
                            : bench::readpass(plain.get(), size, buf);
      });
      if (t[which] < 0) return state.SkipWithError("read failed");
    }
    turn++;
    vspread.add(t[0], t[1]);
    if (ra) vsplain.add(t[0], t[2]);
    state.SetIterationTime(t[0]);
  }
  close(fd);
  state.SetBytesProcessed(int64_t(state.iterations() * size));
  vspread.report(state, "vs_source", ra ? "read-ahead" : "no read-ahead");
  if (ra) vsplain.report(state, "vs_noreadahead", "read-ahead");
}

void BM_stripe(benchmark::State& s) { readset(s, kRaidStripe, files().stripe, -1, 0); }
void BM_raid5(benchmark::State& s) { readset(s, kRaid5BackwardDyn, files().raid5, -1, 0); }
void BM_raid5_readahead(benchmark::State& s) {
  readset(s, kRaid5BackwardDyn, files().raid5, -1, kRaidReadAhead);
}
// 4 KiB stripe blocks: one member read per 4 KiB piece, unless read ahead.
void BM_raid5_4k(benchmark::State& s) {
  readset(s, kRaid5BackwardDyn, files().raid5small, -1, 0, kSmallStripe);
}
void BM_raid5_4k_readahead(benchmark::State& s) {
  readset(s, kRaid5BackwardDyn, files().raid5small, -1, kRaidReadAhead, kSmallStripe);
}
void BM_raid5_degraded(benchmark::State& s) { readset(s, kRaid5BackwardDyn, files().raid5, 1, 0); }
void BM_raid5_degraded_readahead(benchmark::State& s) {
  readset(s, kRaid5BackwardDyn, files().raid5, 1, kRaidReadAhead);
}

#define SET(bm, size) \
  BENCHMARK(bm)->Arg(size)->Unit(benchmark::kMillisecond)->Iterations(9)->UseManualTime()
#define SETS(size)                    \
  SET(BM_stripe, size);               \
  SET(BM_raid5, size);                \
  SET(BM_raid5_readahead, size);      \
  SET(BM_raid5_4k, size);             \
  SET(BM_raid5_4k_readahead, size);   \
  SET(BM_raid5_degraded, size);       \
  SET(BM_raid5_degraded_readahead, size)
SETS(65536);
SETS(2097152);

}  // namespace
