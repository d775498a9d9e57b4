// Matching items against the recovery and search parameters: the class and mark test that runs
// before an item's record is built (so that unmarked subtrees and unwanted classes never cost
// a record), the full test with the filters, and the start-signature check results.
#include "volumes/rcvmatch.h"

#include "foundation/windos32.h"
#include "volumes/volscan.h"

namespace vorn {
namespace {

// Reserved directories 1 to 5: other results, all found, found blocks, metadata, nameless.
bool specialdir(int32_t dir) { return dir >= kDirOtherResults && dir <= kDirNoName; }

// The class bit of a raw class k (1-5), 0 for none.
uint32_t rawbit(uint32_t flagsex) {
  const uint32_t k = (flagsex & kFxRawClass) >> kFxRawClassShift;
  return k >= 1 && k <= 5 ? kRmRaw1 << (k - 1) : 0;
}

// The removal and finding a directory inherits from its ancestors (trees that inherit removal).
uint32_t inherit(uint32_t flagsex, uint32_t dirflags) {
  if (!(flagsex & kFxRemoved) && (dirflags & (kFxRemoved | kFxRemovedAncestor)))
    flagsex |= kFxRemovedAncestor;
  if (!(flagsex & kFxFound) && (dirflags & kFxFound)) flagsex |= kFxFound;
  return flagsex;
}

}  // namespace

uint32_t fflags2rflags(uint32_t& flagsex, uint8_t result) {
  const uint32_t classes = flagsex & kFxClasses;
  if (result == kSigFound) {
    flagsex |= kFxSigFound;
    return classes << kRmConfirmedShift;
  }
  if (result == kSigNotFound || result == kSigNoObject) {
    flagsex |= kFxSigNotFound;
    return classes << kRmNotFoundShift;
  }
  flagsex |= kFxSigUndecided;
  return classes << kRmUndecidedShift;
}

bool TVolServManager::israwfolder(int32_t dir) {
  treelock lock(this);
  return validdir(dir) && dirs[size_t(dir)].fsid == kKindRawFiles;
}

bool TVolServManager::rcvparams_frecmatchrmask(FId id, int32_t dirmark, uint32_t dirflags,
                                               bool alldirs, bool dirsasitems, bool& skip,
                                               uint32_t& flagsex, uint32_t rmask) {
  skip = false;
  flagsex = 0;
  const bool markedonly = rmask & kRmMarkedOnly;
  if (dirmark == -1) dirflags = dirflagsex(id.dir, dirmark);
  if (markedonly && dirmark == kMarkNone) {
    skip = true;
    return false;
  }
  if (id.isdir()) {
    uint32_t status;
    {
      treelock lock(this);
      if (!validdir(id.dir)) return false;
      status = dparams[size_t(id.dir)].status;
    }
    flagsex = dirflags2flagsex(dirmark, status);
    if (markedonly && !(flagsex & kFxMarked)) {
      skip = true;
      return false;
    }
    if (removedcontent) flagsex = inherit(flagsex, dirflags);
    if (id.dir == kDirRoot) return true;
    if (flagsex & kFxNotMarkable) {
      skip = true;
      return false;
    }
    if (israwfolder(id.dir)) return rmask & kRmRawAll;
    if (!(rmask & kRmSpecialDirs) && specialdir(id.dir) && !(flagsex & kFxMarked)) return false;
    if (dirsasitems) return true;
    if (!(rmask & kRmClasses)) return false;
    if (flagsex & rmask & kFxClasses) return true;
    const bool complete = flagsex & kFxComplete;
    if (complete && !alldirs) return false;
    const bool removed = flagsex & (kFxRemoved | kFxRemovedAncestor);
    const bool found = flagsex & kFxFound;
    const bool maybe = !complete && unknownremoved;
    uint32_t need;
    if (removed && found)
      need = kRmFoundRemoved;
    else if (removed)
      need = kRmRemoved;
    else if (found)
      need = maybe ? kRmFound | kRmFoundRemoved : kRmFound;
    else
      need = maybe ? kRmNormal | kRmRemoved : kRmNormal;
    return rmask & need;
  }

  tfileentry e;
  if (!fileentry(id.dir, id.entry, e)) return false;
  if (!dirsasitems && (e.flags & kEntAltName)) return false;
  if (israwfolder(id.dir)) {
    flagsex = filepar1_to_flagsex(dirmark, e.flags, e.name);
    if (markedonly && !(flagsex & kFxMarked)) {
      skip = true;
      return false;
    }
    return rawbit(flagsex) & rmask;
  }
  flagsex = filepar1_to_flagsex(dirmark, e.flags, 0);
  if (markedonly && !(flagsex & kFxMarked)) {
    skip = true;
    return false;
  }
  if (removedcontent) flagsex = inherit(flagsex, dirflags);
  if (flagsex & kFxNotMarkable) {
    skip = true;
    return false;
  }
  if ((flagsex & kFxStream) && !(rmask & kRmStreams)) return false;
  if (!(flagsex & rmask & kFxClasses)) return false;
  if (rmask & kRmCheckBeginnings) {
    if (const uint8_t result = getfidres(id.dir, id.entry)) {
      uint32_t f = flagsex;
      return fflags2rflags(f, result) & rmask;
    }
  }
  return true;
}

bool TVolServManager::FileFIdMatch(FId id, const void* dirparams, bool alldirs, bool dirsasitems,
                                   rcvparams* params, finddata* fd, bool checkbeginnings) {
  if (!params || !fd) return false;
  bool skip, failed = false, resolved = false;
  uint32_t fx;
  const bool ok = [&] {
    if (!rcvparams_frecmatchrmask(id, -1, 0, alldirs, dirsasitems, skip, fx, params->rmask))
      return false;
    if (!FileFId2Object(id, dirparams, params, nullptr, params->matchobj, fd)) {
      failed = true;
      return false;
    }
    resolved = true;
    const bool isdir = id.isdir() || (fd->attributes & kAttrDirectory);
    if (!dirsasitems && isdir) return true;
    // Bounds are signed; an upper bound of 0 means none, except that 0 to 0 means empty only.
    if (params->sizeon && !isdir) {
      if (fd->size < params->sizemin) return false;
      if (fd->size > params->sizemax && (params->sizemax > 0 || params->sizemin == 0)) return false;
    }
    if (params->dateon && fd->mtime != 0) {
      if (fd->mtime < params->datefrom) return false;
      if (fd->mtime > params->dateto && params->dateto > 0) return false;
    }
    if (params->idon) {
      if (fd->id < params->idmin) return false;
      if (fd->id > params->idmax && params->idmax > 0) return false;
    }
    if (params->namemask && !MatchNameMaskW(params->namemask, fd->name)) return false;
    if (isdir || (fd->flags & kFxRawClass)) return true;
    if (checkbeginnings && (params->rmask & kRmCheckBeginnings) && !(fd->flags & kFxSigMask)) {
      uint32_t before = fd->flags;
      const int32_t result = FIdPostProcess(id, kFxSigMask, dirparams, fd, nullptr, nullptr,
                                            params->matchobj);
      fd->flags = before;
      uint32_t group = before;
      if (!(fflags2rflags(group, uint8_t(result)) & params->rmask)) return false;
      fd->flags |= group & kFxSigMask;
    }
    return true;
  }();
  if (!ok && !skip) fsearch_onskipfrec(params, id, failed, resolved);
  return ok;
}

bool TVolServManager::IsBoFCheckAvail() {
  if (!vscan().hasscancontext(dev) || vscan().rawfilecount(dev) <= 0) return false;
  int64_t start = 0, length = 0;
  getdiskextent(start, length, false);
  if (length <= 0) return false;
  const int64_t end = start + length;
  if (vscan().devscan_rangecompleted(dev, kScanRawModule, start, end)) {
    scancomplete = 1;
    return true;
  }
  // Partly scanned: the scanned area meets the extent.
  int64_t astart, aend;
  if (!vscan().devscan_area(dev, astart, aend) || aend <= start || astart >= end) return false;
  scancomplete = 0;
  return true;
}

}  // namespace vorn
