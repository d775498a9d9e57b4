// The HFS+ volume manager: construction, the volume's slots, the objects of its structures and
// the loading of folders from the catalog into the directory tree.
#include "unixfs/hfsvolman.h"

#include <algorithm>
#include <cstring>

#include "devices/device.h"
#include "editor/viewt.h"
#include "foundation/argblock.h"
#include "foundation/bytes.h"
#include "foundation/dlgstr.h"
#include "foundation/sysfunc_format.h"
#include "volumes/dirtime.h"
#include "volumes/volhost.h"
#include "volumes/volpartinfo.h"

namespace vorn {
namespace {

using bytes::be16;
using bytes::be32;

constexpr uint32_t kFsHfs = 6;
constexpr uint16_t kStrVolumeSectors = 2003;  // "Volume sectors"
constexpr viewt kViewCatalogNode = 143, kViewExtentsNode = 144;
constexpr uint32_t kJournalStep = 512;  // journal nodes are addressed in 512-byte steps
constexpr int64_t kExtentsForkCursor = 192;  // the header's extents fork in the volume sectors
// An HFS+ folder record is 88 bytes long. A shorter one is passed over in hfsvolume_processkey,
// which keeps the reads of its CNID and dates inside the record.
constexpr uint32_t kFolderRecordMin = 88;
constexpr char16_t kJournalName[] = u".journal";
constexpr char16_t kJournalInfoName[] = u".journal_info_block";
constexpr uint32_t kDirJournal = 0x10;
constexpr uint32_t kMinPrivateName = 7;  // four zero characters and "HFS"

// The lengths are compared first, so std::equal never runs past b. The explicit count n also lets
// a name with embedded zeros be compared correctly.
bool sameu16(const char16_t* a, int32_t n, const char16_t* b) {
  const int32_t m = int32_t(std::char_traits<char16_t>::length(b));
  return n == m && std::equal(a, a + n, b);
}

// A folder in the root folder named four zero characters and "HFS...": the private-data folder.
bool privatedataname(const char16_t* n, int32_t len) {
  // The length test must come first, because it keeps the reads of n[0] to n[6] in bounds. The
  // length has to be passed in: the name starts with zeros, so a search for a terminator would
  // find it empty. That the parent is the root folder is checked by the caller.
  return len >= int32_t(kMinPrivateName) && n[0] == 0 && n[1] == 0 && n[2] == 0 && n[3] == 0 &&
         n[4] == u'H' && n[5] == u'F' && n[6] == u'S';
}


}  // namespace

// ---- Names and times ----

int hfs_catalogkey_getname(std::span<const uint8_t> key, char16_t* dst) {
  // dst needs room for kHfsNameMax + 1 characters. It is terminated on each path with a non-null
  // dst, but callers should keep the returned count, since a name may itself contain zeros.
  if (!dst) return 0;
  dst[0] = 0;
  if (key.size() < kHfsKeyHead) return 0;
  const uint32_t keylen = be16(key, 0);
  if (keylen <= kHfsCatKeyMin) return 0;
  uint32_t n = std::min<uint32_t>(be16(key, kHfsCkNameLength), kHfsNameMax);
  // The stated name length is not taken on trust: it is cut to what the key length allows, then to
  // the bytes at hand. A key 10 bytes longer than the minimum that claims 8 characters yields 5.
  if (keylen < kHfsCatKeyMin + 2 * n) n = (keylen - kHfsCatKeyMin) / 2;
  n = std::min<uint32_t>(n, uint32_t((key.size() - kHfsCkName) / 2));
  for (uint32_t i = 0; i < n; i++) {
    const char16_t c = char16_t(be16(key, kHfsCkName + 2 * size_t(i)));
    // The catalog keeps a ":" of the name as "/".
    dst[i] = c == u'/' ? u':' : c;
  }
  dst[n] = 0;
  return int(n);
}

void hfs_tminode_to_dir(std::span<const uint8_t> rec, dirtimepair& t) {
  constexpr size_t kCreate = 12, kContent = 16, kAttribute = 20, kAccess = 24;
  const uint16_t create = hfs_tm2dir(stored32(rec, kCreate));
  const uint16_t content = hfs_tm2dir(stored32(rec, kContent));
  const uint16_t attribute = hfs_tm2dir(stored32(rec, kAttribute));
  const uint16_t access = hfs_tm2dir(stored32(rec, kAccess));
  // Starting from the creation time means that a zero there stays, as no unsigned value is below
  // it. With create 300, attribute 0, content 250 and access 400, earliest becomes 250 and latest
  // 250; the access time counts only towards earliest.
  t.earliest = create;
  for (uint16_t x : {attribute, content, access})
    if (x != 0 && x < t.earliest) t.earliest = x;
  t.latest = std::max(attribute, content);
}

// Takes the field with its bytes in disk order, as stored32 returns it, and swaps it here. A
// stored value of one second gives (1 + 9561628800) * 10000000 = 95616288010000000; even the
// largest 32-bit count fits in int64_t.
int64_t HFSTSt2TimeSt(uint32_t stored) {
  constexpr int64_t kEpochGap = 9561628800;  // seconds from 1601-01-01 to 1904-01-01
  constexpr int64_t kUnits = 10000000;
  const uint32_t seconds = __builtin_bswap32(stored);
  return (int64_t(seconds) + kEpochGap) * kUnits;
}

// ---- Construction ----

thfsvolumemanager::thfsvolumemanager(std::unique_ptr<thfs_volume> vol, drvdata* dd)
    : TVolDRManager(vol ? vol->dev : nullptr, dd, sizeof(hfs_frec)), volume(std::move(vol)) {
  fsystem = kFsHfs;
  unixperms = 1;
  // Done before the early return for a missing volume, because the destructor releases the
  // critical section whether or not there is a volume.
  InitCriticalSection(lastnodecs_);
  if (!volume) return;
  const hfs_initparams& p = volume->params;
  const uint32_t ss = dev && dev->sectorsize ? dev->sectorsize : 512;
  sectorsize = ss;
  // Volume-sector records are counted from volstart, so the sector size serves only if both the
  // start and the block size are multiples of it. With 512-byte sectors, a start of 1048576 and
  // 4096-byte blocks the unit is 512; with 4096-byte sectors and 512-byte blocks it falls back to
  // 512, the block size.
  unit = p.volstart % ss == 0 && p.blocksize % ss == 0 ? ss : p.blocksize;
  datastart = p.volstart;
  clustersize = p.blocksize;
  firstcluster = 0;
}

thfsvolumemanager::~thfsvolumemanager() {
  // The drive-data record belongs to the caller and may by now show something else, so it is
  // cleared only if it still points at this volume. This has to happen before volume.reset(), or
  // it would keep a dangling pointer.
  if (ddata && volume && ddata->volume == volume.get()) {
    _clear_drive_object(*ddata);
    ddata->volume = nullptr;
  }
  dataforks.reset();
  rsrcforks.reset();
  hfs_file_clear(journalfile);
  foundruns.clear();
  volume.reset();
  DoneCriticalSection(lastnodecs_);
}

// ---- Slots ----

bool thfsvolumemanager::autoreconstruct() { return volume && volume->params.autoreconstruct; }

// The device and the three run callbacks are switched together. Detaching puts the falseproc
// functions in place instead of null pointers, so the table can still be called.
void thfsvolumemanager::set_clust_io(bool attach) {
  if (!volume) return;
  clust_io& io = volume->cio;
  io.dev = attach ? volume->dev : nullptr;
  io.runslen = attach ? runs_len_proc : runs_len_falseproc;
  io.getclusrun = attach ? runs_getclusrun_proc : runs_getclusrun_falseproc;
  io.getrun = attach ? runs_getrun_proc : runs_getrun_falseproc;
}

bool thfsvolumemanager::GetPartitionInfo(volpartinfo* info) {
  // Returns true even when there is nothing to report; info is then left untouched.
  if (!info || !volume) return true;
  const hfs_initparams& p = volume->params;
  info->fsystem = kFsHfs;
  info->reserved = 0;
  info->sectorsize = sectorsize;
  info->bootgrade = p.startgrade;
  info->copygrade = p.backupgrade;
  info->mftgrade = p.testgrade;
  info->mirrgrade = 0;
  getdiskextent(info->start, info->length, false);
  info->bootcopy = p.backuppos;
  // A borrowed pointer into the volume: it is valid only as long as this manager keeps the volume.
  info->params = &volume->params;
  info->paramssize = sizeof(hfs_initparams);
  return true;
}

int thfsvolumemanager::devSectorTitle(char16_t* buf, int max, int64_t record, int64_t devoffset) {
  if (!buf || max <= 0) return 0;
  buf[0] = 0;
  // Positions before the volume give an empty title, and the block size test guards the division
  // below. With a start of 1048576 and 4096-byte blocks, device offset 1060864 is block 3.
  if (!volume || devoffset < volume->params.volstart || volume->params.blocksize == 0) return 0;
  const int64_t block = (devoffset - volume->params.volstart) / volume->params.blocksize;
  FmtArgs a;
  a.I(block).I(record);
  return FormatStrW(buf, u"blk:%-12I  rec:%-12I", &a, max);
}

void thfsvolumemanager::getdiskextent(int64_t& start, int64_t& length, bool whole) {
  start = length = 0;
  if (!volume) return;
  // With no block count known and whole not set, only the start is reported and the length stays
  // 0.
  if (whole || volume->params.totalblocks > 0) {
    volume->objdata_getextent(nullptr, start, length);
    return;
  }
  start = volume->params.volstart;
}

int64_t thfsvolumemanager::getmaxcluster() {
  return volume ? int64_t(uint32_t(volume->params.totalblocks - 1)) : 0;
}

int64_t thfsvolumemanager::devofs_to_cluster(int64_t devoffset) {
  uint32_t offset;
  return volume ? volume->devofs_to_cluster(devoffset, offset) : -1;
}

void thfsvolumemanager::hfs_init_object(drvdata& dd, uint32_t recunit) {
  // The old object goes first, even without a volume, so dd may come back with no object at all.
  // Callers that need one must check, as specialfile does.
  _clear_drive_object(dd);
  if (!volume) return;
  thfs_volume& v = *volume;
  _init_drive_object(dd, v.dev, &v, false);
  // Record unit 0 asks for an empty file object, which the caller then fills in.
  if (recunit == 0) {
    dd.object = new hfs_file();  // owned by dd
    return;
  }
  auto* o = new objdata();  // owned by dd
  o->recsize = recunit;
  o->start = v.params.volstart;
  // Widened before the multiplication, since the byte size of a volume can exceed 32 bits. 1000
  // blocks of 4096 bytes make 4096000 bytes, or 8000 records of 512.
  o->size = int64_t(v.params.totalblocks) * v.params.blocksize;
  o->records = o->size / recunit;
  const std::u16string title = DlgTextW(TextArg::id(kStrVolumeSectors));
  const size_t n = std::min<size_t>(title.size(), kObjNameMax);
  std::copy_n(title.begin(), n, o->name);
  o->name[n] = 0;
  dd.object = o;
}

void thfsvolumemanager::allvolumesectors() {
  if (!ddata) return;
  hfs_init_object(*ddata, unit);
  ddata->viewkind = vhost().dataviewtype();
}

// position counts from the start of the volume, not of the device, because the object begins at
// volstart. Position 1536 is record 3, offset 0 with a 512-byte unit, but record 0, offset 1536
// with a 4096-byte unit.
void thfsvolumemanager::volumesectorsat(drvdata& dd, int64_t position) {
  hfs_init_object(dd, unit);
  dd.viewkind = vhost().dataviewtype();
  dd.currec = position / unit;
  dd.recofs = uint32_t(position % unit);
}

void thfsvolumemanager::StartObject() {
  // The catalog is the preferred start; the volume header is shown when the catalog cannot be
  // opened.
  if (ddata && CatalogObject(*ddata)) return;
  BootObject();
}

void thfsvolumemanager::BootObject() {
  if (!ddata || !volume) return;
  volumesectorsat(*ddata, kHfsHeaderOffset);
  // Set after volumesectorsat, which would otherwise overwrite it with the plain data view.
  ddata->viewkind = kViewHfsHeader;
}

void thfsvolumemanager::ClusterToObject(int64_t cluster) {
  if (!ddata || !volume || cluster < 0) return;
  allvolumesectors();
  // The constructor picks a unit that divides the block size, so the quotient is exact: cluster 10
  // with 4096-byte blocks and a 512-byte unit is record 80. The 128-bit product keeps a huge
  // cluster number from overflowing before it is clamped.
  const __int128 rec = __int128(cluster) * (volume->params.blocksize / unit);
  ddata->currec = rec > INT64_MAX ? INT64_MAX : int64_t(rec);
}

void thfsvolumemanager::ClearDirsTree(bool partial, bool flag) {
  TVolDRManager::ClearDirsTree(partial, flag);
  {
    // Workers building records use the cached node too, so it is reset under its lock.
    CriticalSectionLock lock(lastnodecs_);
    lastnode_ = lastnode{};
  }
  runs_clear(journalfile.r);
  // Emptying this lets the next catalog pass keep a ".journal" record again, as
  // hfsvolume_processkey saves one only while the buffer is empty.
  savedjournal.clear();
  savedjournal.shrink_to_fit();
}

void thfsvolumemanager::updatedirparams(dirparamsblock* params) {
  auto* p = dynamic_cast<hfs_dirparams*>(params);
  // The cast gives null both for a null pointer and for parameters of another type. A negative dir
  // marks parameters that preparedir has released.
  if (!p || p->dir < 0) return;
  p->flags = dirflagsex(p->dir, p->markstate);
}

bool thfsvolumemanager::preparedir(int32_t dir, dirparamsblock* params, bool prepare) {
  auto* p = dynamic_cast<hfs_dirparams*>(params);
  if (!p) return false;
  if (!prepare || dir < 0) {
    p->dir = -1;
    return true;
  }
  p->dir = dir;
  p->flags = dirflagsex(dir, p->markstate);
  treelock lock(this);
  if (!validdir(dir)) return true;
  // Reserved and fixed directories have no CNID of their own, so their folderid is 0.
  const bool fixed = dparams[size_t(dir)].status & kDirFixedKey;
  p->folderid = dir <= kDirRawFilter || fixed ? 0 : uint32_t(dirs[size_t(dir)].fsid);
  return true;
}

std::unique_ptr<dirparamsblock> thfsvolumemanager::NewDirParams() {
  return std::make_unique<hfs_dirparams>();
}

// ---- Objects of structures ----

bool thfsvolumemanager::CatalogNodeObjectEx(uint32_t kind, uint32_t node, uint32_t recoff,
                                            drvdata& dd) {
  // Each check and the copy of the source object come before dd is cleared, so a false result
  // leaves dd showing what it showed before.
  if (!volume) return false;
  thfs_volume& v = *volume;
  const hfs_file* source = nullptr;
  int64_t record = node;
  uint32_t offset = recoff;
  uint32_t view = kViewCatalogNode;
  if (kind == kHfsKindCatalog) {
    if (v.catfile.totalblocks == 0) return false;
    // Without a known node size no other node can be located, so only the very start of the
    // catalog is accepted.
    if (v.catnodesize == 0 && (node != 0 || recoff != 0)) return false;
    source = &v.catfile;
  } else if (kind == kHfsKindJournal) {
    if (runs_len(journalfile.r) == 0 || journalfile.recsize == 0) return false;
    source = &journalfile;
    // The step is fixed while the journal object's record size may differ, so the position is
    // converted. Node 20 with offset 100 is byte 10340; with 4096-byte records that is record 2,
    // offset 2148.
    const int64_t pos = int64_t(node) * kJournalStep + recoff;
    record = pos / journalfile.recsize;
    offset = uint32_t(pos % journalfile.recsize);
    view = vhost().dataviewtype();
  } else if (kind >= kHfsKindFound) {
    // Found runs are numbered from kHfsKindFound, so kind 5 is foundruns[2]. They need no source
    // file: the object is built straight from the run's device position.
    const uint64_t n = kind - kHfsKindFound;
    if (n >= foundruns.size()) return false;
    const hfs_foundrun& run = foundruns[size_t(n)];
    if (run.nodesize == 0 || run.nodes == 0) return false;
    _clear_drive_object(dd);
    _init_drive_object(dd, v.dev, &v, false);
    auto* o = new objdata();  // owned by dd
    o->recsize = run.nodesize;
    o->start = run.start;
    o->records = run.nodes;
    o->size = int64_t(run.nodes) * run.nodesize;
    dd.object = o;
    dd.currec = node;
    dd.recofs = recoff;
    dd.viewkind = kViewCatalogNode;
    return true;
  } else {
    return false;
  }
  // dd owns its object and later frees it, so it gets a copy; the catalog and journal objects stay
  // with the volume and the manager.
  objdata* copy = v.copy_objdata(source);
  if (!copy) return false;
  _clear_drive_object(dd);
  _init_drive_object(dd, v.dev, &v, false);
  dd.object = copy;
  dd.currec = record;
  dd.recofs = offset;
  dd.viewkind = view;
  return true;
}

bool thfsvolumemanager::specialfile(uint32_t cnid, drvdata& dd) {
  // The caller has already checked the volume and passes only the allocation, startup or
  // attributes id, which is why the last choice needs no test. The fork comes from the volume
  // parameters, as these files have no catalog record.
  thfs_volume& v = *volume;
  const uint8_t* fork = cnid == kHfsAllocationFileId ? v.params.allocationfork
                        : cnid == kHfsStartupFileId  ? v.params.startupfork
                                                     : v.params.attributesfork;
  hfs_init_object(dd, 0);
  auto* f = dynamic_cast<hfs_file*>(dd.object);
  if (!f) return false;
  hfs_init_file(*f, v, {-1, cnid}, 0, {}, fork, false, v.params.readstatus, 0, dd.editowner);
  dd.viewkind = vhost().dataviewtype();
  return true;
}

bool thfsvolumemanager::HFSFileID2Object(uint32_t cnid, drvdata& dd, uint32_t ioflags,
                                         int32_t owner) {
  if (!volume) return false;
  thfs_volume& v = *volume;
  switch (cnid) {
    case kHfsAllocationFileId:
    case kHfsStartupFileId:
    case kHfsAttributesFileId:
      return specialfile(cnid, dd);
    case kHfsCatalogFileId:
      return CatalogNodeObjectEx(kHfsKindCatalog, 0, 0, dd);
    case kHfsExtentsFileId: {
      // A volume without an extents-overflow file shows its volume sectors instead, and this
      // counts as success.
      if (v.extfile.totalblocks == 0) {
        volumesectorsat(dd, kExtentsForkCursor);
        return true;
      }
      objdata* copy = v.copy_objdata(&v.extfile);
      if (!copy) return false;
      _clear_drive_object(dd);
      _init_drive_object(dd, v.dev, &v, false);
      dd.object = copy;
      dd.viewkind = kViewExtentsNode;
      return true;
    }
    default: {
      uint32_t recoff = 0;
      logerror error = kLeOk;
      const uint32_t node = hfsvol_search_fileid(v, cnid, ioflags, owner, recoff, error);
      // Node 0 of an HFS+ B-tree is its header node, and each node starts with a descriptor, so a
      // real record has neither value 0. Zero therefore means not found.
      if (node == 0 || recoff == 0) return false;
      return CatalogNodeObjectEx(kHfsKindCatalog, node, recoff, dd);
    }
  }
}

// ---- The tree ----

void thfsvolumemanager::hfsvolume_processkey(int32_t& curdir, uint32_t& curparent, uint32_t pass,
                                             uint32_t node, std::span<const uint8_t> key,
                                             uint32_t recoff, uint64_t& files,
                                             uint32_t& folders) {
  if (key.size() < kHfsKeyHead) return;
  const uint32_t keylen = be16(key, 0);
  // The key takes keylen + 2 bytes and at least two more must follow for the record type. A key
  // length of 26 needs 30 bytes, and the record starts at byte 28.
  if (keylen < kHfsCatKeyMin || keylen > kHfsCatKeyMax || size_t(keylen) + 4 > key.size()) return;
  const std::span<const uint8_t> rec = key.subspan(size_t(keylen) + 2);
  const int16_t type = int16_t(be16(rec, kHfsCrType));
  // Type and size must both fit. Thread records and cut-off records match neither test and are
  // skipped.
  const bool file = type == kHfsFileRecord && rec.size() >= kHfsFileRecordSize;
  const bool folder = type == kHfsFolderRecord && rec.size() >= kFolderRecordMin;
  if (!file && !folder) return;
  const uint32_t parent = be32(key, kHfsCkParentId);
  // Folders are keyed by CNID in the tree, whose keys are signed: larger ones cannot be placed.
  if (parent > uint32_t(INT32_MAX)) return;
  char16_t name[kHfsNameMax + 1];
  const int32_t len = hfs_catalogkey_getname(key, name);
  const tname tn(name, len);

  uint32_t dflags = loadingenabled() ? kDirNotLoaded : 0;
  // Entries from found runs are marked as found only when the catalog has nodes of its own to set
  // them apart from.
  const bool hasnodes = volume && volume->catnodecount > 0;
  if (pass == kHfsKindJournal)
    dflags |= kDirJournal;
  else if (hasnodes && pass != 0)
    dflags |= kDirFound;

  // Held to the end of the function: the directory numbers obtained below must stay valid until
  // the entry is attached.
  treelock lock(this);
  // curdir and curparent carry over between calls. Catalog records are sorted by parent, so a run
  // of siblings needs one lookup; -1 forces a new one.
  if (parent != curparent || curdir == -1) {
    curparent = parent;
    curdir = parent == kHfsRootParentId
                 ? kDirRoot
                 : InsDirIdEx(int32_t(parent), 0, dflags & kDirFound, 0, kRefNone);
  }
  if (!validdir(curdir)) return;
  dirtimepair t;
  hfs_tminode_to_dir(rec, t);
  if (folder) {
    const uint32_t id = be32(rec, kHfsCrId);
    // The id becomes a signed tree key, so larger ones are refused, as are ids up to that of the
    // root's parent, which name no real folder.
    if (id > uint32_t(INT32_MAX) || id <= kHfsRootParentId) return;
    int32_t into = curdir;
    if (parent == kHfsRootFolderId && privatedataname(name, len)) into = kDirMetadata;
    bool created;
    const int32_t d = _InsDirEx(into, created, 0, &t, tn, dflags, node, pass, 0, int32_t(id));
    folders++;
    // In the journal pass a folder is attached only while it has no parent, so a journal copy does
    // not move one that is already placed. The other passes attach it in either case.
    if (d >= 0 && into != -1 && !(pass == kHfsKindJournal && dirs[size_t(d)].parent != -1))
      _InsSubDir(into, d);
    return;
  }
  // Folders may hang directly under the top directory, but files whose parent leads there are put
  // in kDirNoName.
  int32_t into = curdir == kDirRoot ? kDirNoName : curdir;
  if (parent == kHfsRootFolderId &&
      (sameu16(name, len, kJournalName) || sameu16(name, len, kJournalInfoName))) {
    into = kDirMetadata;
    // Only the first ".journal" of the catalog pass is kept. Its bytes are copied because key
    // merely views the caller's node buffer.
    if (pass == 0 && savedjournal.empty() && sameu16(name, len, kJournalName))
      savedjournal.assign(key.begin(), key.end());
  }
  // Pass and record offset share one word, and the node goes in the entry's value, so the record
  // can be read again later. Pass 2 with offset 120 gives 120 * 1024 + 2 = 122882.
  uint32_t eflags = hfs_entryref(pass, recoff);
  if (pass == kHfsKindJournal)
    eflags |= kEntRemoved;
  else if (hasnodes && pass != 0)
    eflags |= kEntFound;
  if (InsDirFile(into, eflags, &t, tn, 0, int32_t(node)) >= 0) files++;
}

void thfsvolumemanager::LoadDirSync(int32_t dir, int32_t arg, PPopStatusRec, uint8_t& brk) {
  brk = 0;
  if (!volume) return;
  // The metadata directory has no listing of its own; its entries come out of the root folder's.
  const int32_t d = dir == kDirMetadata ? kDirFsRoot : dir;
  uint32_t folderid, expected = 0;
  {
    // The ids are copied under the lock, which is released before the slow reads from the catalog
    // begin.
    treelock lock(this);
    if (!validdir(d)) return;
    folderid = uint32_t(dirs[size_t(d)].fsid);
    const int32_t p = dirs[size_t(d)].parent;
    // The parent's CNID is handed to the search only if the parent is an ordinary folder keyed by
    // one; otherwise expected stays 0.
    if (validdir(p) && p > kDirRawFilter && !(dparams[size_t(p)].status & kDirFixedKey))
      expected = uint32_t(dirs[size_t(p)].fsid);
  }
  hfs_dirsearch s;
  logerror error = kLeOk;
  // Starting with the folder itself lets its own records land in d without a lookup.
  int32_t curdir = d;
  uint32_t curparent = folderid;
  uint64_t files = 0;
  uint32_t folders = 0;
  bool any = false;
  for (bool more = hfs_dir_search_first(s, *volume, folderid, expected, 0, arg, error);
       more && error != kLeAborted; more = hfs_dir_search_next(s, error)) {
    any = true;
    const std::span<const uint8_t> n(s.node);
    // The table of record offsets grows back from the node's end, two bytes per record. In a
    // 4096-byte node the slot of record 3 is at 4096 - 8 = 4088, and the record must end before
    // it. The minimum stops the subtraction from wrapping on a short node.
    const uint64_t slot = n.size() - std::min<uint64_t>(n.size(), 2 * (uint64_t(s.walk.index) + 1));
    if (s.recoff >= slot) continue;
    hfsvolume_processkey(curdir, curparent, kHfsKindCatalog, s.walk.nodenum,
                         n.subspan(s.recoff, size_t(slot - s.recoff)), s.recoff, files, folders);
  }
  hfs_dir_search_close(s);
  // A cancelled load reports the break and returns before the damage check. That check tolerates
  // one error: kLeNoData for the root folder when no record was met.
  if (error == kLeAborted) {
    brk = 1;
    return;
  }
  // A folder whose listing could not be read whole is shown as damaged, never as empty.
  if (error != kLeOk && (any || folderid != kHfsRootFolderId || error != kLeNoData))
    SetDirDamaged(d);
}

bool thfsvolumemanager::LoadDir(int32_t dir, bool inlinecall, bool& brk) {
  brk = false;
  if (!loadingenabled()) return false;
  return TVolDRManager::LoadDir(dir == kDirMetadata ? kDirFsRoot : dir, inlinecall, brk);
}

void thfsvolumemanager::OnDirLoaded(int32_t dir) {
  // Loading the root folder has already sorted the metadata entries out of it, so both directories
  // become loaded together.
  if (dir == kDirFsRoot) SetDirLoaded(kDirMetadata);
}

bool thfsvolumemanager::OnDirOpen(int32_t dir) {
  // Opening the metadata directory first loads the root folder, the only source of its entries.
  if (loadingenabled() && dir == kDirMetadata && !IsDirLoaded(kDirFsRoot))
    return LoadDirSafe(kDirFsRoot);
  return TVolDRManager::OnDirOpen(dir);
}

bool thfsvolumemanager::InsRoots(bool flag) {
  if (!TVolDRManager::InsRoots(flag)) return false;
  treelock lock(this);
  if (dircount() > kDirMetadata) {
    // Attached only while it has no parent, so a repeated call does not link it twice.
    if (dirs[kDirMetadata].parent == -1) _InsSubDir(kDirRoot, kDirMetadata);
    // A metadata directory that already holds files keeps its state; an empty one is marked as
    // still to be loaded.
    if (loadingenabled() && !filesof(kDirMetadata)) {
      dparams[kDirMetadata].status |= kDirNotLoaded;
      setinheritflags(kDirMetadata, kDirNotLoaded);
    }
  }
  const int32_t root = InsDirIdEx(int32_t(kHfsRootFolderId), 0,
                                  loadingenabled() ? kDirNotLoaded : 0, 0, kRefNone);
  // With flag set the root folder's entry is created but not attached to the top directory here.
  if (!flag && validdir(root) && dirs[size_t(root)].parent == -1) _InsSubDir(kDirRoot, root);
  return true;
}

}  // namespace vorn
