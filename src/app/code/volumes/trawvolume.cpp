// The raw pseudo volume.
#include "volumes/trawvolume.h"

#include "devices/devtitle.h"

namespace vorn {

// Presents the files found by signature as a volume with no file system behind it. InsRoots sets
// up the top of the tree, and ReconstructFS empties the tree and fills it again from the raw
// results. Directories need no preparation, and opening a file builds it in the shared drive
// object before the host is told.
trawvolume::trawvolume(device* dev, drvdata* dd) : TVolDRManager(dev, dd, sizeof(frec)) {
  preferfsroot = 0;
  SetVolName(u"[$Raw Files by Signatures]", nullptr);
}

void trawvolume::getdiskextent(int64_t& start, int64_t& length, bool whole) {
  start = 0;
  length = whole ? get_device_size(dev) : 0;
}

void trawvolume::allvolumesectors() {
  _clear_drive_object(*ddata);
  _init_drive_object(*ddata, dev, nullptr, true);
  ddata->viewkind = vhost().dataviewtype();
}

bool trawvolume::preparedir(int32_t, dirparamsblock*, bool) { return true; }

bool trawvolume::InsRoots(bool flag) {
  TVolServManager::InsRoots(flag);
  InsDirId(0, 0, kDirNotLoaded, tname());
  treelock lock(this);
  if (validdir(kDirRawFilter) && dirs[kDirRawFilter].parent >= 0)
    DelSubDir(dirs[kDirRawFilter].parent, kDirRawFilter);
  return true;
}

bool trawvolume::ReconstructFS(bool) {
  // Clearing comes first, since the expanded flag set below has to be on the directory when the
  // raw results are processed.
  ClearDirsTree(false, true);
  {
    treelock lock(this);
    if (validdir(kDirRaw)) dparams[kDirRaw].status |= kDirExpanded;
  }
  ReconstructFSProcessRaw(nullptr, false);
  return true;
}

bool trawvolume::OpenObjectOnFile(const void* dirparams, FId id, bool flag) {
  if (flag) return false;
  _clear_drive_object(*ddata);
  if (!FileFId2Object(id, dirparams, nullptr, ddata, streamsel, nullptr)) return false;
  // An object without size counts as a failed open, and the drive object is emptied again.
  if (drvdata_getsize64(*ddata, false) == 0) {
    _clear_drive_object(*ddata);
    return false;
  }
  vhost().sendcommand(kCmdOpenObject, reinterpret_cast<intptr_t>(ddata));
  return true;
}

}  // namespace vorn
