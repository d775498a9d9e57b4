// NTFS objects for editors, viewers and recovery.
#include "ntfs/ntfsobj.h"

#include <algorithm>
#include <memory>

#include "devices/device.h"
#include "devices/devtitle.h"
#include "editor/viewt.h"
#include "foundation/bytes.h"
#include "foundation/dlgstr.h"
#include "ntfs/ntfsattrload.h"
#include "ntfs/ntfsfind.h"
#include "ntfs/ntfsindex.h"
#include "ntfs/ntfsload.h"
#include "ntfs/ntfsrec.h"
#include "ntfs/ntfsrunarr.h"
#include "ntfs/ntfsefs.h"
#include "ntfs/ntfsvol.h"
#include "volumes/rcvparams.h"
#include "volumes/volhost.h"

namespace vorn {
namespace {

constexpr uint16_t kStrVolumeSectors = 2003;  // "Volume sectors"
constexpr int kTitleCapacity = 768;
// Highest MFT record number whose unnamed $DATA is shown in steps of one MFT record: record 0 is
// $MFT and record 1 is $MFTMirr.
constexpr uint32_t kMftNoMirr = 1;
constexpr uint32_t kAttrFlagEncrypted = 0x4000;
constexpr uint32_t kFirstMftRecordsShown = 4;
constexpr uint32_t kStreamBackup = 0x1;  // rcvparams.streamflags: an EFS backup stream

// Accepts a null entry, and matches both parts of a directory index: the resident root and the
// allocation that holds its blocks.
bool isi30(const ntattr* a) {
  return a && (a->type == kAttrIndexRoot || a->type == kAttrIndexAllocation) &&
         a->name == ntfs_sysfilenames[kSysNameI30];
}

// Prepares the attribute of that type and name; its index or -1.
int32_t prepare(ntfile& f, uint32_t type, std::u16string_view name, int32_t owner) {
  // An index is handed back rather than the pointer, because a later preparation may move the
  // entries of f.attrs.
  int32_t index;
  logerror err;
  ntattr* a = _ntfs_prepare_attr_uni(f, type, name, kNtfsTreeReadFlags, owner, index, err);
  return a && err == kLeOk ? index : -1;
}

std::u16string_view efsname() { return ntfs_sysfilenames[kSysNameEFS]; }

// An index of -1 gives null, so the result of a failed preparation can be passed straight in. The
// pointer holds only as long as f.attrs is not changed or moved.
ntattr* at(ntfile& f, int32_t i) { return i >= 0 && i < f.count() ? &f.attrs[size_t(i)] : nullptr; }

// Puts a built object into the record: the old object is released, the view set.
void attach(drvdata& dd, tntfs_volume& vol, objdata* o, uint32_t view, int64_t record,
            uint32_t recofs) {
  // The owner is read before the reset and written back after it, so that whatever clearing and
  // initialising do to the field, the caller's owner stays.
  const int32_t owner = dd.editowner;
  _clear_drive_object(dd);
  _init_drive_object(dd, vol.dev, &vol, false);
  dd.editowner = owner;
  // From here dd owns the object; openattr has released its unique_ptr for this call.
  dd.object = o;
  dd.viewkind = view;
  dd.currec = record;
  dd.recofs = recofs;
}

// Fills an attribute object from the file (moved in): indexes are entries of the file.
std::unique_ptr<ntfs_objdata> attrobject(tntfs_volume& vol, ntfile& f, int32_t attr, int32_t alloc,
                                         int32_t bitmap, const ntattrobjreq& req,
                                         uint32_t& recofs) {
  auto o = std::make_unique<ntfs_objdata>();
  // The move comes before any entry pointer is taken: attr, indexalloc and indexbitmap must point
  // into the object's own copy of the attributes. The caller's file is left as an empty one.
  o->file = std::move(f);
  f = ntfile();
  ntfile& file = o->file;
  o->entryid = req.entryid;
  o->parent = req.parent;
  o->attr = at(file, attr);
  o->attrindex = o->attr ? attr : -1;
  o->indexalloc = at(file, alloc);
  o->indexbitmap = at(file, bitmap);
  o->indexmode = req.indexview ? 1 : 0;
  // An entryid of -2 leaves the title out. Otherwise the parent passes through a local that is
  // stored back afterwards, together with the length of the name part of the title.
  if (o->entryid != -2) {
    int32_t parent = o->parent, namelen;
    char16_t title[kTitleCapacity] = {};
    _ntfs_getfilename_ex(file, o->attr, parent, !req.plainname, title, kTitleCapacity, namelen);
    std::copy(std::begin(title), std::end(title), o->title);
    o->titlenamelen = uint32_t(namelen);
    o->parent = parent;
  }
  o->efsbackup = 0;
  const uint32_t rs = uint32_t(file.rec.size());
  recofs = 0;
  if (req.efsbackup && o->attr) {
    // The index allocation argument is the "$EFS" stream; a backup object is read by sectors.
    ntattr* efs = o->indexalloc;
    // Cleared before the preparation is tried: if that fails, the stream must not be taken for
    // index blocks below, and the object is built as ordinary data.
    o->indexalloc = nullptr;
    if (efs && ntfs_efsbackup_prepare(*o, efs, true, kNtfsTreeReadFlags, 0)) {
      // The count is rounded up so that a partial last sector has a record: 1000 bytes in sectors
      // of 512 give 2.
      o->objrecsize = vol.sectorsize ? vol.sectorsize : 512;
      o->recordcount = (o->objsize + o->objrecsize - 1) / o->objrecsize;
      return o;
    }
  }
  // Record 0 is the FILE record with the index root, and the index blocks follow as records 1 and
  // up. With a FILE record of 1024 bytes, 3 clusters of 4096 and blocks of 4096, that is 4 records
  // and 13312 bytes. A product that overflows counts as no blocks.
  if (o->indexalloc) {
    int64_t bytes = 0;
    if (!bytes::checked_mul(_ntrunslen(o->indexalloc), int64_t(vol.clustersize), bytes)) bytes = 0;
    o->objrecsize = vol.indxrecsize;
    o->recordcount = vol.indxrecsize ? bytes / vol.indxrecsize + 1 : 1;
    o->objsize = rs + bytes;
  } else if (!o->attr || !o->attr->nonresident) {
    // A resident attribute lies inside its FILE record, so the whole record is the object. The
    // same holds when no attribute was chosen.
    o->objrecsize = rs;
    o->recordcount = 1;
    o->objsize = rs;
  } else {
    const ntattr* a = o->attr;
    // Only a file addressed by number (pos of -1) can pass as record 0 or 1; one read from a disk
    // position gets a number that fails the test below.
    const uint32_t mftno = file.loc.pos == -1 ? file.loc.mftno : UINT32_MAX;
    const bool mftdata = a->type == kAttrData && a->name.empty() && mftno <= kMftNoMirr;
    o->objrecsize = mftdata ? vol.mftrecsize : vol.sectorsize;
    int64_t size = 0;
    if (!bytes::checked_mul(_ntrunslen(a), int64_t(vol.clustersize), size)) size = 0;
    // The larger of the allocated length and the data size counts. Two clusters of 4096 holding
    // 5000 bytes give 8192, or 16 records in sectors of 512.
    o->objsize = std::max(size, a->datasize);
    o->recordcount = o->objrecsize ? (o->objsize + o->objrecsize - 1) / o->objrecsize : 0;
    if (a->type == kAttrData && (a->flags & kAttrFlagEncrypted)) o->raw = 1;
  }
  if (o->attr && !o->attr->nonresident && !o->indexalloc && o->raw)
    recofs = o->attr->offset + o->attr->valueofs;
  return o;
}

// Opens attribute `index` of the file with its companions (init_ntfile_attrobjectex).
bool openattr(ntfile& f, drvdata& dd, tntfs_volume& vol, ntattrobjreq req, int32_t index,
              uint32_t view, int32_t owner) {
  ntattr* a = at(f, index);
  // Type and name are copied now because preparing the companions below may move the entries and
  // leave this pointer stale. After the first preparation it is only tested for null.
  const uint32_t type = a ? a->type : 0;
  const std::u16string name = a ? a->name : std::u16string();
  int32_t alloc = -1, bitmap = -1;
  // The EFS backup form: only for an encrypted $DATA whose file has a "$EFS" stream, which
  // then takes the index allocation's place.
  if (req.efsbackup) {
    const bool encrypted = a && type == kAttrData && (a->flags & kAttrFlagEncrypted);
    if (encrypted) alloc = prepare(f, kAttrLoggedUtilityStream, efsname(), owner);
    // An unencrypted attribute, or a file without the stream, drops back to the plain form; both
    // request flags go, so the title and the later steps follow that form too.
    if (alloc < 0) {
      req.efsbackup = false;
      req.plainname = false;
    }
  }
  uint32_t maintype = type;
  if (req.indexview && a) {
    if (type == kAttrIndexAllocation) {
      // The root, followed by the blocks; the blocks alone when the root cannot be prepared.
      if (prepare(f, kAttrIndexRoot, name, owner) >= 0) {
        // Asking for the allocation and asking for the root lead to the same object: the root
        // becomes the main attribute and the blocks its companion.
        alloc = prepare(f, kAttrIndexAllocation, name, owner);
        maintype = kAttrIndexRoot;
      }
    } else if (type == kAttrIndexRoot) {
      alloc = prepare(f, kAttrIndexAllocation, name, owner);
    }
  }
  // The bitmap belongs to index views only; without one the object is built with no bitmap entry.
  if (a && !req.efsbackup) bitmap = req.indexview ? prepare(f, kAttrBitmap, name, owner) : -1;
  // Preparing companions may move the entries: they are found again.
  if (a && (alloc >= 0 || bitmap >= 0 || maintype != type)) {
    int32_t i;
    index = _ntfs_find_attr_uni(f, maintype, name, i) ? i : -1;
    if (alloc >= 0 && req.efsbackup)
      alloc = _ntfs_find_attr_uni(f, kAttrLoggedUtilityStream, efsname(), i) ? i : -1;
    else if (alloc >= 0)
      alloc = _ntfs_find_attr_uni(f, kAttrIndexAllocation, name, i) ? i : -1;
    if (bitmap >= 0) bitmap = _ntfs_find_attr_uni(f, kAttrBitmap, name, i) ? i : -1;
  }
  uint32_t recofs;
  // The new object is complete before attach releases the old one. It opens at record 0; a caller
  // that wants another position sets it afterwards.
  std::unique_ptr<ntfs_objdata> o = attrobject(vol, f, index, alloc, bitmap, req, recofs);
  attach(dd, vol, o.release(), view, 0, recofs);
  return true;
}

uint32_t dataview() { return vhost().dataviewtype(); }

}  // namespace

// Opens the volume itself: as a bare NTFS object without sectors, or as a plain sector range from
// the volume's start that gets its own name.
void _ntfs_init_object(drvdata& dd, tntfs_volume& vol, bool withsectors) {
  _clear_drive_object(dd);
  _init_drive_object(dd, vol.dev, &vol, false);
  if (!withsectors) {
    dd.object = new ntfs_objdata();  // owned by dd
    return;
  }
  auto* o = new objdata();  // owned by dd
  o->recsize = vol.sectorsize;
  o->start = vol.volstart;
  // Without a known volume size, the rest of the device counts: a device of 1,000,000 with the
  // volume at 200,000 leaves 800,000. A start beyond the device's end would go negative and is set
  // to 0.
  o->size = vol.volsize > 0 ? vol.volsize : (vol.dev ? get_device_size(vol.dev) : 0) - vol.volstart;
  if (o->size < 0) o->size = 0;
  // The sector total is used only together with a known volume size. Otherwise the size is
  // divided, rounded up, so 1025 bytes in sectors of 512 give 3; a sector size of 0 gives no
  // records.
  o->records = vol.volsize > 0 && vol.totalsectors > 0 ? vol.totalsectors
               : o->recsize                            ? (o->size + o->recsize - 1) / o->recsize
                                                       : 0;
  const std::u16string title = DlgTextW(TextArg::id(kStrVolumeSectors));
  // The name is cut to kObjNameMax characters, and the terminating zero goes right behind the last
  // one copied.
  const size_t n = std::min<size_t>(title.size(), kObjNameMax);
  std::copy_n(title.begin(), n, o->name);
  o->name[n] = 0;
  dd.object = o;
}

// Type 0 opens the whole MFT record, type -1 picks an attribute by id or offset, and other types
// are looked up with their name. On success the file is moved into the object, so a caller that
// still needs it must pass a copy. A failure returns before dd is touched.
bool init_ntfile_attr_ex(ntfile& f, drvdata& dd, tntfs_volume& vol, const ntattrobjreq& req,
                         int64_t id, int64_t offset, std::u16string_view name, int64_t type,
                         const mftrecloc* attrrec) {
  const int32_t owner = dd.editowner;
  if (f.rec.empty()) return false;
  if (type == 0)
    return openattr(f, dd, vol, req, -1, ntfs_getnewtemplatetype(kViewMftRecord), owner);
  int32_t index = -1;
  bool byplace = false;
  if (type != -1) {
    ntattr* a = _ntfs_find_attr_uni(f, uint32_t(type), name, index);
    if (!a) return false;
  } else {
    byplace = true;
    // Attribute ids and offsets count within one FILE record, so the search needs to know which
    // record is meant: the given one, or else the file's own. An id takes precedence over an
    // offset.
    const mftrecloc& rec = attrrec ? *attrrec : f.loc;
    ntattr* a = id != -1 ? _ntfs_find_attr(f, rec, uint16_t(id), index)
                         : _ntfs_find_attrofs(f, rec, uint32_t(offset), index);
    if (!a) return false;
    int32_t segment;
    if (!ntfs_to_ntattr(f, index, segment)) return false;
  }
  logerror err;
  if (!ntfs_process_attribute(f, index, kNtfsTreeReadFlags, owner, err)) return false;
  const ntattr* a = at(f, index);
  if (!a) return false;
  // Attributes with nothing to show are refused: resident ones of size 0 and nonresident ones
  // without runs. Callers such as ntfs_filedataobject then fall back to the MFT record.
  if (!a->nonresident && a->datasize == 0) return false;
  if (a->nonresident && _ntrun_runsnum(a) == 0) return false;
  uint32_t view = dataview();
  ntattrobjreq r = req;
  // Structured views are chosen only for a search by type and name; an attribute picked by its
  // place keeps the plain data view.
  if (!byplace) {
    if (isi30(a)) {
      view = ntfs_getnewtemplatetype(kViewIndex);
    } else if (a->type == kAttrAttributeList && a->name.empty()) {
      view = ntfs_getnewtemplatetype(kViewAttrList);
    }
  }
  return openattr(f, dd, vol, r, index, view, owner);
}

bool alt_NTFS_Attr_ex(tntfs_volume& vol, drvdata& dd, rcvparams* params, const mftrecloc& loc,
                      ntattrobjreq req, int64_t id, int64_t offset, std::u16string_view name,
                      int64_t type, int32_t owner, const mftrecloc* attrrec) {
  if (params) {
    req.efsbackup = params->recoverymode && params->efsmode;
  }
  ntfile f;
  logerror err;
  if (!ntfs_init_file_ex(f, &vol, vol.dev, loc, vol.mftrecsize, true, kNtfsTreeReadFlags, owner,
                         err))
    return false;
  const int32_t saved = dd.editowner;
  // The opening reads the owner from dd, so it must be set before the call. On failure the old
  // owner returns, since dd still holds its old object.
  dd.editowner = owner;
  const bool ok = init_ntfile_attr_ex(f, dd, vol, req, id, offset, name, type, attrrec);
  if (!ok) dd.editowner = saved;
  if (ok && params) {
    const auto* o = dynamic_cast<const ntfs_objdata*>(dd.object);
    // The flag follows the object that was built, not the request, because openattr may have
    // turned a backup request into a plain one.
    if (o && o->efsbackup) params->streamflags |= kStreamBackup;
  }
  return ok;
}

bool _NTFS_Attr_uni(tntfs_volume& vol, int32_t parent, uint32_t mftno, int64_t type,
                    std::u16string_view name, drvdata& dd, bool indexview, int32_t owner) {
  // A type of -1 would select by id or offset, and this call has neither to give.
  if (!vol.sys || type == -1) return false;
  ntattrobjreq req;
  req.parent = parent;
  req.indexview = indexview;
  return alt_NTFS_Attr_ex(vol, dd, nullptr, mftrecloc{-1, mftno}, req, -1, -1, name, type, owner);
}

bool NTFS_Data(tntfs_volume& vol, int32_t parent, uint32_t mftno, drvdata& dd, int32_t owner) {
  if (!_NTFS_Attr_uni(vol, parent, mftno, kAttrData, {}, dd, false, owner)) return false;
  dd.viewkind = dataview();
  return true;
}

bool ntfs_Folder(tntfs_volume& vol, int32_t parent, uint32_t mftno, drvdata& dd, int32_t owner) {
  if (!_NTFS_Attr_uni(vol, parent, mftno, kAttrIndexRoot, ntfs_sysfilenames[kSysNameI30], dd, true,
                      owner))
    return false;
  dd.viewkind = ntfs_getnewtemplatetype(kViewIndex);
  return true;
}

bool _ntfs_indexattr(tntfs_volume& vol, drvdata& dd, ntfile* f, const mftrecloc& loc,
                     int32_t owner) {
  ntfile own;
  logerror err;
  if (!f) {
    if (!ntfs_init_file_ex(own, &vol, vol.dev, loc, vol.mftrecsize, true, kNtfsTreeReadFlags, owner,
                           err))
      return false;
    f = &own;
  }
  ntattrobjreq req;
  req.indexview = true;
  // With a valid location the allocation is tried first, which brings the root along when it can
  // be prepared. A small directory has no allocation, so the root alone is the second try.
  const uint32_t type = ntfs_locvalid(loc) ? kAttrIndexAllocation : kAttrIndexRoot;
  ntfile copy;
  // Each attempt gets a fresh copy, because an attempt may change the file or move it into the
  // object.
  _ntfs_copy_file(copy, *f);
  bool ok = init_ntfile_attr_ex(copy, dd, vol, req, -1, -1, ntfs_sysfilenames[kSysNameI30], type);
  if (!ok && type == kAttrIndexAllocation) {
    _ntfs_copy_file(copy, *f);
    ok = init_ntfile_attr_ex(copy, dd, vol, req, -1, -1, ntfs_sysfilenames[kSysNameI30],
                             kAttrIndexRoot);
  }
  if (ok) dd.viewkind = kViewIndex;
  return ok;
}

bool _ntfs_folder_mft(tntfs_volume& vol, drvdata& dd, const mftrecloc& loc, int32_t owner) {
  return _ntfs_indexattr(vol, dd, nullptr, loc, owner) || _MFT_Data(vol, dd, loc, owner);
}

bool _ntfs_file_mftobject(tntfs_volume& vol, drvdata& dd, ntfile* f, const mftrecloc& loc,
                          int32_t parent, int32_t owner) {
  ntfile own;
  logerror err;
  if (!f) {
    if (!ntfs_init_file_ex(own, &vol, vol.dev, loc, vol.mftrecsize, true, kNtfsTreeReadFlags, owner,
                           err))
      return false;
  } else if (!_ntfs_copy_file(own, *f)) {
    return false;
  }
  ntattrobjreq req;
  req.parent = parent;
  if (!init_ntfile_attr_ex(own, dd, vol, req, -1, -1, {}, 0)) return false;
  dd.viewkind = ntfs_getnewtemplatetype(kViewMftRecord);
  return true;
}

bool ntfs_filedataobject(tntfs_volume& vol, drvdata& dd, ntfile* f, const mftrecloc& loc,
                         int32_t parent, rcvparams* params, int32_t owner) {
  // With neither a loaded file nor a real parent, the data is not tried at all and the MFT record
  // opens directly. It is also what opens when the data attribute cannot be shown.
  if (f || parent != kParentByPosition) {
    ntattrobjreq req;
    req.parent = parent;
    if (params) req.efsbackup = params->recoverymode && params->efsmode;
    ntfile copy;
    bool have;
    if (f) {
      have = _ntfs_copy_file(copy, *f);
    } else {
      logerror err;
      have = ntfs_init_file_ex(copy, &vol, vol.dev, loc, vol.mftrecsize, true, kNtfsTreeReadFlags,
                               owner, err);
    }
    if (have && init_ntfile_attr_ex(copy, dd, vol, req, -1, -1, {}, kAttrData)) {
      dd.viewkind = dataview();
      return true;
    }
  }
  return _ntfs_file_mftobject(vol, dd, f, loc, parent, owner);
}

bool _MFT_Data(tntfs_volume& vol, drvdata& dd, const mftrecloc& loc, int32_t owner) {
  if (loc.pos == -1) {
    if (!vol.sys || loc.mftno >= vol.mftrecords) return false;
    // With mftfile set, the record opens as an object of its own. Otherwise the $DATA of record 0
    // is opened as a table of records and positioned on the wanted one.
    if (vol.mftfile >= 0) return _ntfs_file_mftobject(vol, dd, nullptr, loc, -1, owner);
    const int64_t record = loc.mftno;
    if (!NTFS_Data(vol, -1, 0, dd, owner)) return false;
    // Set after NTFS_Data, whose attach puts the current record back to 0.
    dd.currec = record;
    dd.viewkind = ntfs_getnewtemplatetype(kViewMftRecord);
    return true;
  }
  if (!vol.dev || vol.mftrecsize == 0) return false;
  auto* o = new objdata();  // owned by dd
  o->recsize = vol.mftrecsize;
  o->size = vol.mftrecsize;
  o->start = loc.pos;
  // For record 0 the count covers a cluster but at least 4 records: clusters of 65536 with records
  // of 1024 give 64, and clusters of 512 give 4.
  o->records = 1;
  if (loc.mftno == 0)
    o->records = std::max<int64_t>(vol.clustersize / vol.mftrecsize, kFirstMftRecordsShown);
  _clear_drive_object(dd);
  _init_drive_object(dd, vol.dev, nullptr, true);
  _clear_drive_object(dd);
  // Stored only after the last clear, which would release an object already in place.
  dd.object = o;
  dd.viewkind = ntfs_getnewtemplatetype(kViewMftRecord);
  dd.currec = 0;
  dd.recofs = 0;
  return true;
}

bool ntfile_mftrecobject(tntfs_volume& vol, drvdata& dd, const mftrecloc& loc, int32_t owner) {
  return _MFT_Data(vol, dd, loc, owner);
}

bool _ntfs_entry2data(std::span<const uint8_t> entry, tntfs_volume& vol, drvdata& dd,
                      int32_t owner) {
  ntfs_finddata fd;
  if (!_ntfs_entry2SysFindData(entry, fd, 0)) return false;
  const uint32_t mftno = uint32_t(fd.mftno);
  // A directory opens as its index and a file as its data. When that fails, the entry's MFT record
  // is shown instead.
  if (fd.attributes & kAttrDirectory) {
    if (ntfs_Folder(vol, fd.parent, mftno, dd, owner)) return true;
  } else if (NTFS_Data(vol, fd.parent, mftno, dd, owner)) {
    return true;
  }
  return _MFT_Data(vol, dd, mftrecloc{-1, mftno}, owner);
}

bool ntattridex2object(tntfs_volume& vol, drvdata& dd, rcvparams* params, uint32_t place,
                       const mftrecloc& loc, ntfile* f, int32_t parent, int32_t owner) {
  // The place packs a selector kind and a value into one number. Kinds other than offset and id
  // mean the file's main data.
  const uint32_t kind = place & ~kSelValue;
  if (kind == kSelByOffset || kind == kSelById) {
    ntattrobjreq req;
    req.parent = parent;
    if (params) req.efsbackup = params->recoverymode && params->efsmode;
    const int64_t value = place & kSelValue;
    ntfile copy;
    // A file already loaded saves reading the record again, but it is copied, as opening consumes
    // the file. One with an empty record counts as not loaded.
    if (f && !f->rec.empty()) {
      if (!_ntfs_copy_file(copy, *f)) return false;
      const int32_t saved = dd.editowner;
      dd.editowner = owner;
      const bool ok = init_ntfile_attr_ex(copy, dd, vol, req, kind == kSelById ? value : -1,
                                          kind == kSelByOffset ? value : -1, {}, -1);
      if (!ok) dd.editowner = saved;
      return ok;
    }
    return alt_NTFS_Attr_ex(vol, dd, params, loc, req, kind == kSelById ? value : -1,
                            kind == kSelByOffset ? value : -1, {}, -1, owner);
  }
  return ntfs_filedataobject(vol, dd, f && !f->rec.empty() ? f : nullptr, loc, parent, params,
                             owner);
}

// ---- Index positions ----

int32_t get_entry_no(std::span<const uint8_t> node, int64_t from, uint32_t upto) {
  // Counts the entries that start before upto, which for the start of an entry is its zero-based
  // number. With the first entry at 64 and 104 bytes long, an upto of 168 gives 1. A negative from
  // means the node in the index root, otherwise one in an index block.
  uint64_t pos = from < 0 ? kRootNode + uint64_t(bytes::le32(node, kRootNode + kNodeFirstEntry))
                          : kIndxNode + uint64_t(bytes::le32(node, kIndxNode + kNodeFirstEntry));
  int32_t n = 0;
  // Each entry is at least 16 bytes: the walk ends within the node.
  while (pos + kEntryMinLength <= node.size() && pos < upto) {
    const uint32_t len = bytes::le16(node, pos + kEntryLength);
    // A length below the minimum ends the walk, since a length of 0 would keep it on the same
    // entry forever.
    if (len < kEntryMinLength) break;
    n++;
    if (bytes::u8(node, pos + kEntryFlags) & kEntryLast) break;
    pos += len;
  }
  return n;
}

bool _ntfs_entry(tntfs_volume& vol, drvdata& dd, uint32_t dirmft, std::u16string_view name,
                 int32_t owner) {
  ntfile dir;
  logerror err;
  if (!_ntfs_init_file(dir, vol, dirmft, kNtfsTreeReadFlags, err, owner)) return false;
  ntfs_indexcursor c;
  bool ok = _ntfs_find_first_entry(c, dir, name, 0, err, owner);
  // A search steps at most once per entry the index can hold.
  for (int64_t steps = 0; ok && c.cmp > 0 && steps < (int64_t(c.blockcount) + 1) * 4096; steps++)
    ok = ntfs_next_entry(c, err);
  if (!ok || c.cmp != 0 || !c.used) {
    ntfs_complete_search_entry(c);
    return false;
  }
  // Matches the record order of the index object: 0 for the root, then the blocks from 1. Block
  // VCN 4 with 2 VCNs per block gives 4 / 2 + 1 = 3. Record and offset are taken before the cursor
  // is completed.
  const int64_t record =
      c.blockvcn < 0 ? 0 : c.blockvcn / int64_t(std::max(c.vcnsperblock, 1u)) + 1;
  uint32_t offset = c.entryofs;
  ntfs_complete_search_entry(c);
  ntattrobjreq req;
  req.indexview = true;
  ntfile copy;
  _ntfs_copy_file(copy, dir);
  bool opened = init_ntfile_attr_ex(copy, dd, vol, req, -1, -1, ntfs_sysfilenames[kSysNameI30],
                                    kAttrIndexRoot);
  if (!opened) {
    _ntfs_copy_file(copy, dir);
    opened = init_ntfile_attr_ex(copy, dd, vol, req, -1, -1, ntfs_sysfilenames[kSysNameI30],
                                 kAttrIndexAllocation);
  }
  if (!opened) return false;
  if (record == 0) {
    // The root's entries are shown inside the FILE record that holds the root.
    const auto* o = dynamic_cast<const ntfs_objdata*>(dd.object);
    // The entry offset counts from the root's value, so the attribute's place in the record is
    // added: entry 32, attribute at 336 and value at 32 give 400.
    if (o && o->attr && !o->attr->nonresident) offset += o->attr->offset + o->attr->valueofs;
  }
  // The position is set last, because opening the object resets both fields.
  dd.currec = record;
  dd.recofs = offset;
  dd.viewkind = kViewIndex;
  return true;
}

bool ntfs_mftToEntry(tntfs_volume& vol, drvdata& dd, uint32_t mftno, int32_t owner) {
  ntfile f;
  logerror err;
  if (!_ntfs_init_file(f, vol, mftno, kNtfsTreeReadFlags, err, owner)) return false;
  std::vector<uint8_t> value(kFileNameBuffer);
  if (!ntfs_getfilename(f, -1, value, -1)) return false;
  const ntfs_name nm = ntfs_fnname(value);
  // The low 32 bits of the parent reference serve as the directory's record number; the sequence
  // number in its top 16 bits is not compared.
  return _ntfs_entry(vol, dd, bytes::le32(value, kFnParent), nm.view(), owner);
}

bool ntfs_attrinfo_to_entry(tntfs_volume& vol, const objdata* od, drvdata& dd, int32_t owner) {
  const auto* o = dynamic_cast<const ntfs_objdata*>(od);
  if (!o) return false;
  if (o->parent >= 0) {
    // The title may run on past the file name, so only its first titlenamelen characters are
    // searched for in the parent directory. Without a parent or a match, the file's MFT record
    // opens.
    const uint32_t len = std::min<uint32_t>(o->titlenamelen, kObjNameMax);
    const std::u16string name(o->title, len);
    if (_ntfs_entry(vol, dd, uint32_t(o->parent), name, owner)) return true;
  }
  return ntfile_mftrecobject(vol, dd, o->file.loc, owner);
}

}  // namespace vorn
