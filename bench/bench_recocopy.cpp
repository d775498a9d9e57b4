// The recovery's copy of files to a destination folder: N files of one image read through a
// volume object and written below the destination as the worker does (names, exclusive
// creation below the root's descriptor, owner, times, progress), against the plain baseline in
// the same run: pread and write of the same blocks into new files. Both write to /dev/shm when
// it exists (memory), else TMPDIR. The ratio is the baseline's time over the recovery's.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_tempfile.h"
#include "volumes/recoctx.h"
#include "volumes/tvolume.h"

namespace {

using namespace vorn;
using clk = std::chrono::steady_clock;

constexpr int64_t kFileSize = 512 << 10;
constexpr int32_t kFiles = 512;  // 256 MiB
constexpr int32_t kBlock = 1 << 20;

struct fileobj : objdata {
  int64_t start = 0;
};

// Objects are consecutive pieces of one image file.
class ImageVolume : public tvolume {
 public:
  explicit ImageVolume(int fd) : tvolume(nullptr), fd(fd) {}
  void clearobject(objdata* o) override { delete o; }
  logerror read_disk_data(objdata* o, uint32_t count, int64_t position, void* buffer, uint32_t,
                          uint32_t& done, int32_t) override {
    const auto* f = static_cast<const fileobj*>(o);
    const ssize_t n = ::pread(fd, buffer, count, f->start + position);
    done = n > 0 ? uint32_t(n) : 0;
    return n == ssize_t(count) ? kLeOk : kLeReadError;
  }
  int fd;
};

std::string scratchroot() {
  std::error_code ec;
  const char* tmp = std::getenv("TMPDIR");
  std::string base = std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : (tmp ? tmp : "/tmp");
  std::string p = base + "/vorn-bench-reco-XXXXXX";
  return mkdtemp(p.data()) ? p : std::string();
}

struct imagefile {
  int fd = -1;
  std::string path;
  imagefile() {
    std::vector<uint8_t> block(kBlock);
    std::mt19937_64 g(5);
    for (auto& b : block) b = uint8_t(g());
    path = bench::tempfile("recocopy", fd);
    for (int64_t done = 0; done < kFileSize * kFiles; done += kBlock)
      if (::write(fd, block.data(), block.size()) != ssize_t(block.size())) break;
  }
  ~imagefile() {
    if (fd >= 0) ::close(fd);
  }
};

imagefile& image() {
  static imagefile img;
  return img;
}

double recoverall(const std::string& dest) {
  ImageVolume vol(image().fd);
  drvdata dd;
  dd.volume = &vol;
  rcvparams p;
  p.drivedata = &dd;
  p.skipdestcheck = 1;
  auto ctx = std::make_unique<recoctx>();
  ctx->params = &p;
  ctx->events = &recoglobal().events;
  ctx->copyblock = kBlock;
  recoctx_resetpaths(*ctx);
  const std::u16string root(dest.begin(), dest.end());
  if (!setdestpath(nullptr, *ctx, root.c_str(), nullptr, true)) return -1;
  const auto t0 = clk::now();
  for (int32_t i = 0; i < kFiles; i++) {
    auto* o = new fileobj;
    o->start = int64_t(i) * kFileSize;
    dd.object = o;
    ctx->item = finddata{};
    char name[32];
    const int n = std::snprintf(name, sizeof name, "f%05d.bin", i);
    std::copy(name, name + n, ctx->item.name);
    ctx->item.namelen = n;
    ctx->item.size = ctx->objsize = kFileSize;
    ctx->basenamelen = 0;
    _RecoverFileData(*ctx);
    vol.clearobject(o);
    dd.object = nullptr;
  }
  return std::chrono::duration<double>(clk::now() - t0).count();
}

double baseline(const std::string& dest) {
  std::vector<uint8_t> buf(kBlock);
  const auto t0 = clk::now();
  for (int32_t i = 0; i < kFiles; i++) {
    char name[48];
    std::snprintf(name, sizeof name, "/f%05d.bin", i);
    const int out = ::open((dest + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    for (int64_t pos = 0; out >= 0 && pos < kFileSize; pos += kBlock) {
      const size_t n = size_t(std::min<int64_t>(kBlock, kFileSize - pos));
      if (::pread(image().fd, buf.data(), n, int64_t(i) * kFileSize + pos) != ssize_t(n)) break;
      if (::write(out, buf.data(), n) != ssize_t(n)) break;
    }
    if (out >= 0) ::close(out);
  }
  return std::chrono::duration<double>(clk::now() - t0).count();
}

void BM_RecoverFiles(benchmark::State& state) {
  double rec = 0, base = 0;
  for (auto _ : state) {
    const std::string a = scratchroot(), b = scratchroot();
    rec += recoverall(a);
    base += baseline(b);
    std::filesystem::remove_all(a);
    std::filesystem::remove_all(b);
  }
  const double bytes = double(kFileSize) * kFiles * double(state.iterations());
  state.counters["recovery_MBps"] = bytes / rec / 1e6;
  state.counters["baseline_MBps"] = bytes / base / 1e6;
  state.counters["ratio"] = base / rec;
}
BENCHMARK(BM_RecoverFiles)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
