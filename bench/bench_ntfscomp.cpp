// Reading a 256 MiB LZNT1-compressed file (compressed, plain and sparse units) of an NTFS image
// through the compressed-attribute reader, beside `icat` of The Sleuth Kit reading the same
// file in the same run. The image is made by mkntfs and filled through ntfs-3g in a temporary
// folder (root and FUSE needed), and removed at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devices/devio.h"
#include "foundation/bytes.h"
#include "ntfs/ntfsattr.h"
#include "ntfs/ntfscomp.h"
#include "ntfs/ntfscomp_runs.h"
#include "ntfs/ntfsrec.h"
#include "ntfs/ntfsruns.h"

namespace {

using namespace vorn;
constexpr uint64_t kSize = 256ull << 20;
constexpr size_t kMiB = 1 << 20;

// MiB i of the file: compressible text, random bytes every fourth, zeros every eighth.
void content(uint64_t i, std::vector<uint8_t>& out) {
  // The buffer starts as zeros, so a MiB with i % 8 == 5 needs no branch of its own. Of every
  // eight, 3 and 7 are random, 5 is zero and 0, 1, 2, 4 and 6 are text.
  out.assign(kMiB, 0);
  // The seed depends on i alone, so BM_vorn_compressed can produce the same bytes again for its
  // comparison without keeping the source file.
  uint64_t x = 0x9E3779B97F4A7C15ull ^ (i * 0x100000001B3ull);
  if (i % 4 == 3) {
    for (auto& b : out) b = uint8_t((x ^= x << 13, x ^= x >> 7, x ^= x << 17) >> 24);
  } else if (i % 8 != 5) {
    static const char* words[] = {"sector ", "cluster ", "record ", "volume ", "stream "};
    size_t at = 0;
    for (uint64_t n = 0; at < kMiB; n++) {
      std::string w =
          std::to_string(n) + " " + words[(x = x * 6364136223846793005ull + 1) >> 61 & 3];
      for (char c : w) {
        // The last word is cut where the MiB ends, so out keeps exactly kMiB bytes.
        if (at == kMiB) break;
        out[at++] = uint8_t(c);
      }
    }
  }
}

// Builds the image in its constructor and keeps the MFT record number of the compressed file,
// which ntfs-3g reports as the inode number. ok is true only when the script succeeded and a
// number above 0 could be read back.
struct Volume {
  std::string dir, image;
  uint32_t mft = 0;
  bool ok = false;
  Volume() {
    char tmpl[] = "/tmp/vorn-bench-ntfs-XXXXXX";
    dir = mkdtemp(tmpl);
    image = dir + "/comp.img";
    {
      // The inner scope closes the stream before the script runs; otherwise cp could miss bytes
      // still in its buffer.
      std::ofstream f(dir + "/big.bin", std::ios::binary);
      std::vector<uint8_t> mib;
      for (uint64_t i = 0; i < kSize / kMiB; i++) {
        content(i, mib);
        f.write(reinterpret_cast<const char*>(mib.data()), std::streamsize(mib.size()));
      }
    }
    // The folder gets its attribute before the copy because new files inherit compression from
    // their folder, and loadfile refuses data that is not compressed. The mount is polled for up
    // to 100 x 0.05 s = 5 s. Unmounting and then waiting for the ntfs-3g process lets it finish
    // writing the image before anything reads it.
    std::string script =
        "set -e; d=" + dir +
        "; truncate -s 320M $d/comp.img; "
        "mkntfs -Q -F -q -c 4096 $d/comp.img >/dev/null 2>&1; mkdir -p $d/mnt; "
        "ntfs-3g -o no_detach $d/comp.img $d/mnt >/dev/null 2>&1 & p=$!; "
        "for i in $(seq 100); do mountpoint -q $d/mnt && break; sleep 0.05; done; "
        "mkdir $d/mnt/c; setfattr -n system.ntfs_attrib_be -v 0x00000800 $d/mnt/c; "
        "cp $d/big.bin $d/mnt/c/big.bin; stat -c %i $d/mnt/c/big.bin >$d/inode; "
        "umount $d/mnt; wait $p";
    // The script travels inside single quotes, which keep the outer shell from expanding $d and
    // $p, so it must not contain a single quote itself.
    ok = std::system(("bash -c '" + script + "' >/dev/null 2>&1").c_str()) == 0;
    std::filesystem::remove(dir + "/big.bin");
    std::ifstream in(dir + "/inode");
    ok = ok && (in >> mft) && mft > 0;
  }
  ~Volume() { std::filesystem::remove_all(dir); }
};

// Built by whichever benchmark asks first and shared by both; the folder goes when the static is
// destroyed at exit.
Volume& volume() {
  static Volume v;
  return v;
}

// The file's $DATA seen through the device layer: its runs decoded once, clusters read with
// _readdevi.
class devattr : public ntfs_runsattr {
 public:
  devattr(device* dev, std::vector<ntfs_maprun> runs, uint32_t cluster, int64_t size)
      : ntfs_runsattr(std::move(runs), cluster, size, size), dev_(dev) {}

 protected:
  // The offset is passed on as a device offset, which is right only because the volume begins at
  // byte 0 of the image. A failed read becomes a nonzero code.
  logerror readvolume(uint8_t* buf, uint32_t n, int64_t offset) override {
    return _readdevi(dev_, buf, n, offset, nullptr, 0, 0) == 0 ? 0 : 32772;
  }

 private:
  device* dev_;
};

// MFT record n (the MFT's first run holds the few records of this volume), fixed up.
bool readrecord(device* dev, int64_t mftofs, uint32_t recsize, uint32_t n,
                std::vector<uint8_t>& rec) {
  rec.assign(recsize, 0);
  logerror err;
  // The number is widened to 64 bits before the multiplication, so the offset cannot wrap at 32
  // bits. The record is checked only after a successful read.
  return _readdevi(dev, rec.data(), recsize, mftofs + int64_t(n) * recsize, nullptr, 0, 0) == 0 &&
         ntfs_check_mft_record_ex(512, recsize, n, 0, rec, err);
}

// Finds the first unnamed attribute of a type. The id matters when an attribute list names one
// particular segment; anyid ignores it. An empty mftattr, which tests false, means nothing
// matched.
mftattr findattr(std::span<const uint8_t> rec, uint32_t type, uint16_t id, bool anyid) {
  ntfs_attrcursor c(rec, rec.size());
  for (mftattr m = ntfs_firstmftattr(c); c.valid(); m = ntfs_nextmftattr(c))
    if (m && m.type() == type && m.namelength() == 0 && (anyid || m.id() == id)) return m;
  return {};
}

// The runs of a file's unnamed $DATA, segment by segment through its attribute list.
bool loadfile(device* dev, uint32_t n, std::unique_ptr<devattr>& a) {
  std::vector<uint8_t> boot(512);
  if (_readdevi(dev, boot.data(), 512, 0, nullptr, 0, 0) != 0) return false;
  // Bytes per sector times sectors per cluster: 512 x 8 gives the 4096 that mkntfs was asked for.
  const uint32_t cluster = bytes::le16(boot, 0x0B) * bytes::u8(boot, 0x0D);
  // In an NTFS boot sector a negative byte here is a power of two: 0xF6 is -10, so 2^10 = 1024
  // bytes. A result of 0 is rejected below.
  const uint32_t recsize = ntfs_boot_recsize(bytes::u8(boot, 0x40), cluster);
  const int64_t mftofs = int64_t(bytes::le64(boot, 0x30)) * cluster;
  std::vector<uint8_t> rec;
  if (recsize == 0 || !readrecord(dev, mftofs, recsize, n, rec)) return false;
  // The base record must hold a piece of the unnamed $DATA, whose size serves for the whole file
  // even when more runs come from other records.
  mftattr data = findattr(rec, kAttrData, 0, true);
  if (!data || !data.compressed()) return false;
  std::vector<ntfs_maprun> all;
  mftattr list = findattr(rec, kAttrAttributeList, 0, true);
  if (!list) {
    if (!ntfs_getruns(data, all)) return false;
    a = std::make_unique<devattr>(dev, all, cluster, data.datasize());
    return true;
  }

  std::vector<uint8_t> entries;
  if (!list.nonresident()) {
    entries.assign(list.value().begin(), list.value().end());
  } else {
    std::vector<ntfs_maprun> runs;
    if (!ntfs_getruns(list, runs)) return false;
    // A nonresident list is read through a temporary devattr over its own runs.
    devattr l(dev, runs, cluster, list.datasize());
    entries.resize(size_t(list.datasize()));
    uint32_t count = uint32_t(entries.size());
    if (l.readclus(entries.data(), count, 0, 0) != 0) return false;
  }
  for (size_t at = 0; at + 26 <= entries.size();) {
    const uint16_t len = bytes::le16(entries, at + 4);
    // An entry's fixed part takes 26 bytes. Refusing shorter lengths also stops a length of 0 from
    // holding the loop at the same place forever.
    if (len < 26) return false;
    if (bytes::le32(entries, at) == kAttrData && bytes::u8(entries, at + 6) == 0) {
      const uint32_t owner = bytes::le32(entries, at + 0x10);
      std::vector<uint8_t> ext;
      if (owner != n && !readrecord(dev, mftofs, recsize, owner, ext)) return false;
      // The segment may lie in the base record, already loaded, or in an extension record, and its
      // id picks the right attribute there.
      mftattr seg =
          findattr(owner == n ? rec : ext, kAttrData, bytes::le16(entries, at + 0x18), false);
      std::vector<ntfs_maprun> runs;
      if (!seg || !ntfs_getruns(seg, runs)) return false;
      // Runs are joined in list order, which must be the file's order; NTFS keeps the segments of
      // one attribute sorted by their starting cluster.
      all.insert(all.end(), runs.begin(), runs.end());
    }
    at += len;
  }
  a = std::make_unique<devattr>(dev, all, cluster, data.datasize());
  return true;
}

// Bytes per second from BM_icat, kept for BM_vorn_compressed; 0 until BM_icat has finished.
double& icatrate() {
  static double r = 0;
  return r;
}

void BM_icat(benchmark::State& state) {
  Volume& v = volume();
  if (!v.ok) return state.SkipWithError("mkntfs/ntfs-3g could not make the image");
  std::string cmd = "icat " + v.image + " " + std::to_string(v.mft) + " >/dev/null";
  uint64_t total = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) return state.SkipWithError("icat");
    total += kSize;
  }
  // Wall time around the whole loop, so the start of each icat process counts too.
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  icatrate() = double(total) / secs;
  state.SetBytesProcessed(int64_t(total));
}

void BM_vorn_compressed(benchmark::State& state) {
  Volume& v = volume();
  if (!v.ok) return state.SkipWithError("mkntfs/ntfs-3g could not make the image");
  devinitparams p;
  std::u16string w(v.image.begin(), v.image.end());
  if (!get_imagedevice_params(nullptr, p, w.c_str(), -1, -1)) return state.SkipWithError("open");
  device* dev = open_device(&p, nullptr);
  close_device_initparams(p);
  std::unique_ptr<devattr> attr;
  // The size must be exactly kSize, since the loops below step through that range.
  if (!loadfile(dev, v.mft, attr) || uint64_t(attr->datasize()) != kSize) {
    _close_device(dev);
    return state.SkipWithError("the compressed file's record");
  }
  devattr& a = *attr;
  ntfs_compbuffers bufs;
  std::vector<uint8_t> buf(kMiB), want;
  // The bytes must be the file's, once.
  for (uint64_t i = 0; i < kSize / kMiB; i++) {
    // count goes in as the bytes wanted and comes back as the bytes read, so it is set anew for
    // each call.
    uint32_t count = kMiB;
    if (_ntfs_read_compressed(bufs, a, buf.data(), count, 0, int64_t(i * kMiB)) != 0 ||
        count != kMiB)
      return state.SkipWithError("read error");
    content(i, want);
    if (buf != want) return state.SkipWithError("the data differs from the file written");
  }
  uint64_t total = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (uint64_t at = 0; at < kSize; at += kMiB) {
      uint32_t count = kMiB;
      _ntfs_read_compressed(bufs, a, buf.data(), count, 0, int64_t(at));
    }
    total += kSize;
    benchmark::DoNotOptimize(buf.data());
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  state.SetBytesProcessed(int64_t(total));
  // A ratio of throughputs: 2 means twice icat's speed. It is left out when BM_icat did not run.
  if (icatrate() > 0) state.counters["vs_icat"] = double(total) / secs / icatrate();
  _close_device(dev);
}

// BM_icat has to be registered first, because benchmarks run in this order and the second uses its
// rate.
BENCHMARK(BM_icat)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_vorn_compressed)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
