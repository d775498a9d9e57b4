// A whole ext volume of at most 1 MiB from the input on an in-memory device. First the
// directory reader: every directory reachable from the root walked entry by entry (deleted
// entries included), each entry's name decoded and its bytes read again by offset. Then the
// volume manager over the same volume: the roots inserted, every directory of the tree loaded,
// the record of every item prepared, one find-file enumeration of the root with size and inode
// filters, and every item, live and removed, recovered into a temporary folder
// (tests/support/hostilevolume.h). A recovery that runs past 20 s is a finding; a large output
// is not one by itself, since a sparse file may be far larger than its volume.
#include <cstdint>
#include <cstdio>
#include <set>
#include <vector>

#include "fuzz_ext_support.h"
#include "hostilevolume.h"
#include "unixfs/extfsdir.h"
#include "unixfs/extfsdrv.h"
#include "unixfs/extfsrec.h"
#include "unixfs/extfsvol.h"
#include "unixfs/textfsvolman.h"
#include "volumes/rcvparams.h"
#include "volumes/volcfg.h"

namespace {

using namespace vorn;

void walk(textfs_volume& vol, int64_t n, std::set<int64_t>& seen, int depth) {
  if (depth > 64 || seen.size() > 512 || !seen.insert(n).second) return;
  extfs_dirsearch s;
  int32_t kind = 0;
  if (!extfs_loaddir_inodefindfirst(s, vol, n, 0, 0, 1, 0, kind, -2)) return;
  std::vector<int64_t> subdirs;
  uint32_t steps = 0;
  do {
    const std::span<const uint8_t> e = s.entry();
    if (s.offset + kExtDeHeader > s.blocksize()) __builtin_trap();
    char16_t name[kExtNameMax + 1];
    extfs_direntry_getname(e, s.blocksize() - s.offset, name);
    uint8_t again[264];
    logerror err;
    if (extfs_getdirentry(vol, s.r, again, err, 0, 0, sizeof again, s.entrypos()) > sizeof again)
      __builtin_trap();
    if (bytes::u8(e, kExtDeFileType) == kExtFtDir && !s.inslack)
      subdirs.push_back(bytes::le32(e, kExtDeInode));
    if (++steps > (1u << 20)) __builtin_trap();  // the walk must end by itself
  } while (extfs_loaddir_findnext(s));
  extfs_loaddir_findclose(s);
  for (int64_t d : subdirs) walk(vol, d, seen, depth + 1);
}

constexpr int32_t kMaxDirs = 2000, kMaxItems = 20000;

// Loads every directory of the tree (breadth first, bounded) and prepares every item's record.
void loadtree(textfsvolumemanager& m) {
  if (!m.OnProcessingTree(true)) return;
  int32_t items = 0;
  for (int32_t d = kDirFsRoot; d < m.dircount() && d < kMaxDirs && items < kMaxItems; d++) {
    if (!m.validdir(d)) continue;
    bool brk = false;
    m.LoadDir(d, true, brk);
    for (int32_t i = 0; items < kMaxItems; i++, items++) {
      {
        treelock lock(&m);
        const tfilelist* f = m.lists[size_t(d)].files.get();
        if (!f || i >= int32_t(f->items.size())) break;
      }
      extfs_frec rec;
      int32_t error = 0;
      if (m.PrepareFileDrawRec(FId{d, i}, &rec, nullptr, 0, error) &&
          WideStrLen(rec.name, kFRecNameMax + 1) > kFRecNameMax)
        __builtin_trap();
    }
  }
  m.OnProcessingTree(false);
}

// One enumeration of the root through the find API, with a size and an inode filter.
void findroot(textfsvolumemanager& m, uint8_t pick) {
  rcvparams p;
  p.manager = &m;
  p.rmask = kRmNormal | kRmRemoved;
  p.alldirs = 1;
  p.sizeon = pick & 1;
  p.sizemin = pick & 2 ? 100 : 0;
  p.idon = (pick >> 2) & 1;
  p.idmin = 11;
  p.idmax = 20;
  finddata fd;
  bool empty = false, brk = false;
  findhandle* h = m.FindFirstFileEx(kDirFsRoot, &p, p.rmask, &fd, empty, brk);
  int32_t n = 0;
  for (bool more = h != nullptr; more && n < kMaxItems; more = m.FindNextFile(h, &fd), n++)
    if (fd.namelen < 0 || fd.namelen > kFRecNameMax) __builtin_trap();
  if (h) m.FindClose(h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kMax = 1 << 20;
  std::vector<uint8_t> bytes(data, data + std::min(size, kMax));
  if (bytes.size() < 2048) return 0;
  extfs_initparams p{};
  extfs_setinitparams(std::span<const uint8_t>(bytes).subspan(kExtSbOffset, kExtSbReadSize), 0, 0,
                      kTestGood, kTestNone, p);
  fuzz::ExtDevice dev = fuzz::extdevice(std::move(bytes));
  if (!dev) return 0;
  auto vol = textfs_volume::Open(dev.get(), p);
  if (!vol) return 0;
  std::set<int64_t> seen;
  walk(*vol, 2, seen, 0);

  filecachesize = 64;
  drvdata dd;
  {
    textfsvolumemanager m(std::move(vol), &dd);
    m.InsRoots(false);
    loadtree(m);
    findroot(m, size > 3 ? data[3] : 0);
    hostile::tempfolder out(hostile::scratchparent());
    if (!out.path.empty()) {
      hostile::budget b;
      b.perfile = int64_t(64) << 20;
      b.total = int64_t(128) << 20;
      b.millis = 20000;
      const hostile::outcome o = hostile::recover(dev.get(), m, kRmNormal | kRmRemoved, out.path, b);
      if (o.overtime) {
        std::fprintf(stderr, "recovery out of time: %lld bytes in all\n",
                     static_cast<long long>(o.written));
        __builtin_trap();
      }
    }
  }
  _clear_drive_object(dd);
  return 0;
}
