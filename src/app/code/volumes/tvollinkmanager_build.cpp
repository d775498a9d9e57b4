// Building the cluster map: the walk over the directory tree on a device-locked worker. Runs are
// appended as they are found and the table's index is sorted once at the end.
#include <algorithm>

#include "devices/devlock.h"
#include "foundation/driverex.h"
#include "volumes/tvollinkmanager.h"
#include "volumes/tvolume.h"

namespace vorn {
namespace {

// Walks the directories in number order and appends the disk runs of each selected item to the run
// table, tagged with the owner's reference number. LinkVolumeDefault drops the old map, switches
// the tree to processing and starts LinkVolumeSync on a worker, which filters directories with
// isdirtoprocess and hands items to linkitem. A directory takes one reference for itself and, when
// processed, one per file entry; refbases keeps the first of each, so an owner can be traced back
// from a run. A break or a full table ends the walk early, and what was gathered stays as a
// partial map.
constexpr uint16_t kStrBuildingMap = 1669;  // "Building FS Cluster Map..."
constexpr uint16_t kStrMapProgress = 1616;  // "%l%%\ndirectories: %~l, files: %~I, fragments: %~I"
constexpr int32_t kRefBaseGrowth = 4096;
constexpr int32_t kProgressItems = 256;
constexpr int32_t kReservedDirs = 8;
constexpr int32_t kStartDelay = 300;

int32_t vollink_threadfunc(intptr_t arg) {
  auto* m = reinterpret_cast<tvollinkmanager*>(arg);
  // LinkVolumeDefault compares the result with 2, so any other value counts as an incomplete map.
  return m->LinkVolumeSync() ? 2 : 1;
}

// Rounds up to a multiple of 4096: 1 gives 4096, 4096 stays, 4097 gives 8192.
size_t roundcapacity(size_t n) {
  return (n + kRefBaseGrowth - 1) / kRefBaseGrowth * kRefBaseGrowth;
}

// The content flag of an item's removed and found state.
uint32_t classflag(bool removed, bool found) {
  if (found) return removed ? kDirHasFoundRemoved : kDirHasFound;
  return removed ? kDirHasRemoved : kDirHasNormal;
}

}  // namespace

struct tvollinkmanager::linkwalk {
  uint32_t classes = 0;  // content flags 0x1000-0x8000 selected
  // Set while directories may still be loaded during the walk: bases are then given out as
  // directories are reached, and totalrefs stays 0.
  bool incremental = false;
  bool markedonly = false;
  bool raw = false;
  int64_t dirsdone = 0, files = 0, fragments = 0, items = 0;
  int64_t totalrefs = 0;
  bool failed = false;  // the table could not grow
};

bool tvollinkmanager::isdirtoprocess(int32_t dir, const linkwalk& w) {
  treelock lock(this);
  if (!validdir(dir)) return false;
  if (dir != kDirRoot && dirs[size_t(dir)].parent < 0) return false;
  if (dparams[size_t(dir)].status & kDirVirtual) return false;
  if (dirs[size_t(dir)].fsid == kKindRawFiles && !w.raw) return false;
  // Partly marked directories pass too, since they can hold marked entries; the walk then tests
  // each entry.
  if (w.markedonly) {
    const int32_t mark = GetDirMarked(dir);
    if (mark != kMarkFull && mark != kMarkPartly) return false;
  }
  return true;
}

// False only when the table refuses a run. An item without a link object counts as done, so the
// walk goes on past it.
bool tvollinkmanager::linkitem(linkwalk& w, FId id, int64_t ref) {
  drvdata dd;
  int32_t width = 0;
  if (!FileFId2LinkObject(id, nullptr, width, dd, 0)) return true;
  bool ok = true;
  do {
    // Reset for each stream, so the first run stored for every stream carries kOwnerFirstRun.
    bool first = true;
    for (int32_t i = 0; ok && dd.volume; i++) {
      int64_t position, virt, bytes;
      bool isinline;
      uint32_t kind;
      if (!dd.volume->objdata_getrun(dd.object, i, position, virt, bytes, isinline, kind)) break;
      // Skipped runs leave first untouched: the flag goes to the first run that really enters the
      // table.
      if (isinline || bytes <= 0) continue;
      int64_t start, count;
      if (!devruntoclusters(position, bytes, start, count)) continue;
      const int64_t owner = (ref & kOwnerRefMask) | (first ? kOwnerFirstRun : 0);
      if (runsarray->AppendRun(owner, count, start) < 0) {
        ok = false;
        break;
      }
      first = false;
      w.fragments++;
    }
  } while (ok && allstreams && FileLinkObjectNextStream(id, nullptr, width, dd, 0));
  _clear_drive_object(dd);
  return ok;
}

bool tvollinkmanager::LinkVolumeSync() {
  if (!runsarray) return false;
  linkwalk w;
  // Moves the low selection bits up to the content flags: bit 0 becomes 0x1000, bit 3 becomes
  // 0x8000.
  w.classes = (linkmask & kLinkClasses) << 12;
  w.markedonly = linkmask & kLinkMarkedOnly;
  w.raw = linkmask & kLinkRawClasses;
  if (popstatus) PopStatusSetTitle(popstatus, TextArg::id(kStrBuildingMap));
  uint32_t rootstatus = 0;
  {
    treelock lock(this);
    if (validdir(kDirRoot)) rootstatus = dparams[kDirRoot].status;
  }
  w.incremental = loadingenabled() && !(rootstatus & kDirAllRead);
  refbases.clear();
  if (!w.incremental) {
    // Every directory's reference base first: the tree does not change during the walk.
    treelock lock(this);
    const int32_t n = int32_t(dirs.size());
    refbases.reserve(roundcapacity(size_t(n)));
    int64_t ref = 0;
    for (int32_t d = 0; d < n; d++) {
      refbases.push_back(ref);
      // A skipped directory still uses one reference. With 3 files in directory 0 and directory 1
      // skipped, the bases of 0, 1 and 2 are 0, 4 and 5.
      ref += (isdirtoprocess(d, w) ? nfiles(d) : 0) + 1;
    }
    w.totalrefs = ref;
  }
  int64_t nextref = 0;
  bool complete = true;
  // Every 256 items (directories and entries): the progress, and a break ends the build.
  auto tick = [&](int32_t dir, int64_t ref) {
    if (++w.items % kProgressItems != 0 || !popstatus) return true;
    // The reference total is unknown in an incremental walk, so progress is the directory number
    // against a count that may still grow.
    const int64_t done = w.incremental ? dir : ref;
    const int64_t total = w.incremental ? dircount() : w.totalrefs;
    const int32_t percent = int64_to_percentint(done, total);
    FmtArgs a;
    a.l(percent).l(int32_t(w.dirsdone)).I(w.files).I(w.fragments);
    PopStatusStr(popstatus, TextArg::id(kStrMapProgress), &a, percent);
    return !popstatus_getbreak(popstatus);
  };
  // The count is read again each turn, so directories added by LoadDir are visited as well.
  for (int32_t d = 0; complete && d < dircount(); d++) {
    const bool process = isdirtoprocess(d, w);
    uint32_t status = 0;
    int32_t fsid = 0;
    {
      treelock lock(this);
      status = dparams[size_t(d)].status;
      fsid = dirs[size_t(d)].fsid;
    }
    if (w.incremental && process && (status & kDirNotLoaded) &&
        !(status & (kDirRemoved | kDirFound))) {
      bool brk = false;
      LoadDir(d, true, brk);
      if (brk) {
        complete = false;
        break;
      }
    }
    if (w.incremental) {
      if (size_t(d) >= refbases.capacity()) refbases.reserve(refbases.capacity() + kRefBaseGrowth);
      // Exactly one base is pushed per directory, in order, which keeps refbases indexed by
      // directory number.
      refbases.push_back(nextref);
    }
    const int64_t base = refbases[size_t(d)];
    int32_t count = 0;
    if (process) {
      const bool rawfolder = fsid == kKindRawFiles;
      const bool wholly = GetDirMarked(d) == kMarkFull;
      bool removedbelow = false;
      {
        treelock lock(this);
        // Counted after any loading, because nextref depends on it: the next directory's base must
        // lie beyond all entries of this one.
        count = nfiles(d);
        removedbelow = removedcontent && IsDirRemovedFromRoot(d);
      }
      w.dirsdone++;
      if (includestructures && d >= kReservedDirs && !rawfolder &&
          (w.classes & classflag(status & kDirRemoved, status & kDirFound)) &&
          !linkitem(w, FId{d, kFIdDir}, base))
        w.failed = true;
      for (int32_t i = 0; i < count && !w.failed && complete; i++) {
        tfileentry e;
        {
          treelock lock(this);
          const tfilelist* f = filesof(d);
          if (!f || i >= int32_t(f->items.size())) break;
          // The entry is copied and its list looked up anew each time, so the tree lock is not
          // held while linkitem runs.
          e = f->items[size_t(i)];
        }
        bool take;
        if (w.markedonly && !wholly && !(e.flags & kEntMarked)) {
          take = false;
        } else if (rawfolder) {
          // The class sits in bits 28-30 of name; class 1 tests bit 7 of linkmask, class 5 bit 11.
          const uint32_t rawclass = (e.name >> 28) & 7;
          take = rawclass >= 1 && rawclass <= 5 && (linkmask & (1u << (6 + rawclass)));
        } else if (e.flags & kEntAltName) {
          take = false;  // another name of an item mapped where it lies
        } else {
          take = w.classes &
                 classflag((e.flags & kEntRemoved) || removedbelow, e.flags & kEntFound);
        }
        if (take) {
          w.files++;
          if (!linkitem(w, FId{d, i}, base + i + 1)) w.failed = true;
        }
        if (!tick(d, base + i + 1)) complete = false;
      }
    }
    if (w.failed) complete = false;
    if (complete && !tick(d, base)) complete = false;
    nextref = base + (process ? count : 0) + 1;
  }
  // Sorted after a break or failure too, so a partial table can still be read in cluster order.
  runsarray->SortIndex();
  return complete;
}

bool tvollinkmanager::LinkVolumeDefault() {
  LinkVolumeClear(true);
  runsarray = std::make_unique<TRunsArray>();
  if (!runsarray->valid()) runsarray.reset();
  bool complete = false;
  // OnProcessingTree refuses when processing is already on; the build is then skipped and the map
  // is recorded as partial.
  if (runsarray && OnProcessingTree(true)) {
    complete = CallViaThreadLockingDevice(dev, vollink_threadfunc, reinterpret_cast<intptr_t>(this),
                                          kStartDelay, TPopStatusVar::of(popstatus), 0) == 2;
    OnProcessingTree(false);
  }
  // Set even when nothing was mapped; mappartial tells a whole map from an unfinished one.
  mapbuilt = 1;
  mappartial = complete ? 0 : 1;
  return complete;
}

}  // namespace vorn
