// The ext volume manager: slots, objects, directory loading and the records of tree items.
#include "unixfs/textfsvolman.h"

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
#include "unixfs/extfsdir.h"
#include "unixfs/extfsdrv_open.h"
#include "unixfs/extfsdrv_runs.h"
#include "unixfs/extfsrec.h"
#include "volumes/dirtime.h"
#include "volumes/volhost.h"
#include "volumes/volpartinfo.h"
#include "volumes/volscan.h"

namespace vorn {

// The inode number last accepted in the dialog of GotoInodeEntry, offered there as the next
// starting value. It is global, so all ext volumes share it.
uint32_t extfs_lastgotoinode = 0;

namespace {

using i128 = __int128;

constexpr uint32_t kFsExtKind = 5;
constexpr uint32_t kLoadFlags = 0x100000;
constexpr uint32_t kObjectFlags = 0x60000;
constexpr uint32_t kFindFlags = 0x6000;
// An ext superblock begins 1024 bytes into its volume, whatever the block size.
constexpr int64_t kSuperblockOffset = 1024;
// Room for the longest ext directory entry: an 8-byte header and a 255-byte name make 263 bytes,
// padded to a multiple of 4.
constexpr uint32_t kEntryBuffer = 264;
constexpr uint32_t kCreationRecord = kExtInCrtime + 4;    // 148
constexpr uint32_t kExtraTimesRecord = kExtInCrtime + 4 + 4;  // 152: every extra time word
constexpr uint8_t kDeDirectory = kExtFtDir;
constexpr int64_t kExtRootIno = 2;
constexpr uint32_t kPanelDirMask = 0x110;
// First and last command of each range, both included; a single command is written as a range of
// one.
constexpr uint32_t kMenuRanges[][2] = {{5138, 5139}, {5140, 5140}, {5141, 5144},
                                      {5145, 5146}, {4759, 4759}, {4763, 4763}};

// Clamps to the 64-bit range, so sizes multiplied from damaged parameters stick at the end instead
// of wrapping.
int64_t sat64(i128 v) { return v > INT64_MAX ? INT64_MAX : v < INT64_MIN ? INT64_MIN : int64_t(v); }

// Bytes of the inode's extra part for a record of length bytes.
uint32_t extraisize(std::span<const uint8_t> inode, uint32_t length) {
  // A record no longer than the base inode has no extra part. The stored size is capped by the
  // room left: with a 128-byte base and a 256-byte record, a stored 32 stays 32 and a stored 500
  // becomes 128.
  if (length <= kExtInodeMin || inode.size() < kExtInExtraIsize + 2) return 0;
  return std::min<uint32_t>(bytes::le16(inode, kExtInExtraIsize), length - kExtInodeMin);
}

// An inode time with its extra word when the record has it (extra size at least need).
int64_t inodetime(std::span<const uint8_t> inode, size_t field, size_t extra, uint32_t xsize,
                  uint32_t need) {
  // Without a usable extra word 0 is passed, which leaves the time to the plain seconds field.
  return UnixTSt2TimeSt(bytes::le32(inode, field),
                        xsize >= need && inode.size() >= extra + 4 ? bytes::le32(inode, extra) : 0);
}

// The pointer must have been made from a dirparamsblock pointer, as the static cast relies on it.
// Null, or the parameters of another manager, give null.
const extfs_dirparams* dirparamsof(const void* p) {
  return dynamic_cast<const extfs_dirparams*>(static_cast<const dirparamsblock*>(p));
}

// Cuts the name at kFindNameMax and puts the terminator right behind it, so fd.name needs one
// element more than that.
void setfdname(finddata& fd, const char16_t* name) {
  fd.namelen = WideStrLen(name, kFindNameMax);
  std::copy_n(name, fd.namelen, fd.name);
  fd.name[fd.namelen] = 0;
}

}  // namespace

// Frees the runs if they are held and marks the block caches as empty. A second call finds
// runsvalid at 0 and has nothing to free. The inode copy and inum stay, so they mean nothing until
// preparedir runs again.
void extfs_dirparams::release() {
  if (runsvalid) runs_clear(r);
  runsvalid = 0;
  checkedblock = -1;
  kept.pos = -1;
  dirflags = 0;
  dir = -1;
}

// The base class gets the size of extfs_frec, which is why PrepareFileDrawRec can treat the
// records it is handed as that type. Without a volume the geometry is left unset.
textfsvolumemanager::textfsvolumemanager(std::unique_ptr<textfs_volume> vol, drvdata* dd)
    : TVolDRManager(vol ? vol->dev : nullptr, dd, sizeof(extfs_frec)), volume(std::move(vol)) {
  fsystem = kFsExtKind;
  switches[0] = switches[1] = 1;
  unixperms = 1;
  if (!volume) return;
  const extfs_initparams& p = volume->params;
  // An unknown sector size counts as 512. With 512-byte sectors and 4096-byte blocks the unit
  // below is 512; with 4096-byte sectors and 1024-byte blocks it is 1024, because 1024 % 4096 is
  // not 0.
  const uint32_t ss = dev && dev->sectorsize ? dev->sectorsize : 512;
  sectorsize = ss;
  // Records of the volume's sectors are sectors while the volume is sector-aligned.
  unit = (p.volstart % ss != 0 || p.blocksize % ss != 0) ? p.blocksize : ss;
  datastart = p.volstart;
  clustersize = p.blocksize;
  firstcluster = 0;
}

textfsvolumemanager::~textfsvolumemanager() {
  // The shown object can still refer to this volume, so it is cleared before the volume is freed.
  // An object of another volume is left alone.
  if (ddata && volume && ddata->volume == volume.get()) {
    _clear_drive_object(*ddata);
    ddata->volume = nullptr;
  }
  volume.reset();
}

// ---- Slots ----

bool textfsvolumemanager::autoreconstruct() { return volume && volume->params.scanflag; }

// Connects the cluster reader to the device and the run functions, or swaps in the false functions
// with no device. The window is dropped first, so nothing read under the old setting is served
// under the new one.
void textfsvolumemanager::set_clust_io(bool attach) {
  if (!volume) return;
  volume->dropwindow();
  clust_io& io = volume->cio;
  io.dev = attach ? volume->dev : nullptr;
  io.runslen = attach ? runs_len_proc : runs_len_falseproc;
  io.getclusrun = attach ? runs_getclusrun_proc : runs_getclusrun_falseproc;
  io.getrun = attach ? runs_getrun_proc : runs_getrun_falseproc;
}

bool textfsvolumemanager::GetPartitionInfo(volpartinfo* info) {
  if (!info || !volume) return true;
  const extfs_initparams& p = volume->params;
  info->fsystem = kFsExtKind;
  info->reserved = 0;
  info->sectorsize = sectorsize;
  info->bootgrade = p.primarygrade;
  info->copygrade = p.backupgrade;
  info->mftgrade = p.testgrade;
  info->mirrgrade = 0;
  getdiskextent(info->start, info->length, false);
  info->bootcopy = p.backuppos;
  // Points into the volume, so the caller may use it only while this manager lives.
  info->params = &volume->params;
  info->paramssize = sizeof(extfs_initparams);
  return true;
}

// Turns a device position into the number of the inode stored there, or -1 when it is in no inode
// table that its block group leads to. The zero checks come first because the values are divisors
// here.
int64_t textfsvolumemanager::inodeatposition(int64_t devpos) {
  if (!volume) return -1;
  const extfs_initparams& p = volume->params;
  if (p.blockspergroup == 0 || p.inodesize == 0 || p.inodespergroup == 0) return -1;
  uint32_t offset;
  const int64_t block = volume->devofs_to_cluster(devpos, offset);
  if (block < 0) return -1;
  const int64_t group = block / p.blockspergroup;
  if (group > UINT32_MAX) return -1;
  logerror code;
  const int64_t table = volume->get_itable(uint32_t(group), 0, code);
  if (table < 0 || block < table) return -1;
  // A flexible group's tables follow each other: the span covers all of them.
  const i128 span = i128(p.inodespergroup) * std::max<uint32_t>(p.flexgroups, 1) * p.inodesize;
  // Distance in bytes from the start of the table. Two blocks of 4096 and an offset of 512 give
  // 8704, which with 256-byte inodes is index 34.
  const i128 rel = i128(block - table) * p.blocksize + offset;
  if (rel >= span) return -1;
  // Inode numbers start at 1, so index 34 of group 0 is inode 35. In a flexible group the index
  // runs on into the next groups: with 8192 inodes in a group, index 8200 from group 16 gives 8200
  // + 131072 + 1 = 139273, an inode of group 17.
  const i128 n = rel / p.inodesize + i128(p.inodespergroup) * group + 1;
  return n > INT64_MAX ? -1 : int64_t(n);
}

// Builds the title piece by piece and returns its length; positions ahead of the volume give an
// empty title.
int textfsvolumemanager::devSectorTitle(char16_t* buf, int max, int64_t record,
                                        int64_t devoffset) {
  if (!buf || max <= 0) return 0;
  buf[0] = 0;
  if (!volume || devoffset < volume->params.volstart) return 0;
  const extfs_initparams& p = volume->params;
  uint32_t offset;
  const int64_t block = volume->devofs_to_cluster(devoffset, offset);
  if (block < 0 || p.blockspergroup == 0) return 0;
  FmtArgs a;
  a.I(block).I(block / p.blockspergroup);
  int n = FormatStrW(buf, u"blk:%-12I grp:%-12I", &a, max);
  const int64_t inode = inodeatposition(devoffset);
  auto append = [&](const char16_t* fmt, const FmtArgs& args) {
    // Nothing is appended once the buffer is full; otherwise the length left would be zero or
    // negative.
    if (n < max) n += FormatStrW(buf + n, fmt, &args, max - n);
  };
  if (inode > 0) append(u" ino:%l", FmtArgs().l(uint32_t(std::min<int64_t>(inode, UINT32_MAX))));
  // The record number is added only when it tells something new. In a view of inodes, record 34
  // next to inode 35 is the same fact and is left out.
  if (record != block && (inode <= 0 || record + 1 != inode))
    append(u"  rec:%-12I", FmtArgs().I(record));
  return n;
}

// Gives a structure view the size that varies with the volume: of a group descriptor, an inode or
// a directory block. Views of other kinds keep their variables.
void textfsvolumemanager::devobject_gettemplatevars(drvdata& dd) {
  if (!volume) return;
  const extfs_initparams& p = volume->params;
  bool ours = dd.volume == volume.get();
  // A sector view may have been opened without this manager. It counts as this volume's when
  // record size, start and total length all agree with it.
  if (!ours && dd.object && drvdata_issectorsdata(dd)) {
    const objdata& o = *dd.object;
    ours = o.recsize == unit && o.start == p.volstart &&
           i128(o.records) * unit == i128(p.blockcount) * p.blocksize;
  }
  if (!ours) return;
  int64_t value;
  switch (dd.viewkind) {
    case kViewExtGdt64:
      // Descriptors without the 64-bit feature have a fixed layout, so there is no size to pass.
      if (!p.is64) return;
      value = p.descsize;
      break;
    case kViewExtInode:
      value = p.inodesize;
      break;
    case kViewExtDirBlock:
      value = p.blocksize;
      break;
    default:
      return;
  }
  std::memcpy(dd.viewvars, &value, sizeof value);
}

// Stores the inode number beside each record of an inode view, so mgrdata needs room for 8 bytes.
// Records outside an inode table get -1.
void textfsvolumemanager::onreadrecord(uint32_t, drvdata& dd, int64_t devposition,
                                       uint8_t* mgrdata) {
  if (!mgrdata || dd.viewkind != kViewExtInode) return;
  const int64_t n = inodeatposition(devposition);
  std::memcpy(mgrdata, &n, sizeof n);
}

void textfsvolumemanager::getdiskextent(int64_t& start, int64_t& length, bool whole) {
  if (!volume) {
    start = length = 0;
    return;
  }
  if (whole || volume->params.blockcount > 0) {
    volume->objdata_getextent(nullptr, start, length);
    return;
  }
  // With no block count the end is unknown, so just the start is reported, with length 0. A caller
  // that wants the whole extent regardless is served above.
  start = volume->params.volstart;
  length = 0;
}

// Gives 0 both for a volume with one block and for one whose size is unknown.
int64_t textfsvolumemanager::getmaxcluster() {
  return volume && volume->params.blockcount > 0 ? volume->params.blockcount - 1 : 0;
}

int64_t textfsvolumemanager::devofs_to_cluster(int64_t devoffset) {
  if (!volume) return -1;
  uint32_t offset;
  return volume->devofs_to_cluster(devoffset, offset);
}

// A record size of 0 makes an empty ext object; any other size makes a view of the volume's
// sectors in records of that size.
void textfsvolumemanager::extfs_init_object(drvdata& dd, uint32_t recsize) {
  if (!volume) return;
  const extfs_initparams& p = volume->params;
  if (recsize == 0) {
    _clear_drive_object(dd);
    _init_drive_object(dd, volume->dev, volume.get(), false);
    dd.object = new extfs_objdata();  // owned by dd
    return;
  }
  _init_volsectors_object(dd, volume.get(), recsize, p.volstart,
                          sat64(i128(p.blockcount) * p.blocksize));
}

void textfsvolumemanager::allvolumesectors() {
  if (!volume || !ddata) return;
  extfs_init_object(*ddata, unit);
  ddata->viewkind = vhost().dataviewtype();
}

// The position counts from the start of the volume, not of the device. With a unit of 512,
// position 1536 is record 3, offset 0; with a unit of 4096, position 1024 is record 0, offset
// 1024.
void textfsvolumemanager::volumesectorsat(int64_t position) {
  allvolumesectors();
  if (position < 0) position = 0;
  ddata->currec = position / unit;
  ddata->recofs = uint32_t(position % unit);
}

void textfsvolumemanager::StartObject() {
  if (!RootObject()) BootObject();
}

void textfsvolumemanager::BootObject() {
  if (!volume || !ddata) return;
  volumesectorsat(kSuperblockOffset);
  // Has to follow volumesectorsat, which sets the plain data view.
  ddata->viewkind = kViewExtSuper;
}

// An unusable block number leaves the shown object as it was. InodeObjectEx builds on this and
// adds the offset inside the block.
void textfsvolumemanager::ClusterToObject(int64_t cluster) {
  if (!volume || !ddata || cluster < 0) return;
  const extfs_initparams& p = volume->params;
  if (p.blockcount > 0 && cluster >= p.blockcount) return;
  allvolumesectors();
  // The unit is the block size or a sector size that divides it, so the factor is whole: block 10
  // with 4096-byte blocks and a unit of 512 is record 80.
  ddata->currec = sat64(i128(cluster) * (p.blocksize / unit));
}

void textfsvolumemanager::setinodeview(drvdata& dd) {
  // Cleared first because devobject_gettemplatevars writes nothing when it does not recognise the
  // object as this volume's; old values would otherwise stay.
  std::memset(dd.viewvars, 0, sizeof dd.viewvars);
  dd.viewkind = kViewExtInode;
  devobject_gettemplatevars(dd);
}

bool textfsvolumemanager::RootObject() {
  if (!volume || !ddata) return false;
  uint8_t inode[kExtInodeCopy] = {};
  int64_t pos = -1;
  uint32_t got = 0;
  logerror err = kLeOk;
  if (!volume->get_inoderec(kExtRootIno, pos, inode, sizeof inode, ddata->editowner, got, err))
    return false;
  return InodeRecToFileEx(kExtRootIno, nullptr, inode, pos, err, 0, ddata->editowner, *ddata);
}

// Shows the inode record itself, not the file's data. With position -1 the record is located
// through the inode tables by its number; otherwise position is a device offset, n is ignored and
// the view covers the device.
bool textfsvolumemanager::InodeObjectEx(int64_t n, int64_t position) {
  if (!volume || !ddata) return false;
  if (position == -1) {
    uint32_t offset;
    logerror code;
    const int64_t block = volume->get_icluster(n, ddata->editowner, offset, code);
    if (block < 0) return false;
    ClusterToObject(block);
    if (!ddata->object) return false;
    // Moves from the start of the block to the inode: offset 768 with a unit of 512 is one record
    // further, at byte 256.
    ddata->currec += offset / unit;
    ddata->recofs = offset % unit;
  } else {
    if (position < 0) return false;
    _clear_drive_object(*ddata);
    _init_drive_object(*ddata, dev, nullptr, true);
    const uint32_t ss = dev && dev->sectorsize ? dev->sectorsize : 512;
    ddata->currec = position / ss;
    ddata->recofs = uint32_t(position % ss);
  }
  setinodeview(*ddata);
  return true;
}

// The new object is built before the old one is cleared, so a failure leaves dd as it was.
// Directories get the directory block view, files the data view.
bool textfsvolumemanager::InodeRecToFileEx(uint32_t n, const char16_t* name,
                                           std::span<const uint8_t> inode, int64_t position,
                                           logerror error, uint32_t ioflags, int32_t owner,
                                           drvdata& dd) {
  if (!volume) return false;
  std::unique_ptr<extfs_objdata> o =
      extfs_newobject(*volume, n, name, inode, position, error, ioflags, owner);
  if (!o) return false;
  const bool isdir = o->isdir;
  _clear_drive_object(dd);
  _init_drive_object(dd, volume->dev, volume.get(), false);
  dd.object = o.release();  // owned by dd
  if (isdir) {
    dd.viewkind = kViewExtDirBlock;
    devobject_gettemplatevars(dd);
  } else {
    dd.viewkind = vhost().dataviewtype();
  }
  return true;
}

bool textfsvolumemanager::GotoInumData(int64_t n, const char16_t* name) {
  // There is no inode 0 in ext, so numbering starts at 1.
  if (!volume || !ddata || n < 1) return false;
  uint8_t inode[kExtInodeCopy] = {};
  int64_t pos = -1;
  uint32_t got = 0;
  logerror err = kLeOk;
  if (!volume->get_inoderec(n, pos, inode, sizeof inode, ddata->editowner, got, err)) return false;
  return InodeRecToFileEx(uint32_t(n), name, inode, pos, err, 0, ddata->editowner, *ddata);
}

// Opens the file of an inode whose bytes the caller already has. With n equal to -1 the number
// comes from the position; when that fails too, the clamp turns it into 0, an unknown number.
bool textfsvolumemanager::GotoInodeData(int64_t n, std::span<const uint8_t> rec, logerror error,
                                        int64_t position) {
  if (!volume || !ddata || rec.size() < kExtInodeMin) return false;
  if (n == -1) n = inodeatposition(position);
  // Starts as zeros, so the fields past the end of a short record read as 0.
  uint8_t inode[kExtInodeCopy] = {};
  std::memcpy(inode, rec.data(), std::min<size_t>(rec.size(), sizeof inode));
  return InodeRecToFileEx(uint32_t(std::clamp<int64_t>(n, 0, UINT32_MAX)), nullptr, inode,
                          position, error, 0, ddata->editowner, *ddata);
}

bool textfsvolumemanager::GotoInodeEntry() {
  if (!volume || volume->params.inodecount == 0) return false;
  uint32_t value = extfs_lastgotoinode;
  if (!extfsopenui().gotoinode(nullptr, volume->params.inodecount, value)) return false;
  extfs_lastgotoinode = value;
  return GotoInodeEntryNum(value);
}

// Zero and negative numbers lead to inode 1.
bool textfsvolumemanager::GotoInodeEntryNum(int64_t n) { return InodeObject(n > 0 ? n : 1); }

void textfsvolumemanager::NewObject(int32_t command) {
  if (!volume || !ddata) return tvolmanager::NewObject(command);
  const extfs_initparams& p = volume->params;
  drvdata& dd = *ddata;
  // For some commands newobjectparam carries the address of a 64-bit value; a null one makes the
  // command do nothing.
  auto argvalue = [&](int64_t& v) {
    const auto* value = reinterpret_cast<const int64_t*>(newobjectparam);
    if (!value) return false;
    v = *value;
    return true;
  };
  switch (command) {
    case kCmdExtBootCopy:
      if (p.backuppos == -1 || p.backuppos < p.volstart) return;
      // The backup position counts from the start of the device, while volumesectorsat expects an
      // offset in the volume.
      volumesectorsat(p.backuppos - p.volstart);
      dd.viewkind = kViewExtSuperCopy;
      return;
    case kCmdExtRootDir:
      RootObject();
      return;
    case kCmdExtGdt:
    case kCmdExtGdtCopy: {
      // With the table in block 1 and 32768 blocks in a group, the copy command goes to block
      // 32769. A table already taken from block 32769 is shown there, because adding a group would
      // skip past it.
      int64_t block = p.gdtblock;
      // A table taken from a backup is shown itself; otherwise the copy in group 1.
      if (command == kCmdExtGdtCopy && block <= 2) block += p.blockspergroup;
      ClusterToObject(block);
      dd.viewkind = p.is64 ? kViewExtGdt64 : kViewExtGdt;
      devobject_gettemplatevars(dd);
      return;
    }
    case kCmdExtGotoInode:
      GotoInodeEntry();
      return;
    case kCmdExtInodeOfObject:
    case kCmdExtEntryOfObject: {
      // The parameter may name another view's data; without it the shown object is used. It must
      // hold an ext object of this very volume, otherwise the base class takes the command.
      const auto* src = reinterpret_cast<const drvdata*>(newobjectparam);
      if (!src) src = &dd;
      const auto* o = dynamic_cast<const extfs_objdata*>(src->object);
      if (src->volume != volume.get() || !o) return TVolDRManager::NewObject(command);
      // A numbered inode is looked up in the tables. One found by a scan has number 0 but a known
      // position, so it is shown there. Both values are worked out before the call replaces the
      // object that o may point to.
      InodeObjectEx(o->inum, o->inodepos >= 0 && o->inum == 0 ? o->inodepos : -1);
      return;
    }
    case kCmdAllVolumeSectors: {
      // The record number is carried over unchanged into the view of the whole volume.
      const int64_t rec = dd.currec;
      allvolumesectors();
      dd.currec = rec;
      return;
    }
    case kCmdClusterObject:
      // Takes the current record number as a block number.
      ClusterToObject(dd.currec);
      return;
    case kCmdExtInodeObject: {
      int64_t v;
      if (argvalue(v)) GotoInodeEntryNum(v);
      return;
    }
    case kCmdExtInodeData: {
      int64_t v;
      if (argvalue(v)) GotoInumData(v, nullptr);
      return;
    }
    case kCmdExtCursorInode: {
      const auto* c = reinterpret_cast<const viewercursor*>(newobjectparam);
      if (!c || !c->data || dd.viewkind != kViewExtInode || c->offset >= c->size) return;
      // The cursor must have at least a base inode's bytes after it in the buffer, since
      // GotoInodeData refuses anything shorter.
      const uint32_t left = c->size - c->offset;
      if (left < kExtInodeMin || c->position < 0) return;
      // The -1 has the number worked out from the position, which is that of the buffer plus the
      // cursor's offset in it.
      GotoInodeData(-1, std::span<const uint8_t>(c->data + c->offset, left), kLeOk,
                    sat64(i128(c->position) + c->offset));
      return;
    }
    default:
      TVolDRManager::NewObject(command);
  }
}

void textfsvolumemanager::OnInitMenu(TMenuControl* menu, bool popup) {
  // The base class goes first so that its own settings cannot undo the commands enabled below.
  tvollinkmanager::OnInitMenu(menu, popup);
  for (const auto& r : kMenuRanges)
    for (uint32_t c = r[0]; c <= r[1]; c++) vhost().menuenable(menu, int32_t(c), true);
  vhost().menuenable(menu, kCmdExtInodeOfObject, true);
}

// ---- Directories ----

void textfsvolumemanager::updatedirparams(dirparamsblock* params) {
  auto* p = dynamic_cast<extfs_dirparams*>(params);
  if (!p || p->dir < 0) return;
  // Refreshes the flags and the mark alone; the inode copy and the runs stay as preparedir left
  // them.
  p->flagsex = dirflagsex(p->dir, p->markstate);
}

std::unique_ptr<dirparamsblock> textfsvolumemanager::NewDirParams() {
  return std::make_unique<extfs_dirparams>();
}

// Fills params with the inode and the data runs of a directory, which PrepareFileRecEx needs to
// read entries again. With prepare false or a negative dir it just releases them. True does not
// promise runs: callers have to check runsvalid.
bool textfsvolumemanager::preparedir(int32_t dir, dirparamsblock* params, bool prepare) {
  auto* p = dynamic_cast<extfs_dirparams*>(params);
  if (!p) return false;
  if (!prepare || dir < 0) {
    p->release();
    return true;
  }
  // Params can be used again for another directory, so the old runs are freed and the caches
  // emptied before anything can fail.
  if (p->runsvalid) runs_clear(p->r);
  p->runsvalid = 0;
  p->checkedblock = -1;
  p->kept.pos = -1;
  p->dir = dir;
  p->flagsex = dirflagsex(dir, p->markstate);
  uint32_t status, ref, ref2;
  int32_t fsid;
  bool haslists;
  {
    // What is needed from the tree is copied under the lock, so that the lock is not held during
    // the device reads below.
    treelock lock(this);
    if (!validdir(dir)) return false;
    status = dparams[size_t(dir)].status;
    ref = dparams[size_t(dir)].ref & kRefMask;
    ref2 = dparams[size_t(dir)].ref2;
    fsid = dirs[size_t(dir)].fsid;
    haslists = subdirsof(dir) || filesof(dir);
  }
  p->dirflags = status;
  // Built-in directories and those with a fixed key have no inode on disk, which inum 0 tells the
  // later steps.
  if (dir < kReservedDirCount || (status & kDirFixedKey) || !volume) {
    p->inum = 0;
    return true;
  }
  p->inum = uint32_t(fsid);
  const bool loaded = !(status & kDirNotLoaded);
  // A directory known to be empty has no entries to read again, so its inode is not needed.
  if (loaded && !haslists) return true;
  // Kind 0 means the inode is found by its number. Any other kind is the number of a found table,
  // with the slot in ref2.
  int32_t kind = ref == kRefSpecial || ref == kRefNone ? 0 : int32_t(ref);
  int64_t slot = ref2, base = 1, pos = -1;
  bool ok = extfs_get_inoderec_ex(*volume, fsid, kind, slot, base, pos, p->inode, sizeof p->inode,
                                  kObjectFlags, 0, p->error);
  // A directory whose runs come out empty counts as unreadable. The limit kExtDirDataMax keeps a
  // damaged size from producing endless runs.
  if (ok) {
    bool bad = false;
    ok = extfs_process_runs(*volume, p->r, p->inode, p->error, kExtDirDataMax, kObjectFlags, 0,
                            bad, p->inum) &&
         runs_len(p->r) > 0;
    p->damaged = bad;
  }
  if (ok) {
    p->runsvalid = 1;
    return true;
  }
  runs_clear(p->r);
  // A directory listed earlier can still be enumerated from the tree without its runs; one not
  // loaded yet has nothing to show, so it fails.
  return loaded;
}

// Live entries go into the tree at once and their inode numbers are noted. Entries from slack
// space wait in the queue, because a live entry met later may name the same inode.
void textfsvolumemanager::extfs_loaddir_walkentry(extfs_dirsearch& s, int32_t& dir,
                                                  extfs_slackqueue& q) {
  const std::span<const uint8_t> e = s.entry();
  if (e.size() < kExtDeHeader) return;
  const uint32_t inum = bytes::le32(e, kExtDeInode);
  if (!s.inslack) {
    // Number 0 marks an unused entry. It is not noted, so slack entries without an inode number
    // pass the test in extfs_loaddir_flushslack.
    if (inum) q.live.insert(inum);
    extfs_loaddir_processentry(s, dir, e, s.entrypos(), false, s.blockbad);
    return;
  }
  const uint32_t rl = bytes::le16(e, kExtDeRecLen);
  if (rl < kExtDeHeader || rl > e.size()) return;
  // The bytes are copied, since the search moves on to other entries before the queue is worked
  // off.
  q.entries.push_back({std::vector<uint8_t>(e.begin(), e.begin() + rl), s.entrypos(), s.blockbad});
}

// Has to run after the last entry of the directory was walked; before that, the set of live inode
// numbers is incomplete.
void textfsvolumemanager::extfs_loaddir_flushslack(extfs_dirsearch& s, int32_t& dir,
                                                   extfs_slackqueue& q) {
  // A slack entry naming an inode that a live entry of the same directory names is a stale
  // copy the kernel left when it moved entries to another block (an htree split), not a
  // removed file: listing it would recover the live file a second time.
  for (const auto& x : q.entries)
    if (!q.live.count(bytes::le32(x.bytes, kExtDeInode)))
      extfs_loaddir_processentry(s, dir, x.bytes, x.pos, true, x.bad);
  q.entries.clear();
  q.live.clear();
}

// Turns one entry into a subdirectory or a file row of dir. A directory is matched by its inode
// number with those already in the tree, so one that was listed before can be named, moved or left
// alone instead of being added twice.
void textfsvolumemanager::extfs_loaddir_processentry(extfs_dirsearch& s, int32_t& dir,
                                                     std::span<const uint8_t> e, int64_t pos,
                                                     bool inslack, bool bad) {
  if (e.size() < kExtDeHeader) return;
  const uint32_t rl = bytes::le16(e, kExtDeRecLen);
  if (rl < kExtDeHeader || rl > e.size()) return;  // short, or reaching past its block
  treelock lock(this);
  // With dir at -1 a directory without name and parent is made to hold the entries. Its number
  // goes back through the reference, so the entries that follow land in the same one.
  if (dir == -1) {
    bool created;
    const dirtimepair t{s.dirtime[0], s.dirtime[1]};
    dir = _InsDirEx(-1, created, 0, &t, tname(), 0, 0, 0, 0, int32_t(s.own));
  }
  if (!validdir(dir)) return;
  char16_t name[kExtNameMax + 1];
  const int len = extfs_direntry_getname(e, uint32_t(e.size()), name);
  if (len <= 0) return;
  const uint32_t inum = bytes::le32(e, kExtDeInode);
  // An entry counts as removed when its inode number was wiped or when it lies in slack space.
  const bool removed = inum == 0 || inslack;
  // The tree keeps directory ids as signed 32-bit numbers, so a larger inode number cannot be
  // taken as one.
  if (bytes::u8(e, kExtDeFileType) == kDeDirectory && inum <= uint32_t(INT32_MAX)) {
    const int32_t id = int32_t(inum);
    // An entry naming the directory itself or one of its ancestors would make the tree endless.
    for (int32_t d = dir, n = walkbound(); validdir(d) && n > 0; n--, d = dirs[size_t(d)].parent)
      if (d >= kDirFsRoot && dirs[size_t(d)].fsid == id && id != 0) return;
    // Without an inode number there is nothing to load later, so such a directory is not marked as
    // waiting for it.
    const uint32_t flags = (inum ? kDirNotLoaded : 0) | (removed ? kDirRemoved : 0);
    const int32_t present = inum ? GetFSDirIndex(id, 0) : -1;
    if (validdir(present)) {
      const int32_t oldparent = dirs[size_t(present)].parent;
      // A directory is also removed when it merely lies below a removed one.
      const bool presentremoved = (dparams[size_t(present)].status & kDirRemoved) ||
                                  IsDirRemovedFromRoot(present);
      if (!removed && oldparent != dir && presentremoved && !IsDirRemovedFromRoot(dir)) {
        // A live entry moves a directory listed as removed elsewhere to its place here.
        if (validdir(oldparent)) DelSubDir(oldparent, present);
        dparams[size_t(present)].status &= ~kDirRemoved;
        SetDirName(present, tname(name, len));
        if (bad) SetDirDamaged(present);
        // If the new parent does not take it, the directory goes back to its old one, so that it
        // does not drop out of the tree.
        if (!_InsSubDir(dir, present) && validdir(oldparent)) _InsSubDir(oldparent, present);
        return;
      }
      // A directory without a name was known by its inode alone; this entry supplies the name.
      if (dirs[size_t(present)].name == 0 && present != kDirFsRoot) {
        SetDirName(present, tname(name, len));
        if (bad) SetDirDamaged(present);
        // A directory read before its parent (a rebuilt tree) takes its place here.
        if (oldparent < 0 && !isindxparent(present, dir)) {
          if (removed) dparams[size_t(present)].status |= kDirRemoved;
          _InsSubDir(dir, present);
        }
        return;
      }
      // A second entry for a directory already listed here adds nothing.
      if (oldparent == dir) return;
    }
    bool created;
    const int32_t d = _InsDirEx(dir, created, inum ? kInsMatchName : kInsNew, nullptr,
                                tname(name, len), flags, 0, kRefNone, 0, id);
    if (!validdir(d)) return;
    // A directory standing directly under the root is taken out first; the next check then puts
    // whatever has no parent below dir.
    if (dirs[size_t(d)].parent == kDirRoot) DelSubDir(kDirRoot, d);
    if (dirs[size_t(d)].parent == -1) _InsSubDir(dir, d);
    if (bad) SetDirDamaged(d);
    return;
  }
  // A file row keeps just the offset of its entry, in 32 bits, so entries further on cannot be
  // listed. Offset 3000000000 is stored as -1294967296, and PrepareFileRecEx converts it back to
  // unsigned.
  if (pos < 0 || pos > UINT32_MAX) return;
  InsDirFile(dir, (removed ? kEntRemoved : 0) | kRefSpecial, nullptr, tname(name, len), 0,
             int32_t(uint32_t(pos)));
}

// Reads a directory from disk into the tree: a snapshot of its node under the lock, then the walk
// over its entries, then the slack entries. Sets brk when the search was broken off.
void textfsvolumemanager::LoadDirSync(int32_t dir, int32_t owner, PPopStatusRec, uint8_t& brk) {
  brk = 0;
  if (!volume) return;
  int32_t fsid, parent = -1;
  uint32_t ref, ref2;
  dirtimepair stored;
  {
    treelock lock(this);
    if (!validdir(dir) || dir < kDirFsRoot) return;
    fsid = dirs[size_t(dir)].fsid;
    ref = dparams[size_t(dir)].ref & kRefMask;
    ref2 = dparams[size_t(dir)].ref2;
    stored = dparams[size_t(dir)].time;
    const int32_t pd = dirs[size_t(dir)].parent;
    // The parent's inode number is passed on only for an ordinary parent; built-in and fixed-key
    // ones have none, so it stays -1.
    if (validdir(pd) && pd >= kReservedDirCount && !(dparams[size_t(pd)].status & kDirFixedKey))
      parent = dirs[size_t(pd)].fsid;
  }
  int32_t kind = int32_t(ref);
  // A directory without a reference is looked up by its inode number while loading is enabled;
  // otherwise it keeps kRefNone as its kind.
  if (ref == kRefSpecial || (ref == kRefNone && loadingenabled())) kind = 0;
  extfs_dirsearch s;
  bool opened = false;
  if (kind == 0 || uint32_t(kind) == kRefNone) {
    opened = extfs_loaddir_inodefindfirst(s, *volume, fsid, owner, kLoadFlags, 1, ref2, kind,
                                          parent);
  }
  if (opened) {
    {
      treelock lock(this);
      // The inode could be read by its number, so the mark for a missing reference is dropped and
      // the time is taken from disk when it differs.
      if (loadingenabled() && ref == kRefNone && validdir(dir)) {
        tdirparams& dp = dparams[size_t(dir)];
        dp.ref &= ~kRefMask;
        dp.ref2 = 0;
        if (s.dirtime[1] != stored.latest) dp.time = dirtimepair{s.dirtime[0], s.dirtime[1]};
      }
    }
    _updatedircache(dir, false);
    int32_t d = dir;
    extfs_slackqueue q;
    // One step per entry at most; the reader ends by itself at the end of the data.
    do {
      // The first entry is already there when the search opens, so it is handled before the next
      // one is asked for.
      extfs_loaddir_walkentry(s, d, q);
    } while (!s.brk && extfs_loaddir_findnext(s));
    extfs_loaddir_flushslack(s, d, q);
    extfs_loaddir_findclose(s);
    // Read through an inode or a block that failed its checksum: listed, and shown as damaged.
    if (!s.brk && s.status == kLeDamaged) SetDirDamaged(dir);
  } else if (!s.brk && s.status != kLeOk) {
    // Not a readable directory: shown as damaged, never as an empty one.
    SetDirDamaged(dir);
  }
  // Even when the directory could not be opened, a time that was read on the way is kept.
  if (!opened && s.dirtime[1] && s.dirtime[1] != stored.latest) {
    treelock lock(this);
    if (validdir(dir)) dparams[size_t(dir)].time = dirtimepair{s.dirtime[0], s.dirtime[1]};
  }
  if (s.brk) brk = 1;
}

bool textfsvolumemanager::InsRoots(bool flag) {
  if (!TVolServManager::InsRoots(flag)) return false;
  treelock lock(this);
  if (validdir(kDirMetadata) && dirs[kDirMetadata].parent == -1) _InsSubDir(kDirRoot, kDirMetadata);
  // The root directory is inode 2. It enters the tree marked as not loaded, so its entries are
  // read later.
  const int32_t root = InsDirIdEx(kExtRootIno, 0, kDirNotLoaded, 1, kRefNone);
  // With flag set, the root is made but not linked below the tree's root here.
  if (!flag && validdir(root) && dirs[size_t(root)].parent == -1) _InsSubDir(kDirRoot, root);
  if (validdir(root) && (dparams[size_t(root)].status & kDirNotLoaded))
    setinheritflags(dirs[size_t(root)].parent >= 0 ? dirs[size_t(root)].parent : root,
                    kDirNotLoaded);
  return true;
}

// ---- Records ----

bool textfsvolumemanager::PrepareFileRecEx(FId id, const extfs_dirparams* dp, extfs_frec& rec,
                                           extfs_recreq& req) {
  // Gathers the record of a tree item in steps: the inode number from the tree or the directory
  // entry, then the inode, then name, times and flags. The first problem stays in req.error, as
  // most later steps set it only while it is kLeOk. The assignment resets the base part alone, so
  // the ext fields are set one by one.
  static_cast<frec&>(rec) = frec{};
  rec.id = id;
  rec.fileid = 0;
  rec.inum = rec.foundindex = rec.owner = rec.group = 0;
  rec.inodepos = -1;
  req.error = kLeOk;
  if (req.fd) *req.fd = finddata{};
  if (!volume) return false;
  const extfs_initparams& p = volume->params;
  // Limits the use of extra times to what both the volume's inodes and the copy can hold.
  const uint32_t reclen = std::min<uint32_t>(p.inodesize, kExtInodeCopy);
  bool fixed = false, isdir = id.isdir();
  int64_t inum = 0;
  int32_t kind = 0;
  int64_t slot = 0;
  int32_t mark;
  if (isdir) {
    uint32_t status, ref;
    {
      treelock lock(this);
      if (!validdir(id.dir)) return false;
      status = dparams[size_t(id.dir)].status;
      ref = dparams[size_t(id.dir)].ref & kRefMask;
      slot = dparams[size_t(id.dir)].ref2;
      inum = dirs[size_t(id.dir)].fsid;
      fixed = id.dir < kReservedDirCount || (status & kDirFixedKey);
      GetDirName(id.dir, rec.name, kFRecNameMax);
    }
    kind = ref == kRefNone || ref == kRefSpecial ? 0 : int32_t(ref);
    rec.attributes = kAttrDirectory;
    rec.flags = dirflagsex(id.dir, mark);
    // The panel's bits are taken over only when the parameters belong to this very directory.
    if (dp && dp->dir == id.dir) rec.flags |= dp->flagsex & (kPanelDirMask | kFxFound);
    rec.size = 0;
    // Built-in directories have no inode; with 0 the read below and the made-up number name are
    // both skipped.
    if (fixed) inum = 0;
  }
  tfileentry e;
  bool named = false;
  if (!isdir) {
    if (!fileentry(id.dir, id.entry, e)) return false;
    const uint32_t dirfx = dirflagsex(id.dir, mark);
    // The row has its own flags; that it lies below a removed directory is known from the
    // directory.
    rec.flags = filepar1_to_flagsex(mark, e.flags, 0) | (dirfx & kFxRemovedAncestor);
    const uint32_t ref = e.flags & kRefMask;
    if (ref != kRefSpecial) {
      // A file no entry names (a rebuilt tree): its inode number in the volume's tables, or its
      // slot in found table ref.
      if (ref == 0) {
        inum = uint32_t(e.value);
      } else {
        const std::vector<extfs_foundtable>& found = volume->found;
        // Table numbers start at 1, so this keeps the index ref - 1 in range.
        if (ref > found.size()) return false;
        kind = int32_t(ref);
        slot = uint32_t(e.value);
        // Where the table's place in the volume is known, the slot gives the real number: base
        // 8193 and slot 4 make inode 8197. Otherwise inum stays 0 and the slot alone identifies
        // the inode.
        if (found[ref - 1].known) inum = found[ref - 1].base + slot;
      }
      rec.size = -1;
    }
    named = ref == kRefSpecial;
  }
  if (named) {
    // The directory entry, read again at its offset in the directory's data.
    extfs_dirparams local;
    // Runs prepared by the caller save reading the directory's inode again for each entry. Without
    // them the directory is prepared just for this call.
    const extfs_dirparams* src = dp && dp->dir == id.dir && dp->runsvalid ? dp : nullptr;
    if (!src) {
      if (!preparedir(id.dir, &local, true) || !local.runsvalid) return false;
      src = &local;
    }
    uint8_t entry[kEntryBuffer] = {};
    logerror err = kLeOk;
    // Reads that bypass the device cache (a recovery's walk) read each block once for all its
    // entries.
    extfs_keptblock* kept = (req.ioflags & kDioBypassCache) ? &src->kept : nullptr;
    const uint32_t got = extfs_getdirentry(*volume, src->r, entry, err, req.owner, req.ioflags,
                                           sizeof entry, int64_t(uint32_t(e.value)), kept);
    // The inode number takes the first 4 bytes, so with fewer there is nothing to go on.
    if (err == kLeAborted || got < 4) {
      req.error = err;
      return false;
    }
    const uint8_t ftype = got > kExtDeFileType ? entry[kExtDeFileType] : 0;
    // Type 0 means that the entry records none. A recorded type that contradicts the tree is noted
    // as an error, but the inode is still read.
    if (ftype != 0 && (ftype == kDeDirectory) != isdir && req.error == kLeOk) req.error = kLeNoData;
    inum = bytes::le32(std::span<const uint8_t>(entry, got), kExtDeInode);
    extfs_direntry_getname(std::span<const uint8_t>(entry, got), got, rec.name);
    rec.size = -1;
    // An entry read from a block that fails its checksum: what it names is damaged.
    if (req.error == kLeOk && src->inum != 0 &&
        !extfs_direntryblockok(*volume, src->r, src->inum,
                               bytes::le32(std::span<const uint8_t>(src->inode), kExtInGeneration),
                               int64_t(uint32_t(e.value)), req.owner, req.ioflags,
                               src->checkedblock, src->checkedok, kept))
      req.error = kLeDamaged;
  }
  // The inode.
  uint8_t localinode[kExtInodeCopy] = {};
  // The caller's buffer is filled directly when given, so that the object can be opened from the
  // same bytes later.
  uint8_t* inode = req.inode ? req.inode : localinode;
  bool hasinode = false;
  // An inode from a found table may have no number, so a kind alone is enough to read it.
  if (!fixed && (inum > 0 || kind > 0)) {
    int64_t pos = -1, base = 1;
    logerror err = kLeOk;
    if (extfs_get_inoderec_ex(*volume, inum, kind, slot, base, pos, inode, kExtInodeCopy,
                              req.ioflags, req.owner, err)) {
      hasinode = true;
      if (err != kLeOk && req.error == kLeOk) req.error = err;
      // The position is kept only for inodes from found tables. For the others it stays -1, which
      // makes InodeObjectEx search by number.
      if (kind != 0) rec.inodepos = pos;
    } else if (req.error == kLeOk) {
      req.error = kLeNoData;
    }
  }
  std::span<const uint8_t> in(inode, kExtInodeCopy);
  if (hasinode) {
    const uint16_t mode = extfs_inodemode(in);
    // A live entry naming an inode without a type (never used, or wiped) has lost its file.
    if (named && mode == 0 && !(rec.flags & kFxRemoved) && req.error == kLeOk) {
      req.error = kLeNoData;
      rec.flags |= kFxDamaged;
    }
    // The Unix mode goes in the upper 16 bits: a regular file with rights 644 has mode 0x81A4 and
    // gets the attributes 0x81A40000.
    rec.attributes = (uint32_t(mode) << 16) | (isdir ? kAttrDirectory : 0);
    // The inode stores user and group ids as two 16-bit halves far apart, joined here.
    rec.owner = (uint32_t(bytes::le16(in, kExtInUidHi)) << 16) | bytes::le16(in, kExtInUid);
    rec.group = (uint32_t(bytes::le16(in, kExtInGidHi)) << 16) | bytes::le16(in, kExtInGid);
    // An inode of the other type does not belong to what the tree names, so it counts as not read,
    // and its size and times are not used.
    if (extfs_inodeisdir(in) != isdir) {
      hasinode = false;
      if (req.error == kLeOk) req.error = kLeNoData;
      rec.size = 0;
    } else if (isdir) {
      rec.size = 0;
    } else {
      // The size on disk is unsigned; a value too large for a signed one is cut to the maximum
      // instead of turning negative.
      rec.size = int64_t(std::min<uint64_t>(extfs_inodedatasize(*volume, in), INT64_MAX));
      // A removed file whose inode the kernel emptied (no size, no blocks) or that was wiped
      // (no type): nothing of it is left to recover, which an empty file would hide.
      if ((rec.flags & kFxRemoved) && rec.size == 0 && extfs_inodeblocks(in) == 0 &&
          (mode == 0 || !extfs_inodeinlinedata(in)))
        rec.flags |= kFxDamaged;
    }
  } else {
    rec.size = 0;
    // A file that leads to no inode number is shown as removed.
    if (!isdir && inum == 0) rec.flags |= kFxRemoved;
  }
  // A name made up for an entry without one.
  if (rec.name[0] == 0) {
    // Reserved inodes get their fixed names, others their number, such as I35. An inode known only
    // by position gets its sector and offset: 1048832 with 512-byte sectors is f2048_256, and an
    // offset of 0 is left out.
    FmtArgs a;
    if (const char16_t* reserved = extfs_reservedname(inum)) {
      WideStrCopy(rec.name, reserved, kFRecNameMax);
    } else if (inum >= 1) {
      a.l(uint32_t(inum));
      FormatStrW(rec.name, u"I%d", &a, kFRecNameMax);
    } else if (rec.inodepos >= 0) {
      const int64_t ss = sectorsize ? sectorsize : 512;
      const uint32_t off = uint32_t(rec.inodepos % ss);
      a.I(rec.inodepos / ss);
      if (off) a.l(off);
      FormatStrW(rec.name, off ? u"f%I_%l" : u"f%I", &a, kFRecNameMax);
    }
  }
  // The raw type found at the first data block names the extension of a nameless file.
  if (hasinode && !isdir && rec.size > 0 && rec.inodepos >= 0 && vscan().hasscancontext(dev) &&
      !extfs_inodeinlinedata(in)) {
    // One block of runs is enough, since only the start of the file is looked up.
    runs r{};
    bool bad = false;
    if (extfs_process_runs(*volume, r, in, kLeOk, p.blocksize, req.ioflags, req.owner, bad)) {
      const int64_t cl = runs_getclus(r, 0);
      char16_t ext[16] = {};
      // A negative cluster means that no block is there at the start of the file, so there is no
      // position to ask the scan about.
      if (cl >= 0 && vscan().ofstyp_deffileext(dev, p.volstart + cl * int64_t(p.blocksize), ext,
                                                int(std::size(ext)) - 1) > 0) {
        const int n = WideStrLen(rec.name, kFRecNameMax);
        FmtArgs a;
        a.s(ext);
        FormatStrW(rec.name + n, u".%s", &a, kFRecNameMax - n);
      }
    }
    // Cleared whether or not the runs could be built, since a failed attempt may have left some
    // behind.
    runs_clear(r);
  }
  // Read through a structure that failed its own check: shown as damaged.
  if (req.error == kLeDamaged) rec.flags |= kFxDamaged;
  rec.fileid = inum;
  rec.inum = uint32_t(std::max<int64_t>(inum, 0));
  // Zero for an inode reached by its number; otherwise the table's number, which GetListItemSzText
  // shows counted from 0.
  rec.foundindex = kind > 0 && uint32_t(kind) < kRefNone ? uint32_t(kind) : 0;
  if (fixed) rec.flags |= kFxFixed;
  const uint32_t xsize = hasinode ? extraisize(in, reclen) : 0;
  // Extra time words are read only from records long enough to hold all of them.
  const bool withextra = reclen >= kExtraTimesRecord;
  if (hasinode)
    rec.modified = inodetime(in, kExtInMtime, kExtInMtimeExtra, withextra ? xsize : 0, 12);
  if (req.fd) {
    finddata& fd = *req.fd;
    fd.flags = rec.flags;
    fd.attributes = rec.attributes;
    fd.uid = rec.owner;
    fd.gid = rec.group;
    if (hasinode) {
      const uint32_t x = withextra ? xsize : 0;
      // The last argument is how far the extra part must reach to include the word. Counted from
      // byte 128, the extra word of the change time ends at 8, that of the modification time at
      // 12, of the access time at 16 and of the creation time at 24.
      fd.chtime = inodetime(in, kExtInCtime, kExtInCtimeExtra, x, 8);
      fd.mtime = inodetime(in, kExtInMtime, kExtInMtimeExtra, x, 12);
      fd.atime = inodetime(in, kExtInAtime, kExtInAtimeExtra, x, 16);
      // The creation time itself lies in the extra part and ends at 20, so a smaller extra part
      // has none. Between 20 and 23 it is used without its extra word.
      if (x >= 20 && reclen >= kCreationRecord)
        fd.ctime = inodetime(in, kExtInCrtime, kExtInCrtimeExtra, x, 24);
    }
    fd.size = std::max<int64_t>(rec.size, 0);
    fd.id = inum;
    setfdname(fd, rec.name);
  }
  // Doubles as an answer: it turns false when the caller's buffer holds a usable inode, which
  // validate reads to set hasinode.
  req.inodeoptional = req.inodeoptional && !(req.inode && hasinode);
  // Bytes of a failed read or of an inode of the wrong type must not reach the caller as if they
  // were valid.
  if (req.inode && !hasinode) std::memset(req.inode, 0, kExtInodeCopy);
  // Without an inode the call succeeds only for callers that said they can do without one; the
  // name and flags are filled in either way.
  return hasinode || req.inodeoptional;
}

bool textfsvolumemanager::PrepareFileDrawRec(FId id, frec* rec, const void* dirparams, uint32_t,
                                             int32_t& error) {
  error = 0;
  if (!rec) return false;
  // Built-in system entries have no ext inode, so the base class prepares them; the other methods
  // that take an id make the same split.
  if (IsSysSpecialFId(id)) return TVolDRManager::PrepareFileDrawRec(id, rec, dirparams, 0, error);
  extfs_recreq req;
  req.ioflags = 0;
  const bool ok = PrepareFileRecEx(id, dirparamsof(dirparams), static_cast<extfs_frec&>(*rec), req);
  error = int32_t(req.error);
  return ok;
}

bool textfsvolumemanager::FileFId2Object(FId id, const void* dirparams, rcvparams* params,
                                         drvdata* dd, int32_t stream, finddata* fd) {
  if (IsSysSpecialFId(id))
    return TVolDRManager::FileFId2Object(id, dirparams, params, dd, stream, fd);
  extfs_frec rec;
  uint8_t inode[kExtInodeCopy] = {};
  extfs_recreq req;
  req.inode = inode;
  // Without dd only the attributes are wanted, so a missing inode is acceptable; opening a file
  // needs one.
  req.inodeoptional = dd == nullptr;
  req.fd = fd;
  req.ioflags = kObjectFlags;
  req.owner = dd ? dd->editowner : 0;
  if (!PrepareFileRecEx(id, dirparamsof(dirparams), rec, req)) return false;
  // A directory succeeds without an object being made, and dd stays as it was.
  if (id.isdir() || !dd) return true;
  if (rec.flags & kFxFixed) return false;
  return InodeRecToFileEx(rec.inum, rec.name, inode, rec.inodepos, req.error, kObjectFlags,
                          dd->editowner, *dd);
}

// Opens the inode record of a file or directory, not its contents, and therefore needs a real
// inode number.
bool textfsvolumemanager::FileFId2EntryObject(FId id, int32_t) {
  if (IsSysSpecialFId(id)) return false;
  extfs_frec rec;
  extfs_recreq req;
  if (!PrepareFileRecEx(id, nullptr, rec, req) || (rec.flags & kFxFixed) || rec.inum == 0)
    return false;
  return InodeObjectEx(rec.inum, rec.inodepos);
}

bool textfsvolumemanager::FileFId2LinkObject(FId id, char16_t* path, int32_t& width, drvdata& dd,
                                             int32_t stream) {
  if (IsSysSpecialFId(id))
    return TVolDRManager::FileFId2LinkObject(id, path, width, dd, stream);
  extfs_frec rec;
  uint8_t inode[kExtInodeCopy] = {};
  extfs_recreq req;
  req.inode = inode;
  req.inodeoptional = false;
  req.ioflags = kFindFlags;
  if (!PrepareFileRecEx(id, nullptr, rec, req) || (rec.flags & kFxFixed)) return false;
  if (!InodeRecToFileEx(rec.inum, rec.name, inode, rec.inodepos, req.error, kObjectFlags,
                        dd.editowner, dd))
    return false;
  if (path) {
    // The path comes first, and the file name is fitted into the width that is left. On return
    // width is what remains after both.
    const int32_t n = FileFId2Path(id, path, width);
    if (width > 0)
      width -= fitnameW(rec.name, WideStrLen(rec.name, kFRecNameMax), path + n, !id.isdir(), width);
  }
  return true;
}

// Opens the data of a file, or its inode when flag is set, when the data cannot be opened or when
// both sizes are zero. The view is told only after something was opened.
bool textfsvolumemanager::OpenObjectOnFile(const void* dirparams, FId id, bool flag) {
  if (IsSysSpecialFId(id)) return TVolDRManager::OpenObjectOnFile(dirparams, id, flag);
  if (!volume || !ddata) return false;
  bool opened = false;
  if (!flag && FileFId2Object(id, dirparams, nullptr, ddata, 0, nullptr) && ddata->object &&
      (drvdata_getsize64(*ddata, false) > 0 || drvdata_getsize64(*ddata, true) > 0)) {
    opened = true;
  } else {
    // Entries, and files without data, show their inode.
    if (!flag && ddata->object) _clear_drive_object(*ddata);
    extfs_frec rec;
    extfs_recreq req;
    if (PrepareFileRecEx(id, dirparamsof(dirparams), rec, req) && rec.inum > 0 &&
        !(rec.flags & kFxFixed))
      opened = InodeObjectEx(rec.inum, rec.inodepos);
  }
  if (opened) vhost().sendcommand(kCmdOpenObject, reinterpret_cast<intptr_t>(ddata));
  return opened;
}

bool textfsvolumemanager::OnContextPopupMenuItem(tfilepanelmodel* panel,
                                                 std::vector<panelmenuitem>& menu, bool forced) {
  return addopenhexitem(panel, menu, forced);
}

// Texts that need no ext knowledge come from the base class: built-in rows, columns 1 and 4, and
// the date when a full time is known.
int32_t textfsvolumemanager::GetListItemSzText(const frec& r, intptr_t arg, int32_t column,
                                               char16_t* out, int32_t capacity) {
  if (!out || capacity <= 0) return 0;
  out[0] = 0;
  const auto& rec = static_cast<const extfs_frec&>(r);
  const bool fixed = rec.flags & kFxFixed;
  if (fixed || column == 1 || column == 4 || (column == 2 && rec.modified))
    return TVolDRManager::GetListItemSzText(r, arg, column, out, capacity);
  FmtArgs a;
  switch (column) {
    case 0: {
      char16_t suffix[32] = {};
      int32_t slen = 0;
      if (rec.foundindex) {
        a.l(rec.foundindex - 1);
        slen = FormatStrW(suffix, u" \\^[%l]\\^", &a, 31);
        // The suffix is dropped when it would leave too little room for the name; otherwise the
        // name is cut to what the suffix leaves.
        if (slen >= capacity || slen + 3 >= capacity) slen = 0;
      }
      int32_t n = fitnameW(rec.name, WideStrLen(rec.name, kFRecNameMax), out, !rec.id.isdir(),
                           capacity - slen);
      if (slen) n += WideStrCopy(out + n, suffix, capacity - n);
      return n;
    }
    case 2: {
      if (!rec.mtime) return 0;
      TDateRec d{};
      unixdir2tm(rec.mtime, d);
      a.h(d.year).h(d.month).h(d.day);
      return FormatStrW(out, u"%04hu-%02hu-%02hu", &a, capacity);
    }
    case 3:
      // An item without an inode number shows an empty cell instead of 0.
      if (rec.inum == 0) return 0;
      a.l(rec.inum);
      return FormatStrW(out, u"%l", &a, capacity);
    default:
      return 0;
  }
}

// ---- The find API ----

bool textfsvolumemanager::validate(extfs_findhandle* h, finddata* fd) {
  // Tests the entry the enumerator stands on and moves on until one passes; its id, record and
  // inode stay in the handle for FindFile2Object. The filters need data even when the caller wants
  // none, hence the local copy.
  finddata local;
  if (!fd) fd = &local;
  rcvparams* p = h->params;
  const bool alldirs = !p || p->alldirs;
  const uint32_t rmask = p ? p->rmask : kMatchAll;
  // One round for each entry and one more: 4 subdirectories and 10 files allow 15, which ends the
  // loop whatever the enumerator does.
  for (int64_t steps = int64_t(h->e.nsubdirs) + h->e.nfiles + 1; steps > 0; steps--) {
    enumdirgetfid(h->e, h->current);
    bool skip = false, failed = false;
    uint32_t fx;
    const bool matched = rcvparams_frecmatchrmask(h->current, h->dirmark, h->dirflags, alldirs,
                                                  false, skip, fx, rmask);
    if (matched) {
      extfs_recreq req;
      // The inode is read straight into the handle, so that a file opened next does not need a
      // second read.
      req.inode = h->inode;
      req.fd = fd;
      req.ioflags = kFindFlags;
      const bool special = IsSysSpecialFId(h->current);
      if (special ? !TVolDRManager::FileFId2Object(h->current, nullptr, p, nullptr, 0, fd)
                  : !PrepareFileRecEx(h->current, &h->dp, h->rec, req)) {
        failed = true;
      } else {
        // Set only when the handle's buffer really holds this entry's inode; built-in entries have
        // none.
        h->hasinode = !special && !req.inodeoptional;
        h->error = req.error;
        if (h->current.isdir() || (fd->attributes & kAttrDirectory) || !p ||
            rcvparams_passesfilters(*p, *fd))
          return true;
      }
    }
    // Tells the search about an entry that was passed over, and whether reading it failed or the
    // filters turned it down.
    if (!skip) fsearch_onskipfrec(p, h->current, failed, matched);
    if (!enumdirfilesnext(h->e)) return false;
  }
  return false;
}

// Null means that the directory could not be prepared or that no entry matched; in both cases the
// handle is destroyed here.
findhandle* textfsvolumemanager::FindFirstFileStart(int32_t dir, rcvparams* params, intptr_t,
                                                    const enumdirrec& e, finddata* fd) {
  auto h = std::make_unique<extfs_findhandle>();
  h->active = 1;
  h->params = params;
  h->e = e;
  h->dir = dir;
  // Also sets dirmark, which validate passes to the mask test together with these flags.
  h->dirflags = dirflagsex(dir, h->dirmark);
  if (!preparedir(dir, &h->dp, true)) return nullptr;
  if (!validate(h.get(), fd)) {
    h->dp.release();
    return nullptr;
  }
  return h.release();  // freed by FindClose
}

bool textfsvolumemanager::FindClose(findhandle* h) {
  auto* x = dynamic_cast<extfs_findhandle*>(h);
  if (!x) return TVolDRManager::FindClose(h);
  if (!x->active) return false;
  // The runs are held through the parameters, so they are released before the handle goes.
  x->dp.release();
  delete x;
  return true;
}

bool textfsvolumemanager::FindNextFile(findhandle* h, finddata* fd) {
  auto* x = dynamic_cast<extfs_findhandle*>(h);
  if (!x) return TVolDRManager::FindNextFile(h, fd);
  // Moves on first, because the enumerator still stands on the entry that was returned last.
  if (!x->active || !enumdirfilesnext(x->e)) return false;
  return validate(x, fd);
}

// Searches inside the current entry with the parameters of the outer search and gives back its id.
findhandle* textfsvolumemanager::FindFileFindFirstFile(findhandle* h, finddata* fd, FId& id,
                                                       bool& empty, bool& brk) {
  auto* x = dynamic_cast<extfs_findhandle*>(h);
  if (!x) return TVolDRManager::FindFileFindFirstFile(h, fd, id, empty, brk);
  id = x->current;
  return FindFirstFileByFId(id, x->params, x->params ? x->params->rmask : kMatchAll, fd, empty,
                            brk);
}

// Opens the current entry in dd. Without dd it only reports the id, and for a directory it returns
// true without making an object.
bool textfsvolumemanager::FindFile2Object(findhandle* h, drvdata* dd, int32_t selector, FId& id) {
  auto* x = dynamic_cast<extfs_findhandle*>(h);
  if (!x) return TVolDRManager::FindFile2Object(h, dd, selector, id);
  if (!x->active) return false;
  id = x->current;
  if (!dd) return true;
  if (IsSysSpecialFId(id))
    return TVolDRManager::FileFId2Object(id, nullptr, x->params, dd, selector, nullptr);
  if (id.isdir()) return true;
  // The inode kept by validate is missing when it could not be used or was used up, so the record
  // is read again; this time the inode is required.
  if (!x->hasinode) {
    extfs_recreq req;
    req.inode = x->inode;
    req.inodeoptional = false;
    req.ioflags = kObjectFlags;
    if (!PrepareFileRecEx(id, &x->dp, x->rec, req)) return false;
    x->error = req.error;
  }
  // The kept inode serves one opening; a further call for the same entry reads it anew.
  x->hasinode = 0;
  if (x->rec.flags & kFxFixed) return false;
  // A damaged file with nothing to read (a removed one the kernel emptied, a live entry whose
  // inode was wiped or fails its checksum): unrecoverable, never an empty file counted good.
  if ((x->rec.flags & kFxDamaged) && x->rec.size == 0) return false;
  return InodeRecToFileEx(x->rec.inum, x->rec.name, x->inode, x->rec.inodepos, x->error,
                          kObjectFlags, dd->editowner, *dd);
}

}  // namespace vorn
