// ext run lists: an inode and a small device from the input through the run builder; the run
// list must come out ordered, without overlaps and within what the map can address.
//   byte 0: bits 0-2 the block size (1 KiB << n, at most 64 KiB), bit 3 64-bit numbers, bit 4
//           the large-file feature, bit 5 a data size limit follows the inode
//   256 bytes: the inode; [8 bytes: the limit]; the rest: the device's blocks (at most 1 MiB)
#include <cstdint>
#include <vector>

#include "foundation/bytes.h"
#include "fuzz_ext_support.h"
#include "unixfs/extfsdrv_runs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const uint32_t bs = 1024u << std::min(mode & 7, 6);
  std::span<const uint8_t> in(data + 1, size - 1);
  std::vector<uint8_t> inode(256, 0);
  std::copy_n(in.begin(), std::min<size_t>(in.size(), 256), inode.begin());
  in = in.subspan(std::min<size_t>(in.size(), 256));
  uint64_t limit = 0;
  if (mode & 0x20) {
    limit = bytes::le64(in, 0);
    in = in.subspan(std::min<size_t>(in.size(), 8));
  }
  std::vector<uint8_t> disk(in.begin(), in.begin() + std::min<size_t>(in.size(), 1 << 20));
  const size_t blocks = std::max<size_t>((disk.size() + bs - 1) / bs, 1);
  fuzz::ExtDevice dev = fuzz::extdevice(std::move(disk), blocks * bs);
  if (!dev) return 0;

  clust_io io;
  clust_io_setdefaults(io);
  io.dev = dev.get();
  io.clustersize = bs;
  io.clustercount = int64_t(blocks);
  io.holeszero = 1;
  extfs_initparams p{};
  p.blocksize = bs;
  p.is64 = (mode & 8) != 0;
  p.rocompat = (mode & 0x10) ? kExtRoCompatLargeFile : 0;
  runs r{};
  bool bad = false;
  extfs_process_runs_ex(io, p, r, inode, kLeOk, limit, 0, 0, bad);
  int64_t end = 0;
  for (int32_t i = 0; i < r.count; i++) {
    logerror kind;
    int64_t length, gap, cluster;
    if (!runs_getrun(r, i, kind, length, gap, cluster) || length <= 0 || gap < 0)
      __builtin_trap();
    if (r.items[i].position < end) __builtin_trap();  // ordered, no overlap
    end = r.items[i].position + length;
  }
  runs_clear(r);
  return 0;
}
