// Reading ext files through the volume object (the image opened, the inode read by number, its
// run list built, its data read in 1 MiB pieces, as recovery reads), each run paired with an
// external tool reading the same file in the same run, both from a cold start (see
// toolcommand): a 1 GiB file of one-block (4 KiB) extents interleaved block by block with
// another file (262,144 extents) and a 1 KiB block-mapped file of 72 MiB that reaches the
// triple-indirect slot. The second image is made by mke2fs -d; the first through the kernel
// (root, loop devices), the file written into single free blocks between another file's.
// Removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "bench_pairs.h"
#include "devices/devcfg.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devices/devio.h"
#include "foundation/bytes.h"
#include "unixfs/extfsdrv.h"
#include "unixfs/extfsvol.h"
#include "volumes/drvdata.h"

namespace {

using namespace vorn;
constexpr size_t kMiB = 1 << 20;
constexpr uint32_t kExtents = 262144;  // 1 GiB of 4 KiB blocks

std::string run(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  pclose(f);
  return out;
}

struct Image {
  std::string path;
  uint32_t inode = 0;
  uint64_t size = 0;
};

struct Images {
  std::string dir;
  Image extents, blockmap;
  bool ok = false;
  Images() {
    char tmpl[] = "/tmp/vorn-bench-extread-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir = tmpl;
    // The block-mapped file: 72 MiB of data in a 1 KiB volume.
    const std::string t1 = dir + "/t1";
    if (std::system(("mkdir -p " + t1 + " && head -c " + std::to_string(72 * kMiB) +
                     " /dev/urandom > " + t1 + "/tind.bin && "
                     "mke2fs -q -F -t ext4 -b 1024 -O ^extent,^64bit,^metadata_csum -d " + t1 +
                     " " + dir + "/bmap.img 100M >/dev/null 2>&1 && "
                     "mke2fs -q -F -t ext4 -b 4096 -O ^has_journal " + dir + "/ext.img 2400M "
                     ">/dev/null 2>&1")
                        .c_str()) != 0)
      return;
    blockmap = {dir + "/bmap.img", inodeof(dir + "/bmap.img", "/tind.bin"), 72 * kMiB};
    extents = {dir + "/ext.img", 0, uint64_t(kExtents) * 4096};
    ok = blockmap.inode && writetree();
    extents.inode = inodeof(extents.path, "/big.bin");
    ok = ok && extents.inode;
  }
  ~Images() {
    if (!dir.empty()) std::system(("rm -rf " + dir).c_str());
  }
  static uint32_t inodeof(const std::string& img, const std::string& path) {
    std::smatch m;
    const std::string out = run("debugfs -R 'stat " + path + "' " + img + " 2>/dev/null");
    return std::regex_search(out, m, std::regex(R"(Inode: (\d+))")) ? uint32_t(std::stoul(m[1])) : 0;
  }
  // The 1 GiB file, through a loop mount: a filler takes all free space, every other block of
  // it is punched out, and the file written then gets one-block extents between the filler's
  // blocks.
  bool writetree() {
    const std::string img = extents.path, mnt = dir + "/mnt";
    std::ofstream(dir + "/fill.py")
        << "import ctypes, os, sys\n"
           "libc = ctypes.CDLL(None, use_errno=True)\n"
           "libc.fallocate.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_long, ctypes.c_long]\n"
           "mnt, n = sys.argv[1], int(sys.argv[2])\n"
           "st = os.statvfs(mnt)\n"
           "o = os.open(mnt + '/other.bin', os.O_RDWR | os.O_CREAT)\n"
           "os.posix_fallocate(o, 0, st.f_bavail * st.f_frsize - (1 << 20))\n"
           "os.fsync(o)\n"
           "for i in range(n + 2048):  # room for the extent tree\n"
           "    if libc.fallocate(o, 3, (2 * i + 1) * 4096, 4096) != 0:  # punch, keep size\n"
           "        sys.exit('punch')\n"
           "os.fsync(o)\n"
           "a = os.open(mnt + '/big.bin', os.O_RDWR | os.O_CREAT)\n"
           "block = bytearray(4096)\n"
           "for i in range(n):\n"
           "    block[0:8] = i.to_bytes(8, 'little')\n"
           "    os.pwrite(a, block, i * 4096)\n"
           "os.fsync(a)\n";
    std::ofstream(dir + "/fill.sh")
        << "set -e\nmkdir -p " << mnt << "\nL=$(losetup -f --show " << img << ")\n"
        << "trap 'umount " << mnt << " 2>/dev/null; losetup -d $L' EXIT\n"
        << "mount $L " << mnt << "\n"
        << "python3 " << dir << "/fill.py " << mnt << " " << kExtents << "\n";
    if (std::system(("bash " + dir + "/fill.sh >/dev/null 2>&1").c_str()) != 0) return false;
    // The file must be made of short extents (nearly all of one block).
    const std::string n = run("debugfs -R 'dump_extents /big.bin' " + img + " 2>/dev/null | wc -l");
    return std::stoul(n.empty() ? "0" : n) > kExtents / 4 * 3;
  }
};

Images& images() {
  static Images i;
  return i;
}

const Image& pick(int which) { return which ? images().blockmap : images().extents; }

// The tool's command: icat; for the file of one-block extents debugfs's cat, since icat (The
// Sleuth Kit 4.12) fails on its extent tree ("fs_attr_add_run: ... No filler entry").
std::string toolcommand(int which) {
  const Image& im = pick(which);
  return which == 0 ? "debugfs -R 'cat <" + std::to_string(im.inode) + ">' " + im.path + " 2>/dev/null"
                    : "icat " + im.path + " " + std::to_string(im.inode);
}

// The image opened, the volume read from its superblock, the inode read by number, its run list
// built and its data read in 1 MiB pieces, as the application's process does from a cold start:
// the bytes read, or 0 on a failure. With check, the extents file's blocks must begin with their
// block number.
uint64_t vornread(const Image& im, std::vector<uint8_t>& buf, bool check) {
  devcfg::devcfg_reset();
  devinitparams dp;
  std::u16string w(im.path.begin(), im.path.end());
  if (!get_imagedevice_params(nullptr, dp, w.c_str(), -1, 0)) return 0;
  device* dev = open_device(&dp, nullptr);
  close_device_initparams(dp);
  if (!dev) return 0;
  uint64_t n = 0;
  std::vector<uint8_t> sb(512);
  if (_readdevi(dev, sb.data(), 512, 1024, nullptr, 0, 0) == kDevOk) {
    extfs_initparams p{};
    extfs_setinitparams(sb, 0, 0, kTestGood, kTestNone, p);
    auto vol = textfs_volume::Open(dev, p);
    uint8_t inode[kExtInodeCopy];
    int64_t pos;
    uint32_t got;
    logerror code;
    if (vol && vol->get_inoderec(im.inode, pos, inode, sizeof inode, 0, got, code)) {
      auto o = extfs_newobject(*vol, im.inode, nullptr, inode, pos, code, 0, 0);
      for (bool ok = true; ok;) {
        uint32_t done = 0;
        vol->read_disk_data(o.get(), uint32_t(buf.size()), int64_t(n), buf.data(), 0, done, 0);
        for (uint32_t at = 0; check && at + 8 <= done; at += 4096)
          if (bytes::le64(std::span<const uint8_t>(buf).subspan(at, 8), 0) != (n + at) / 4096)
            ok = false;
        n += done;
        if (done < buf.size()) break;
      }
      if (n != im.size) n = 0;
    }
  }
  close_device_defvolume(dev);
  (void)_close_device(dev);
  return n;
}

// Each run of vorn paired with its own run of the tool on the same file, both cold; the tool's
// output goes to /dev/null, its size checked once before.
void BM_extread(benchmark::State& state) {
  if (!images().ok) return state.SkipWithError("mke2fs/debugfs could not make the images");
  const int which = int(state.range(0));
  const Image& im = pick(which);
  std::vector<uint8_t> buf(kMiB);
  if (vornread(im, buf, which == 0) != im.size)
    return state.SkipWithError("the volume read other bytes or another size");
  const std::string tool = toolcommand(which);
  if (std::stoull("0" + run(tool + " | wc -c")) != im.size)
    return state.SkipWithError("the tool read another size");
  const std::string cmd = tool + " >/dev/null";
  bench::pairs pairs;
  for (auto _ : state) {
    const bool ok = pairs.run([&] { return vornread(im, buf, false) == im.size; },
                              [&] { return std::system(cmd.c_str()) == 0; });
    if (!ok) return state.SkipWithError("a read failed");
    state.SetIterationTime(pairs.last());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(im.size));
  pairs.report(state, "vs_tool", "the image opened each run");
}

// Argument 0: the 1 GiB file of 4 KiB extents; 1: the 1 KiB block map to triple indirect.
BENCHMARK(BM_extread)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();
BENCHMARK(BM_extread)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace
