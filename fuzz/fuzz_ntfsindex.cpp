// The directory index cursor on arbitrary directories: the first byte picks the index block
// size and whether blocks are smaller than a cluster; the next 1,024 bytes are the directory's
// FILE record (fixups applied); the rest is the volume's bytes from cluster 0, where the
// record's $INDEX_ALLOCATION runs point. The tree walk, a name search and the block walk run
// to their end; each must end within the entries the blocks can hold.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "devices/devcfg.h"
#include "devices/devfaulty.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "fuzz_small.h"
#include "ntfs/ntfsattrload.h"
#include "ntfs/ntfsindex.h"
#include "ntfs/ntfsrunarr.h"
#include "ntfs/ntfsvol.h"

namespace {

using namespace vorn;

constexpr uint32_t kRecord = 1024;
constexpr size_t kMaxDisk = 256 * 1024;

// Every step of a walk, with a bound no valid index of this disk can reach.
void walk(ntfs_indexcursor& c, bool ok, size_t bound) {
  logerror err;
  size_t steps = 0;
  for (; ok; ok = ntfs_next_entry(c, err))
    if (++steps > bound) __builtin_trap();
  ntfs_complete_search_entry(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 + kRecord) return 0;
  const uint8_t mode = data[0];
  const uint32_t cluster = (mode & 4) ? 16384 : 4096;
  const uint32_t block = 1024u << (mode & 3);
  std::vector<uint8_t> rec(data + 1, data + 1 + kRecord);
  std::vector<uint8_t> disk(data + 1 + kRecord, data + std::min(size, 1 + kRecord + kMaxDisk));
  disk.resize(std::max<size_t>((disk.size() + cluster - 1) / cluster, 4) * cluster, 0);

  devcfg::devcfg_reset();
  fuzz::smalldevices();
  devinitparams p = devfaulty_params(disk, 512, {}, nullptr);
  device* dev = open_device(&p, nullptr);
  close_device_initparams(p);
  if (!dev) return 0;
  {
    tntfs_volume vol(dev);
    vol.clustersize = cluster;
    vol.mftrecsize = kRecord;
    vol.indxrecsize = block;
    vol.rootblocksize = block >= cluster ? block / cluster : block / 512;
    vol.sectorsize = 512;
    vol.volsize = int64_t(disk.size());
    vol.cio.dev = dev;
    vol.cio.clustersize = cluster;
    vol.cio.runslen = ntrun_runslen_proc;
    vol.cio.getclusrun = ntrun_getclusrun_proc;
    vol.cio.getrun = ntrun_getrun_proc;

    ntfile dir;
    logerror err;
    _ntfs_init_file_alt(dir, &vol, dev, mftrecloc{-1, 40}, rec, true, kLeOk, {}, false, 0, 0,
                        err);
    // An entry takes 16 bytes at least and each climb adds one step; blocks smaller than a
    // cluster may overlap one another at every 512-byte step.
    const size_t bound = (disk.size() + kRecord) / 16 * 2 * (block / 512 + 1) + 16;
    ntfs_indexcursor c;
    walk(c, _ntfs_find_first_entry(c, dir, {}, 0, err, 0), bound);
    walk(c, _ntfs_find_first_entry(c, dir, u"name-m", 0, err, 0), bound);
    int32_t index;
    ntattr* alloc =
        _ntfs_prepare_attr_uni(dir, kAttrIndexAllocation, u"$I30", 0, 0, index, err);
    if (alloc) walk(c, _ntfs_find_first_entry_ex(c, &dir, 40, &vol, alloc, {}, 0, err, 0), bound);
  }
  if (!_close_device(dev)) __builtin_trap();
  return 0;
}
