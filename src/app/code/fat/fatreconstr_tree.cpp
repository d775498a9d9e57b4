// Building the virtual tree of a FAT or exFAT volume from the fragments a reconstruction found:
// every directory reachable from the tree is loaded, then every fragment not yet placed is
// linked (its parent fragment first), and the result is tidied for the panels.
#include <algorithm>
#include <utility>
#include <vector>

#include "devices/devlock.h"
#include "fat/fatcfg.h"
#include "fat/fatreconstr.h"
#include "fat/tfatvolman.h"
#include "fat/tfatvolman_link.h"
#include "foundation/driverex_progress.h"
#include "volumes/volscan.h"

namespace vorn {
namespace {

constexpr uint32_t kDirInvalid = 0x1;  // the FAT loader's mark of a directory it could not read
constexpr uint32_t kParamVirtual = 0x40000000;
constexpr uint32_t kNoParent = 0xFFFFFFFF;
constexpr int32_t kShowDelay = 300;
constexpr int32_t kTreeDirsForPlaced = 10;

struct maketreearg {
  tfatpnlvolumemanager* m;
  tfatvolumemanager::linkctx* c;
};

int32_t fat_maketree_threadfunc(intptr_t arg) {
  auto* a = reinterpret_cast<maketreearg*>(arg);
  a->m->fat_link_found(*a->c);
  return 1;
}

}  // namespace

void tfatpnlvolumemanager::maketree() {
  if (!volume) return;
  linkctx c;
  c.linkmode = true;
  c.extent = rs.deldirextent;
  c.path = u"/";
  PPopStatusRec pop = _PopStatusInitialize(TextArg(), nullptr);
  if (pop) {
    PopStatusSetTitle(pop, TextArg::id(kFatStrBuildingVfs));
    setpopstatusrequest(pop, TextArg::id(kFatStrBreakQuestion));
  }
  c.progress = pop;
  maketreearg arg{this, &c};
  CallViaThreadLockingDevice(dev, fat_maketree_threadfunc, reinterpret_cast<intptr_t>(&arg),
                             kShowDelay, TPopStatusVar::of(pop), 0);
  if (pop) PopStatusClear(pop);
  if (!c.brk) rs.treebuilt = 1;
  maketree_tidy();
}

void tfatpnlvolumemanager::maketree_tidy() {
  treelock lock(this);
  const int32_t n = int32_t(dirs.size());
  if (n == 0) return;
  const bool built = rs.treebuilt != 0;
  if (built) setloadingenabled(false);
  dparams[kDirRoot].status |= kDirAllRead;
  if (built && validdir(kDirMetadata) && validdir(kDirFsRoot) &&
      DirHasChildren(kDirMetadata) == 1 && !(dparams[kDirFsRoot].status & kDirNotLoaded))
    SetDirLoaded(kDirMetadata);
  for (int32_t d = 0; d < n; d++) {
    tdirparams& p = dparams[size_t(d)];
    if (d == kDirAllFound || (d == kDirMetadata && DirHasChildren(kDirMetadata) == 1)) {
      if (dirs[size_t(d)].parent == -1) _InsSubDir(kDirRoot, d);
      continue;
    }
    if (d < kReservedDirCount || (p.status & kDirFixedKey)) continue;
    const bool noentry = refnone(p.ref);
    if ((noentry && (p.status & kDirFound)) || dirs[size_t(d)].parent == -1) {
      if ((p.status & kDirInvalid) && d != kDirFsRoot) continue;
      if (dirs[size_t(d)].parent == -1) _InsSubDir(kDirRoot, d);
      if (!(p.status & kDirNotLoaded) && DirHasChildren(d) == 1) p.status |= kDirExpanded;
    }
    if (built && (p.status & kDirRemoved)) {
      // Content below a removed directory counts as removed.
      if (p.status & kDirHasNormal) p.status = (p.status & ~kDirHasNormal) | kDirHasRemoved;
      if (p.status & kDirHasFound) p.status = (p.status & ~kDirHasFound) | kDirHasFoundRemoved;
    }
    const int32_t parent = dirs[size_t(d)].parent;
    if (validdir(parent)) setinheritflags(parent, p.status);
  }
}

void tfatpnlvolumemanager::fat_link_found(linkctx& c) {
  if (!volume) return;
  _tfat_volume& v = *volume;
  const bool exfat = v.isexfat();
  fat_folderslist& list = rs.folderslist;
  c.recursive = false;  // subtrees are loaded by the loop below, never by recursion
  c.restore = false;
  c.linkmode = true;
  c.extent = rs.deldirextent;
  c.fragcount = list.count();
  // The expected number of directories, from the share of the data area scanned so far.
  const int64_t last = std::max<int64_t>(v.highest, 1);
  int64_t share = vscan().devscan_rangescannedperc(
      dev, exfat ? kFragModuleExfat : kFragModuleFat, v.devdatastart,
      v.devdatastart + last * int64_t(v.clustersize));
  share = std::max<int64_t>(share, std::min<int64_t>(int64_t(rs.fragscanpos) * 100 / last, 100));
  c.total = 0;
  if (share >= 20 && share <= 2 * int64_t(c.fragcount)) {
    const int64_t total = int64_t(c.fragcount) / share * 100;
    if (total >= dircount()) c.total = int32_t(std::min<int64_t>(total, INT32_MAX));
  }
  c.placed = 0;
  if (dircount() >= kTreeDirsForPlaced) {
    for (const fat_folderitem& f : list.items)
      if (f.cluster & kFragPlaced) c.placed++;
  } else {
    for (fat_folderitem& f : list.items) f.cluster &= ~kFragPlaced;
  }
  int32_t cursor = 0;
  loadpending(c, cursor);
  // The fragments not placed by loading: on FAT those with a "." / ".." pair first.
  for (int32_t pass = exfat ? 1 : 0; pass < 2 && !c.brk; pass++) {
    for (int32_t i = 0; i < list.count() && !c.brk; i++) {
      const uint32_t cl = list.items[size_t(i)].cluster;
      if (cl & kFragPlaced) continue;
      if (!exfat && bool(cl & kFragNoDots) != (pass == 1)) continue;
      searchfrag(c, i);
      loadpending(c, cursor);
    }
  }
}

void tfatpnlvolumemanager::loadpending(linkctx& c, int32_t& cursor) {
  // Directories are appended, so one forward pass sees those the loading adds as well.
  while (!c.brk) {
    int32_t d = -1, fsid = 0;
    {
      treelock lock(this);
      if (cursor >= int32_t(dirs.size())) break;
      d = cursor++;
      const uint32_t st = dparams[size_t(d)].status;
      if (d < kReservedDirCount || (st & kDirFixedKey) || !(st & kDirNotLoaded)) continue;
      fsid = dirs[size_t(d)].fsid;
    }
    fat_link_dirs(c, d, d == kDirFsRoot ? 0 : fsid, -1);
  }
}

void tfatpnlvolumemanager::searchfrag(linkctx& c, int32_t index) {
  fat_folderslist& list = rs.folderslist;
  if (index < 0 || index >= list.count() || (list.items[size_t(index)].cluster & kFragPlaced))
    return;
  _tfat_volume& v = *volume;
  const bool exfat = v.isexfat();
  const bool rootbycluster = exfat || !v.fixedroot();
  // Parents first, without recursion: a fragment is marked placed before its parent is looked
  // at, so a ".." cycle ends at a fragment already placed.
  std::vector<std::pair<int32_t, bool>> stack{{index, false}};
  while (!stack.empty() && !c.brk) {
    auto [i, expanded] = stack.back();
    fat_folderitem& f = list.items[size_t(i)];
    if (!expanded) {
      stack.back().second = true;
      f.cluster |= kFragPlaced;
      c.placed++;
      uint32_t parent = f.parent;
      if (parent == 0 && rootbycluster) parent = v.rootcluster;
      if (parent != kNoParent && parent != 0) {
        const int32_t p = fatdirfragsearch(list, parent & list.mask, 0);
        if (p < list.count() && (list.items[size_t(p)].cluster & list.mask) == (parent & list.mask) &&
            !(list.items[size_t(p)].cluster & kFragPlaced))
          stack.emplace_back(p, false);
      }
      continue;
    }
    stack.pop_back();
    linkone(c, i);
  }
}

void tfatpnlvolumemanager::linkone(linkctx& c, int32_t i) {
  _tfat_volume& v = *volume;
  const bool exfat = v.isexfat();
  const fat_folderitem f = rs.folderslist.items[size_t(i)];
  int64_t cluster = f.cluster & rs.folderslist.mask;
  int64_t parent = f.parent == kNoParent ? -1 : int64_t(f.parent);
  const bool nodots = !exfat && (f.cluster & kFragNoDots);
  if (exfat || !v.fixedroot()) {
    if (cluster == v.rootcluster) {
      cluster = 0;
      parent = -1;
    }
    if (parent == v.rootcluster) parent = 0;
  }
  if (cluster > INT32_MAX) return;
  int32_t d;
  if (exfat) {
    d = GetFSDirIndex(int32_t(cluster), 0);
  } else {
    d = GetFSDirIndexById(int32_t(cluster), int32_t(std::clamp<int64_t>(parent, -1, INT32_MAX)));
  }
  if (d >= 0) {
    treelock lock(this);
    if (!(dparams[size_t(d)].status & kDirNotLoaded) || (dparams[size_t(d)].status & kDirInvalid))
      return;
  }
  const int32_t under = parent == 0 && fatfoundtoroot ? kDirFsRoot : -1;
  const int32_t r = d >= 0 ? fat_link_dirs(c, d, cluster, under)
                           : fat_link_dirs(c, -1, cluster, under);
  if (r >= 0 && nodots) {
    treelock lock(this);
    dparams[size_t(r)].ref |= kParamVirtual;
  }
}

}  // namespace vorn
