// Files created on an NTFS volume by the write engine through the device's modification journal,
// against ntfs-3g creating the same files in a mounted copy of the same image (the baseline, in
// the same run, in pairs): 1,000 files of 4 KiB in the root, and one file of 100 MiB. The
// engine's time is the whole job: the operations, one journal action per file as "Copy File..."
// makes them, with the host file read in 64 KiB pieces, and the apply that writes the journal to
// the image (counters create_s and apply_s: the two parts). ntfs-3g's time covers the writes and
// the unmount that flushes them. Each run works on a fresh sparse copy of an image made by mkntfs
// (root and FUSE needed); the temporary folder is removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_ntfs_support.h"
#include "bench_pairs.h"
#include "devices/devapply.h"
#include "devices/devmod.h"
#include "ntfs/ntfsalloc.h"
#include "ntfs/ntfsattrload.h"
#include "ntfs/ntfsfileops.h"
#include "ntfs/ntfsmftwrite.h"
#include "ntfs/ntfswriteop.h"

extern char** environ;

namespace {

using namespace vorn;
using clk = std::chrono::steady_clock;

const char kFill[] = R"PY(
import sys
open(sys.argv[2], "w").write("empty\n")
)PY";

constexpr size_t kSmall = 4096;
constexpr size_t kLarge = size_t(100) << 20;

// The pristine image (its free space outside the MFT zone holds 100 MiB in one run) and the
// host files the engine copies from.
struct Setup {
  bench::ntfsimage img{"ntfswrite", "512M", kFill};
  std::string small, large;
  std::vector<uint8_t> smallbytes, largebytes;
  bool ok = false;
  Setup() {
    if (!img.ok) return;
    smallbytes.assign(kSmall, 0);
    largebytes.assign(kLarge, 0);
    uint32_t x = 2463534242u;
    for (uint8_t& b : largebytes) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      b = uint8_t(x);
    }
    std::copy(largebytes.begin(), largebytes.begin() + kSmall, smallbytes.begin());
    small = img.dir + "/small.host";
    large = img.dir + "/large.host";
    std::ofstream(small, std::ios::binary)
        .write(reinterpret_cast<const char*>(smallbytes.data()), std::streamsize(kSmall));
    std::ofstream(large, std::ios::binary)
        .write(reinterpret_cast<const char*>(largebytes.data()), std::streamsize(kLarge));
    ok = true;
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

// A fresh sparse copy of the pristine image, named name.
std::string workcopy(const Setup& s, const char* name) {
  const std::string work = s.img.dir + "/" + name;
  std::filesystem::remove(work);
  const std::string cmd = "cp --sparse=always " + s.img.image + " " + work;
  return std::system(cmd.c_str()) == 0 ? work : "";
}

std::u16string name16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

struct timing {
  double create = 0, apply = 0;
  bool ok = false;
};

// n files of the host file's size made in the root, one journal action each, then applied.
timing engine(const std::string& image, const std::string& host, int n) {
  timing t;
  bench::ntfsopened opened(image);
  if (!opened.vol) return t;
  tntfs_volume& vol = *opened.vol;
  vol.writeowner = dev_newmodowner(opened.dev);
  if (!ntfs_volume_writeprepare(vol)) return t;
  const auto start = clk::now();
  for (int i = 0; i < n; i++) {
    ntfile dir, f;
    logerror err;
    if (!_ntfs_init_file(dir, vol, 5, 0, err, 0)) return t;
    const int fd = ::open(host.c_str(), O_RDONLY);
    if (fd < 0) return t;
    ntfs_writeop op(vol, vol.writeowner);
    if (!op.begin(nullptr)) {
      ::close(fd);
      return t;
    }
    logerror r = ntfs_alloc_datafile(dir, f, name16("file" + std::to_string(i) + ".bin"), -1,
                                     0x20, nullptr, nullptr, nullptr, 0);
    if (!r) r = ntfs_update_file(f);
    if (!r) r = ntfs_update_file(dir);
    uint16_t failed = 0;
    int oserror = 0;
    if (!r) r = ntfs_copyhostfile(f, fd, false, 65536, nullptr, failed, oserror);
    ::close(fd);
    if (op.end(r) != kLeOk) return t;
  }
  const auto made = clk::now();
  bool notfinished = false;
  if (!dev_applymodified(opened.dev, nullptr, false, notfinished) || notfinished) return t;
  t.create = std::chrono::duration<double>(made - start).count();
  t.apply = std::chrono::duration<double>(clk::now() - made).count();
  t.ok = true;
  return t;
}

// The same files written by ntfs-3g into the mounted image; the time from the first write to
// the end of the unmount.
timing ntfs3g(const std::string& image, const std::vector<uint8_t>& bytes, int n) {
  timing t;
  const std::string mnt = image + ".mnt";
  std::filesystem::create_directories(mnt);
  struct stat parent {};
  if (::stat(std::filesystem::path(mnt).parent_path().c_str(), &parent) != 0) return t;
  std::string opts = "no_detach";
  const char* argv[] = {"ntfs-3g", "-o", opts.c_str(), image.c_str(), mnt.c_str(), nullptr};
  pid_t pid = 0;
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&quiet, 1, 2);
  const int spawned =
      posix_spawnp(&pid, "ntfs-3g", &quiet, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&quiet);
  if (spawned != 0) return t;
  bool mounted = false;
  for (int i = 0; i < 200 && !mounted; i++) {
    struct stat st {};
    mounted = ::stat(mnt.c_str(), &st) == 0 && st.st_dev != parent.st_dev;
    if (!mounted) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (!mounted) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return t;
  }
  const auto start = clk::now();
  bool written = true;
  for (int i = 0; i < n && written; i++) {
    std::ofstream out(mnt + "/file" + std::to_string(i) + ".bin", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    written = bool(out);
  }
  const bool unmounted = std::system(("umount " + mnt).c_str()) == 0;
  int status = 0;
  ::waitpid(pid, &status, 0);
  t.create = std::chrono::duration<double>(clk::now() - start).count();
  t.ok = written && unmounted;
  return t;
}

// range(0): 0 the 1,000 small files, 1 the large one. Each iteration is a pair: the engine's
// whole job (the operations and the apply) and ntfs-3g's, each on a fresh copy of the image, the
// order turning from pair to pair; vs_ntfs3g is the median over the pairs of ntfs-3g's time
// divided by the engine's.
void BM_create(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok) return state.SkipWithError("mkntfs/ntfs-3g could not make the image");
  const bool large = state.range(0) == 1;
  const int n = large ? 1 : 1000;
  bench::pairs pairs;
  double apply = 0, create = 0;
  for (auto _ : state) {
    const std::string ours = workcopy(s, "work.img"), theirs = workcopy(s, "base.img");
    if (ours.empty() || theirs.empty()) return state.SkipWithError("the image could not be copied");
    timing te, tb;
    auto runengine = [&] { te = engine(ours, large ? s.large : s.small, n); };
    auto runtool = [&] { tb = ntfs3g(theirs, large ? s.largebytes : s.smallbytes, n); };
    if (pairs.size() % 2 == 0) {
      runengine();
      runtool();
    } else {
      runtool();
      runengine();
    }
    if (!te.ok || !tb.ok) return state.SkipWithError("creating the files failed");
    pairs.add(te.create + te.apply, tb.create);
    apply += te.apply;
    create += te.create;
    state.SetIterationTime(te.create + te.apply);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * n * int64_t(large ? kLarge : kSmall));
  const double k = double(std::max<int64_t>(state.iterations(), 1));
  state.counters["create_s"] = create / k;
  state.counters["apply_s"] = apply / k;
  pairs.report(state, "vs_ntfs3g", large ? "1 x 100 MiB" : "1000 x 4 KiB");
}

BENCHMARK(BM_create)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
