// The virtual reconstruction of FAT volumes. The data-area scan: a 4 GiB FAT32 volume (mkfs.fat,
// 4 KiB clusters) whose data area holds random bytes, scanned for directory fragments cluster by
// cluster as the reconstruction's collection does, in pairs with `pread` of the same data area
// in the scan's read unit (vs_pread: the scan's rate over the baseline's). The linking: n
// fragments of directory clusters on a FAT32 volume of 512-byte clusters (chains of 16 folders,
// each naming the next one as its parent and listed by it, the last one's parent the root),
// linked into the tree by `maketree` on its worker as the command does; near-linear means the
// time per fragment stays flat from 10^5 to 10^6 fragments. The images go to TMPDIR (a tmpfs
// keeps them off the disk) and are removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_fat_support.h"
#include "bench_pairs.h"
#include "devices/devcfg.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devices/devio.h"
#include "fat/fatreconstr.h"
#include "fat/fatvol.h"
#include "fat/tfatvolman.h"
#include "foundation/bytes.h"

namespace {

using namespace vorn;
using Opened = bench::fatopened;

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A folder of TMPDIR of this program's own, removed at the end.
struct Folder {
  std::string path;
  Folder() {
    const char* t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t ? t : "/tmp") + "/vorn-bench-fatreconstr-XXXXXX";
    if (mkdtemp(tmpl.data())) path = tmpl;
  }
  ~Folder() {
    if (!path.empty()) std::filesystem::remove_all(path);
  }
};

Folder& folder() {
  static Folder f;
  return f;
}

// mkfs.fat on a sparse file of size bytes; false when it failed.
bool mkfs(const std::string& path, uint64_t size, int spc) {
  const std::string cmd = "truncate -s " + std::to_string(size) + " '" + path +
                          "' && mkfs.fat -F 32 -S 512 -s " + std::to_string(spc) +
                          " -i 12345678 '" + path + "' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// A FAT32 image made by mkfs.fat: its file open for writing and where its FATs and data start.
struct Made {
  int fd = -1;
  uint64_t fat = 0, nfats = 0, spf = 0, data = 0;  // bytes; sectors per FAT
  Made(const std::string& path, uint64_t size, int spc) {
    if (!mkfs(path, size, spc)) return;
    fd = ::open(path.c_str(), O_RDWR);
    std::vector<uint8_t> boot(512);
    if (fd < 0 || ::pread(fd, boot.data(), 512, 0) != 512) {
      close();
      return;
    }
    fat = uint64_t(bytes::le16(boot, 14)) * 512;
    nfats = boot[16];
    spf = bytes::le32(boot, 36);
    data = fat + nfats * spf * 512;
  }
  ~Made() { close(); }
  // False when the file could not be made or written.
  bool close() {
    const bool ok = fd >= 0 && ::close(fd) == 0;
    fd = -1;
    return ok;
  }
};

// ---- The data-area scan ----

constexpr uint64_t kScanImage = 4ull << 30;

struct ScanImage {
  std::string path;
  bool ok = false;
  ScanImage() {
    if (folder().path.empty()) return;
    path = folder().path + "/scan.img";
    Made m(path, kScanImage, 8);
    if (m.fd < 0) return;
    const int fd = m.fd;
    const uint64_t data = m.data;
    // Random bytes from the cluster after the root on.
    std::vector<uint64_t> chunk(1 << 20);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    bool good = true;
    for (uint64_t at = data + 4096; at < kScanImage && good; at += chunk.size() * 8) {
      for (auto& v : chunk) v = (x ^= x << 13, x ^= x >> 7, x ^= x << 17);
      const size_t n = size_t(std::min<uint64_t>(chunk.size() * 8, kScanImage - at));
      good = ::pwrite(fd, chunk.data(), n, off_t(at)) == ssize_t(n);
    }
    ok = m.close() && good;
  }
  ~ScanImage() {
    if (!path.empty()) std::filesystem::remove(path);
  }
};

// One scan of the whole data area; its seconds, -1 when it did not reach the end. fragments
// receives the number of fragments it found.
double scanonce(Opened& o, int32_t& fragments) {
  std::unique_ptr<_tfat_volume> v = _tfat_volume::Open(o.dev.get(), o.p);
  if (!v) return -1;
  fat_reconstrstate rs;
  fat_reconstr_start(rs, *v, kReconstrRescan, false);
  const auto t0 = std::chrono::steady_clock::now();
  if (!sysfat_getfolderslist(*v, rs, nullptr, 0)) return -1;
  const double s = since(t0);
  fragments = rs.folderslist.count();
  return int64_t(rs.fragscanpos) > v->highest ? s : -1;
}

void BM_DataAreaScan(benchmark::State& state) {
  ScanImage im;
  if (!im.ok) return state.SkipWithError("the image could not be made (mkfs.fat, TMPDIR space)");
  Opened o(im.path);
  if (!o.dev) return state.SkipWithError("open");
  std::unique_ptr<_tfat_volume> v = _tfat_volume::Open(o.dev.get(), o.p);
  if (!v) return state.SkipWithError("volume");
  // The baseline reads what the scan reads: the data area in the scan's read unit.
  const uint64_t cs = v->clustersize;
  const uint64_t unit = std::max<uint64_t>(dev_readbufsize(o.dev.get(), v->bps), cs) / cs * cs;
  const uint64_t start = uint64_t(v->devdatastart), length = uint64_t(v->highest - 1) * cs;
  v.reset();
  const int fd = ::open(im.path.c_str(), O_RDONLY);
  if (fd < 0) return state.SkipWithError("open for pread");
  std::vector<uint8_t> buf(unit);
  auto preadarea = [&] {
    for (uint64_t at = 0; at < length; at += unit) {
      const size_t n = size_t(std::min<uint64_t>(unit, length - at));
      if (::pread(fd, buf.data(), n, off_t(start + at)) != ssize_t(n)) return false;
    }
    benchmark::DoNotOptimize(buf.data());
    return true;
  };
  // The device's reads alone (no cluster tested), to tell the reads' share from the tests'.
  std::vector<uint8_t> devbuf(unit);
  auto readarea = [&] {
    for (uint64_t at = 0; at < length; at += unit) {
      const size_t n = size_t(std::min<uint64_t>(unit, length - at));
      if (_readdevi(o.dev.get(), devbuf.data(), n, int64_t(start + at), nullptr, 0, 0) != 0)
        return false;
    }
    benchmark::DoNotOptimize(devbuf.data());
    return true;
  };
  bench::pairs pairs, reads;
  int32_t fragments = 0;
  for (auto _ : state) {
    if (!pairs.run([&] { return scanonce(o, fragments) > 0; }, preadarea))
      return state.SkipWithError("a scan or a read failed");
    state.SetIterationTime(pairs.last());
    if (!reads.run(readarea, preadarea)) return state.SkipWithError("a read failed");
  }
  ::close(fd);
  reads.report(state, "reads_vs_pread");
  state.SetBytesProcessed(int64_t(state.iterations() * length));
  state.counters["read_unit"] = double(unit);
  state.counters["fragments"] = fragments;
  pairs.report(state, "vs_pread", "4 GiB FAT32, 4 KiB clusters, random data");
}

// ---- Linking ----

constexpr int32_t kChain = 16;

struct LinkImage {
  std::string path;
  bool ok = false;
  int64_t fragments = 0;
  explicit LinkImage(int64_t n) : fragments(n) {
    if (folder().path.empty()) return;
    path = folder().path + "/link-" + std::to_string(n) + ".img";
    // 512-byte clusters: n + 4,096 clusters and the FATs.
    const uint64_t size = (uint64_t(n) + 4096) * 512 + uint64_t(n) * 8 + (8ull << 20);
    Made m(path, size, 1);
    if (m.fd < 0) return;
    const int fd = m.fd;
    const uint64_t fat = m.fat, nfats = m.nfats, spf = m.spf, data = m.data;
    bool good = int64_t(spf * 512 / 4) > n + 3;
    // Folder clusters 3 .. n + 2: ".", "..", the folder below it in the chain, a file. Each is
    // a live chain of one cluster in the FATs.
    std::vector<uint8_t> group(size_t(kChain) * 512);
    std::vector<uint8_t> fatrun(size_t(kChain) * 4);
    auto entry = [&](size_t at, const char* name, uint8_t attr, uint32_t cluster) {
      std::memcpy(&group[at], name, 11);
      group[at + 11] = attr;
      bytes::putle16(group, at + 20, uint16_t(cluster >> 16));
      bytes::putle16(group, at + 26, uint16_t(cluster));
    };
    for (int64_t base = 3; base < n + 3 && good; base += kChain) {
      std::fill(group.begin(), group.end(), uint8_t(0));
      const int32_t count = int32_t(std::min<int64_t>(kChain, n + 3 - base));
      for (int32_t k = 0; k < count; k++) {
        const uint32_t c = uint32_t(base + k);
        const uint32_t parent = k + 1 < count ? c + 1 : 0;
        const size_t at = size_t(k) * 512;
        entry(at, ".          ", 0x10, c);
        entry(at + 32, "..         ", 0x10, parent);
        if (k > 0) entry(at + 64, "SUB        ", 0x10, c - 1);
        entry(at + 96, "FILE    TXT", 0x20, 0);
        bytes::putle32(fatrun, size_t(k) * 4, 0x0FFFFFFF);
      }
      good = ::pwrite(fd, group.data(), size_t(count) * 512, off_t(data + uint64_t(base - 2) * 512)) ==
             ssize_t(count) * 512;
      for (uint64_t f = 0; f < nfats && good; f++)
        good = ::pwrite(fd, fatrun.data(), size_t(count) * 4,
                        off_t(fat + f * spf * 512 + uint64_t(base) * 4)) == ssize_t(count) * 4;
    }
    ok = m.close() && good;
  }
  ~LinkImage() {
    if (!path.empty()) std::filesystem::remove(path);
  }
};

// The fragments linked into a new tree; the seconds of `maketree`, -1 when not every folder
// came into the tree.
double linkonce(Opened& o, int64_t n) {
  drvdata dd;
  double s = -1;
  {
    tfatpnlvolumemanager m(_tfat_volume::Open(o.dev.get(), o.p), &dd);
    if (!m.vol() || !m.InsRoots(false)) return -1;
    for (int64_t base = 3; base < n + 3; base += kChain) {
      const int64_t count = std::min<int64_t>(kChain, n + 3 - base);
      for (int64_t k = 0; k < count; k++)
        addfrag(m.rs.folderslist, true, uint32_t(base + k),
                k + 1 < count ? uint32_t(base + k + 1) : 0);
    }
    fat_fragsflush(m.rs.folderslist);
    if (!m.OnProcessingTree(true)) return -1;
    const auto t0 = std::chrono::steady_clock::now();
    m.maketree();
    s = since(t0);
    m.OnProcessingTree(false);
    if (m.dircount() < n + kDirFsRoot) s = -1;
  }
  _clear_drive_object(dd);
  return s;
}

void BM_LinkFragments(benchmark::State& state) {
  const int64_t n = state.range(0);
  LinkImage im(n);
  if (!im.ok) return state.SkipWithError("the image could not be made (mkfs.fat, TMPDIR space)");
  Opened o(im.path);
  if (!o.dev) return state.SkipWithError("open");
  double total = 0;
  for (auto _ : state) {
    const double s = linkonce(o, n);
    if (s < 0) return state.SkipWithError("not every fragment became a folder of the tree");
    state.SetIterationTime(s);
    total += s;
  }
  state.counters["us_per_fragment"] =
      total * 1e6 / (double(n) * double(std::max<int64_t>(state.iterations(), 1)));
}

}  // namespace

BENCHMARK(BM_DataAreaScan)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_LinkFragments)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2);
