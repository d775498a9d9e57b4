// The HFS+ volume manager's items: panel records and find data read back from the catalog node
// that holds each item's record, file objects of items, the find API, list texts, object
// commands and menus.
#include <algorithm>
#include <cstring>

#include "devices/device.h"
#include "devices/devio.h"
#include "editor/viewt.h"
#include "foundation/argblock.h"
#include "foundation/bytes.h"
#include "foundation/sysfunc.h"
#include "foundation/sysfunc_format.h"
#include "foundation/windos32.h"
#include "unixfs/hfsdrv_open.h"
#include "unixfs/hfsvolman.h"
#include "foundation/dlgstr.h"
#include "volumes/dirtime.h"
#include "volumes/tfilepanelmodel.h"
#include "volumes/volhost.h"

namespace vorn {

// Number last confirmed in GotoFile's prompt, offered again as its starting value. It is a global,
// so all HFS+ managers share it, and a cancelled prompt leaves it unchanged.
uint32_t hfs_lastgotofile = 0;

namespace {

using bytes::be16;
using bytes::be32;
using bytes::be64;

constexpr uint32_t kObjectFlags = 0x60000;
constexpr uint32_t kStreamFlags = 0x6000;
// Journal node numbers count steps of 512 bytes in the journal file, whatever the node size: node
// 3 starts at byte 1536.
constexpr uint32_t kJournalStep = 512;
constexpr viewt kViewCatalogNode = 143;
// With a key at offset 100 and a key length of 20, the record starts at 122 and must end by 100 +
// 20 + 90 = 210, which leaves it 88 bytes.
constexpr uint32_t kFolderRecordMin = 90;  // from the key's end: key length word and record
constexpr uint32_t kFileRecordMin = 250;
constexpr uint32_t kRecordMinTail = 8;
// Offsets from the start of a catalog record. Folder and file records share this head, so
// recordtimes and the mode reads serve both.
constexpr size_t kCrCreate = 12, kCrContent = 16, kCrAttribute = 20, kCrAccess = 24,
                 kCrOwner = 32, kCrGroup = 36, kCrMode = 42;
constexpr size_t kForkTotalBlocks = kHfsForkTotalBlocks, kForkFirstCount = kHfsForkExtents + 4;
constexpr int32_t kColName = 0, kColSize = 1, kColDate = 2, kColId = 3, kColAttrs = 4;
constexpr int32_t kSuffixMax = 31, kSuffixRoom = 3;
constexpr char16_t kJournalSuffix[] = u" \\^[J]\\^";
constexpr char16_t kFoundSuffix[] = u" \\^[%l]\\^";
constexpr uint32_t kExtRecordMin = 12;
constexpr uint32_t kMenuEnabled[] = {5138, 5139, 5140, 5141, 5142, 5143, 5144, 5145, 5146,
                                     4759, 4763, 5184, 5185, 5186, 5187, 5188, 5189};

// Cuts the name to kFindNameMax characters and treats a negative length as empty. The terminator
// goes in after the last kept character, so fd.name needs one place more than kFindNameMax.
void setfdname(finddata& fd, const char16_t* name, int32_t len) {
  fd.namelen = std::clamp<int32_t>(len, 0, kFindNameMax);
  std::copy_n(name, fd.namelen, fd.name);
  fd.name[fd.namelen] = 0;
}

// The owner, group and the four dates of a folder or file record.
void recordtimes(std::span<const uint8_t> rec, finddata* fd) {
  if (!fd) return;
  fd->uid = be32(rec, kCrOwner);
  fd->gid = be32(rec, kCrGroup);
  fd->ctime = HFSTSt2TimeSt(stored32(rec, kCrCreate));
  fd->atime = HFSTSt2TimeSt(stored32(rec, kCrAccess));
  fd->mtime = HFSTSt2TimeSt(stored32(rec, kCrContent));
  fd->chtime = HFSTSt2TimeSt(stored32(rec, kCrAttribute));
}

}  // namespace

// ---- Nodes ----

std::vector<uint8_t> thfsvolumemanager::getnode(uint32_t kind, uint32_t node, int64_t& nodepos,
                                                uint32_t& nodesize, uint32_t ioflags,
                                                int32_t owner, logerror& error) {
  // Only a node of a found run gets a device position further down. Nodes read through the
  // catalog, extents or journal file leave -1 here.
  nodepos = -1;
  nodesize = 0;
  error = kLeOk;
  if (!volume) {
    error = kLeNoData;
    return {};
  }
  thfs_volume& v = *volume;
  const hfs_foundrun* run = nullptr;
  if (kind == kHfsKindCatalog || kind == kHfsKindJournal) {
    // Journal nodes are read with the catalog's node size, since they are parsed as catalog nodes
    // afterwards.
    nodesize = v.catnodesize;
  } else if (kind == kHfsKindExtents) {
    nodesize = v.extnodesize;
  } else if (kind >= kHfsKindFound && kind - kHfsKindFound < foundruns.size()) {
    // Kinds from kHfsKindFound upward carry an index into foundruns: kHfsKindFound + 2 means the
    // run at index 2. A node number at or past the run's count gives size 0 and ends as "no data"
    // in the next check.
    run = &foundruns[kind - kHfsKindFound];
    nodesize = run->nodes > node ? run->nodesize : 0;
  }
  // Stops unknown kinds, unset sizes and oversized values before the size is used for an
  // allocation. An empty vector is the sign for "no node"; a failed read returns a full buffer
  // with error set instead.
  if (nodesize == 0 || nodesize > kHfsMaxNodeSize) {
    nodesize = 0;
    error = kLeNoData;
    return {};
  }
  device* dev = v.dev;
  // Both counters are taken before the read. If the device changes while the node is being read,
  // the kept copy carries the old stamps and the next request misses it and reads again.
  const uint32_t modstamp = dev ? dev->modcounter : 0, cachestamp = dev ? dev->cachechange : 0;
  {
    // The lock covers the comparison and the copy, not the device read, so a slow read does not
    // hold up other threads. The buffer is returned by value because another thread may replace
    // lastnode_ right after the lock is released.
    CriticalSectionLock lock(lastnodecs_);
    const lastnode& l = lastnode_;
    if (l.kind == kind && l.node == node && l.nodesize == nodesize && dev &&
        l.modcounter == modstamp && l.cachechange == cachestamp) {
      nodepos = l.nodepos;
      return l.buf;
    }
  }
  // Zero-filled, so that bytes a failed read does not deliver are zeros and not leftovers from
  // memory.
  std::vector<uint8_t> buf(nodesize, 0);
  nodereads++;
  if (kind == kHfsKindCatalog) {
    error = hfsvol_readnode(v, v.catfile, node, buf.data(), nodesize, ioflags, owner);
  } else if (kind == kHfsKindExtents) {
    error = hfsvol_readnode(v, v.extfile, node, buf.data(), nodesize, ioflags, owner);
  } else if (kind == kHfsKindJournal) {
    devio_request req;
    req.buffer = buf.data();
    req.count = nodesize;
    req.flags = ioflags;
    req.owner = owner;
    error = readwrite_runs(v.cio, &journalfile.r, req, int64_t(node) * kJournalStep);
  } else {
    nodepos = run->start + int64_t(node) * nodesize;
    uint64_t done = 0;
    error = drv_to_logerror(_readdevi(v.dev, buf.data(), nodesize, nodepos, &done, ioflags, owner),
                            ioflags);
  }
  // Only a node read whole is kept (a failed read is tried again next time).
  if (error == kLeOk && dev) {
    CriticalSectionLock lock(lastnodecs_);
    lastnode_ = lastnode{kind, node, nodesize, modstamp, cachestamp, nodepos, buf};
  }
  return buf;
}

// ---- Records ----

bool thfsvolumemanager::PrepareFileRecEx(FId id, const hfs_dirparams* dp, hfs_frec& rec,
                                         bool quick, std::vector<uint8_t>* nodeout, finddata* fd,
                                         uint32_t ioflags, int32_t owner, logerror& error) {
  // Folders and files take different ways to their record. A folder knows its node and finds the
  // record by parent id and own id; a file's entry holds the record's offset in the node. The
  // output is reset first, so a false return leaves no values from an earlier item, though fields
  // set before the failure may remain.
  rec = hfs_frec{};
  rec.id = id;
  error = kLeOk;
  if (fd) *fd = finddata{};
  if (nodeout) nodeout->clear();
  if (!volume) return false;
  thfs_volume& v = *volume;
  std::vector<uint8_t> node;
  uint32_t flagsex = 0;
  if (id.isdir()) {
    uint32_t ref, ref2, status;
    int32_t fsid, parent, parentfsid = 0;
    uint32_t parentstatus = 0;
    {
      // The lock is held just long enough to copy the folder's fields. The node read below may go
      // to the device and must not block the tree meanwhile.
      treelock lock(this);
      if (!validdir(id.dir)) return false;
      ref = dparams[size_t(id.dir)].ref;
      ref2 = dparams[size_t(id.dir)].ref2;
      status = dparams[size_t(id.dir)].status;
      fsid = dirs[size_t(id.dir)].fsid;
      parent = dirs[size_t(id.dir)].parent;
      if (validdir(parent)) {
        parentfsid = dirs[size_t(parent)].fsid;
        parentstatus = dparams[size_t(parent)].status;
      }
    }
    // A folder without a reference is known by its id alone. There is no node to search, so it
    // gets its name and tree flags but no dates or mode.
    const bool byid = refnone(ref);
    rec.kind = byid ? 0 : ref & kRefMask;
    rec.node = ref2;
    // Id 0 stands for "no catalog id" and also skips the record lookup below, so these folders
    // succeed without reading a node.
    rec.cnid = id.dir <= kDirRawFilter || (status & kDirFixedKey) ? 0 : uint32_t(fsid);
    const int32_t len = GetDirName(id.dir, rec.name, kFRecNameMax);
    rec.attributes = kAttrDirectory;
    int32_t mark;
    flagsex = dirflagsex(id.dir, mark);
    // The parent id has to be the one stored in the catalog, because the search below matches on
    // it. Items under kDirMetadata count as children of the root folder, and a referenced child of
    // kDirRoot as a child of kHfsRootParentId. Parents without a usable catalog id give 0.
    if (parent == kDirMetadata)
      rec.parentcnid = kHfsRootFolderId;
    else if (parent == kDirRoot && !byid)
      rec.parentcnid = kHfsRootParentId;
    else if (parent < 0 || parent <= kDirRawFilter || (parentstatus & kDirFixedKey))
      rec.parentcnid = 0;
    else
      rec.parentcnid = uint32_t(parentfsid);
    if (!byid && rec.cnid != 0) {
      logerror nerr = kLeOk;
      node = getnode(rec.kind, rec.node, rec.nodepos, rec.nodesize, ioflags, owner, nerr);
      error = nerr;
      // A node read with an error still comes back as a buffer and is searched. The error stays
      // set for the caller even if the record turns out to be readable.
      if (node.empty()) return false;
      logerror serr = kLeOk;
      int32_t index = -1;
      const uint32_t off = hfs_node_search_catalogkey(node, rec.parentcnid, rec.cnid, serr, index);
      if (off == 0 || index < 0) return false;
      // The record offset table grows backwards from the node's end, two bytes per record. For
      // index 3 in a 4096-byte node the slot is at 4096 - 8 = 4088, and the record must end before
      // it. The min keeps the unsigned subtraction from wrapping.
      const uint64_t slot = node.size() - std::min<uint64_t>(node.size(), 2 * (uint64_t(index) + 1));
      const uint32_t keylen = be16(node, off);
      if (off >= slot || keylen < kHfsCatKeyMin || keylen > kHfsCatKeyMax ||
          uint64_t(off) + keylen + kFolderRecordMin > slot)
        return false;
      const std::span<const uint8_t> r = std::span<const uint8_t>(node).subspan(off + keylen + 2);
      if (int16_t(be16(r, kHfsCrType)) != kHfsFolderRecord) return false;
      rec.recoff = off;
      // The mode sits in the upper 16 bits beside the attribute bits: octal mode 040755 is 0x41ED
      // and gives 0x41ED0000 plus kAttrDirectory.
      rec.attributes = (uint32_t(be16(r, kCrMode)) << 16) | kAttrDirectory;
      rec.modified = HFSTSt2TimeSt(stored32(r, kCrContent));
      recordtimes(r, fd);
    }
    if (fd) setfdname(*fd, rec.name, len);
  } else {
    tfileentry e;
    if (!fileentry(id.dir, id.entry, e)) return false;
    int32_t dirfsid;
    uint32_t dirstatus;
    {
      treelock lock(this);
      dirfsid = dirs[size_t(id.dir)].fsid;
      dirstatus = dparams[size_t(id.dir)].status;
    }
    if (id.dir == kDirMetadata)
      rec.parentcnid = kHfsRootFolderId;
    else if (id.dir > kDirRawFilter && !(dirstatus & kDirFixedKey))
      rec.parentcnid = uint32_t(dirfsid);
    // The tree entry packs the record's place: its flags hold the kind and the record offset, its
    // value holds the node number.
    rec.kind = hfs_entrypass(e.flags);
    rec.node = uint32_t(e.value);
    rec.recoff = hfs_entryrecoff(e.flags);
    // The mark state in dirparams is used only if it belongs to this very folder; otherwise the
    // tree is asked.
    const int32_t mark = dp && dp->dir == id.dir ? dp->markstate : GetDirMarked(id.dir);
    flagsex = filepar1_to_flagsex(mark, e.flags, 0);
    rec.flags = flagsex;
    // A quick request wants the record's location and flags, so it ends before a node is read, and
    // name, size and dates stay unset. A request with find data goes on even when quick, because
    // those values come from the record.
    if (quick && !fd) return true;
    // This offset marks the volume's own special files, where the node field holds the file id. No
    // catalog record is read for them: size comes from the opened extents or catalog file or from
    // the fork kept in the volume parameters, and the name from the id.
    if (rec.kind == kHfsKindCatalog && rec.recoff == kHfsSpecialRecOff) {
      rec.cnid = rec.node;
      const uint8_t* fork = rec.cnid == kHfsAllocationFileId  ? v.params.allocationfork
                            : rec.cnid == kHfsAttributesFileId ? v.params.attributesfork
                            : rec.cnid == kHfsStartupFileId    ? v.params.startupfork
                                                               : nullptr;
      if (rec.cnid == kHfsExtentsFileId) rec.size = v.extfile.logicalsize;
      else if (rec.cnid == kHfsCatalogFileId) rec.size = v.catfile.logicalsize;
      else if (fork)
        rec.size = int64_t(std::min<uint64_t>(
            be64(std::span<const uint8_t>(fork, kHfsForkSize), kHfsForkLogicalSize), INT64_MAX));
      hfs_fileid_gettitle(rec.cnid, rec.name, kFRecNameMax);
    } else if (rec.kind == kHfsKindExtents) {
      // Extents nodes get a name made from their number, such as ExtentBlk#7 for node 7. No node
      // is read, so id and size stay 0 and nodeout stays empty.
      FmtArgs a;
      a.l(rec.node);
      FormatStrW(rec.name, u"ExtentBlk#%u", &a, kFRecNameMax);
    } else {
      logerror nerr = kLeOk;
      node = getnode(rec.kind, rec.node, rec.nodepos, rec.nodesize, ioflags, owner, nerr);
      error = nerr;
      if (node.empty()) return false;
      const uint64_t off = rec.recoff;
      // The length word is read only if both its bytes lie in the node. Otherwise the length
      // becomes 0, which fails the minimum key length in the next test.
      const uint32_t keylen = off + 2 <= node.size() ? be16(node, size_t(off)) : 0;
      // The entry has an offset but no record index, so the limit here is the node's end and not
      // the record's slot. Offset 200 with key length 30 needs 200 + 30 + 250 = 480 bytes of node.
      if (off < kHfsNdSize || off + kRecordMinTail > node.size() || keylen < kHfsCatKeyMin ||
          keylen > kHfsCatKeyMax || off + keylen + kFileRecordMin > node.size())
        return false;
      const std::span<const uint8_t> key = std::span<const uint8_t>(node).subspan(size_t(off));
      const std::span<const uint8_t> r = key.subspan(keylen + 2);
      if (int16_t(be16(r, kHfsCrType)) != kHfsFileRecord) return false;
      const int len = hfs_catalogkey_getname(key, rec.name);
      // Zero characters would end the name early: they are shown and recovered as "_", as the
      // tree keeps them.
      std::replace(rec.name, rec.name + len, u'\0', u'_');
      rec.cnid = be32(r, kHfsCrId);
      // The stored size is an unsigned 64-bit number. Capping it at INT64_MAX keeps a corrupt
      // value from turning negative.
      rec.size = int64_t(std::min<uint64_t>(be64(r, kHfsCrDataFork + kHfsForkLogicalSize),
                                            INT64_MAX));
      rec.attributes = uint32_t(be16(r, kCrMode)) << 16;
      rec.modified = HFSTSt2TimeSt(stored32(r, kCrContent));
      recordtimes(r, fd);
      // A record that fails a check of its node, its key's place or its forks: its data are
      // not sure, so the file is shown (and recovered) as damaged.
      if (!hfsvol_filerecord_sound(v, node, uint32_t(off))) flagsex |= kFxDamaged;
    }
    if (fd) setfdname(*fd, rec.name, WideStrLen(rec.name, kFRecNameMax));
  }
  // Set again for files, because kFxDamaged may have been added after the first assignment.
  rec.flags = flagsex;
  if (fd) {
    fd->id = rec.cnid;
    fd->flags = flagsex;
    fd->attributes = rec.attributes;
    fd->size = rec.size;
  }
  // The move comes last, since the spans used above point into this buffer. Callers get an empty
  // node for folders known by id, special files and extents nodes.
  if (nodeout) *nodeout = std::move(node);
  return true;
}

bool thfsvolumemanager::PrepareFileDrawRec(FId id, frec* rec, const void* dirparams, uint32_t,
                                           int32_t& error) {
  error = 0;
  if (!rec) return false;
  // A block of another type casts to null, and the mark state then comes from the tree. The record
  // itself is cast without a check, so the panel must pass an hfs_frec.
  const auto* dp = dynamic_cast<const hfs_dirparams*>(static_cast<const dirparamsblock*>(dirparams));
  logerror err = kLeOk;
  const bool ok = PrepareFileRecEx(id, dp, *static_cast<hfs_frec*>(rec), false, nullptr, nullptr,
                                   kObjectFlags, 0, err);
  // The error is handed over on success too: a record may be usable although its node was read
  // with a fault.
  error = int32_t(err);
  return ok;
}

// ---- Objects of items ----

void thfsvolumemanager::CatalogRecToFile(const hfs_locator& loc, std::span<const uint8_t> key,
                                         logerror status, uint32_t ioflags, int32_t owner,
                                         drvdata& dd) {
  hfs_init_object(dd, 0);
  dd.viewkind = vhost().dataviewtype();
  auto* f = dynamic_cast<hfs_file*>(dd.object);
  if (!f || !volume) return;
  thfs_volume& v = *volume;
  // Builds the file from its own catalog record first. The extents added further down only extend
  // the run list this call sets up.
  hfs_init_file(*f, v, loc, 0, key, nullptr, false, status, ioflags, owner);
  const dirindex* index = f->rsrc ? rsrcforks.get() : dataforks.get();
  // The fork indexes are keyed by signed 32-bit ids, so a larger id cannot be looked up. Without
  // an index or a catalog record the file keeps the runs it has.
  if (!f->hascatrec || f->loc.cnid == 0 || f->loc.cnid > uint32_t(INT32_MAX) || !index) return;
  // The extents-overflow records a reconstruction found for the file, node by node.
  const int32_t dir = GetDirIndexEx(*index, int32_t(f->loc.cnid), kHfsForkDirParam);
  std::vector<tfileentry> entries;
  {
    // The entries are copied under the lock so that their nodes can be read without holding it.
    treelock lock(this);
    if (const tfilelist* l = filesof(dir)) entries = l->items;
  }
  std::vector<uint8_t> node;
  uint32_t lastnode = 0, lastkind = UINT32_MAX;
  logerror nodestatus = kLeOk;
  for (const tfileentry& e : entries) {
    const uint32_t kind = hfs_entrypass(e.flags), n = uint32_t(e.value);
    // Neighbouring entries often lie in one node, so the buffer is reloaded only when kind or
    // number changes; the UINT32_MAX start forces the first load. Entries of a kind other than
    // kHfsKindExtents get an empty node and are skipped below.
    if (kind != lastkind || n != lastnode) {
      lastkind = kind;
      lastnode = n;
      int64_t pos;
      uint32_t size;
      node = kind == kHfsKindExtents ? getnode(kind, n, pos, size, ioflags, owner, nodestatus)
                                     : std::vector<uint8_t>();
    }
    const uint64_t off = hfs_entryrecoff(e.flags);
    // The order matters: the first size test makes the read of the key length valid, and the last
    // one covers the whole extent record. A 10-byte key and 64 bytes of extents need 76 bytes from
    // the offset.
    if (node.empty() || off + kExtRecordMin > node.size() || be16(node, size_t(off)) != kHfsExtKeyLength ||
        off + 2 + kHfsExtKeyLength + kHfsExtRecordSize > node.size())
      continue;
    // The key holds the file block at which this record's extents begin. With start block 100 and
    // extents of 8 and 4 blocks, the runs cover file blocks 100 to 107 and 108 to 111. A count of
    // 0 ends the record's list.
    int64_t pos = be32(node, size_t(off) + kHfsEkStartBlock);
    const size_t data = size_t(off) + 2 + kHfsExtKeyLength;
    for (int k = 0; k < kHfsForkExtentCount; k++) {
      const uint32_t start = be32(node, data + size_t(k) * kHfsExtentSize);
      const uint32_t count = be32(node, data + size_t(k) * kHfsExtentSize + 4);
      if (count == 0) break;
      // Each run takes the status of the node it came from, so a fault in reading the extents
      // stays attached to the data they describe.
      runs_addrun(f->r, false, nodestatus, pos, start, count);
      pos += count;
    }
  }
}

bool thfsvolumemanager::FileFId2Object(FId id, const void* dirparams, rcvparams* params,
                                       drvdata* dd, int32_t stream, finddata* fd) {
  if (IsSysSpecialFId(id))
    return TVolDRManager::FileFId2Object(id, dirparams, params, dd, stream, fd);
  const auto* dp = dynamic_cast<const hfs_dirparams*>(static_cast<const dirparamsblock*>(dirparams));
  hfs_frec rec;
  std::vector<uint8_t> node;
  logerror err = kLeOk;
  const int32_t owner = dd ? dd->editowner : 0;
  if (!PrepareFileRecEx(id, dp, rec, false, &node, fd, kObjectFlags, owner, err)) return false;
  // Without dd the caller wants only the find data, and folders have no content to open, so
  // success here means that the record was found.
  if (id.isdir() || !dd) return true;
  if (rec.kind == kHfsKindCatalog && rec.recoff == kHfsSpecialRecOff)
    return HFSFileID2Object(rec.cnid, *dd, kObjectFlags, owner);
  // Fixed items and extents nodes have no file record in a node, so no content object can be built
  // from them.
  if ((rec.flags & kFxFixed) || node.empty()) return false;
  if (rec.flags & kFxDamaged) {
    // Nothing to read from a damaged record that gives no data: unrecoverable, never an empty
    // file counted good; else every read of it reports the damage.
    if (rec.size == 0) return false;
    if (err == kLeOk) err = kLeDamaged;
  }
  CatalogRecToFile({rec.nodepos, rec.cnid}, std::span<const uint8_t>(node).subspan(rec.recoff),
                   err, kObjectFlags, owner, *dd);
  return true;
}

bool thfsvolumemanager::FileFId2EntryObject(FId id, int32_t) {
  if (IsSysSpecialFId(id) || !ddata) return false;
  hfs_frec rec;
  logerror err = kLeOk;
  if (!PrepareFileRecEx(id, nullptr, rec, true, nullptr, nullptr, 0, ddata->editowner, err))
    return false;
  if (rec.recoff == kHfsSpecialRecOff) return HFSFileID2Object(rec.cnid, *ddata, 0, ddata->editowner);
  return CatalogNodeObjectEx(rec.kind, rec.node, rec.recoff, *ddata);
}

// Turns an opened data fork into the file's resource fork, in the same object. An object already
// on its resource fork gives false, so a caller asking for stream after stream stops after one
// extra.
bool thfsvolumemanager::FileLinkObjectNextStream(FId id, char16_t* path, int32_t& width,
                                                 drvdata& dd, int32_t) {
  auto* f = dynamic_cast<hfs_file*>(dd.object);
  if (!volume || dd.volume != volume.get() || !f || !f->hascatrec || f->rsrc) return false;
  const std::span<const uint8_t> fork(f->catrec + kHfsCrResourceFork, kHfsForkSize);
  // The fork counts as absent only if both its total and its first extent's count are 0. A fork
  // with a zero total but a filled first extent is still offered.
  if (be32(fork, kForkTotalBlocks) == 0 && be32(fork, kForkFirstCount) == 0) return false;
  // The data fork's runs go first, so that none of them remain in the list for the resource fork.
  runs_clear(f->r);
  hfs_file_setfork(*f, *volume, f->catrec + kHfsCrResourceFork, true, kStreamFlags, dd.editowner);
  if (path && width > 0) {
    // After this call width is the room left behind the path. The fork's name is fitted into that
    // room, at most kHfsNameMax characters, and its length is subtracted as well.
    const int32_t n = FileFId2Path(id, path, width);
    if (width > 0)
      width -= fitnameW(f->hname, WideStrLen(f->hname, kHfsFileNameMax), path + n, true,
                        std::min<int32_t>(width, kHfsNameMax));
  }
  return true;
}

bool thfsvolumemanager::OpenObjectOnFile(const void* dirparams, FId id, bool flag) {
  if (IsSysSpecialFId(id)) return TVolDRManager::OpenObjectOnFile(dirparams, id, flag);
  if (!volume || !ddata) return false;
  drvdata& dd = *ddata;
  if (!flag && FileFId2Object(id, dirparams, nullptr, &dd, 0, nullptr)) {
    // Content is opened if either size query gives a nonzero result. A file with no data falls
    // through to the code below, which opens its record instead.
    if (dd.object && (volume->objdata_getsize64(dd.object, true) != 0 ||
                      volume->objdata_getsize64(dd.object, false) != 0)) {
      vhost().sendcommand(kCmdOpenObject, reinterpret_cast<intptr_t>(ddata));
      return true;
    }
    // The empty file object is removed before dd is filled again with the record's object.
    _clear_drive_object(dd);
  }
  const auto* dp = dynamic_cast<const hfs_dirparams*>(static_cast<const dirparamsblock*>(dirparams));
  hfs_frec rec;
  logerror err = kLeOk;
  if (!PrepareFileRecEx(id, dp, rec, true, nullptr, nullptr, 0, dd.editowner, err)) return false;
  const bool ok = rec.recoff == kHfsSpecialRecOff
                      ? HFSFileID2Object(rec.cnid, dd, 0, dd.editowner)
                      : CatalogNodeObjectEx(rec.kind, rec.node, rec.recoff, dd);
  if (ok) vhost().sendcommand(kCmdOpenObject, reinterpret_cast<intptr_t>(ddata));
  return ok;
}

// ---- Commands and menus ----

bool thfsvolumemanager::GotoFile(drvdata& dd) {
  if (!volume) return false;
  uint32_t value = hfs_lastgotofile;
  // Ids are handed out in rising order, so the one before nextcatalogid is the highest the prompt
  // accepts. The number is remembered only after the prompt is confirmed.
  if (!hfsopenui().gotofile(nullptr, volume->params.nextcatalogid - 1, value)) return false;
  hfs_lastgotofile = value;
  return HFSFileID2Object(value, dd, 0, dd.editowner);
}

void thfsvolumemanager::NewObject(int32_t command) {
  if (!volume || !ddata) return;
  thfs_volume& v = *volume;
  drvdata& dd = *ddata;
  // newobjectparam means different things to different commands: a pointer to a 64-bit number
  // here, a viewercursor for kCmdHfsCursorRecord. It must not be dereferenced before the command
  // is known.
  const auto* value = reinterpret_cast<const int64_t*>(newobjectparam);
  switch (command) {
    case kCmdHfsBootCopy: {
      const int64_t copy = v.params.backuppos;
      // -1 means that no copy is known, and a copy before the volume's start cannot be shown as a
      // position inside it. The position passed on is relative: copy 5000 on a volume starting at
      // 2000 gives 3000.
      if (copy == -1 || copy < v.params.volstart) return;
      volumesectorsat(dd, copy - v.params.volstart);
      dd.viewkind = kViewHfsCopy;
      return;
    }
    case kCmdHfsRootDir:
      RootObject(dd);
      return;
    case kCmdHfsCatalog:
      CatalogObject(dd);
      return;
    case kCmdHfsExtents:
      HFSFileID2Object(kHfsExtentsFileId, dd, 0, dd.editowner);
      return;
    case kCmdHfsGotoFile:
      GotoFile(dd);
      return;
    case kCmdHfsFileObject:
    case kCmdHfsFileObject2:
      // The range test comes before the cast to 32 bits, which would otherwise turn 4294967298
      // into file id 2.
      if (value && *value >= 0 && *value <= UINT32_MAX)
        HFSFileID2Object(uint32_t(*value), dd, 0, dd.editowner);
      return;
    case kCmdHfsCursorRecord: {
      // The catalog record under the cursor of a catalog node shown by its template.
      const auto* c = reinterpret_cast<const viewercursor*>(newobjectparam);
      // offset must lie below size, or the length passed on would wrap. The view must also belong
      // to this volume, because the record's blocks are resolved against it.
      if (!c || !c->data || c->offset >= c->size || c->position < 0 ||
          dd.viewkind != kViewCatalogNode || dd.volume != &v)
        return;
      CatalogRecToFile({c->position + c->offset, 0},
                       std::span<const uint8_t>(c->data + c->offset, c->size - c->offset), kLeOk,
                       0, dd.editowner, dd);
      return;
    }
    default:
      tvollinkmanager::NewObject(command);
  }
}

void thfsvolumemanager::OnInitMenu(TMenuControl* menu, bool popup) {
  tvollinkmanager::OnInitMenu(menu, popup);
  // Done after the base has set up the menu, so the enabled state set here is the one that stands.
  for (uint32_t c : kMenuEnabled) vhost().menuenable(menu, int32_t(c), true);
}

bool thfsvolumemanager::OnContextPopupMenuItem(tfilepanelmodel* panel,
                                               std::vector<panelmenuitem>& menu, bool forced) {
  // "Open (Hex Editor)" opens the catalog record of the item (its entry).
  return addopenhexitem(panel, menu, forced);
}

int32_t thfsvolumemanager::GetListItemSzText(const frec& r, intptr_t arg, int32_t column,
                                             char16_t* out, int32_t capacity) {
  if (!out || capacity <= 0) return 0;
  out[0] = 0;
  const auto& rec = static_cast<const hfs_frec&>(r);
  // The base formats fixed items, sizes, attributes and known dates. What remains below are names
  // with their source suffix, ids and the other dates.
  if ((rec.flags & kFxFixed) || column == kColSize || column == kColAttrs ||
      (column == kColDate && rec.modified != 0))
    return TVolDRManager::GetListItemSzText(r, arg, column, out, capacity);
  FmtArgs a;
  switch (column) {
    case kColName: {
      char16_t suffix[kSuffixMax + 1] = {};
      int32_t slen = 0;
      if (rec.kind == kHfsKindJournal) {
        slen = FormatStrW(suffix, kJournalSuffix, &a, kSuffixMax);
      } else if (rec.kind >= kHfsKindFound) {
        a.l(rec.kind - kHfsKindFound);
        slen = FormatStrW(suffix, kFoundSuffix, &a, kSuffixMax);
      }
      int32_t room = capacity;
      // Room for the suffix is set aside before the name is fitted, so a long name is shortened
      // and the suffix stays whole. Capacity 20 with a suffix of 6 leaves 14, thus 13 name
      // characters and the terminator. At capacity 9 the test 6 + 3 < 9 fails and the suffix is
      // dropped.
      if (slen > 0 && slen + kSuffixRoom < capacity)
        room -= slen;
      else
        slen = 0;
      int32_t n = fitnameW(rec.name, WideStrLen(rec.name, kFRecNameMax), out, !rec.id.isdir(),
                           room - 1);
      // The result is used as an index into out, so it is forced into the reserved room whatever
      // fitnameW returns.
      n = std::clamp(n, 0, room - 1);
      std::copy_n(suffix, slen, out + n);
      n += slen;
      out[n] = 0;
      return n;
    }
    case kColDate: {
      if (rec.mtime == 0) return 0;
      TDateRec d{};
      hfs_dir2tm(rec.mtime, d);
      a.h(d.year).h(d.month).h(d.day);
      return FormatStrW(out, u"%04hu-%02hu-%02hu", &a, capacity);
    }
    case kColId:
      if (rec.cnid == 0) return 0;
      a.l(rec.cnid);
      return FormatStrW(out, u"%l", &a, capacity);
    default:
      return 0;
  }
}

// ---- The find API ----
// The base's enumeration and validation serve: each item's record is built by slot 49 from its
// node, which the manager keeps between the requests of one folder. The items of the volume's
// own folders are opened and descended into here.

bool thfsvolumemanager::FindFile2Object(findhandle* h, drvdata* dd, int32_t selector, FId& id) {
  if (!h || !h->active) return false;
  if (IsSysSpecialFId(h->current)) return TVolDRManager::FindFile2Object(h, dd, selector, id);
  id = h->current;
  // A folder, or a call without dd, succeeds with just the id; the caller descends into a folder
  // through FindFileFindFirstFile.
  if (!dd || id.isdir()) return true;
  return FileFId2Object(id, nullptr, h->params, dd, selector, nullptr);
}

findhandle* thfsvolumemanager::FindFileFindFirstFile(findhandle* h, finddata* fd, FId& id,
                                                     bool& empty, bool& brk) {
  // Only a folder of the volume itself is descended into here. Missing or inactive handles, files
  // and system folders go to the base.
  if (!h || !h->active || !h->current.isdir() || IsSysSpecialDir(h->current.dir))
    return TVolDRManager::FindFileFindFirstFile(h, fd, id, empty, brk);
  brk = false;
  id = h->current;
  // The search inside the folder keeps the parameters and mask of the handle it started from;
  // without parameters the mask is 0.
  return FindFirstFileByFId(id, h->params, h->params ? h->params->rmask : 0, fd, empty, brk);
}

}  // namespace vorn
