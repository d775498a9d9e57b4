// The reload's entry points, its workers and the boot-sector stage.
#include "partitions/partreload.h"

#include <vector>

#include "devices/device.h"
#include "devices/devio.h"
#include "devices/devlock.h"
#include "devices/devmod.h"
#include "devices/devtitle.h"
#include "foundation/driverex_progress.h"
#include "partitions/partcfg.h"
#include "partitions/partdetect.h"
#include "partitions/partinsert.h"
#include "partitions/partscan.h"
#include "partitions/partview.h"

namespace vorn {

namespace {

// Entry points hand a small record on the caller's stack to a worker that holds the device lock,
// then read the result back from it. The table worker empties the list, detects the scheme and
// rebuilds the entries; the boot-sector worker grades what is listed and adds found volumes. Both
// end by stamping the device's two counters, and a later reload compares them to decide whether
// loaded tables still hold. Boot-sector work therefore needs loaded tables first, and its levels
// record how far testing got.
constexpr int32_t kReloadShowDelay = 500;
constexpr int32_t kDriveOptical = 5;
constexpr uint64_t kSearchUnit = 512;

// The list's own reads move the cache change counter when they bring sectors into the cache: the
// stamp is taken again once the worker is done, so that only later changes make the list stale.
void restamp(disk_info* holder) {
  holder->stamp[0] = holder->dev->writecounter;
  holder->stamp[1] = holder->dev->cachechange;
}

bool countersmoved(const disk_info* holder) {
  return holder->dev->writecounter != holder->stamp[0] ||
         holder->dev->cachechange != holder->stamp[1];
}

// The record in the slot, or one made here when the call came from a worker (own is set then).
void prepareprogress(TPopStatusRec*& progress, bool& own) {
  // Stays false when the caller supplied a window or none could be made, so a worker clears only a
  // record it created itself.
  own = false;
  if (!progress) {
    progress = _PopStatusInitialize(TextArg(), nullptr);
    own = progress != nullptr;
  }
  if (progress) setpopstatusrequest(progress, TextArg());
}

}  // namespace

void DiskPartLock(disk_info* holder, bool lock) {
  partitions_info& list = holder->pinfo;
  list.locked = lock;
  if (lock) {
    list.lockowner = readdump ? kOwnerPartMan : 0;
    return;
  }
  // Blocks are released only if the lock was taken with readdump set; otherwise lockowner is 0 and
  // nothing was pinned under this owner.
  if (list.lockowner == kOwnerPartMan) dev_ownerunlock(holder->dev, kOwnerPartMan, kOwnerPartMan);
  list.lockowner = 0;
}

void PreparePartitionsInfo(device* dev, bool lock) {
  disk_info* holder = dev_diskinfo(dev);
  if (!holder) holder = _new_disk_info(dev);
  if (!holder) return;
  // Locking comes before the reload so that lockowner is already set when the worker starts.
  if (lock) DiskPartLock(holder, true);
  _ReloadPartitionsInfo(holder, true);
}

void _ReloadPartitionsInfo(disk_info* holder, bool resetview) {
  const bool moved = countersmoved(holder);
  if (holder->tablesloaded && !moved) return;
  // Tables still marked loaded here must be stale, since the line above returned for current ones;
  // a first load keeps its view mode.
  if (holder->tablesloaded && resetview && holder->pinfo.viewmode > 1) holder->pinfo.viewmode = 1;
  reloadrec r;
  r.dev = holder->dev;
  CallViaThreadLockingDevice(holder->dev, ReloadPartitionsInfo_threadfunc,
                             reinterpret_cast<intptr_t>(&r), kReloadShowDelay,
                             TPopStatusVar::of(r.progress), 0);
  if (r.progress) PopStatusClear(r.progress);
}

void UpdatePartitionsFoundInfo(disk_info* holder, int32_t level, bool deeper, bool& aborted) {
  aborted = false;
  partitions_info& list = holder->pinfo;
  if (!holder->tablesloaded) _ReloadPartitionsInfo(holder, false);
  // Checked again because the reload may have been broken off, in which case there is nothing to
  // test.
  if (holder->tablesloaded) {
    bootinforec r;
    r.holder = holder;
    r.level = level;
    r.deeper = deeper;
    CallViaThreadLockingDevice(holder->dev, LoadBootInfo_threadfunc, reinterpret_cast<intptr_t>(&r),
                               kReloadShowDelay, TPopStatusVar::of(r.progress), 0);
    if (r.progress) PopStatusClear(r.progress);
    aborted = r.aborted;
    // A break raises bootlevelrequested but not bootleveldone. Breaking off a first level 1 run
    // thus drops view mode 2 to 1, while a level 2 run leaves the request at 2 and keeps the view.
    if (aborted && list.viewmode >= 2 && list.bootleveldone < 2 && list.bootlevelrequested < 2)
      list.viewmode = 1;
  }
  _setpartitionsviewmode(list);
}

int32_t ReloadPartitionsInfo_threadfunc(intptr_t arg) {
  reloadrec& r = *reinterpret_cast<reloadrec*>(arg);
  disk_info* holder = dev_diskinfo(r.dev);
  if (!holder) return 1;
  bool own;
  prepareprogress(r.progress, own);
  partitions_reset(holder);
  if (!holder->bootsloaded && devmod_modified(r.dev)) {
    // First the sectors as stored: the volumes found there stay as found-volume records, which
    // the reload with the changes lists again.
    holder->readunchanged = 1;
    devpart_detect(holder, r.dev, r.progress, r.aborted);
    if (!r.aborted) {
      ReloadPartitionsInfo_sync(holder, r.progress, r.aborted);
      _LoadBootInfo(holder, 1, false, r.progress, r.aborted);
    }
    holder->readunchanged = 0;
    partitions_reset(holder);
  }
  devpart_detect(holder, r.dev, r.progress, r.aborted);
  // After a break the list still gets its root item, inserted as having no table.
  if (r.aborted)
    InsertPartitionFirstTable(holder->pinfo, false);
  else
    ReloadPartitionsInfo_sync(holder, r.progress, r.aborted);
  restamp(holder);
  if (own) PopStatusClear(r.progress);
  return 1;
}

int32_t LoadBootInfo_threadfunc(intptr_t arg) {
  bootinforec& r = *reinterpret_cast<bootinforec*>(arg);
  _LoadBootInfo(r.holder, r.level, r.deeper, r.progress, r.aborted);
  restamp(r.holder);
  return 1;
}

void _LoadBootInfo(disk_info* holder, int32_t level, bool deeper, TPopStatusRec*& progress,
                   bool& aborted) {
  partitions_info& list = holder->pinfo;
  device* dev = holder->dev;
  // Level 0 is satisfied by any finished level; higher levels run again even when already done.
  if (level == 0 && list.bootleveldone >= 0) return;
  // Optical discs have no boot stage here: their table route already sets both levels to 1.
  if (!dev_israid(dev) && diskserv_GetDriveType(dev->params.init) == kDriveOptical) return;

  std::vector<uint8_t> buffer(size_t(dev_readbufsize(dev, kSearchUnit)), 0);
  aborted = false;
  const bool done = list.bootleveldone >= level;
  bool own;
  prepareprogress(progress, own);
  part_showsearching(progress, int32_t(list.found.size()), 0);
  partsearch s{holder, buffer, progress, aborted};

  if (!done) TestStartBoots(s, 0, 0, 0, 0, list.scheme == kSchemeFs ? 4 : 5);
  if (level >= 1) TestLoadedPartitions(s, true);
  // The size is read on each turn because an insertion may add records.
  for (int32_t f = 0; f < int32_t(list.found.size()); f++) {
    const bool unlinked = list.found[size_t(f)].linkedkind == kPartUnlinked;
    // Below view mode 2 unlinked volumes stay hidden, except the current found record when no list
    // item is current.
    if (list.viewmode < 2 && unlinked && !(f == list.curfound && list.curitem < 0)) continue;
    AddInitParams(s, f);
  }
  if (list.bootlevelrequested > list.bootleveldone && list.bootlevelrequested > 0 && level <= 1)
    add_safearrinfo(s);
  if (list.viewmode >= 2) {
    // The search flag is on only for level 2 without deeper; a deeper run just tests here and
    // leaves the searching to the widening passes.
    if (level >= 1 && !aborted) testpartitions(s, level >= 2 && !deeper);
    if (deeper && !aborted) searchdeeperfunc(s);
  } else if (level >= 1 && !aborted) {
    TestLoadedPartitions(s, false);
  }
  std::vector<uint8_t>().swap(buffer);

  // With no partition table, the first volume found at offset 0 with a good boot sector is
  // promoted from unlinked to a level 1 entry.
  if (list.scheme == kSchemeFs) {
    for (part_item& it : list.items) {
      if (it.kind == kPartUnlinked && it.start == 0 && testtype_good(it.startgrade)) {
        it.kind = kPartLogical;
        it.level = 1;
        break;
      }
    }
  }
  dinfo_updatevolletters(holder, false);
  // The level never drops: with 2 done, a level 1 run leaves it at 2.
  if (!aborted && list.bootleveldone <= level) list.bootleveldone = level;
  if (list.bootlevelrequested < level) list.bootlevelrequested = level;
  // bootsloaded makes the table worker skip its stored-sector pass, so that pass must not set it.
  if (!aborted && !(devmod_modified(dev) && holder->readunchanged)) holder->bootsloaded = 1;
  if (own) PopStatusClear(progress);
}

}  // namespace vorn
