// The ReFS volume manager: construction, geometry, objects of structures, directory loading and
// the panel records of items.
#include "unixfs/refsvolman.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "devices/device.h"
#include "devices/devtitle.h"
#include "foundation/argblock.h"
#include "foundation/bytes.h"
#include "foundation/sysfunc_format.h"
#include "foundation/windos32.h"
#include "foundation/dlgstr.h"
#include "unixfs/refsdrv_open.h"
#include "unixfs/refsdrv_tree.h"
#include "unixfs/refsdrv_values.h"
#include "volumes/dirtime.h"
#include "volumes/tfilepanelmodel.h"
#include "volumes/volhost.h"
#include "volumes/volpartinfo.h"

namespace vorn {

// Opens places on a ReFS volume as viewer objects and fills the directory tree and panel records
// from the volume's tables. A directory goes from its object id to a top page, and a walk of that
// table turns rows into subdirectories and file entries. A file entry keeps a packed location,
// high page half and row number in its flags and low half in its value, from which
// PrepareFileRecEx finds and reads the row again. The same rows open as file data through
// Node2Object or as raw pages through PageObjectEx. Tree, directory parameters and top pages are
// shared under treelock, which the table walks hold for short updates and not across page reads.
int64_t refs_lastgotofile = 0;

namespace {

using bytes::le32;
using bytes::le64;

constexpr uint32_t kFsRefs = 7;
constexpr uint32_t kViewRefsBoot = 145, kViewRefsSuperblock = 147, kViewRefsNodeV1 = 149,
                   kViewRefsNodeV3 = 150;
constexpr int64_t kSuperblockPage = 30;
constexpr uint32_t kLoadFlags = 0x6000, kObjectFlags = 0x60000;
constexpr uint32_t kAttrMask = 0x4E27;
constexpr int32_t kColName = 0, kColSize = 1, kColDate = 2, kColId = 3, kColAttrs = 4;
constexpr int32_t kSuffixMax = 31, kSuffixRoom = 3;
// Below 2^56 the high 32-bit half of a page number stays under 2^24, which is what
// refsvolume_page2fparams hands out as the kind.
constexpr int64_t kPageLimit = int64_t(1) << 56;
// "&Goto" entries: always enabled, and those that need the object table's root node.
constexpr int32_t kMenuAlways[] = {5138, 5139, 5145, 5146, 4759, 4763,
                                   5184, 5185, 5186, 5187, 5188, 5189};
constexpr int32_t kMenuObjects[] = {5140, 5141, 5142, 5143, 5144};

// The table id in a version-1 page header (0 unless its high part is 0).
int64_t refs_v1_tableid(std::span<const uint8_t> page) {
  return le64(page, refs_v1hdr::kTableIdHigh) == 0 ? int64_t(le64(page, refs_v1hdr::kTableId))
                                                    : 0;
}

// Packs the high page half above the row number, so that a file entry finds its row with one word
// of flags. Bits outside the masks are lost without notice, so refsvolume_processdir first refuses
// pages at or above kRefsEntryPageLimit. PrepareFileRecEx undoes the packing.
uint32_t refs_entrybits(uint32_t kindlow, int32_t row) {
  return ((kindlow << kRefsRowBits) | (uint32_t(row) & kRefsRowMask)) & kRefMask;
}

// A file row of a found node: the high part no page can have (kRefsEntryPageLimit) marks it,
// the row index stays below it and the node number is the entry's value.
constexpr uint32_t kRefsFoundRowHigh = kRefsKindFoundNode >> kRefsRowBits;

// The pointer must have been made from a dirparamsblock pointer, because the static_cast cannot
// check it. A null pointer or another kind of block gives null, which the record code takes as no
// open directory.
const refs_dirparams* dirparamsof(const void* p) {
  return dynamic_cast<const refs_dirparams*>(static_cast<const dirparamsblock*>(p));
}

// The attribute word of standard information (long form, or the short form of version 1).
uint32_t stdattrs(bool v3, std::span<const uint8_t> info, bool longform) {
  if (info.empty()) return 0;
  // The word sits at 0x30 in one case alone, the short form before version 3; the other three
  // combinations read it at 0x20.
  return le32(info, !v3 && !longform ? 0x30 : 0x20) & kAttrMask;
}

}  // namespace

// Splits a page number for storage in two 32-bit fields: page 0x100000002 gives kind 1 and ref 2.
// A refused page leaves both outputs untouched. refsvolume_fparams2pageofs joins the halves again.
bool refsvolume_page2fparams(uint32_t& kind, uint32_t& ref, int64_t page) {
  if (page < 0 || page >= kPageLimit) return false;
  kind = uint32_t(uint64_t(page) >> 32);
  ref = uint32_t(uint64_t(page));
  return true;
}

// Reduces four file times to the 16-bit pair the tree keeps. With fewer than 0x20 bytes the four
// 8-byte times are not all there, and both values stay 0.
void refs_filetimes2dir(std::span<const uint8_t> info, dirtimepair& t) {
  t = dirtimepair{};
  if (info.size() < 0x20) return;
  const uint16_t create = tm2dir(le64(info, 0x00)), modify = tm2dir(le64(info, 0x08)),
                 change = tm2dir(le64(info, 0x10)), access = tm2dir(le64(info, 0x18));
  // A time of 0 counts as missing and must not win as the earliest. With create 100, modify 300,
  // change 0 and access 50, earliest becomes 50 and the loop below gives latest 300. Modification
  // is left out here and access is left out there.
  for (uint16_t x : {create, change, access})
    if (x != 0 && (t.earliest == 0 || x < t.earliest)) t.earliest = x;
  for (uint16_t x : {create, modify, change})
    if (x > t.latest) t.latest = x;
}

// The buffer must hold kFRecNameMax + 1 units, since the terminator follows a name of full length.
// The name starts 4 bytes into the key, and an odd last byte is dropped: an 11-byte key gives 3
// characters. A NUL inside the name is copied and counted, so the result can exceed the visible
// length.
int32_t refs_entry_getname(const refs_row& row, char16_t* out) {
  out[0] = 0;
  const std::span<const uint8_t> k = row.key();
  if (k.size() <= 4) return 0;
  const int32_t n = int32_t(std::min<size_t>((k.size() - 4) / 2, kFRecNameMax));
  for (int32_t i = 0; i < n; i++) out[i] = char16_t(bytes::le16(k, 4 + 2 * size_t(i)));
  out[n] = 0;
  return n;
}

// ---- Construction ----

trefs_volumemanager::trefs_volumemanager(std::unique_ptr<trefs_volume> v, drvdata* dd)
    : TVolDRManager(v ? v->dev : nullptr, dd, sizeof(refs_frec)), volume(std::move(v)) {
  fsystem = kFsRefs;
  extattrs = 1;
  if (!volume) return;
  const refs_initparams& p = volume->st.params;
  // The fallback keeps the size nonzero. allvolumesectors passes it to refs_init_object as the
  // record size, where 0 would ask for a file object instead of sectors.
  sectorsize = dev && dev->sectorsize ? dev->sectorsize : 512;
  datastart = p.volstart;
  clustersize = p.unit;
  firstcluster = 0;
}

trefs_volumemanager::~trefs_volumemanager() {
  // The drive data may still show an object that refers to this volume, so that object is cleared
  // and the pointer dropped before the volume is destroyed. Drive data that points at another
  // volume is left alone.
  if (ddata && volume && ddata->volume == volume.get()) {
    _clear_drive_object(*ddata);
    ddata->volume = nullptr;
  }
  volume.reset();
}

// ---- Slots ----

bool trefs_volumemanager::autoreconstruct() {
  return volume && volume->st.params.autoreconstruct;
}

// Detaching swaps in the falseproc functions and a null device instead of null function pointers,
// so the io block can still be called afterwards.
void trefs_volumemanager::set_clust_io(bool attach) {
  if (!volume) return;
  clust_io& io = volume->cio;
  io.dev = attach ? volume->dev : nullptr;
  io.runslen = attach ? runs_len_proc : runs_len_falseproc;
  io.getclusrun = attach ? runs_getclusrun_proc : runs_getclusrun_falseproc;
  io.getrun = attach ? runs_getrun_proc : runs_getrun_falseproc;
}

bool trefs_volumemanager::GetPartitionInfo(volpartinfo* info) {
  if (!info || !volume) return true;
  const refs_initparams& p = volume->st.params;
  info->fsystem = kFsRefs;
  info->reserved = 0;
  info->sectorsize = sectorsize;
  info->bootgrade = p.bootgrade;
  info->copygrade = p.backupgrade;
  info->mftgrade = p.objgrades[0];
  info->mirrgrade = p.objgrades[1];
  getdiskextent(info->start, info->length, false);
  info->bootcopy = p.backuppos;
  // This points at the volume's own parameters and is no copy, so the information must not be used
  // after the volume is gone.
  info->params = &volume->st.params;
  info->paramssize = sizeof(refs_initparams);
  return true;
}

int trefs_volumemanager::devSectorTitle(char16_t* buf, int max, int64_t record,
                                        int64_t devoffset) {
  if (!buf || max <= 0) return 0;
  // Emptied before the volume and cluster checks, so a return of 0 from them leaves a valid empty
  // string.
  buf[0] = 0;
  if (!volume) return 0;
  uint32_t rem;
  const int64_t cluster = volume->devofs_to_cluster(devoffset, rem);
  if (cluster < 0) return 0;
  FmtArgs a;
  a.I(cluster).I(record);
  return FormatStrW(buf, u"cluster:0x%-12IX  rec:%-12I", &a, max);
}

void trefs_volumemanager::getdiskextent(int64_t& start, int64_t& length, bool whole) {
  start = length = 0;
  // The extent call takes the length before the start, the reverse of this method's own
  // parameters.
  if (volume) volume->objdata_getextentex(whole, length, start, true);
}

// Gives the highest cluster number, not the count: 1000 sectors of 512 bytes in 4096-byte units
// make 125 clusters and the result 124. A part of a cluster at the end does not count. The result
// 0 covers an unknown size as well as a volume of one cluster or less.
int64_t trefs_volumemanager::getmaxcluster() {
  if (!volume) return 0;
  const refs_initparams& p = volume->st.params;
  if (p.sectors <= 0 || p.unit == 0) return 0;
  const __int128 clusters = __int128(p.sectors) * p.sectorsize / p.unit;
  return clusters <= 1 ? 0 : clusters > INT64_MAX ? INT64_MAX : int64_t(clusters - 1);
}

int64_t trefs_volumemanager::devofs_to_cluster(int64_t devoffset) {
  uint32_t rem;
  return volume ? volume->devofs_to_cluster(devoffset, rem) : -1;
}

// ---- Objects ----

void trefs_volumemanager::volumesectors(drvdata& dd, uint32_t recsize) {
  // Uses the volume without a test; refs_init_object, which calls this, has made it already.
  const refs_initparams& p = volume->st.params;
  int64_t size;
  if (p.sectors > 0) {
    const __int128 s = __int128(p.sectors) * p.sectorsize;
    size = s > INT64_MAX ? INT64_MAX : int64_t(s);
  } else {
    // With no sector count the object runs from the volume's start to the device's end. The clamp
    // gives size 0 when the start lies past that end or the device size is unknown.
    size = std::max<int64_t>((dev ? get_device_size(dev) : 0) - p.volstart, 0);
  }
  _init_volsectors_object(dd, device_defvolume(volume->dev), recsize, p.volstart, size);
  // A known size sets the record count here and drops a partial last record: 10000 bytes in
  // 4096-byte records count as 2. For the fallback size the count made by _init_volsectors_object
  // stays.
  if (p.sectors > 0 && dd.object && recsize) dd.object->records = size / recsize;
}

// The record size chooses the object: nonzero gives the volume's extent in records of that size, 0
// gives an empty refs_object that Node2Object must still fill. The old object is cleared first, so
// pointers into it end here, and without a volume dd stays cleared.
void trefs_volumemanager::refs_init_object(drvdata& dd, uint32_t recsize) {
  _clear_drive_object(dd);
  if (!volume) return;
  if (recsize != 0) {
    volumesectors(dd, recsize);
    return;
  }
  _init_drive_object(dd, volume->dev, volume.get(), false);
  dd.object = new refs_object();  // owned by dd
}

void trefs_volumemanager::allvolumesectors() {
  if (!ddata || !volume) return;
  refs_init_object(*ddata, sectorsize);
  ddata->viewkind = vhost().dataviewtype();
}

// Opens a table page and places the cursor at an offset in it. A devofs of -1 means the position
// is unknown, and the page number is translated through its table; a devofs that matches the
// geometry uses the page number as the cluster without translation. The false returns come before
// dd is changed, so a caller's current object survives a failed lookup.
bool trefs_volumemanager::PageObjectEx(drvdata& dd, uint32_t offset, int64_t devofs,
                                       int64_t page, int64_t tableid) {
  if (!volume) return false;
  trefs_volume& v = *volume;
  const refs_initparams& p = v.st.params;
  // Computed in 128 bits because the page number can come from disk and its product with the unit
  // may not fit in 64. With a unit of 4096 and a volume start of 1048576, page 30 is expected at
  // 1171456.
  const __int128 expected = __int128(page) * p.unit + p.volstart;
  if (devofs != -1 && expected != devofs) {
    // A page found where the geometry does not put it: one record at that offset.
    _clear_drive_object(dd);
    _init_drive_object(dd, v.dev, device_defvolume(v.dev), false);
    auto* o = new objdata();  // owned by dd
    o->recsize = p.pagesize;
    o->start = devofs;
    o->records = 1;
    o->size = p.pagesize;
    dd.object = o;
    dd.currec = 0;
  } else {
    // Page 0 means no page when it must be addressed by number. The branch above does not need the
    // number and so does not test it.
    if (page == 0) return false;
    int64_t cluster = page;
    if (devofs == -1) {
      logerror e = kLeOk;
      cluster = refsvol_page_addr(v.st, e, tableid, page);
      if (cluster < 0) return false;
    }
    // Records are one unit long, which makes the record number set next equal to the cluster
    // number.
    refs_init_object(dd, p.unit);
    dd.currec = cluster;
  }
  dd.recofs = offset;
  dd.viewkind = p.v3 ? kViewRefsNodeV3 : kViewRefsNodeV1;
  dd.viewextra = p.v3 ? p.pagesize : 0;
  return true;
}

// Opens an object's table by its id. The id also goes on as the table id, because the page number
// still has to be translated for that table.
bool trefs_volumemanager::NodeID2Object(drvdata& dd, int64_t objid) {
  if (!volume) return false;
  int64_t tid = 0;
  int64_t page = 0;
  const int64_t objpage = refs_fsusedpage(volume->st.params, 0, tid);
  // The object table's own page comes from the parameters, not from a search of the object table.
  // Other ids are searched for, and a page of 0 means that nothing was found.
  if (objid == tid && volume->st.objroot) {
    page = objpage;
  } else {
    logerror e = kLeOk;
    page = refs_findpage_by_dirid(volume->st, e, objid, {});
  }
  return page != 0 && PageObjectEx(dd, 0, -1, page, objid);
}

bool trefs_volumemanager::SuperBlockObject(drvdata& dd, bool backup) {
  if (!volume) return false;
  const refs_initparams& p = volume->st.params;
  int64_t page = kSuperblockPage;
  if (backup) {
    const int64_t last = getmaxcluster();
    if (p.sectors <= 0 || last <= 0) return false;
    // The copy is taken one cluster before the last: with 1000 clusters getmaxcluster gives 999
    // and the page is 998. This needs a known sector count, hence the test above.
    page = last - 1;
  }
  // Passing the computed offset makes PageObjectEx see a page at its expected place, so the
  // superblock is opened by its cluster with no table translation.
  const __int128 at = __int128(page) * p.unit + p.volstart;
  if (!PageObjectEx(dd, 0, int64_t(at), page, kRefsTableSuperblock)) return false;
  // Set after the call because PageObjectEx has just chosen a node view.
  dd.viewkind = kViewRefsSuperblock;
  return true;
}

bool trefs_volumemanager::MainFSNodeObject(drvdata& dd, bool second) {
  if (!volume) return false;
  int64_t tid = 0;
  const int64_t page = refs_fsusedpage(volume->st.params, second ? 2 : 0, tid);
  return page != 0 && PageObjectEx(dd, 0, -1, page, tid);
}

// Opens what a row in raw page bytes describes: the offset picks the row, a file row opens the
// file from this node, and a directory row opens the table of the id it holds. The bytes are
// copied into a private node first, so the caller's buffer is not kept.
bool trefs_volumemanager::NodeRecOfs2Object(std::span<const uint8_t> data, drvdata& dd,
                                            int64_t tableid, uint32_t offset, int64_t devofs) {
  if (!volume || data.empty()) return false;
  const refs_initparams& p = volume->st.params;
  // A page where the volume puts it is addressed by its number, else by where it lies.
  int64_t page = 0;
  // With the volume at 0 and a unit of 4096, offset 122880 is cluster 30. If the header stores 30,
  // the page becomes 30 and devofs becomes -1; with any other stored number page stays 0 and the
  // offset remains the address. An offset at the volume's start or not on a unit boundary skips
  // the comparison.
  if (devofs > p.volstart && p.unit != 0 && (devofs - p.volstart) % p.unit == 0) {
    const uint64_t stored = le64(data, p.v3 ? refs_v3hdr::kClusters : refs_v1hdr::kSelf);
    const int64_t cluster = (devofs - p.volstart) / p.unit;
    if (stored == uint64_t(cluster)) {
      page = cluster;
      devofs = -1;
    }
  }
  refs_node node;
  try {
    // The buffer is at least one page long and zero-filled, so short input is padded with zeros.
    // Longer input is cut at kRefsMaxNodeBytes or the page size, whichever is larger.
    node.bytes.assign(std::max<size_t>(std::min<size_t>(data.size(), kRefsMaxNodeBytes),
                                       p.pagesize),
                      0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::copy_n(data.begin(), std::min(data.size(), node.bytes.size()), node.bytes.begin());
  int32_t split;
  if (!refs_processnodepage(std::max(p.pagesize, kRefsMinPageSize), p.unit, node, split, devofs,
                            page))
    return false;
  int32_t index;
  const refs_row row = refs_node_getentrybyofs(node, offset, index);
  if (!row) return false;
  if (refs_value_isfileentry(row))
    return Node2Object(node, index, dd, {kObjectFlags, dd.editowner}, true, tableid);
  // A directory row yields just an object id, so its page has to be looked up again.
  int64_t sub = 0;
  return refs_value_isdirentry(p.v3, row, sub) && NodeID2Object(dd, sub);
}

// Row -1 stands for the page itself. For another row a new file object is built and loaded from
// that row. Unlike PageObjectEx, a failure here leaves dd cleared, since the old object goes
// before the row is read.
bool trefs_volumemanager::Node2Object(const refs_node& node, int32_t row, drvdata& dd,
                                      refs_readargs args, bool lenient, int64_t tableid) {
  if (!volume) return false;
  if (row == -1) return PageObjectEx(dd, 0, node.devofs, node.page, tableid);
  refs_init_object(dd, 0);
  auto* o = dynamic_cast<refs_object*>(dd.object);
  if (!o || !refs_file_fileinit(o->f, volume->st, node, row, lenient, args, tableid)) {
    _clear_drive_object(dd);
    return false;
  }
  volume->setobject(*o);
  dd.viewkind = vhost().dataviewtype();
  return true;
}

void trefs_volumemanager::StartObject() {
  if (!ddata) return;
  // Falls back from the root directory to the object table's page and then to plain sectors, so a
  // volume with unreadable tables still opens.
  if (RootObject(*ddata) || MainFSNodeObject(*ddata, false)) return;
  allvolumesectors();
}

void trefs_volumemanager::BootObject() {
  if (!ddata) return;
  if (SuperBlockObject(*ddata, false)) return;
  allvolumesectors();
  // Must follow allvolumesectors, which sets the plain data view.
  ddata->viewkind = kViewRefsBoot;
}

void trefs_volumemanager::ClusterToObject(int64_t cluster) {
  if (!ddata || !volume || cluster < 0) return;
  // Comes first because it replaces the object and makes its records one sector long, the unit the
  // record number below is counted in.
  allvolumesectors();
  // Cluster 30 with a unit of 4096 and 512-byte sectors becomes record 30 * 8 = 240. The product
  // is formed in 128 bits and capped afterwards.
  const __int128 rec = __int128(cluster) * (volume->st.params.unit / std::max(sectorsize, 1u));
  ddata->currec = rec > INT64_MAX ? INT64_MAX : int64_t(rec);
}

// ---- The tree ----

void trefs_volumemanager::ClearDirsTree(bool partial, bool flag) {
  TVolDRManager::ClearDirsTree(partial, flag);
  // Top pages are indexed by directory number and their negative values name found nodes. They
  // must go together with the tree and the node lists, or new directories would inherit old pages.
  toppages.clear();
  toppages.shrink_to_fit();
  clearnodes();
}

bool trefs_volumemanager::InsRoots(bool flag) {
  if (!TVolDRManager::InsRoots(flag)) return false;
  // A parent of -1 marks a directory not yet linked. Testing it keeps a second call from linking
  // the same directory again.
  treelock lock(this);
  if (dircount() > kDirMetadata && dirs[kDirMetadata].parent == -1)
    _InsSubDir(kDirRoot, kDirMetadata);
  // The root directory's id goes in as low half with high half 0, the form dirparam2refsdirid
  // reads. When directories load on demand it is entered as not loaded, so its table is read later
  // by LoadDirSync.
  const int32_t root = InsDirIdEx(int32_t(kRefsObjectRootDir), 0,
                                  loadingenabled() ? kDirNotLoaded : 0, 0, kRefsKindNone);
  if (!flag && validdir(root) && dirs[size_t(root)].parent == -1) _InsSubDir(kDirRoot, root);
  return true;
}

// Joins the 64-bit object id from fsparam (high) and fsid (low). The casts to uint32_t stop a
// negative low half from filling the high one: fsparam 1 and fsid -1 give 0x1FFFFFFFF. An invalid
// directory gives 0.
int64_t trefs_volumemanager::dirparam2refsdirid(int32_t dir) {
  treelock lock(this);
  if (!validdir(dir)) return 0;
  return int64_t((uint64_t(uint32_t(dirs[size_t(dir)].fsparam)) << 32) |
                 uint32_t(dirs[size_t(dir)].fsid));
}

// One signed value holds three cases: above 0 it is a page, 0 is none, and below 0 it is found
// node -1 - v, so node 0 is kept as -1 and node 4 as -5. A found node also returns its device
// position in devofs; otherwise that is -1. With found false such nodes count as no page.
int64_t trefs_volumemanager::getdirtoppageex(int32_t dir, bool found, int64_t& devofs) {
  devofs = -1;
  treelock lock(this);
  if (dir < 0 || size_t(dir) >= toppages.size()) return 0;
  const int64_t v = toppages[size_t(dir)];
  if (v > 0) return v;
  if (v == 0 || !found) return 0;
  const int64_t n = -1 - v;
  const refs_noderec* r = n <= INT32_MAX ? foundnode(int32_t(n)) : nullptr;
  if (!r) return 0;
  devofs = r->devpos;
  return r->info.self;
}

int64_t trefs_volumemanager::getdirtoppage(int32_t dir) {
  int64_t devofs;
  return getdirtoppageex(dir, true, devofs);
}

void trefs_volumemanager::settoppage(int32_t dir, int64_t value) {
  treelock lock(this);
  if (dir < 0 || !validdir(dir)) return;
  // The list grows up to 1024 slots ahead to save resizes, but not past the directory count. For
  // directory 10 it becomes 1034 long in a tree of 5000 and 200 long in a tree of 200. New slots
  // hold 0, no page.
  if (size_t(dir) >= toppages.size())
    toppages.resize(std::max<size_t>(size_t(dir) + 1,
                                     std::min<size_t>(size_t(dir) + 1024, size_t(dircount()))),
                    0);
  toppages[size_t(dir)] = value;
}

void trefs_volumemanager::setdirtoppage(int32_t dir, int64_t page) { settoppage(dir, page); }

void trefs_volumemanager::setdirtopnodeindx(int32_t dir, int32_t node) {
  if (node >= 0) settoppage(dir, -1 - int64_t(node));
}

// Turns a stored location back into a page. For found and added nodes ref is an index into their
// list, and the page number and device position come from that record. Page 0 tells the caller
// that there is no location.
void trefs_volumemanager::refsvolume_fparams2pageofs(uint32_t kind, uint32_t ref, int64_t& page,
                                                     int64_t& devofs) {
  page = 0;
  devofs = -1;
  // Location flags share the word with the kind and are masked off. The special kinds are tested
  // before the halves are joined, as they would otherwise be read as the high half of a page.
  const uint32_t low = kind & kRefMask;
  if (low == kRefsKindNone) return;
  if (low == kRefsKindFoundNode || low == kRefsKindAddedNode) {
    const refs_noderec* r = low == kRefsKindFoundNode ? foundnode(int32_t(ref))
                                                      : addednode(int32_t(ref));
    if (ref > uint32_t(INT32_MAX) || !r) return;
    page = r->info.self;
    devofs = r->devpos;
    return;
  }
  page = int64_t((uint64_t(low) << 32) | ref);
}

// The state of one directory table's walk.
struct trefs_volumemanager::procdir {
  refs_btrvcbands* t = nullptr;
  int32_t dir = -1;
  int64_t objid = 0;
  refs_readargs args;
  const refs_rowcallback* cb = nullptr;
  uint32_t caller = 0;  // kRefsLocReconstructed for the reconstruction's entries
  // These say that the directory's own information, and its name with its parent, are still
  // wanted. They start true only when the tree is not loaded on demand.
  bool selfpending = false, namepending = false;
  logerror* error = nullptr;

  void seterr(logerror e) const {
    // The first error is kept, but an abort replaces it: the walk's loop and LoadDirSync test for
    // kLeAborted and would miss it behind an earlier read error.
    if (e != kLeOk && (*error == kLeOk || e == kLeAborted)) *error = e;
  }
  // The callback's answer: false stops; skip leaves the row out.
  bool call(bool& skip, std::span<const uint8_t> info, const refs_row* row, const refs_node* node,
            int32_t index) const {
    skip = false;
    return !cb || !*cb || (*cb)(skip, info, row, node, index, objid);
  }
};

// Turns a file or subdirectory row into a tree entry. A false result means that the callback
// stopped the walk; a row left out, or a directory that has become invalid, gives true and the
// walk goes on.
bool trefs_volumemanager::processkey(procdir& pd, const refs_node& node, const refs_row& row,
                                     int32_t index, bool isfile, int64_t subid, uint32_t kind,
                                     uint32_t ref) {
  char16_t name[kFRecNameMax + 1];
  const int32_t len = refs_entry_getname(row, name);
  const bool v3 = volume->st.params.v3;
  dirtimepair t;
  const std::span<const uint8_t> info =
      isfile ? refs_dirfullentry_stdinfo(v3, row, true) : refs_direntry_dirstdinfo(row);
  refs_filetimes2dir(info, t);
  bool skip;
  // Asked before the lock is taken and before anything is inserted, so a skipped row leaves no
  // trace in the tree.
  if (!pd.call(skip, info, &row, &node, index)) return false;
  if (skip) return true;
  const uint32_t low = kind & kRefMask;
  const bool found = low == kRefsKindFoundNode;
  treelock lock(this);
  const int32_t dir = pd.dir;
  if (!validdir(dir)) return true;
  if (isfile) {
    // For a found node the usual high page half is replaced by a mark and ref holds the node
    // number. The flag added next records that the object table was there, which the name column
    // tests later.
    uint32_t flags = refs_entrybits(found ? kRefsFoundRowHigh : low, index) | pd.caller;
    if (found && volume->st.objroot) flags |= kRefsLocFoundWithRoot;
    InsDirFile(dir, flags, &t, tname(name, len), 0, int32_t(ref));
    return true;
  }
  const bool ondemand = loadingenabled();
  const uint32_t status =
      (ondemand ? kDirNotLoaded : 0) | (found ? kDirFound : 0) | (pd.caller ? kDirRemoved : 0);
  // The same halves that dirparam2refsdirid joins. InsDirLinkEx below takes lo before hi, while
  // _InsDirEx takes hi before lo.
  const int32_t hi = int32_t(uint64_t(subid) >> 32), lo = int32_t(uint32_t(subid));
  if (!ondemand) {
    const int32_t d = InsDirLinkEx(lo, hi, dir, dir, status, ref, kind | pd.caller);
    if (validdir(d) && len > 0) SetDirName(d, tname(name, len));
    return true;
  }
  bool created = false;
  const int32_t d = _InsDirEx(dir, created, 0, &t, tname(name, len), status, ref, kind, hi, lo);
  // An existing parent is kept, so a second row for the same id does not move the directory. A row
  // that names its own directory is not linked.
  if (validdir(d) && d != dir && dirs[size_t(d)].parent == -1) _InsSubDir(dir, d);
  return true;
}

void trefs_volumemanager::ondirselfinfo(int32_t dir, std::span<const uint8_t> info) {
  int64_t parentid;
  std::u16string name;
  // Without a name the parent is not used either, and the directory stays as it was.
  if (refs_dirselfinfo_getname(volume->st.params.v3, info, parentid, name) <= 0) return;
  const int64_t own = dirparam2refsdirid(dir);
  treelock lock(this);
  if (!validdir(dir)) return;
  int32_t parent = -1;
  // Objects with ids below the root directory's that name the root as their parent are shown under
  // the metadata directory instead.
  if (parentid == kRefsObjectRootDir && own < kRefsObjectRootDir) {
    parent = kDirMetadata;
  } else if (parentid != 0) {
    // The parent's own row may not have been met yet, so it is entered by id with an empty name.
    parent = InsDirId(int32_t(uint32_t(parentid)), int32_t(uint64_t(parentid) >> 32),
                      loadingenabled() ? kDirNotLoaded : 0, tname());
  }
  // _InsSubDir refuses a parent below the directory itself: the tree stays finite.
  if (validdir(parent) && parent != dir && dirs[size_t(dir)].parent == -1) _InsSubDir(parent, dir);
  SetDirName(dir, tname(name.data(), int32_t(name.size())));
}

// Takes a directory's times and the location of its self entry, then its name and parent if these
// are still pending. The callback is asked about the row only while selfpending is set, and its
// false stops the walk.
bool trefs_volumemanager::ondirselfentry(procdir& pd, const refs_node& node, const refs_row& row,
                                         int32_t index, uint32_t kind, uint32_t ref) {
  const bool v3 = volume->st.params.v3;
  const std::span<const uint8_t> info = refs_dirfullentry_stdinfo(v3, row, false);
  bool skip = false;
  if (pd.selfpending && !pd.call(skip, info, &row, &node, index)) return false;
  if (!info.empty() && !skip) {
    dirtimepair t;
    refs_filetimes2dir(info, t);
    treelock lock(this);
    if (validdir(pd.dir)) {
      tdirparams& dp = dparams[size_t(pd.dir)];
      // Once the directory has files, its earliest time can only move down, while latest is taken
      // from the entry. A pair of 100 and 300 met by 50 and 200 becomes 50 and 200. Without files
      // or an earliest time the pair is replaced whole.
      if (dp.time.earliest == 0 || !filesof(pd.dir)) {
        dp.time = t;
      } else {
        if (t.earliest != 0 && t.earliest < dp.time.earliest) dp.time.earliest = t.earliest;
        dp.time.latest = t.latest;
      }
      // The flag tells getdir_info that this page belongs to the directory's own table. Without it
      // the page would be searched as one of the parent's.
      dp.ref = (kind & kRefMask) | kRefsLocSelfInfo;
      dp.ref2 = ref;
    }
    pd.selfpending = false;
  }
  // When loading on demand the name has come from the parent's row, and the root directory takes
  // no name from its entry.
  if (!pd.namepending || loadingenabled() || pd.objid == kRefsObjectRootDir) return true;
  // The directory's name and parent: in the self entry's node, or in a page it names.
  int64_t child = 0;
  std::span<const uint8_t> self = refs_node_getdirselfinfo(v3, row.value(), child);
  // Owns the bytes that self points into, so it must live until ondirselfinfo has read them.
  refs_nodeptr held;
  std::vector<int64_t> seen;
  // Each page may name a further one. The list of pages seen ends a loop of references, and the
  // depth limit ends a long chain.
  while (self.empty() && child != 0 && seen.size() < size_t(kRefsMaxDepth) &&
         std::find(seen.begin(), seen.end(), child) == seen.end()) {
    seen.push_back(child);
    logerror e = kLeOk;
    held = mktree_getnode(pd.dir, false, e, pd.args, pd.t, false, false, false, child, pd.objid);
    pd.seterr(e);
    if (!held) break;
    if (!pd.call(skip, {}, nullptr, held.get(), -1)) return false;
    const std::span<const uint8_t> b = held->held();
    child = 0;
    // The test comes first because subspan must not start past the end of the bytes.
    if (held->headersize < b.size()) self = refs_node_getdirselfinfo(v3, b.subspan(held->headersize), child);
  }
  if (self.empty()) return true;
  ondirselfinfo(pd.dir, self);
  pd.namepending = false;
  return true;
}

bool trefs_volumemanager::process_entry(procdir& pd, const refs_node& node, const refs_row& row,
                                        int32_t index, uint32_t kind, uint32_t ref) {
  const bool v3 = volume->st.params.v3;
  if (refs_value_isdirselfentry(row)) {
    uint32_t status = 0;
    {
      treelock lock(this);
      if (validdir(pd.dir)) status = dparams[size_t(pd.dir)].status;
    }
    // A self entry has nothing to add when the directory's status is 0 and neither item is
    // pending, so rows of a directory already settled are not read again.
    return status == 0 && !pd.selfpending && !pd.namepending
               ? true
               : ondirselfentry(pd, node, row, index, kind, ref);
  }
  int64_t sub = 0;
  if (refs_value_isfileentry(row)) return processkey(pd, node, row, index, true, 0, kind, ref);
  if (refs_value_isdirentry(v3, row, sub)) return processkey(pd, node, row, index, false, sub, kind, ref);
  // The remaining row kinds matter only for the directory's own information; once that is taken,
  // or when loading on demand, they are passed over.
  if (!pd.selfpending) return true;
  const std::span<const uint8_t> self = refs_value_getdirselfinfo(v3, row);
  if (self.empty()) return true;
  bool skip;
  if (!pd.call(skip, {}, &row, &node, index)) return false;
  if (!skip) ondirselfinfo(pd.dir, self);
  return true;
}

// Walks one directory table from its top page and enters its rows in the tree. False means that
// the walk could not start. Errors met on the way go to error while the result stays true, so a
// caller has to check both, as LoadDirSync does.
bool trefs_volumemanager::refsvolume_processdir(refs_btrvcbands& t, int32_t dir,
                                                logerror& error, int64_t page, int64_t objid,
                                                refs_readargs args, const refs_rowcallback* cb,
                                                bool reconstructed) {
  procdir pd;
  pd.t = &t;
  pd.dir = dir;
  pd.objid = objid;
  pd.args = args;
  pd.cb = cb;
  pd.caller = reconstructed ? kRefsLocReconstructed : 0;
  pd.selfpending = pd.namepending = !loadingenabled();
  pd.error = &error;
  logerror e = kLeOk;
  refs_nodeptr root = mktree_getnode(dir, true, e, args, &t, false, true, true, page, objid);
  pd.seterr(e);
  if (!root) return false;
  // Below the root directory's id the top page must be a directory root page; other tables with
  // such ids are refused as holding no directory.
  if (root->roottype != kRefsRootDirPage && objid < kRefsObjectRootDir) {
    pd.seterr(kLeNoData);
    return false;
  }
  trefs_btraverse c;
  c.reader = [&](int64_t child, logerror& re, bool& skip) {
    refs_nodeptr n = mktree_getnode(dir, true, re, args, &t, false, false, true, child, objid);
    skip = !n && re == kLeDamaged;  // already in the tree
    return n;
  };
  logerror ce = kLeOk;
  // release hands the root node over to the traversal, so root is null from here on.
  if (!c.init(volume->dev, volume->st.params, ce, args, true, root.release(), &t)) {
    pd.seterr(ce);
    return false;
  }
  for (bool ok = c.firstleafkey(true); ok && error != kLeAborted && c.error != kLeAborted;
       ok = c.nextkey(true)) {
    const trefs_btraverse::level* l = c.current();
    if (!l) continue;
    if (l->inner) {
      bool skip;
      // Inner pages carry no entries, but the callback is told of them with a null row and can
      // stop the walk there.
      if (!pd.call(skip, {}, nullptr, l->node, l->index)) break;
      continue;
    }
    uint32_t kind, ref;
    // From kRefsEntryPageLimit on, the high half of the page could not be told from the found-node
    // mark in a file entry. Such rows are left out with kLeNoData and the walk goes on.
    if (!refsvolume_page2fparams(kind, ref, l->node->page) ||
        l->node->page >= kRefsEntryPageLimit) {
      pd.seterr(kLeNoData);
      continue;
    }
    if (!process_entry(pd, *l->node, c.row, l->index, kind, ref)) break;
  }
  pd.seterr(c.error);
  return true;
}

// Enters the rows of one found node without descending to other pages of its table. Each location
// is the node's number, not its page. Read errors stay local to the call; false means that the
// callback stopped it or the reading was aborted.
bool trefs_volumemanager::processfoundrows(refs_btrvcbands& t, int32_t dir,
                                           const refs_node& node, int32_t number, bool old,
                                           refs_readargs args, const refs_rowcallback* cb) {
  logerror error = kLeOk;
  procdir pd;
  pd.t = &t;
  pd.dir = dir;
  pd.objid = dirparam2refsdirid(dir);
  pd.args = args;
  pd.cb = cb;
  pd.caller = old ? kRefsLocReconstructed : 0;
  pd.selfpending = pd.namepending = !loadingenabled();
  pd.error = &error;
  for (int32_t i = 0; i < node.keycount; i++) {
    const refs_row row = refs_node_getentry(node, i);
    if (!row) continue;
    if (!process_entry(pd, node, row, i, kRefsKindFoundNode, uint32_t(number))) return false;
  }
  return error != kLeAborted;
}

void trefs_volumemanager::LoadDirSync(int32_t dir, int32_t arg, PPopStatusRec, uint8_t& brk) {
  brk = 0;
  if (!volume) return;
  const int64_t objid = dirparam2refsdirid(dir);
  const refs_readargs args{kLoadFlags, arg};
  int64_t page = getdirtoppage(dir);
  logerror error = kLeOk;
  // A directory entered by id alone has no page yet. The page found is stored for later calls, and
  // if there is none the directory is left without a damage mark.
  if (page == 0) {
    page = refs_findpage_by_dirid(volume->st, error, objid, args);
    if (error == kLeAborted) {
      brk = 1;
      return;
    }
    if (page == 0) return;
    setdirtoppage(dir, page);
    // An error met during the search must not count against the walk, whose result decides on the
    // damage mark below.
    error = kLeOk;
  }
  refs_btrvcbands t;
  // One translator serves the whole walk, where reads without one would set it up again for each
  // page.
  refsvol_translator(volume->st, t, args);
  const bool ok = refsvolume_processdir(t, dir, error, page, objid, args);
  if (error == kLeAborted) {
    brk = 1;
    return;
  }
  // Rows entered before the error stay in the tree; the mark says that the listing may be
  // incomplete.
  if (!ok || error != kLeOk) SetDirDamaged(dir);
}

bool trefs_volumemanager::LoadDir(int32_t dir, bool inlinecall, bool& brk) {
  brk = false;
  if (!loadingenabled()) return false;
  // This directory is made by the tree and has no table to read, so it counts as loaded at once.
  if (dir == kDirMetadata) return SetDirLoaded(dir);
  return TVolDRManager::LoadDir(dir, inlinecall, brk);
}

// ---- Directory parameters ----

void trefs_volumemanager::updatedirparams(dirparamsblock* params) {
  auto* p = dynamic_cast<refs_dirparams*>(params);
  if (!p || p->index < 0) return;
  p->flags = dirflagsex(p->index, p->markstate);
}

// Opens a directory's table for the records of a panel, or closes it when prepare is false or dir
// is negative. The result is true even when there is no page or the page cannot be read; p->open
// tells whether the table is ready.
bool trefs_volumemanager::preparedir(int32_t dir, dirparamsblock* params, bool prepare) {
  auto* p = dynamic_cast<refs_dirparams*>(params);
  if (!p) return false;
  if (!prepare || dir < 0) {
    refs_file_done(p->dir);
    p->open = 0;
    p->index = -1;
    return true;
  }
  refs_file_done(p->dir);
  p->open = 0;
  p->index = dir;
  p->flags = dirflagsex(dir, p->markstate);
  p->objid = 0;
  p->page = 0;
  p->devofs = -1;
  uint32_t status = 0;
  {
    treelock lock(this);
    if (!validdir(dir)) return true;
    status = dparams[size_t(dir)].status;
  }
  // Fixed directories have no object behind them, so objid and page stay 0 and nothing is opened.
  if (dir <= kDirRawFilter || (status & kDirFixedKey)) return true;
  p->objid = dirparam2refsdirid(dir);
  p->page = getdirtoppage(dir);
  if (p->page == 0 || !volume) return true;
  p->open = refs_file_dirinit(p->dir, volume->st, p->page, p->objid, {0, 0});
  return true;
}

std::unique_ptr<dirparamsblock> trefs_volumemanager::NewDirParams() {
  return std::make_unique<refs_dirparams>();
}

// ---- Records ----

const refs_node* trefs_volumemanager::procdir_nodepage(const refs_dirparams* dp, int32_t dir,
                                                       int64_t page, int64_t devofs,
                                                       int64_t tableid, refs_readargs args,
                                                       logerror& error, refs_nodeptr& own) {
  // The node returned belongs either to the open directory's cache or to own. A cached one may be
  // dropped by a later page read, so a caller that keeps it must copy it. Null means that the page
  // could not be read.
  own.reset();
  refs_dirparams* odp = const_cast<refs_dirparams*>(dp);
  // The cache finds pages by number within the directory's table. A page with a device position of
  // its own has to be read directly, even when that directory is open.
  if (odp && odp->open && odp->index == dir && devofs == -1)
    return refs_file_cachednode(volume->st, odp->dir, page, error, args);
  own = refsvol_getnode(volume->st, nullptr, devofs, error, args, true, page, tableid);
  return own.get();
}

// Attributes, modification time and the find data's times of standard information.
void trefs_volumemanager::entry_getattrs(std::span<const uint8_t> info, bool longform,
                                         refs_frec& rec, finddata* fd) {
  // Empty information leaves the record as it was, so a directory keeps the values taken from the
  // tree.
  if (info.empty()) return;
  const bool v3 = volume->st.params.v3;
  // The short form is used for subdirectory rows, so the directory bit is added here; for the long
  // form getdir_info adds it to a self entry.
  rec.attributes = stdattrs(v3, info, longform) | (longform ? 0 : kAttrDirectory);
  if (info.size() < 0x20) return;
  rec.modified = int64_t(le64(info, 0x08));
  if (!fd) return;
  fd->ctime = int64_t(le64(info, 0x00));
  fd->mtime = int64_t(le64(info, 0x08));
  fd->chtime = int64_t(le64(info, 0x10));
  fd->atime = int64_t(le64(info, 0x18));
}

// The row that describes a directory: its self entry in its own table, or its subdirectory row
// in its parent's.
void trefs_volumemanager::getdir_info(const refs_dirparams* dp, refs_frec& rec, finddata* fd,
                                      refs_readargs args) {
  const uint32_t low = rec.kind & kRefMask;
  if (rec.objid == 0 || low == kRefsKindNone) return;
  const bool self = rec.kind & kRefsLocSelfInfo;
  int32_t holder = parentof(rec.id.dir);
  if (self) holder = rec.id.dir;
  if (!validdir(holder)) return;
  // The page number is translated for the table that holds the row: the directory's own for a self
  // entry, the parent's for a subdirectory row.
  const int64_t tableid = self ? rec.objid : dirparam2refsdirid(holder);
  int64_t page, devofs;
  refsvolume_fparams2pageofs(rec.kind, rec.ref, page, devofs);
  if (page == 0) return;
  logerror e = kLeOk;
  refs_nodeptr own;
  const refs_node* node = procdir_nodepage(dp, holder, page, devofs, tableid, args, e, own);
  if (!node) return;
  const bool v3 = volume->st.params.v3;
  // The location names a page but no row, so the rows are searched for the self entry or for the
  // one with this object id. If none matches, the record keeps its values.
  for (int32_t i = 0; i < node->keycount; i++) {
    const refs_row row = refs_node_getentry(*node, i);
    if (!row) continue;
    int64_t sub = 0;
    if (self && refs_value_isdirselfentry(row)) {
      entry_getattrs(refs_dirfullentry_stdinfo(v3, row, true), true, rec, fd);
      rec.attributes |= kAttrDirectory;
      return;
    }
    if (!self && refs_value_isdirentry(v3, row, sub) && sub == rec.objid) {
      entry_getattrs(refs_direntry_dirstdinfo(row), false, rec, fd);
      return;
    }
  }
}

// Builds a panel record from the tree and the row on disk, and for a file optionally hands out the
// holding node. False means a missing entry, a location without a page, an unreadable node or a
// row that is no file. A directory does not need its row: it succeeds with the tree's values and
// an empty nodeout.
bool trefs_volumemanager::PrepareFileRecEx(FId id, const refs_dirparams* dp, refs_frec& rec,
                                           finddata* fd, refs_readargs args,
                                           refs_nodeptr* nodeout, logerror& error) {
  rec = refs_frec{};
  rec.id = id;
  error = kLeOk;
  if (fd) *fd = finddata{};
  if (nodeout) nodeout->reset();
  if (!volume) return false;
  const bool v3 = volume->st.params.v3;
  uint32_t flagsex = 0;
  if (id.isdir()) {
    uint32_t status;
    {
      treelock lock(this);
      if (!validdir(id.dir)) return false;
      rec.kind = dparams[size_t(id.dir)].ref;
      rec.ref = dparams[size_t(id.dir)].ref2;
      status = dparams[size_t(id.dir)].status;
    }
    const bool fixed = id.dir <= kDirRawFilter || (status & kDirFixedKey);
    rec.objid = fixed ? 0 : dirparam2refsdirid(id.dir);
    rec.page = fixed ? 0 : getdirtoppageex(id.dir, true, rec.devofs);
    dirtimepair t;
    GetDirNameEx(id.dir, rec.name, &t, kFRecNameMax);
    rec.ctime = t.earliest;
    rec.mtime = t.latest;
    rec.attributes = kAttrDirectory;
    int32_t mark;
    flagsex = dp && dp->index == id.dir ? dp->flags : dirflagsex(id.dir, mark);
    rec.second = -1;
    rec.dataposition = 0;
    // A directory's own row adds its attributes and times; without it the tree's values stay.
    if (!fixed) getdir_info(dp, rec, fd, args);
  } else {
    tfileentry e;
    if (!fileentry(id.dir, id.entry, e)) return false;
    rec.objid = dirparam2refsdirid(id.dir);
    const uint32_t bits = e.flags & kRefMask;
    rec.ref = uint32_t(e.value);
    if (e.flags & kRefsLocNodeEntry) {
      rec.nodeentry = 1;
      rec.kind = bits | (e.flags & kRefsLocFlags);
      refsvolume_fparams2pageofs(rec.kind, rec.ref, rec.page, rec.devofs);
    } else if ((bits >> kRefsRowBits) == kRefsFoundRowHigh) {
      rec.row = int32_t(bits & kRefsRowMask);
      rec.kind = kRefsKindFoundNode | (e.flags & kRefsLocFlags);
      refsvolume_fparams2pageofs(rec.kind, rec.ref, rec.page, rec.devofs);
    } else {
      // Undoes refs_entrybits: for row 3 of page 0x100000005 the flags hold 1 above the row bits
      // and 3 below, and the value holds 5. This gives row 3, and the last line joins 1 and 5 to
      // the page.
      rec.row = int32_t(bits & kRefsRowMask);
      rec.kind = (bits >> kRefsRowBits) | (e.flags & kRefsLocFlags);
      rec.page = int64_t((uint64_t(bits >> kRefsRowBits) << 32) | rec.ref);
    }
    const int32_t mark = dp && dp->index == id.dir ? dp->markstate : GetDirMarked(id.dir);
    flagsex = filepar1_to_flagsex(mark, e.flags, 0);
    // Also covers a found node whose number is no longer in the list.
    if (rec.page == 0) return false;
    // The node that holds the row: the open directory's pages, else read for this record.
    refs_nodeptr own;
    const refs_node* node =
        procdir_nodepage(dp, id.dir, rec.page, rec.devofs, rec.objid, args, error, own);
    if (!node) return false;
    if (rec.nodeentry) {
      FmtArgs a;
      a.I(rec.page);
      FormatStrW(rec.name, u"Node-0x%Ix", &a, kFRecNameMax);
    } else {
      const refs_row row = refs_node_getentry(*node, rec.row);
      if (!row || !refs_value_isfileentry(row)) return false;
      // A name holding a NUL ends there.
      const int32_t len = refs_entry_getname(row, rec.name);
      const int32_t shown = WideStrLen(rec.name, len);
      std::fill(rec.name + shown, rec.name + len, char16_t(0));
      const std::span<const uint8_t> info = refs_dirfullentry_stdinfo(v3, row, true);
      entry_getattrs(info, true, rec, fd);
      rec.size = std::max<int64_t>(refs_eheader_fsize(v3, row, info, nullptr, &rec.second), 0);
      // The size of the standard information and the data attribute's must agree: a row
      // without either, or with two sizes, does not say which bytes are the file's.
      if (info.empty() || refs_stdinfo_filesize(v3, info) != rec.size) flagsex |= kFxDamaged;
      // Extents that fail their checks (see refs_file_datastatus) make the file damaged too.
      if (!(flagsex & kFxDamaged) && rec.size > 0) {
        // A temporary file is loaded just for the status its extents give. Rows already damaged,
        // or of size 0, are spared this reading.
        refs_file f;
        if (refs_file_fileinit(f, volume->st, *node, rec.row, !(flagsex & kFxFound), args,
                               rec.objid) &&
            f.status != kLeOk)
          flagsex |= kFxDamaged;
        refs_file_done(f);
      }
      if (info.empty()) rec.second = -1;
      dirtimepair t;
      refs_filetimes2dir(info, t);
      rec.ctime = t.earliest;
      rec.mtime = t.latest;
    }
    // A node read for this record is moved out. A cached one belongs to the open directory, so the
    // caller gets a copy that outlives the cache.
    if (nodeout) *nodeout = own ? std::move(own) : refs_nodecopy(*node);
  }
  rec.flags = flagsex;
  if (fd) {
    const int32_t len = WideStrLen(rec.name, kFRecNameMax);
    // Leaves one place free in the find data's name; a longer name is cut.
    fd->namelen = std::clamp<int32_t>(len, 0, kFindNameMax - 1);
    std::copy_n(rec.name, fd->namelen, fd->name);
    fd->id = rec.row >= 0 ? 0 : rec.objid;
    fd->flags = flagsex;
    fd->attributes = rec.attributes;
    fd->size = rec.size;
  }
  return true;
}

// The record must really be a refs_frec, the size given to the base class in the constructor,
// because the cast does not check it.
bool trefs_volumemanager::PrepareFileDrawRec(FId id, frec* rec, const void* dirparams, uint32_t,
                                             int32_t& error) {
  error = 0;
  if (!rec) return false;
  logerror err = kLeOk;
  const bool ok = PrepareFileRecEx(id, dirparamsof(dirparams), *static_cast<refs_frec*>(rec),
                                   nullptr, {kObjectFlags, 0}, nullptr, err);
  error = int32_t(err);
  return ok;
}

bool trefs_volumemanager::FileFId2Object(FId id, const void* dirparams, rcvparams* params,
                                         drvdata* dd, int32_t stream, finddata* fd) {
  if (IsSysSpecialFId(id))
    return TVolDRManager::FileFId2Object(id, dirparams, params, dd, stream, fd);
  refs_frec rec;
  refs_nodeptr node;
  logerror err = kLeOk;
  const int32_t owner = dd ? dd->editowner : 0;
  // The node is asked for only when an object is to be built, which spares a copy when the caller
  // wants just the find data.
  if (!PrepareFileRecEx(id, dirparamsof(dirparams), rec, fd, {kObjectFlags, owner},
                        dd ? &node : nullptr, err))
    return false;
  // A directory succeeds here without an object being set in dd.
  if (id.isdir() || !dd) return true;
  if ((rec.flags & kFxFixed) || !node) return false;
  return FileRowObject(*node, rec, *dd, {kObjectFlags, owner}, !(rec.flags & 0x20));
}

// Opens a file row's data. A damaged file with a size still opens, so its object can be shown, but
// its reads report the damage; a damaged file of size 0 has nothing to show and is refused.
bool trefs_volumemanager::FileRowObject(const refs_node& node, const refs_frec& rec, drvdata& dd,
                                        refs_readargs args, bool lenient) {
  const bool damaged = (rec.flags & kFxDamaged) != 0;
  if (damaged && rec.size == 0) return false;
  if (!Node2Object(node, rec.row, dd, args, lenient, rec.objid)) return false;
  if (damaged)
    if (auto* o = dynamic_cast<refs_object*>(dd.object)) o->f.status = kLeDamaged;
  return true;
}

int32_t trefs_volumemanager::GetListItemSzText(const frec& r, intptr_t arg, int32_t column,
                                               char16_t* out, int32_t capacity) {
  if (!out || capacity <= 0) return 0;
  out[0] = 0;
  const auto& rec = static_cast<const refs_frec&>(r);
  if ((rec.flags & kFxFixed) || column == kColSize || column == kColDate || column == kColAttrs)
    return TVolDRManager::GetListItemSzText(r, arg, column, out, capacity);
  FmtArgs a;
  if (column == kColName) {
    char16_t suffix[kSuffixMax + 1] = {};
    int32_t slen = 0;
    // A found node's number, except on a file row of a volume with its object table whose
    // entry was not taken with it.
    const bool filerow = !rec.id.isdir() && !rec.nodeentry;
    if ((rec.kind & kRefMask) == kRefsKindFoundNode &&
        !(filerow && !(rec.kind & kRefsLocFoundWithRoot) && volume && volume->st.objroot)) {
      a.l(rec.ref);
      slen = FormatStrW(suffix, u" \\^[%l]\\^", &a, kSuffixMax);
    }
    int32_t room = capacity;
    // The suffix is kept whole or dropped. With capacity 10 a suffix of 6 stays and leaves room
    // for 3 name characters and the terminator; a suffix of 7 is dropped in favour of the name.
    if (slen > 0 && slen + kSuffixRoom < capacity)
      room -= slen;
    else
      slen = 0;
    int32_t n = fitnameW(rec.name, WideStrLen(rec.name, kFRecNameMax), out, !rec.id.isdir(),
                         room - 1);
    n = std::clamp(n, 0, room - 1);
    std::copy_n(suffix, slen, out + n);
    n += slen;
    out[n] = 0;
    return n;
  }
  if (column == kColId) {
    // Directories show their object id in hexadecimal. File rows show the second number from their
    // row in decimal, and nothing when it is -1.
    if ((rec.id.isdir() || (rec.kind & kRefsLocSelfInfo)) && rec.objid != 0 && rec.row < 0) {
      a.I(rec.objid);
      return FormatStrW(out, u"0x%IX", &a, capacity);
    }
    if (rec.second != -1) {
      a.I(rec.second);
      return FormatStrW(out, u"%I", &a, capacity);
    }
  }
  return 0;
}

// ---- Commands and menus ----

bool trefs_volumemanager::GotoFile(drvdata& dd) {
  if (!volume || !volume->st.objroot) return false;
  int64_t value = refs_lastgotofile;
  if (!refsopenui().gotofile(nullptr, INT64_MAX, value)) return false;
  // An accepted id becomes the next prompt's default, even if no object with that id is found
  // afterwards; a cancelled prompt leaves the old one.
  refs_lastgotofile = value;
  return NodeID2Object(dd, value);
}

void trefs_volumemanager::NewObject(int32_t command) {
  if (!volume || !ddata) return;
  drvdata& dd = *ddata;
  // What newobjectparam points at depends on the command: an id, another drive's data or a cursor.
  // This view of it may be read only in the cases that expect an id.
  const auto* value = reinterpret_cast<const int64_t*>(newobjectparam);
  switch (command) {
    case kCmdRefsBootCopy:
      SuperBlockObject(dd, true);
      return;
    case kCmdRefsRootDir:
      RootObject(dd);
      return;
    case kCmdRefsObjects:
    case kCmdRefsObjects2:
      MainFSNodeObject(dd, command == kCmdRefsObjects2);
      return;
    case kCmdRefsGotoFile:
      GotoFile(dd);
      return;
    case kCmdRefsRecordPage: {
      logerror e = kLeOk;
      // Treats the current record number as a page number and goes to the cluster where it lies; a
      // failed translation leaves the view unchanged.
      const int64_t cluster = refsvol_page_addr(volume->st, e, 0, dd.currec);
      if (cluster >= 0) ClusterToObject(cluster);
      return;
    }
    case kCmdRefsDirEntry:
    case kCmdRefsFsEntry:
    case kCmdRefsEntry: {
      const auto* src = reinterpret_cast<const drvdata*>(newobjectparam);
      // The source must show a file of this same volume, as its page numbers and table id mean
      // nothing on another one.
      const auto* o = src && src->volume == volume.get()
                          ? dynamic_cast<const refs_object*>(src->object)
                          : nullptr;
      if (o && o->f.node) {
        // The embedded node knows its page and its offset there, so the cursor lands on the file's
        // row and not at the top of the page.
        PageObjectEx(dd, refs_node_pagerecofs(*o->f.node), o->f.node->devofs, o->f.node->page,
                     o->f.tableid);
        return;
      }
      tvollinkmanager::NewObject(command);
      return;
    }
    case kCmdRefsObjectTable:
    case kCmdRefsObjectTable2:
      if (value) NodeID2Object(dd, *value);
      return;
    case kCmdRefsCursorRow: {
      // The row under the cursor of a version-1 node page the editor shows.
      const auto* c = reinterpret_cast<const viewercursor*>(newobjectparam);
      // The cursor offset must lie inside the bytes before a row is looked up there.
      if (!c || !c->data || c->offset >= c->size || dd.viewkind != kViewRefsNodeV1) return;
      const std::span<const uint8_t> bytes(c->data, c->size);
      NodeRecOfs2Object(bytes, dd, refs_v1_tableid(bytes), c->offset, c->position);
      return;
    }
    default:
      tvollinkmanager::NewObject(command);
  }
}

void trefs_volumemanager::OnInitMenu(TMenuControl* menu, bool popup) {
  tvollinkmanager::OnInitMenu(menu, popup);
  for (int32_t c : kMenuAlways) vhost().menuenable(menu, c, true);
  const bool objects = volume && volume->st.objroot;
  for (int32_t c : kMenuObjects) vhost().menuenable(menu, c, objects);
}

bool trefs_volumemanager::OnContextPopupMenuItem(tfilepanelmodel* panel,
                                                 std::vector<panelmenuitem>& menu, bool forced) {
  return addopenhexitem(panel, menu, forced);
}

// Opens the place where an entry is recorded, not its data: a file gives the page with its row, a
// directory its top page. A directory without a known page is looked up by its object id.
bool trefs_volumemanager::FileFId2EntryObject(FId id, int32_t) {
  if (IsSysSpecialFId(id) || !ddata || !volume) return false;
  refs_frec rec;
  logerror err = kLeOk;
  refs_nodeptr node;
  if (!PrepareFileRecEx(id, nullptr, rec, nullptr, {0, ddata->editowner}, &node, err))
    return false;
  uint32_t offset = 0;
  if (node && rec.row >= 0) {
    const refs_row r = refs_node_getentry(*node, rec.row);
    // The row offset counts from the node's start and the node may begin inside the page, so the
    // two are added: a node at 80 with a row at 400 gives 480.
    if (r) offset = refs_node_pagerecofs(*node) + r.offset;
  }
  if (rec.page != 0) return PageObjectEx(*ddata, offset, -1, rec.page, rec.objid);
  return rec.objid != 0 && NodeID2Object(*ddata, rec.objid);
}

// Opens a file's data if there is some, otherwise the page of its entry. flag asks for the entry
// at once, and directories go there too.
bool trefs_volumemanager::OpenObjectOnFile(const void* dirparams, FId id, bool flag) {
  if (IsSysSpecialFId(id)) return TVolDRManager::OpenObjectOnFile(dirparams, id, flag);
  if (!volume || !ddata) return false;
  drvdata& dd = *ddata;
  if (!flag && !id.isdir() && FileFId2Object(id, dirparams, nullptr, &dd, 0, nullptr)) {
    // Either of the two sizes being nonzero is enough to open the data. For an empty file the
    // object just made is cleared and the entry is shown instead.
    if (dd.object && (volume->objdata_getsize64(dd.object, true) != 0 ||
                      volume->objdata_getsize64(dd.object, false) != 0)) {
      vhost().sendcommand(kCmdOpenObject, reinterpret_cast<intptr_t>(ddata));
      return true;
    }
    _clear_drive_object(dd);
  }
  const bool ok = FileFId2EntryObject(id, 0);
  if (ok) vhost().sendcommand(kCmdOpenObject, reinterpret_cast<intptr_t>(ddata));
  return ok;
}

}  // namespace vorn
