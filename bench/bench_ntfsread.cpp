// Reading files of an NTFS image through the volume object and the file model (the image
// opened as a device, the MFT loaded by tntfs_volume::Open, the file opened by number, its data
// read in 1 MiB pieces; all afresh for every run, as icat starts cold), on the benchmark's
// thread (a worker to the engine), each run paired with `icat` of The Sleuth Kit reading the
// same file, timed by the wall clock: a file of 1 GiB written into 64 KiB holes (some 16,000
// runs) and an LZNT1-compressed file of 256 MiB (compressed, plain and sparse units). vs_icat is
// the median over the pairs of icat's time divided by vorn's (_min and _max: their spread).
// The image is made by mkntfs and filled through ntfs-3g in a temporary folder (root and FUSE
// needed), and removed at the end.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "bench_ntfs_support.h"
#include "bench_support.h"
#include "foundation/u_crc32.h"
#include "ntfs/ntfsattrload.h"
#include "ntfs/ntfsread.h"
#include "ntfs/ntfsrec.h"
#include "ntfs/ntfsrunarr.h"
#include "ntfs/ntfsvol.h"

namespace {

using namespace vorn;
constexpr size_t kMiB = 1 << 20;

// Writes the two files through ntfs-3g and notes their MFT numbers, sizes and CRC-32s.
const char kFill[] = R"PY(
import errno, os, random, sys, zlib, subprocess
mnt, out = sys.argv[1], sys.argv[2]
rnd = random.Random(1)
lines = []
# The compressed file first.
os.makedirs(mnt + "/c")
subprocess.run(["setfattr", "-n", "system.ntfs_attrib_be", "-v", "0x00000800", mnt + "/c"], check=True)
words = [b"sector ", b"cluster ", b"record ", b"volume ", b"stream "]
crc = 0
with open(mnt + "/c/comp.bin", "wb") as f:
    for i in range(256):
        if i % 4 == 3:
            mib = rnd.randbytes(1 << 20)
        elif i % 8 == 5:
            mib = bytes(1 << 20)
        else:
            parts, n = [], 0
            while n < (1 << 20):
                w = b"%d " % n + words[rnd.randrange(5)]
                parts.append(w)
                n += len(w)
            mib = b"".join(parts)[: 1 << 20]
        f.write(mib)
        crc = zlib.crc32(mib, crc)
comp = "%d %d %d" % (os.stat(mnt + "/c/comp.bin").st_ino, 256 << 20, crc)
# Files of 64 KiB fill the volume; every other one is removed, so that the big file can only
# be written into 64 KiB holes.
os.makedirs(mnt + "/fill")
block = bytes(65536)
n = 0
try:
    while True:
        with open(mnt + "/fill/%06d" % n, "wb") as f:
            f.write(block)
        n += 1
except OSError as e:
    if e.errno != errno.ENOSPC:
        raise
for i in range(0, n, 2):
    os.remove(mnt + "/fill/%06d" % i)
crc = 0
with open(mnt + "/big.bin", "wb") as big:
    for i in range(16384):
        piece = rnd.randbytes(65536)
        big.write(piece)
        crc = zlib.crc32(piece, crc)
lines.append("%d %d %d" % (os.stat(mnt + "/big.bin").st_ino, 1 << 30, crc))
lines.append(comp)
open(out, "w").write("\n".join(lines) + "\n")
)PY";

struct File {
  uint32_t mft = 0;
  uint64_t size = 0;
  uint32_t crc = 0;
};

struct Volume {
  bench::ntfsimage img{"ntfsread", "2560M", kFill};
  const std::string& image = img.image;
  File big, comp;
  bool ok = false;
  Volume() {
    std::istringstream in(img.out);
    ok = img.ok &&
         (in >> big.mft >> big.size >> big.crc >> comp.mft >> comp.size >> comp.crc);
  }
};

Volume& volume() {
  static Volume v;
  return v;
}

// The image opened as a device, its volume and one file.
struct Opened {
  bench::ntfsopened opened;
  ntfile file;
  ntattr* data = nullptr;
  explicit Opened(const Volume& v, uint32_t mft) : opened(v.image) {
    logerror err;
    int32_t index;
    if (opened.vol && _ntfs_init_file(file, *opened.vol, mft, 0, err, 0))
      data = _ntfs_prepare_attr_uni(file, kAttrData, {}, 0, 0, index, err);
  }
  // Reads the whole file in 1 MiB pieces; with check, its CRC-32 (0 after a read error).
  uint32_t readall(std::vector<uint8_t>& buf, bool check) {
    uint32_t crc = 0;
    for (int64_t at = 0; at < data->datasize; at += int64_t(kMiB)) {
      devio_request req;
      req.buffer = buf.data();
      req.count = uint32_t(kMiB);
      if (ntfs_read_attr(file, data, req, at) != kLeOk) return 0;
      if (check) crc = crc32ex(crc, buf.data(), req.count);
    }
    return crc;
  }
};

void vornbench(benchmark::State& state, int which) {
  Volume& v = volume();
  if (!v.ok) return state.SkipWithError("mkntfs/ntfs-3g could not make the image");
  const File& f = which ? v.comp : v.big;
  std::vector<uint8_t> buf(kMiB);
  {
    Opened o(v, f.mft);
    if (!o.data || uint64_t(o.data->datasize) != f.size)
      return state.SkipWithError("the file could not be opened");
    // The bytes must be the file's, once.
    if (o.readall(buf, true) != f.crc)
      return state.SkipWithError("the data differs from the file written");
    if (which == 0) state.counters["runs"] = double(_ntrun_runsnum(o.data));
  }
  const std::string cmd = "icat " + v.image + " " + std::to_string(f.mft) + " >/dev/null";
  bench::pairs pairs;
  for (auto _ : state) {
    const bool ok = pairs.run(
        [&] {
          Opened o(v, f.mft);
          if (!o.data) return false;
          benchmark::DoNotOptimize(o.readall(buf, false));
          return true;
        },
        [&] { return std::system(cmd.c_str()) == 0; });
    if (!ok) return state.SkipWithError("a read failed");
    state.SetIterationTime(pairs.last());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * f.size));
  pairs.report(state, "vs_icat", which ? "compressed" : "fragmented");
}

void BM_vorn_fragmented(benchmark::State& state) { vornbench(state, 0); }
void BM_vorn_compressed(benchmark::State& state) { vornbench(state, 1); }

BENCHMARK(BM_vorn_fragmented)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_vorn_compressed)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace
