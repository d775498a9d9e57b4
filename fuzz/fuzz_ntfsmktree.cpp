// Tree reconstruction from arbitrary FILE records (fixups applied): the input's first byte picks
// the record size, the cluster size, the selection mode, "misaligned" and whether the record
// came from a fragment at a device position; the record and a second one after it are
// interpreted into one tree, then again with recheck on; the runs of their attributes are
// collected. The index entries and allocations they leave are then inserted and walked, the
// record's bytes are taken as an index entry, and the tree is finished as after a complete scan.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_ntfs_support.h"
#include "fuzz_small.h"
#include "ntfs/ntfsmktree.h"
#include "ntfs/tntvolman.h"
#include "volumes/drvdata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const uint32_t recsize = fuzz::recordsize(mode);
  fuzz::smallvolumes();
  static drvdata dd;
  auto vol = std::make_unique<tntfs_volume>(nullptr);
  vol->clustersize = 512u << ((mode >> 2) & 7);
  vol->mftrecsize = recsize;
  vol->sectorsize = 512;
  vol->mftrecords = (mode & 0x20) ? 64 : 0;
  vol->volsize = 1 << 20;  // bounds the index blocks an allocation may claim
  tntvolumemanager m(std::move(vol), &dd);
  m.setloadingenabled(false);
  m.InsRoots(false);
  if (!m.OnProcessingTree(true)) return 0;
  ntfs_mktree t;
  t.m = &m;
  t.params.selmode = (mode >> 5) % 3;
  t.params.misaligned = mode & 0x80 ? 1 : 0;
  t.params.techrecs = mode & 0x10 ? 1 : 0;
  const bool found = mode & 0x40;
  t.collect.collect = 1;
  t.collect.kindmask = kMkKindInUse | kMkKindNotInUse | kMkKindFound | kMkKindFoundNotInUse;
  t.collect.runs = std::make_unique<TRunsArray>();
  t.collect.refs.reserve(64);
  t.frags.fragbase = {0, 64};
  for (size_t first = 1, n = 0; first < size && n < 2; first += recsize, n++) {
    std::vector<uint8_t> rec(recsize, 0);
    std::copy_n(data + first, std::min<size_t>(size - first, recsize), rec.begin());
    const int64_t pos = found ? int64_t(first) * 4 : -1;
    for (bool recheck : {false, true}) {
      std::vector<uint8_t> copy = rec;
      _ntfs_process_filerec(t, copy, found ? -1 : int64_t(30 + n), pos, found ? 1 : 0,
                            int32_t(n), 0, recheck);
    }
  }
  t.state.forceindx = 1;
  t.params.allindx = mode & 1;
  mktree_host host;
  processIndexes(t, host, 0);
  const std::span<const uint8_t> entry(data + 1, size - 1);
  for (bool now : {true, false})
    _ntfs_process_direntry(t, kDirFsRoot, kMftRoot, kMftRoot, 0, entry, mode & kMkDirDeleted, now);
  processIndexes(t, host, 0);
  t.state.complete = 1;
  _ntfs_maketree_finish(t);
  m.OnProcessingTree(false);
  return 0;
}
