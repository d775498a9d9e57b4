// The panel-service level: construction, the pending new-directory sort, the item flags, the
// panel records and objects of the reserved folders, and the start-signature check of files.
#include "volumes/tvolservman.h"

#include <algorithm>
#include <cstring>

#include "devices/devdblbuf.h"
#include "devices/device.h"
#include "devices/devtitle.h"
#include "foundation/sysfunc.h"
#include "foundation/sysfunc_format.h"
#include "foundation/windos32.h"
#include "volumes/tvolume.h"

namespace vorn {
namespace {

constexpr char16_t kDefaultMask[] = u"*.*;";
constexpr uint32_t kAllClasses = 31;
constexpr uint32_t kAttrCompressed = 0x800, kAttrEncrypted = 0x4000;
// Limit on the characters of a type's extension that go into the made-up name of a raw file.
constexpr int kRawExtMax = 4;
// How many bytes from a file's start the raw scan must have covered before a missing signature
// counts as not found.
constexpr int64_t kSigProbe = 512;

// Rounds down, where plain division rounds toward zero: -1 by 512 gives -1 instead of 0. The
// remainder position - sector * size therefore stays between 0 and size - 1.
int64_t floordiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

}  // namespace

// ---- Construction ----

TVolServManager::TVolServManager(device* dev, drvdata* dd, uint32_t frecsize)
    : tvollinkmanager(dev, dd, frecsize) {
  preferfsroot = 1;
  search.Reset();
  panelparams = rcvparams{};
  cstrW(panelparams.maskbuf, kDefaultMask, kMaskBufMax);
  // The mask points into this object's own buffer, so a plain copy of panelparams would still
  // refer to the buffer here.
  panelparams.namemask = panelparams.maskbuf;
  panelparams.rmask = panelparams.rmaskavail = kAllClasses;
  panelparams.listdirnames = 0;
  panelparams.septhread = 1;
  panelparams.listonpanel = 1;
  panelparams.unmarkmatches = 2;
  rawflt.mode = rawflt.set = 0;
  newsortblock = -1;
  sigcheck = 0;
}

TVolServManager::~TVolServManager() {
  // A running search is completed first, while the tables cleared below still exist.
  if (search.active) search.SearchComplete(nullptr, false);
  rawfolders.clear();
  sigresults.clear();
  clearnewdirsort();
}

bool TVolServManager::devbufready() const {
  // The buffer is free and the device not held by another thread; a caller shut out is
  // counted as a waiter, so that the application is told when the device is released.
  return !dev || _DevBuf_Ready(dev);
}

// ---- New directory sort ----

int32_t TVolServManager::curdirsortnum() const {
  // Directories of a pending sort are not in mainindex yet, so both counts are added: 120 merged
  // and 30 pending give 150.
  return mainindex.size() + (isnewdirsort() ? newsortindex.size() : 0);
}

// Any unfinished sort is discarded first. From here until the merge or drop, curindex points at
// the new index, through which indexof can find its directories.
void TVolServManager::startnewdirsort(int32_t block) {
  treelock lock(this);
  clearnewdirsort();
  newsortindex.clear();
  newsortblock = block;
  curindex = &newsortindex;
}

// Empties the index only; the directories stay in the tree. To take them out as well,
// dropnewdirsort unlinks them before it calls this.
void TVolServManager::clearnewdirsort() {
  treelock lock(this);
  if (!isnewdirsort()) return;
  newsortindex.clear();
  newsortblock = -1;
  curindex = &mainindex;
}

void TVolServManager::newdirsortforblkno(int32_t block) {
  treelock lock(this);
  // Repeated calls for one block keep collecting into the same sort. A different block starts
  // afresh, and what was not merged by then is lost from the index.
  if (isnewdirsort() && newsortblock == block) return;
  startnewdirsort(block);
}

void TVolServManager::mergenewdirsort() {
  treelock lock(this);
  if (!isnewdirsort()) return;
  // The merge must come before the clearing, which empties the index it reads from.
  _MergeDirs(newsortindex, false);
  clearnewdirsort();
}

void TVolServManager::dropnewdirsort() {
  treelock lock(this);
  if (!isnewdirsort()) return;
  // Neither DelSubDir nor DelSubItems alters an index, so the entries can be walked while the
  // directories are taken apart.
  for (const int32_t d : newsortindex.entries()) {
    // Reserved directories below kDirFsRoot keep their place in the tree.
    if (!validdir(d) || d < kDirFsRoot) continue;
    const int32_t parent = dirs[size_t(d)].parent;
    if (parent >= 0) DelSubDir(parent, d);
    DelSubItems(d);
  }
  clearnewdirsort();
}

// ---- Flag conversions ----

uint32_t dirflags2flagsex(int32_t markstate, uint32_t status) {
  uint32_t r = 0;
  // Bits 12 to 15 of the status move to the lowest four bits, but only for a completely read
  // subtree: 0x5000 contributes 5.
  if (status & kDirAllRead) r |= ((status >> 12) & 0xF) | kFxComplete;
  if (status & kDirRemoved) r |= kFxRemoved;
  if (status & kDirFound) r |= kFxFound;
  if (status & kDirVirtual) r |= kFxNotMarkable;
  if (status & kDirFixedKey) r |= kFxFixed;
  if (status & kDirDamaged) r |= kFxDamaged;
  if (markstate == kMarkFull) {
    r |= kFxWhollyMarked;
  } else if (markstate == kMarkPartly) {
    // For a partly marked state the directory's own bits decide: marked itself counts as wholly
    // marked, marked in part as plain marked, and neither gives no mark flag.
    if (status & kDirMarked)
      r |= kFxWhollyMarked;
    else if (status & kDirPartMarked)
      r |= kFxMarked;
  }
  return r;
}

uint32_t filepar1_to_flagsex(int32_t markstate, uint32_t flags, uint32_t third) {
  const bool removed = flags & kEntRemoved, found = flags & kEntFound;
  // The two bits choose one of four classes, and each is also reported by its own flag below.
  uint32_t r = found ? (removed ? kFxClassFoundRemoved : kFxClassFound)
                     : (removed ? kFxClassRemoved : kFxNormal);
  if (removed) r |= kFxRemoved;
  if (found) r |= kFxFound;
  if (flags & kEntNotMarkable) r |= kFxNotMarkable;
  if (flags & kEntStream) r |= kFxStream;
  // third is not read for these entries; for others its three class bits are moved to their place
  // in the result.
  if (flags & kEntAltName)
    r |= kFxComplete;
  else
    r |= ((third >> kEntRawClassShift) & 7) << kFxRawClassShift;
  if (markstate == kMarkFull || (markstate == kMarkPartly && (flags & kEntMarked))) r |= kFxMarked;
  return r;
}

void fsearch_onskipfrec(rcvparams* params, FId id, bool failed, bool resolved) {
  if (params && params->onskip) params->onskip(params, id, failed, resolved);
}

uint32_t TVolServManager::dirflagsex(int32_t dir, int32_t& markstate) {
  // Set before the validity check, so the caller gets a mark state even when the returned flags
  // are 0.
  markstate = GetDirMarked(dir);
  treelock lock(this);
  if (!validdir(dir)) return 0;
  const uint32_t status = dparams[size_t(dir)].status;
  uint32_t r = dirflags2flagsex(markstate, status);
  if (dir == kDirRoot) r |= kFxRoot;
  if (dirs[size_t(dir)].fsid == kKindRawFiles) r |= kFxRaw;
  // Ancestors matter only if the volume has removed content and the directory's own flags carry no
  // found or removed class.
  if (removedcontent && !(r & kFxClassFoundRemoved)) {
    bool removed = false, found = false;
    // Starts at the parent, as the directory's own status is already converted, and stops once
    // both facts are known.
    for (int32_t d = dirs[size_t(dir)].parent, n = walkbound(); validdir(d) && n > 0 && !(removed && found);
         n--, d = dirs[size_t(d)].parent) {
      const uint32_t st = dparams[size_t(d)].status;
      if (!removed && (st & kDirRemoved)) {
        r |= kFxRemovedAncestor;
        removed = true;
      }
      if (st & kDirFound) {
        r |= kFxFound;
        found = true;
      }
    }
  }
  return r;
}

// ---- Records and objects ----

bool TVolServManager::fileentry(int32_t dir, int32_t entry, tfileentry& out) {
  treelock lock(this);
  const tfilelist* f = filesof(dir);
  if (!f || entry < 0 || entry >= int32_t(f->items.size())) return false;
  // Copied under the lock, so the caller can go on using the entry after the list has changed or
  // been freed.
  out = f->items[size_t(entry)];
  return true;
}

bool TVolServManager::TreeDataGetFRec(FId id, frec* rec, bool& incomplete) {
  if (!id.isdir() || !rec) return false;
  // Clears frecsize bytes, the record size given at construction, so rec must point to a block at
  // least that large.
  std::memset(static_cast<void*>(rec), 0, frecsize);
  rec->id = id;
  rec->attributes = kAttrDirectory;
  int32_t mark;
  rec->flags = dirflagsex(id.dir, mark);
  dirtimepair t;
  GetDirNameEx(id.dir, rec->name, &t, kFRecNameMax);
  rec->ctime = t.earliest;
  rec->mtime = t.latest;
  // The tree knows names and times but no sizes or attributes from the volume, so the record is
  // marked as provisional.
  incomplete = true;
  return true;
}

bool TVolServManager::PrepareFRecEx(FId id, frec* rec, const void* dirparams, uint32_t callerkind,
                                    bool& incomplete, int32_t& error) {
  // Drawing must not wait for a busy device: a directory is answered from the tree at once, and a
  // file gets false. The error value tells the caller why.
  if (callerkind == kPrepDrawing && !devbufready()) {
    error = kDevDoubleAccess;
    return TreeDataGetFRec(id, rec, incomplete);
  }
  incomplete = false;
  if (rec) rec->ctime = rec->mtime = 0;
  bool ok;
  if (IsSysSpecialFId(id)) {
    error = 0;
    ok = FileFId2ObjectSysSpec(id, dirparams, nullptr, nullptr, 0, nullptr, rec);
  } else {
    ok = PrepareFileDrawRec(id, rec, dirparams, callerkind, error);
  }
  // When the full record cannot be built, a directory can still be shown from the tree; for a file
  // the call fails.
  if (!ok) return TreeDataGetFRec(id, rec, incomplete);
  if (error == int32_t(kLeAborted)) incomplete = true;
  // Left out for drawing, since the signature check may have to open the file's object and look up
  // its first run. With a null rec it returns at once.
  if (callerkind != kPrepDrawing) FIdPostProcess(id, sigcheck, dirparams, nullptr, rec, nullptr, 0);
  return true;
}

bool TVolServManager::PrepareFileDrawRec(FId id, frec* rec, const void* dirparams, uint32_t,
                                         int32_t& error) {
  error = 0;
  return FileFId2ObjectSysSpec(id, dirparams, nullptr, nullptr, 0, nullptr, rec);
}

bool TVolServManager::FileFId2Object(FId id, const void* dirparams, rcvparams* params,
                                     drvdata* dd, int32_t stream, finddata* fd) {
  return FileFId2ObjectSysSpec(id, dirparams, params, dd, stream, fd, nullptr);
}

bool TVolServManager::FileFId2LinkObject(FId id, char16_t* path, int32_t& width, drvdata& dd,
                                         int32_t stream) {
  if (id.isdir()) return false;
  finddata fd;
  if (!FileFId2Object(id, nullptr, nullptr, &dd, stream, path ? &fd : nullptr)) return false;
  if (path) {
    // The file name goes right behind the directory path, and only while width is still positive.
    // Width is then lowered by the amount fitnameW returns.
    const int32_t n = FileFId2Path(id, path, width);
    if (width > 0) width -= fitnameW(fd.name, fd.namelen, path + n, true, width);
  }
  return true;
}

// Finds the scan result behind a raw folder entry. type, info and index come back adjusted
// together, so after a step to the continuation they describe that type and not the folder's.
bool TVolServManager::rawentryfile(int32_t dir, int32_t entry, int32_t& type, rawtypeinfo& info,
                                   int32_t& index, int64_t& position) {
  tfileentry e;
  if (!fileentry(dir, entry, e)) return false;
  {
    treelock lock(this);
    type = dirs[size_t(dir)].fsparam;
  }
  if (!vscan().rawtype(dev, type, info)) return false;
  index = e.value;
  if (index < 0) return false;
  if (index >= info.count) {
    // Past the type's own files: the files of its continuation type.
    rawtypeinfo next;
    const int32_t link = info.link;
    // Only one step is followed, and the linked type must be a continuation with an extension.
    // With 100 files in the first type, entry value 130 becomes index 30 of the next.
    if (link <= 0 || link == type || !vscan().rawtype(dev, link, next) || !next.continuation ||
        !next.ext)
      return false;
    index -= info.count;
    if (index >= next.count) return false;
    type = link;
    info = next;
  }
  if (!info.files) return false;
  // The signature may lie bias bytes into the file: found at 1000 with bias 257, the file starts
  // at 743. A result before the device start becomes 0.
  position = std::max<int64_t>(0, info.files[index].position - info.bias);
  return true;
}

// Returns the byte position where the next used run begins, for cutting off a raw file there. 0
// means no limit, also for positions before the data area.
int64_t TVolServManager::rawtruncatelimit(int64_t position) {
  if (!rawflt.runs || clustersize == 0 || position < datastart) return 0;
  // With datastart 1048576, clusters of 4096 and firstcluster 2, position 1056768 lies in cluster
  // 4.
  const int64_t cluster = (position - datastart) / clustersize + firstcluster;
  int32_t run;
  int64_t start, length, owner, hit;
  const int32_t p = rawflt.runs->SearchRunIndex(cluster, run, start, length, owner, hit);
  // The next used run at or after the file's start cluster.
  int32_t next = p;
  if (next < 0 || start + length <= cluster) next = rawflt.runs->GetInsIndex(cluster - 1);
  if (next < 0 || next >= rawflt.runs->count) return 0;
  start = rawflt.runs->GetVal(rawflt.runs->GetRunno(next), 0);
  // The reverse conversion: in the same example a run starting at cluster 10 gives 1081344.
  const int64_t limit = (start - firstcluster) * int64_t(clustersize) + datastart;
  // A run that already covers the file's start begins at or before it and sets no limit.
  return limit > position ? limit : 0;
}

// Answers from the tree and the scan results. fd, rec and dd are independent and each may be null.
// Directories, file system fragments and raw files are handled; other files give false.
bool TVolServManager::FileFId2ObjectSysSpec(FId id, const void*, rcvparams*, drvdata* dd,
                                            int32_t, finddata* fd, frec* rec) {
  // Done before anything can fail, so even after false the record has its id and cleared times.
  if (rec) {
    rec->id = id;
    rec->sortclass = rec->secondary = 0;
    rec->ctime = rec->mtime = 0;
    rec->modified = 0;
  }
  // Used as a divisor below, so an unset sector size falls back to 512.
  const int64_t ss = sectorsize ? sectorsize : 512;
  if (id.isdir()) {
    int32_t mark;
    const uint32_t fx = dirflagsex(id.dir, mark);
    if (fd) {
      *fd = finddata{};
      fd->flags = fx;
      fd->attributes = kAttrDirectory;
      // A directory has no position of its own, so no sector number is given. dd is left untouched
      // for directories.
      fd->id = -1;
      fd->namelen = GetDirName(id.dir, fd->name, kFindNameMax);
    }
    if (rec) {
      rec->attributes = kAttrDirectory;
      rec->flags = fx;
      rec->size = 0;
      rec->dataposition = 0;
      GetDirName(id.dir, rec->name, kFRecNameMax);
    }
    return true;
  }
  tfileentry e;
  if (!fileentry(id.dir, id.entry, e)) return false;
  int32_t fsid;
  {
    treelock lock(this);
    fsid = dirs[size_t(id.dir)].fsid;
  }
  const int32_t mark = GetFileMarkedByFId(id);
  auto fill = [&](uint32_t fx, int64_t position, int64_t size, const char16_t* name) {
    if (fd) {
      *fd = finddata{};
      // The id is the sector of the start: position 1050000 with 512-byte sectors gives 2050.
      fd->id = floordiv(position, ss);
      fd->flags = fx;
      fd->size = size;
      fd->namelen = cstrW(fd->name, name, kFindNameMax);
    }
    if (rec) {
      rec->attributes = 0;
      rec->flags = fx;
      rec->size = size;
      rec->dataposition = position;
      cstrW(rec->name, name, kFRecNameMax);
    }
  };
  auto object = [&](const char16_t* name, int64_t position, int64_t size, uint32_t recsize) {
    // The old object is released first, then one for the whole device is set up and narrowed to
    // the file. If none could be made, the fields are left alone.
    _clear_drive_object(*dd);
    _alldevicesectors(*dd, dev);
    if (!dd->object) return;
    cstrW(dd->object->name, name, kObjNameMax);
    dd->object->start = position;
    dd->object->size = size;
    dd->object->recsize = recsize;
    // Rounds up, so 1025 bytes in records of 512 make 3. An empty or unknown size still counts as
    // one record.
    dd->object->records = size > 0 ? (size - 1) / recsize + 1 : 1;
  };
  if (id.dir == kDirFSFragments) {
    const int32_t index = int32_t(e.flags & kEntBlockIndex);
    // The entry holds only an index into fsblocks, so it is checked against the present count.
    if (index >= fsblocks.count()) return false;
    volscan& scan = vscan();
    const int64_t position = scan.clustyp_getvalue(fsblocks.module, fsblocks, index, kBlockPosition);
    const int64_t size = scan.clustyp_getvalue(fsblocks.module, fsblocks, index, kBlockSize);
    const int64_t csize = scan.clustyp_getvalue(fsblocks.module, fsblocks, index, kBlockClusterSize);
    char16_t name[kFindNameMax + 1];
    scan.clustypview_gettext(fsblocks, index, 0, name, kFindNameMax);
    fill(filepar1_to_flagsex(mark, e.flags, 0) | kFxFixed, position, size, name);
    if (dd) {
      // The block's cluster size serves as record size only if it is a positive multiple of the
      // sector size: 4096 is kept, while 1000 falls back to the sector size.
      const uint32_t recsize =
          csize > 0 && csize % ss == 0 && csize <= INT32_MAX ? uint32_t(csize) : uint32_t(ss);
      object(name, position, size, recsize);
      dd->viewkind = uint32_t(blockviewtype);
      SetFSBlkObjectTemplate(*dd);
    }
    return true;
  }
  if (fsid == kKindRawFiles) {
    int32_t type, index;
    rawtypeinfo info;
    int64_t position;
    if (!rawentryfile(id.dir, id.entry, type, info, index, position)) return false;
    int32_t foldertype;
    {
      treelock lock(this);
      // rawentryfile may have switched type to a continuation, but the file's name follows the
      // type of the folder it is listed in.
      foldertype = dirs[size_t(id.dir)].fsparam;
    }
    rawtypeinfo folder;
    if (!vscan().rawtype(dev, foldertype, folder)) folder = info;
    const int64_t limit = rawflt.set && rawflt.exclude && rawflt.truncate && position >= datastart
                              ? rawtruncatelimit(position)
                              : 0;
    int32_t status = 0;
    int64_t size = vscan().ofstyp_getfsize(dev, type, index, limit, status, nullptr);
    if (size == 0 && !info.hassizerule) {
      // No size of its own: up to the end of the volume, when the scan covered that far.
      int64_t start = 0, length = 0;
      getdiskextent(start, length, true);
      if (length <= 0) {
        start = 0;
        length = get_device_size(dev);
      }
      // The size is assumed only once the scan has finished the range up to the volume's end;
      // until then it stays 0, as a later file might still be found there.
      if (position >= start && position - start < length &&
          vscan().devscan_rangecompleted(dev, kScanRawModule, position, start + length))
        size = start + length - position;
    }
    // "f<sector>." or "f<sector>_<offset>.", then the extension or a short form of the name.
    const int64_t sector = floordiv(position, ss);
    const int64_t offset = position - sector * ss;
    char16_t name[kFindNameMax + 1];
    FmtArgs a;
    int n;
    if (offset) {
      // Position 1050000 with 512-byte sectors gives "f2050_400."; a file that starts on a sector
      // boundary leaves the offset out.
      a.I(sector).l(int32_t(offset));
      n = FormatStrW(name, u"f%I_%l.", &a, kFindNameMax);
    } else {
      a.I(sector);
      n = FormatStrW(name, u"f%I.", &a, kFindNameMax);
    }
    const char16_t* tname = folder.name ? folder.name : u"";
    if (folder.ext) {
      n += cstrW(name + n, folder.ext, std::min(kRawExtMax, kFindNameMax - n));
    } else {
      const int len = WideStrLen(tname, kFindNameMax);
      // A type without extension lends the start of its name: "abc-def" gives "abc", "pictures"
      // gives "pict". The length test comes first, so a short name is not read past its end.
      const int take = (len >= 5 && tname[3] == u'-') ? 3 : 4;
      n += cstrW(name + n, tname, std::min({take, len, kFindNameMax - n}));
    }
    // For raw entries the name field carries the class bits, not a handle into the name store.
    fill(filepar1_to_flagsex(mark, e.flags, e.name) | kFxRaw, position, size, name);
    if (dd) {
      object(name, position, size, uint32_t(ss));
      dd->viewkind = vhost().dataviewtype();
    }
    return true;
  }
  return false;
}

// ---- The start-signature check ----

uint8_t TVolServManager::getfidres(int32_t dir, int32_t entry) const {
  // 0 means not checked yet, so every stored result code has to be non-zero.
  if (dir < 0 || size_t(dir) >= sigresults.size() || !sigresults[size_t(dir)] || entry < 0 ||
      size_t(entry) >= sigresults[size_t(dir)]->size())
    return 0;
  return (*sigresults[size_t(dir)])[size_t(entry)];
}

void TVolServManager::setfidres(int32_t dir, int32_t entry, uint8_t code) {
  if (dir < 0 || entry < 0) return;
  if (size_t(dir) >= sigresults.size()) sigresults.resize(size_t(dir) + 1);
  auto& table = sigresults[size_t(dir)];
  // Sized for the whole directory at once, to avoid growing with each entry. New bytes are 0 and
  // thus read as unchecked.
  if (!table) table = std::make_unique<std::vector<uint8_t>>(size_t(std::max(nfiles(dir), entry + 1)));
  if (size_t(entry) >= table->size()) table->resize(size_t(entry) + 1);
  (*table)[size_t(entry)] = code;
}

// Compares a file's start with the type its name suggests and adds the outcome to the flags of fd,
// or of rec without fd. A return of 0 means no check was made.
int32_t TVolServManager::FIdPostProcess(FId id, uint32_t request, const void* dirparams,
                                        finddata* fd, frec* rec, drvdata* dd, int32_t stream) {
  if (!(request & kFxSigMask) || id.isdir() || (!fd && !rec)) return 0;
  uint32_t& flags = fd ? fd->flags : rec->flags;
  auto result = [&](uint8_t code) {
    if (code == kSigFound)
      flags |= kFxSigFound;
    else if (code == kSigNotFound || code == kSigNoObject)
      flags |= kFxSigNotFound;
    else
      flags |= kFxSigUndecided;
    return int32_t(code);
  };
  // A stored result is used before anything else, so a repeated call needs no access to the object
  // or the scan.
  if (const uint8_t cached = getfidres(id.dir, id.entry)) return result(cached);
  // Without any raw scan results there is nothing to compare with. Nothing is stored, so a later
  // call can still decide.
  if (vscan().rawfilecount(dev) <= 0) return 0;
  if (flags & kFxRawClass) return 0;
  const uint32_t attributes = fd ? fd->attributes : rec->attributes;
  if (attributes & kAttrDirectory) return 0;
  uint8_t code;
  // Compressed or encrypted data does not show the file's signature on disk, so a missing one
  // would prove nothing.
  if (excludepacked && (attributes & (kAttrCompressed | kAttrEncrypted))) {
    code = kSigUndecided;
  } else {
    const char16_t* name = fd ? fd->name : rec->name;
    const int32_t type = vscan().clustyps_getiext(dev, name, WideStrLen(name, kFRecNameMax), true);
    if (type < 0) {
      code = kSigUndecided;
    } else {
      drvdata local;
      drvdata* use = dd;
      // An object is built only if the caller gave none, and use then points to the local one,
      // which must be released below.
      if (!use && FileFId2Object(id, dirparams, nullptr, &local, stream, nullptr)) use = &local;
      int64_t position, virt, bytes;
      bool isinline;
      uint32_t kind;
      // Run 0 tells where the file's data begins. Not found is claimed only if the scan has
      // covered that place; otherwise the case stays undecided.
      if (!use || !use->volume ||
          !use->volume->objdata_getrun(use->object, 0, position, virt, bytes, isinline, kind))
        code = kSigNoObject;
      else if (isinline)
        code = kSigInline;
      else if (position < 0 || position >= get_device_size(dev))
        code = kSigNotFound;
      else if (vscan().ofstyp_at(dev, type, position) >= 1)
        code = kSigFound;
      else if (scancomplete ||
               vscan().devscan_rangecompleted(dev, kScanRawModule, position, position + kSigProbe))
        code = kSigNotFound;
      else
        code = kSigUndecided;
      // Only the object built here is released; one passed in dd still belongs to the caller.
      if (use == &local) _clear_drive_object(local);
    }
  }
  // Undecided results are stored as well, so later calls for this entry return them from the
  // table.
  setfidres(id.dir, id.entry, code);
  return result(code);
}

}  // namespace vorn
