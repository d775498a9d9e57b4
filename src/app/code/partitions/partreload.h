// The partition reload: the list of an open device rebuilt from its sectors (tables, entries,
// free space and layout errors; the tracks of an optical disc), then the boot sectors of the
// listed partitions tested and, level by level, lost partitions searched. Both stages run on a
// worker that holds the device lock; the user-interface thread calls the entry points and waits
// behind the progress window.
#pragma once

#include <cstdint>

#include "partitions/diskinfo.h"

namespace vorn {

// Makes sure the device has a list, locks it when asked and reloads its tables (resetting the
// view mode when they are stale).
void PreparePartitionsInfo(device* dev, bool lock);
// The partition lock held while the partitions dialog is open; unlocking releases the cache
// blocks pinned by the partition manager's reads.
void DiskPartLock(disk_info* holder, bool lock);
// Reloads the tables on a device-locked worker unless they are loaded and the device did not
// change since.
void _ReloadPartitionsInfo(disk_info* holder, bool resetview);
// Tests the boot sectors to the given level (with deeper: the widening search too), loading the
// tables first when they are not loaded; ends with the view rebuilt. A break sets aborted.
void UpdatePartitionsFoundInfo(disk_info* holder, int32_t level, bool deeper, bool& aborted);

// The records the workers run on.
struct reloadrec {
  device* dev = nullptr;
  TPopStatusRec* progress = nullptr;
  bool aborted = false;
};
struct bootinforec {
  disk_info* holder = nullptr;
  int32_t level = 0;
  bool deeper = false;
  TPopStatusRec* progress = nullptr;
  bool aborted = false;
};
// Worker routines (the argument is a reloadrec* or a bootinforec*); both return 1.
int32_t ReloadPartitionsInfo_threadfunc(intptr_t rec);
int32_t LoadBootInfo_threadfunc(intptr_t rec);

// The table reload on the worker (the general route, or the optical route for discs).
void ReloadPartitionsInfo_sync(disk_info* holder, TPopStatusRec*& progress, bool& aborted);
// The boot sectors on the worker.
void _LoadBootInfo(disk_info* holder, int32_t level, bool deeper, TPopStatusRec*& progress,
                   bool& aborted);

}  // namespace vorn
