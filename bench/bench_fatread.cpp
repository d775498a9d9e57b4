// Reading fragmented files of a FAT32 volume through the volume object (the image opened, the
// run list built from the FAT chain, the data read in 1 MiB pieces, a fresh device and volume
// each time so that the caches start cold, as icat does), beside `icat` of The Sleuth Kit reading the same file in the same
// run: files of 50,000 and 100,000 one-cluster fragments. mkfs.fat makes the volume; the files'
// chains, entries and bytes are written into it here (every second cluster, as the gaps of a
// filled and thinned volume leave them). Then the FAT cache's memory after walking every chain
// of a volume of 100,000 files of one to four clusters, some fragmented.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_fat_support.h"
#include "bench_pairs.h"
#include "devices/devcfg.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "fat/fatparams.h"
#include "fat/fatvol.h"
#include "foundation/bytes.h"
#include "foundation/u_crc32.h"

namespace {

using namespace vorn;
using Opened = bench::fatopened;
constexpr size_t kMiB = 1 << 20;
constexpr uint32_t kCluster = 512;

struct File {
  uint32_t first = 0;
  uint32_t clusters = 0;
  uint32_t crc = 0;
};

// A FAT32 image of 512-byte clusters holding the two fragmented files in its root.
struct Image {
  std::string dir, path;
  File files[2];
  bool ok = false;

  Image() {
    char tmpl[] = "/tmp/vorn-benchfat-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir = tmpl;
    path = dir + "/frag.img";
    const uint64_t sectors = 320000;
    if (std::system(("truncate -s " + std::to_string(sectors * 512) + " " + path +
                     " && mkfs.fat -F 32 -s 1 -n FRAGS " + path + " >/dev/null 2>&1")
                        .c_str()) != 0)
      return;
    FILE* f = fopen(path.c_str(), "r+b");
    if (!f) return;
    std::vector<uint8_t> boot(512);
    if (fread(boot.data(), 1, 512, f) != 512) return;
    fat_initparams p;
    fat_setinitparams(boot, false, p, 0, 1, 0, 0);
    if (p.fattype != kFat32) return;
    auto put = [&](int64_t at, const void* data, size_t n) {
      fseeko(f, at, SEEK_SET);
      fwrite(data, 1, n, f);
    };
    auto fatentry = [&](uint32_t c, uint32_t v) {
      uint8_t e[4];
      bytes::putle32(e, 0, v);
      for (uint32_t k = 0; k < p.nfats; k++)
        put((int64_t(p.reserved) + int64_t(k) * p.spf) * 512 + int64_t(c) * 4, e, 4);
    };
    const int64_t data = int64_t(p.firstdatasector) * 512;
    std::mt19937 rnd(1);
    std::vector<uint8_t> bytes(kCluster);
    const uint32_t sizes[2] = {50000, 100000}, starts[2] = {3, 100003};
    for (int k = 0; k < 2; k++) {
      File& file = files[k];
      file.first = starts[k];
      file.clusters = sizes[k];
      for (uint32_t i = 0; i < sizes[k]; i++) {
        const uint32_t c = starts[k] + 2 * i;
        fatentry(c, i + 1 < sizes[k] ? c + 2 : 0x0FFFFFFF);
        for (auto& b : bytes) b = uint8_t(rnd());
        put(data + int64_t(c - 2) * kCluster, bytes.data(), kCluster);
        file.crc = crc32ex(file.crc, bytes.data(), kCluster);
      }
      uint8_t e[32] = {};
      std::memcpy(e, k ? "FRAG100KBIN" : "FRAG50K BIN", 11);
      e[11] = 0x20;
      bytes::putle16({e, 32}, 20, uint16_t(file.first >> 16));
      bytes::putle16({e, 32}, 26, uint16_t(file.first));
      bytes::putle32({e, 32}, 28, sizes[k] * kCluster);
      put(data + int64_t(p.rootcluster - 2) * kCluster + 32 * k, e, 32);
    }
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


// Opens a fresh volume, builds the file's run list from its chain and reads it in 1 MiB
// pieces; with check, its CRC-32 (0 on a read error).
uint32_t readfile(Opened& o, const File& file, std::vector<uint8_t>& buf, bool check,
                  int32_t* runs = nullptr) {
  auto vol = _tfat_volume::Open(o.dev.get(), o.p);
  fat_fileobj obj;
  const uint64_t size = uint64_t(file.clusters) * kCluster;
  obj.entry.setsizes(size, size);
  if (!vol->fat_process_runsEx(file.first, false, 0, 0, obj.runlist, true, int64_t(size)))
    return 0;
  if (runs) *runs = obj.runlist.count;
  uint32_t crc = 0;
  for (uint64_t at = 0; at < size; at += kMiB) {
    const uint32_t n = uint32_t(std::min<uint64_t>(kMiB, size - at));
    uint32_t done = 0;
    if (vol->read_disk_data(&obj, n, int64_t(at), buf.data(), 0, done, 0) != kLeOk || done != n)
      return 0;
    if (check) crc = crc32ex(crc, buf.data(), n);
  }
  return crc;
}

// Each run of vorn paired with its own run of icat on the same file (wall time).
void BM_fragments(benchmark::State& state) {
  const int which = int(state.range(0));
  Image& img = image();
  if (!img.ok) return state.SkipWithError("mkfs.fat could not make the image");
  const File& file = img.files[which];
  Opened o(img.path);
  if (!o.dev || o.p.fattype != kFat32) return state.SkipWithError("the image did not open");
  std::vector<uint8_t> buf(kMiB);
  int32_t runs = 0;
  if (readfile(o, file, buf, true, &runs) != file.crc)
    return state.SkipWithError("the data differs from the file written");
  state.counters["runs"] = double(runs);
  // The root's entries are TSK's addresses 3 and 4 of the first data sector.
  const std::string find = "ifind -n /" + std::string(which ? "FRAG100K.BIN" : "FRAG50K.BIN") +
                           " " + img.path;
  FILE* pf = popen(find.c_str(), "r");
  char line[64] = {};
  if (!pf || !fgets(line, sizeof line, pf)) return state.SkipWithError("ifind");
  pclose(pf);
  const std::string cmd = "icat " + img.path + " " + std::string(line).substr(0, std::strcspn(line, "\n")) + " >/dev/null";
  bench::pairs pairs;
  for (auto _ : state) {
    if (!pairs.run([&] {
          // Cold as icat: the image opened inside the timing.
          Opened fresh(img.path);
          if (!fresh.dev) return false;
          benchmark::DoNotOptimize(readfile(fresh, file, buf, false));
          return true;
        },
                   [&] { return std::system(cmd.c_str()) == 0; }))
      return state.SkipWithError("icat");
    state.SetIterationTime(pairs.last());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.clusters) * kCluster);
  pairs.report(state, "vs_icat", "the image opened each run, on the benchmark's thread");
}

// 100,000 chains of one to four clusters (every eighth one split around the next file's
// clusters) in a FAT of 500,000 entries, each walked once; the cache's packed bytes and block
// table then, per file.
void BM_fatcache_memory(benchmark::State& state) {
  Image& img = image();
  if (!img.ok) return state.SkipWithError("mkfs.fat could not make the image");
  Opened o(img.path);
  if (!o.dev) return state.SkipWithError("the image did not open");
  // A FAT of its own in memory: the image's device stays for the reads, the chains come from
  // a volume whose FAT is built here.
  std::mt19937 rnd(7);
  std::vector<std::vector<uint32_t>> chains;
  uint32_t next = 3;
  for (int i = 0; i < 100000; i++) {
    std::vector<uint32_t> c;
    const uint32_t n = 1 + rnd() % 4;
    for (uint32_t k = 0; k < n; k++) c.push_back(next++);
    if (i % 8 == 7 && n > 1) std::swap(c.back(), c.front());
    chains.push_back(c);
  }
  const uint32_t clusters = next + 16;
  std::vector<uint8_t> fat(size_t(clusters + 2) * 4, 0);
  for (const auto& c : chains)
    for (size_t k = 0; k < c.size(); k++)
      bytes::putle32(fat, size_t(c[k]) * 4, k + 1 < c.size() ? c[k + 1] : 0x0FFFFFFF);
  const std::string path = img.dir + "/fat.bin";
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return state.SkipWithError("scratch file");
  fwrite(fat.data(), 1, fat.size(), f);
  fclose(f);
  Opened fo(path);
  if (!fo.dev) return state.SkipWithError("the FAT did not open");
  fat_initparams p;
  p.fattype = kFat32;
  p.bps = 512;
  p.spc = 1;
  p.nfats = 1;
  p.spf = uint32_t(fat.size() / 512 + 1);
  p.clustercount = clusters;
  p.firstdatasector = p.spf;
  p.totalsectors = p.spf + clusters;
  double bytes = 0;
  for (auto _ : state) {
    auto vol = _tfat_volume::Open(fo.dev.get(), p);
    runs r;
    for (const auto& c : chains) benchmark::DoNotOptimize(vol->_fat_process_runs(r, c.front(), true, true, 0));
    runs_clear(r);
    bytes = double(vol->cache.packedbytes + vol->cache.blocks * (sizeof(void*) + 1));
  }
  state.counters["cache_bytes"] = bytes;
  state.counters["bytes_per_file"] = bytes / double(chains.size());
}

BENCHMARK(BM_fragments)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_fatcache_memory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
