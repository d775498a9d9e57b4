// The NTFS volume manager: slots, directory loading and the objects of tree items.
#include "ntfs/tntvolman.h"

#include <algorithm>
#include <cstring>

#include "devices/devcache_mod.h"
#include "devices/device.h"
#include "devices/devio.h"
#include "editor/viewt.h"
#include "foundation/argblock.h"
#include "foundation/bytes.h"
#include "foundation/dlgappend.h"
#include "foundation/dlgstr.h"
#include "foundation/driverex.h"
#include "foundation/driverex_progress.h"
#include "ntfs/ntfsattrload.h"
#include "ntfs/ntfsindex.h"
#include "ntfs/ntfsload.h"
#include "ntfs/ntfsmktree.h"
#include "ntfs/ntfsobj.h"
#include "ntfs/ntfsopen.h"
#include "ntfs/ntfsread.h"
#include "ntfs/ntfsrec.h"
#include "ntfs/ntfsrunarr.h"
#include "volumes/dirtime.h"
#include "volumes/volhost.h"
#include "volumes/volpartinfo.h"

namespace vorn {
namespace {

constexpr uint32_t kFsNtfs = 3;
constexpr uint16_t kStrVolSector = 2106;  // "vol.sec:%I~"
constexpr uint16_t kStrCluster = 2110;    // "Clus:%I sec:%l"
constexpr uint32_t kViewVolume = kViewNtfsBoot;
constexpr uint32_t kMatchAltStreams = 0x20;
// Request flags: opening a directory to load it, and the index walk's reads.
constexpr uint32_t kLoadFileFlags = 0x160000;
constexpr uint32_t kLoadReadFlags = 0x106000;
constexpr uint32_t kObjectFlags = 0x60000;
constexpr uint32_t kEntrySeqNo = 0x06;
constexpr uint32_t kEntryMftHigh = 0x04;
constexpr uint32_t kFnTimes = 0x08;
constexpr uint32_t kEntryNamedMin = kEntryKey + kFnName;
constexpr uint8_t kNameSpaceDos = 2;
constexpr int32_t kRootKey = kMftRoot;
constexpr int32_t kSysKind = 5;
constexpr int32_t kSysFileCount = 12;
constexpr uint32_t kLinkKey = 0x10000;
constexpr uint32_t kLinkKeySys = 0x10005;
// No $I30 $BITMAP is larger than the blocks an index can have.
constexpr int64_t kMaxIndexBitmap = int64_t(1) << 24;
constexpr uint32_t kMenuAlways[] = {5138, 5139, 5145, 5146, 4896, 4897, 4763,
                                    4759, 5184, 5185, 5186, 5187, 5188, 5189};
constexpr uint32_t kMenuSysFiles[] = {5140, 5141, 5142, 5144};

// Puts a name into the find data, cut to what the find data holds.
void setfdname(finddata& fd, std::u16string_view name) {
  fd.namelen = int32_t(std::min<size_t>(name.size(), kFindNameMax));
  std::copy_n(name.data(), fd.namelen, fd.name);
  fd.name[fd.namelen] = 0;
}

}  // namespace

tntvolumemanager::tntvolumemanager(std::unique_ptr<tntfs_volume> vol, drvdata* dd)
    : TVolDRManager(vol ? vol->dev : nullptr, dd, sizeof(ntfs_frec)), volume(std::move(vol)) {
  fsystem = kFsNtfs;
  switches[0] = switches[1] = 1;
  unknownremoved = 0;
  panelparams.efsavail = 1;
  InitCriticalSection(lastdircs_);
  if (volume) {
    sectorsize = volume->sectorsize;
    volume->reconstructed = 0;
    // The cluster map counts the volume's clusters from its start.
    datastart = volume->volstart;
    clustersize = volume->clustersize;
    firstcluster = 0;
  }
}

tntvolumemanager::~tntvolumemanager() {
  if (ddata && volume && ddata->volume == volume.get()) {
    _clear_drive_object(*ddata);
    ddata->volume = nullptr;
  }
  forgetlastdir();
  DoneCriticalSection(lastdircs_);
  volume.reset();
  setloadingenabled(true);
  activefrags = nullptr;
  clear_mftsecruns(frags);
}

// ---- Slots ----

bool tntvolumemanager::autoreconstruct() { return volume && volume->params.scanorigin; }

void tntvolumemanager::set_clust_io(bool attach) {
  if (!volume) return;
  clust_io& io = volume->cio;
  if (attach) {
    io.dev = volume->dev;
    io.runslen = ntrun_runslen_proc;
    io.getclusrun = ntrun_getclusrun_proc;
    io.getrun = ntrun_getrun_proc;
  } else {
    io.dev = nullptr;
    io.runslen = runs_len_falseproc;
    io.getclusrun = runs_getclusrun_falseproc;
    io.getrun = runs_getrun_falseproc;
  }
}

bool tntvolumemanager::GetPartitionInfo(volpartinfo* info) {
  if (!info || !volume) return true;
  const initparams& p = volume->params;
  info->fsystem = kFsNtfs;
  info->reserved = 0;
  info->sectorsize = p.sectorsize;
  info->bootgrade = p.bootgrade;
  info->copygrade = p.copygrade;
  info->mftgrade = p.mftgrade;
  info->mirrgrade = p.mirrgrade;
  getdiskextent(info->start, info->length, false);
  info->bootcopy = p.copypos;
  // The partition list compares parameter blocks in the driver's block layout.
  initparams_toblock(volume->params, partblock.data());
  info->params = partblock.data();
  info->paramssize = kNtfsInitParamsSize;
  return true;
}

int64_t tntvolumemanager::ntfs_devofs_to_clustex(int64_t devoffset, uint32_t& offset,
                                                 int64_t& mftno) {
  mftno = -1;
  const tntfs_volume& v = *volume;
  const int64_t cluster = ntfs_devsector_to_cluster(v, offset, devoffset);
  const ntattr* mft = volume->mftdata();
  if (cluster < 0 || !mft || v.mftrecsize == 0 || v.clustersize == 0) return cluster;
  const int64_t vcn = ntrun_clusnum(mft, -1, 0, cluster);
  if (vcn < 0) return cluster;
  if (v.mftrecsize < v.clustersize)
    mftno = vcn * (v.clustersize / v.mftrecsize) + offset / v.mftrecsize;
  else
    mftno = vcn / (v.mftrecsize / v.clustersize);
  return cluster;
}

int tntvolumemanager::devSectorTitle(char16_t* buf, int max, int64_t record, int64_t devoffset) {
  if (!buf || max <= 0 || !volume) return 0;
  buf[0] = 0;
  int n = 0;
  int64_t volsector = -1;
  const tntfs_volume& v = *volume;
  if (devoffset >= v.volstart && v.sectorsize) {
    volsector = (devoffset - v.volstart) / v.sectorsize;
    n = DlgAppendFormatW(buf, n, max, TextArg::id(kStrVolSector), FmtArgs().I(volsector));
  }
  uint32_t offset;
  int64_t mftno;
  const int64_t cluster = ntfs_devofs_to_clustex(devoffset, offset, mftno);
  if (cluster >= 0 && v.sectorsize)
    n = DlgAppendFormatW(buf, n, max, TextArg::id(kStrCluster),
               FmtArgs().I(cluster).l(offset / v.sectorsize));
  if (mftno >= 0) n = DlgAppendFormatW(buf, n, max, u" (MFT %l)", FmtArgs().l(uint32_t(mftno)));
  if (record != volsector && record != mftno)
    n = DlgAppendFormatW(buf, n, max, u"  rec:%-12I", FmtArgs().I(record));
  return n;
}

uint32_t tntvolumemanager::devobjdata_helpctx(tvolume* vol, const objdata*, int32_t command) {
  return (command == kCmdObjectEntry || command == kCmdEntryOfObject) && vol && vol == volume.get()
             ? kNtfsHelpEntry
             : 0;
}

void tntvolumemanager::getdiskextent(int64_t& start, int64_t& length, bool whole) {
  if (!volume) {
    start = length = 0;
    return;
  }
  if (!whole && volume->volsize <= 0) {
    start = volume->volstart;
    length = 0;
    return;
  }
  volume->objdata_getextent(nullptr, start, length);
}

int64_t tntvolumemanager::volminsize() {
  if (volume && volume->params.totalsectors == 0) return volume->params.volsize;
  return tvolmanager::volminsize();
}

int64_t tntvolumemanager::getmaxcluster() {
  return volume && volume->clustercount > 0 ? volume->clustercount - 1 : 0;
}

int64_t tntvolumemanager::devofs_to_cluster(int64_t devoffset) {
  if (!volume) return -1;
  uint32_t offset;
  return ntfs_devsector_to_cluster(*volume, offset, devoffset);
}

void tntvolumemanager::allvolumesectors() {
  if (!volume || !ddata) return;
  _ntfs_init_object(*ddata, *volume, true);
  ddata->viewkind = kViewVolume;
}

void tntvolumemanager::getreservedclusters(int64_t& first, int64_t& count) {
  first = volume ? volume->mftzonestart : 0;
  count = volume ? volume->mftzoneend - volume->mftzonestart : 0;
}

bool tntvolumemanager::clustersmapavail() {
  ntfile* bitmap = volume ? volume->sysfile(kSysBitmap) : nullptr;
  if (!bitmap) return false;
  int32_t index;
  logerror err;
  return _ntfs_prepare_attr_uni(*bitmap, kAttrData, {}, 0, 0, index, err) && err == kLeOk;
}

bool tntvolumemanager::clustersmapped(int64_t& count, int64_t cluster, int64_t maximum) {
  // The state of the cluster in $Bitmap (true allocated) and how many clusters from it share
  // it, at most maximum; the bits are read a block at a time, only as far as needed.
  count = std::max<int64_t>(maximum, 1);
  ntfile* bitmap = volume ? volume->sysfile(kSysBitmap) : nullptr;
  if (!bitmap || cluster < 0 || maximum <= 0) return false;
  // Clusters past the volume's end count as used.
  if (volume->clustercount > 0 && cluster >= volume->clustercount) return true;
  if (volume->clustercount > 0) maximum = std::min(maximum, volume->clustercount - cluster);
  int32_t index;
  logerror err = kLeOk;
  ntattr* data = _ntfs_prepare_attr_uni(*bitmap, kAttrData, {}, 0, 0, index, err);
  if (!data || err != kLeOk) return false;
  uint8_t buf[4096];
  bool state = false, known = false;
  int64_t n = 0, c = cluster;
  while (n < maximum) {
    const int64_t byte = c / 8;
    if (byte >= data->datasize) break;
    devio_request req;
    req.buffer = buf;
    req.count = uint32_t(std::min<int64_t>(sizeof buf, data->datasize - byte));
    if (ntfs_read_attr(*bitmap, data, req, byte) != kLeOk || req.count == 0) break;
    const int64_t bits = int64_t(req.count) * 8;
    for (int64_t b = c - byte * 8; b < bits && n < maximum;) {
      const uint8_t v = buf[b / 8];
      if (known && b % 8 == 0 && maximum - n >= 8 && v == (state ? 0xFF : 0x00)) {
        b += 8;
        c += 8;
        n += 8;
        continue;
      }
      const bool bit = (v >> (b % 8)) & 1;
      if (!known) {
        state = bit;
        known = true;
      } else if (bit != state) {
        count = n;
        return state;
      }
      b++;
      c++;
      n++;
    }
  }
  if (known) count = std::max<int64_t>(n, 1);
  return state;
}

void tntvolumemanager::StartObject() {
  if (volume && ddata && (volume->mftdata() || volume->mftfile >= 0) &&
      _MFT_Data(*volume, *ddata, mftrecloc{-1, 0}, ddata->editowner))
    return;
  allvolumesectors();
}

void tntvolumemanager::ClusterToObject(int64_t cluster) {
  if (!volume || !ddata || cluster < 0) return;
  if (volume->volsize > 0 && cluster >= volume->clustercount) return;
  allvolumesectors();
  ddata->currec = cluster * volume->secperclus;
  ddata->viewkind = vhost().dataviewtype();
}

void tntvolumemanager::NewObject(int32_t command) {
  intptr_t arg = reinterpret_cast<intptr_t>(ddata);
  int32_t number = -1;
  if (command == kCmdMftObject || command == kCmdMftRecordObject) {
    // The MFT number comes as a 64-bit value with the request.
    const auto* value = reinterpret_cast<const int64_t*>(newobjectparam);
    if (!value || *value < 0 || *value > INT32_MAX) return;
    number = int32_t(*value);
    arg = reinterpret_cast<intptr_t>(&number);
  } else if (command == kCmdCursorRecord || command == kCmdCursorAttribute ||
             command == kCmdTemplateLink) {
    arg = newobjectparam;
  }
  if (!NewObjectArg(arg, command)) tvolmanager::NewObject(command);
}

bool tntvolumemanager::CursorObject(const viewercursor& c, int32_t command) {
  if (!volume || !ddata || !c.data || c.size == 0 || c.position < 0) return false;
  tntfs_volume& v = *volume;
  if (v.mftrecsize == 0 || c.offset >= c.size) return false;
  // The file record at the cursor (13329), or the record the viewer shows with the attribute
  // that starts at the cursor (13345).
  const bool atcursor = command == kCmdCursorRecord;
  const uint32_t from = atcursor ? c.offset : 0;
  if (c.position > INT64_MAX - int64_t(from)) return false;
  const int64_t position = c.position + from;
  uint32_t clusofs;
  int64_t mftno;
  ntfs_devofs_to_clustex(position, clusofs, mftno);
  const mftrecloc loc = mftno >= 0 && mftno < int64_t(v.mftrecords)
                            ? mftrecloc{-1, uint32_t(mftno)}
                            : mftrecloc{position, 0};
  std::vector<uint8_t> rec(v.mftrecsize, 0);
  std::memcpy(rec.data(), c.data + from, std::min<size_t>(c.size - from, rec.size()));
  const int32_t owner = ddata->editowner;
  ntfile f;
  logerror err = kLeOk;
  if (!_ntfs_init_file_alt(f, &v, dev, loc, std::move(rec), true, kLeOk, {}, false,
                           kNtfsTreeReadFlags, owner, err))
    return false;
  if (atcursor) return ntfs_filedataobject(v, *ddata, &f, loc, -1, nullptr, owner);
  // The attribute whose header starts at the cursor in the base record, opened by its id.
  int64_t id = -1;
  for (const ntattr& e : f.attrs)
    if (e.offset == c.offset && is_mftrecs_thesame(e.loc, f.loc)) {
      id = e.id;
      break;
    }
  ntattrobjreq req;
  if (id >= 0 && init_ntfile_attr_ex(f, *ddata, v, req, id, -1, {}, -1)) return true;
  ntfs_clear_file(f);
  return false;
}

bool tntvolumemanager::NewObjectArg(intptr_t arg, int32_t command) {
  if (!volume || !ddata) return false;
  tntfs_volume& v = *volume;
  drvdata& dd = *ddata;
  const int32_t owner = dd.editowner;
  switch (command) {
    case kCmdVolumeSectors:
      allvolumesectors();
      return true;
    case kCmdBootCopy: {
      const int64_t copy = v.params.copypos;
      if (copy == 0 || copy == -1) {
        if (v.volsize <= 0 || v.totalsectors < 1) return false;
        allvolumesectors();
        dd.currec = v.totalsectors - 1;
      } else if (copy >= v.volstart && v.volsize > 0 &&
                 copy - v.volstart + v.sectorsize <= v.volsize) {
        allvolumesectors();
        dd.currec = (copy - v.volstart) / v.sectorsize;
        dd.recofs = uint32_t((copy - v.volstart) % v.sectorsize);
      } else {
        _clear_drive_object(dd);
        _init_drive_object(dd, dev, nullptr, true);
        const uint32_t ss = dev && dev->sectorsize ? dev->sectorsize : 512;
        dd.currec = copy / ss;
        dd.recofs = uint32_t(copy % ss);
      }
      dd.viewkind = kViewNtfsCopy;
      return true;
    }
    case kCmdRootDir:
      return _ntfs_folder_mft(v, dd, mftrecloc{-1, uint32_t(kMftRoot)}, owner);
    case kCmdMftRecord0:
      return _MFT_Data(v, dd, mftrecloc{-1, 0}, owner);
    case kCmdMftMirr: {
      bool ok = NTFS_Data(v, kMftRoot, 1, dd, owner);
      if (v.mirrcluster > 0) {
        bool keep = false;
        if (ok) {
          const auto* o = dynamic_cast<const ntfs_objdata*>(dd.object);
          keep = o && o->attr && o->attr->nonresident && ntrun_getclus(o->attr, 0) == v.mirrcluster;
        }
        if (!keep) {
          ok = _MFT_Data(v, dd, mftrecloc{v.mirrcluster * v.clustersize + v.volstart, 0}, owner);
        }
      }
      if (ok) dd.viewkind = ntfs_getnewtemplatetype(kViewMftRecord);
      return ok;
    }
    case kCmdGotoMftRec:
      return GotoMFTRec(nullptr);
    case kCmdObjectEntry:
    case kCmdEntryOfObject:
    case kCmdObjectRecord: {
      const auto* src = reinterpret_cast<const drvdata*>(arg);
      if (!src || src->volume != volume.get()) return false;
      const auto* o = dynamic_cast<const ntfs_objdata*>(src->object);
      if (!o || !ntfs_locvalid(o->file.loc) || o->file.rec.empty()) return false;
      const bool inuse = bytes::le16(o->file.rec, kFileFlags) & kFileInUse;
      if (command != kCmdObjectRecord && o->file.loc.pos == -1 && inuse)
        if (ntfs_attrinfo_to_entry(v, o, dd, owner)) return true;
      const mftrecloc loc = o->file.loc;
      return _MFT_Data(v, dd, loc, owner);
    }
    case kCmdMftObject:
    case kCmdMftRecordObject: {
      const auto* n = reinterpret_cast<const int32_t*>(arg);
      if (!n || *n < 0) return false;
      const uint32_t mftno = uint32_t(*n);
      if (command == kCmdMftObject &&
          (ntfs_Folder(v, -1, mftno, dd, owner) || NTFS_Data(v, -1, mftno, dd, owner)))
        return true;
      return _MFT_Data(v, dd, mftrecloc{-1, mftno}, owner);
    }
    case kCmdCursorRecord:
    case kCmdCursorAttribute: {
      const auto* c = reinterpret_cast<const viewercursor*>(arg);
      return c && CursorObject(*c, command);
    }
    case kCmdTemplateLink: {
      const auto* r = reinterpret_cast<const ntfslinkrequest*>(arg);
      return r && ntfsLinkDataEx(*r);
    }
    default:
      return false;
  }
}

bool tntvolumemanager::ntfsLinkDataEx(const ntfslinkrequest& r) {
  if (!volume || !ddata) return false;
  tntfs_volume& v = *volume;
  drvdata& dd = *ddata;
  const int32_t owner = dd.editowner;
  const std::span<const uint8_t> rec = r.record ? std::span<const uint8_t>(r.record, r.size)
                                                : std::span<const uint8_t>();
  auto le = [](std::span<const uint8_t> b, size_t off, size_t n) -> uint64_t {
    if (off > b.size() || n > b.size() - off) return 0;
    uint64_t x = 0;
    for (size_t i = n; i-- > 0;) x = x << 8 | b[off + i];
    return x;
  };
  auto record = [&](int64_t no) {
    return no >= 0 && no <= INT32_MAX && _MFT_Data(v, dd, mftrecloc{-1, uint32_t(no)}, owner);
  };
  // The file of the object the link was followed in, when it is one of this volume's.
  int64_t current = -1;
  const ntfs_objdata* obj = nullptr;
  if (r.dd && r.dd->volume == volume.get()) {
    obj = dynamic_cast<const ntfs_objdata*>(r.dd->object);
    if (obj && obj->file.loc.pos == -1 && ntfs_locvalid(obj->file.loc))
      current = obj->file.loc.mftno;
  }
  // The base number of the shown record.
  int64_t base = int64_t(le(rec, kFileBaseRef, 4));
  if (base == 0) {
    const bool own = le(rec, kFileUsaOffset, 2) >= 0x30 && rec.size() >= 0x30;
    base = own ? int64_t(le(rec, 0x2C, 4)) : -1;
  }
  if (base == -1) base = current;
  switch (r.kind) {
    case 1:
      return r.data && record(int64_t(le({r.data, 8}, 0, 4)));
    case 2: {
      // The $FILE_NAME value lies in the shown record: its name is bounded by the record.
      if (!r.data || !r.record || r.data < r.record || r.data >= r.record + r.size) return false;
      const std::span<const uint8_t> value(r.data, size_t(r.record + r.size - r.data));
      const ntfs_name name = ntfs_fnname(value);
      if (value.size() < kFnName || name.length == 0) return false;
      return _ntfs_entry(v, dd, uint32_t(le(value, kFnParent, 4)), name.view(), owner);
    }
    case 3:
      if (current >= 0 && current == base && ntfs_mftToEntry(v, dd, uint32_t(current), owner))
        return true;
      return record(base);
    case 4: {
      // The attribute of that id in the shown record, opened from the shown bytes.
      if (rec.empty() || r.position < 0 || r.attrid < 0) return false;
      ntfs_attrcursor c(rec, rec.size());
      for (mftattr a = ntfs_firstmftattr(c); c.valid(); a = ntfs_nextmftattr(c)) {
        if (!a || a.id() != uint32_t(r.attrid)) continue;
        viewercursor vc;
        vc.data = r.record;
        vc.size = r.size;
        vc.offset = uint32_t(c.pos);
        vc.position = r.position;
        return CursorObject(vc, kCmdCursorAttribute);
      }
      return false;
    }
    case 5:
      if (current >= 0)
        return ntfs_mftToEntry(v, dd, uint32_t(current), owner) || record(base);
      return r.dd && NewObjectArg(reinterpret_cast<intptr_t>(r.dd), kCmdObjectRecord);
    case 6: {
      if (!r.data || le({r.data, 8}, 0, 4) == 0xFFFFFFFF) return false;
      const size_t len = std::min<size_t>(le({r.data, 10}, 8, 2), 594);
      return len >= 0x10 && _ntfs_entry2data(std::span<const uint8_t>(r.data, len), v, dd, owner);
    }
    case 7: {
      if (r.mftno < 0) return false;
      ntfile f;
      logerror err = kLeOk;
      if (r.attrid >= 0 &&
          _ntfs_init_file(f, v, uint32_t(r.mftno), kNtfsTreeReadFlags, err, owner)) {
        ntattrobjreq req;
        if (init_ntfile_attr_ex(f, dd, v, req, r.attrid, -1, {}, -1)) return true;
        ntfs_clear_file(f);
      }
      return record(r.mftno);
    }
    default:
      return false;
  }
}

bool tntvolumemanager::GotoMFTRec(TWindow*) {
  // Asks for the record, starting from the number entered last, which is kept for next time.
  if (!volume || volume->mftrecords == 0 || !ddata) return false;
  uint32_t value = lastgotorec;
  if (!ntfsopenui().gotorecord(nullptr, volume->mftrecords - 1, value)) return false;
  lastgotorec = value;
  return _MFT_Data(*volume, *ddata, mftrecloc{-1, value}, ddata->editowner);
}

void tntvolumemanager::OnInitMenu(TMenuControl* menu, bool popup) {
  tvollinkmanager::OnInitMenu(menu, popup);
  for (uint32_t c : kMenuAlways) vhost().menuenable(menu, int32_t(c), true);
  const bool sys = volume && volume->sys;
  for (uint32_t c : kMenuSysFiles) vhost().menuenable(menu, int32_t(c), sys);
}

void tntvolumemanager::forgetlastdir() {
  CriticalSectionLock lock(lastdircs_);
  ntvol_clear_dir(lastdir_);
  readahead_ = ntfs_mftreadahead();
}

std::vector<uint8_t> tntvolumemanager::readrecord(const mftrecloc& loc, logerror& err,
                                                  uint32_t reqflags, int32_t owner) {
  tntfs_volume& v = *volume;
  if (loc.pos != -1 || !ntfs_locvalid(loc) || v.mftfile >= 0 || !v.mftdata() || v.mftrecsize == 0 ||
      v.mftrecsize > kNtfsMaxRecord)
    return _GetMftRec(v, loc, err, reqflags, owner);
  std::vector<uint8_t> rec(v.mftrecsize);
  CriticalSectionLock lock(lastdircs_);
  if (!ntfs_read_mft_record_ra(v, readahead_, loc.mftno, rec, reqflags, err, owner)) {
    if (!err) err = kLeReadError;
    return {};
  }
  return rec;
}

bool tntvolumemanager::direntry(ntfs_dirparams* dp, int32_t dirmft, uint32_t position,
                                std::vector<uint8_t>& out, uint32_t reqflags, int32_t owner) {
  logerror err;
  if (dp && dp->open && dp->ntdir.mftno == dirmft)
    return ntvol_get_entry(&dp->ntdir, *volume, dirmft, position, out, err, reqflags, owner);
  CriticalSectionLock lock(lastdircs_);
  if (!lastdir_.open || lastdir_.mftno != dirmft)
    ntvol_prepare_dir(lastdir_, *volume, dirmft, reqflags, owner);
  return lastdir_.open &&
         ntvol_get_entry(&lastdir_, *volume, dirmft, position, out, err, reqflags, owner);
}

void tntvolumemanager::ClearDirsTree(bool partial, bool flag) {
  forgetlastdir();
  TVolDRManager::ClearDirsTree(partial, flag);
  if (loadingenabled()) {
    activefrags = nullptr;
    clear_mftsecruns(frags);
    panelparams.rmask &= ~kMatchAltStreams;
    panelparams.rmaskavail &= ~kMatchAltStreams;
  } else {
    panelparams.rmask |= kMatchAltStreams;
    panelparams.rmaskavail |= kMatchAltStreams;
  }
}

// ---- Directories ----

int32_t tntvolumemanager::fsidof(int32_t dir) {
  treelock lock(this);
  if (dir == kDirMetadata) dir = kDirFsRoot;
  return validdir(dir) ? dirs[size_t(dir)].fsid : -1;
}

bool tntvolumemanager::LoadDir(int32_t dir, bool inlinecall, bool& brk) {
  brk = false;
  if (!loadingenabled()) {
    SetDirLoaded(dir);
    return false;
  }
  return TVolServManager::LoadDir(dir == kDirMetadata ? kDirFsRoot : dir, inlinecall, brk);
}

void tntvolumemanager::updatedirparams(dirparamsblock* params) {
  auto* p = dynamic_cast<ntfs_dirparams*>(params);
  if (!p || p->dir < 0) return;
  p->flags = dirflagsex(p->dir, p->markstate);
}

std::unique_ptr<dirparamsblock> tntvolumemanager::NewDirParams() {
  return std::make_unique<ntfs_dirparams>();
}

bool tntvolumemanager::preparedir(int32_t dir, dirparamsblock* params, bool prepare) {
  auto* p = dynamic_cast<ntfs_dirparams*>(params);
  if (!p) return false;
  if (!prepare || dir < 0) {
    if (p->open) ntvol_clear_dir(p->ntdir);
    p->open = 0;
    p->dir = -1;
    return true;
  }
  p->open = 0;
  p->dir = dir;
  p->flags = dirflagsex(dir, p->markstate);
  uint32_t status;
  bool haslists;
  {
    treelock lock(this);
    if (!validdir(dir)) return false;
    status = dparams[size_t(dir)].status;
    haslists = subdirsof(dir) || filesof(dir);
  }
  if (dir == kDirMetadata) {
    p->dirmft = kMftRoot;
  } else if (dir < kReservedDirCount || (status & kDirFixedKey)) {
    p->dirmft = -1;
    return true;
  } else {
    p->dirmft = fsidof(dir);
  }
  if (!loadingenabled() || !volume) return true;
  const bool loaded = !(status & kDirNotLoaded);
  if (loaded && !haslists) return true;
  if (ntvol_prepare_dir(p->ntdir, *volume, p->dirmft, kObjectFlags, 0)) {
    p->open = 1;
    return true;
  }
  return loaded;
}

int32_t tntvolumemanager::_mktree_insdir(int32_t& dir, tname name, uint32_t flags, int32_t fsid,
                                         int32_t fsparam, uint32_t ref, uint32_t ref2,
                                         uint32_t status, int32_t kind, int32_t keykind,
                                         const dirtimepair* time) {
  treelock lock(this);
  const uint32_t r = ref & kRefMask;
  if (kind == kSysKind && keykind == kSysKind && (r == kRefNone || r == kRefSpecial || r == 0))
    name = tname();
  int32_t parent = dir;
  if (kind == kSysKind && keykind == kSysKind) {
    if (r == kRefSpecial) return -1;
    if (isnewdirsort()) {
      parent = kDirMetadata;
      status |= kDirNotLoaded;
    } else {
      parent = kDirRoot;
    }
  } else if (kind == kSysKind) {
    parent = fsid >= 0 && fsid < kSysFileCount ? kDirMetadata : kDirFsRoot;
  }
  // A placeholder directory is made by the tree reconstruction; loading never asks for one.
  if (!validdir(parent)) return -1;
  dir = parent;
  const bool link = uint32_t(keykind) & kLinkKey;
  bool created;
  const int32_t d = InsDirExEx(curindex, link ? -1 : parent, created,
                               link ? kInsReturnMatch : (kInsMatchName | kInsPreferLong), time,
                               name, status | (flags & (kDirNotLoaded | kDirRemoved | kDirFound)),
                               ref2, ref, fsparam, fsid);
  if (d < 0) return -1;
  tdirparams& dp = dparams[size_t(d)];
  if ((dp.ref & kRefMask) == kRefSpecial && r != kRefSpecial && r != kRefNone) {
    dp.ref = ref;
    dp.ref2 = ref2;
  }
  if (dirs[size_t(d)].parent == -1) {
    _InsSubDir(parent, d);
    if (!(flags & kDirRemoved) && refnone(dparams[size_t(parent)].ref))
      dparams[size_t(parent)].status &= ~kDirRemoved;
  } else if (dirs[size_t(d)].parent != parent) {
    InsDirLink(d, parent, false);
  }
  return d;
}

int32_t tntvolumemanager::_mktree_insfile(int32_t& dir, tname name, uint32_t entryflags,
                                          int32_t value, uint32_t source, int32_t kind,
                                          int32_t keykind, const dirtimepair* time) {
  treelock lock(this);
  if (kind == kSysKind) dir = uint32_t(keykind) == kLinkKeySys ? kDirMetadata : kDirFsRoot;
  if (!validdir(dir)) return -1;
  if (!(entryflags & kEntRemoved) && refnone(dparams[size_t(dir)].ref))
    dparams[size_t(dir)].status &= ~kDirRemoved;
  return InsDirFile(dir, (entryflags & ~kRefMask) | (source & kRefMask), time, name, 0, value);
}

void tntvolumemanager::LoadDirSync(int32_t dir, int32_t owner, PPopStatusRec progress,
                                   uint8_t& brk) {
  brk = 0;
  if (!volume) return;
  const int32_t d = dir == kDirMetadata ? kDirFsRoot : dir;
  const int32_t fsid = fsidof(d);
  if (fsid < 0) return;
  tntfs_volume& v = *volume;
  ntfile f;
  logerror err = kLeOk;
  // A directory whose record cannot be read, or no longer holds it (freed, reused, not a
  // directory), or whose index cannot be read whole, is marked damaged: its entries are
  // missing and the user is told, never left to think it empty.
  if (!_ntfs_init_file(f, v, uint32_t(fsid), kLoadFileFlags, err, owner)) {
    if (err == kLeAborted) brk = 1;
    else SetDirDamaged(d);
    return;
  }
  {
    uint16_t flags = 0;
    int32_t expectseq = 0;
    if (f.rec.size() >= kFileMinBytesInUse) flags = bytes::le16(f.rec, kFileFlags);
    {
      treelock lock(this);
      if (validdir(d)) expectseq = dirs[size_t(d)].fsparam;
    }
    if (!(flags & kFileInUse) || !(flags & kFileDirectory) ||
        (expectseq > 0 && expectseq <= UINT16_MAX && GetFileSeqNo(f.rec) != expectseq)) {
      SetDirDamaged(d);
      ntfs_clear_file(f);
      return;
    }
  }
  // A directory with index blocks is read block by block in large chunks, only the blocks its
  // $BITMAP has in use (freed blocks keep stale entries); without a readable $BITMAP the tree
  // is walked from the root.
  ntattr* alloc = nullptr;
  std::vector<uint8_t> inuse;
  {
    int32_t index;
    logerror aerr = kLeOk;
    alloc = _ntfs_prepare_attr_uni(f, kAttrIndexAllocation, ntfs_sysfilenames[kSysNameI30],
                                   kLoadFileFlags, owner, index, aerr);
    if (alloc && aerr == kLeOk) {
      int32_t bindex;
      logerror berr = kLeOk;
      ntattr* bits = _ntfs_prepare_attr_uni(f, kAttrBitmap, ntfs_sysfilenames[kSysNameI30],
                                            kLoadFileFlags, owner, bindex, berr);
      const int64_t size = bits ? bits->datasize : 0;
      if (bits && berr == kLeOk && size > 0 && size <= kMaxIndexBitmap) {
        inuse.assign(size_t(size), 0);
        devio_request req;
        req.buffer = inuse.data();
        req.count = uint32_t(size);
        req.owner = owner;
        if (ntfs_read_attr(f, bits, req, 0) != kLeOk || req.count != uint32_t(size)) inuse.clear();
      }
      // The allocation's pointer may have moved while the $BITMAP was added.
      alloc = _ntfs_find_attr_uni(f, kAttrIndexAllocation, ntfs_sysfilenames[kSysNameI30], index);
    }
    if (inuse.empty()) alloc = nullptr;
  }
  ntfs_indexcursor c;
  // Index blocks are read past the cache, unless the journal holds changes: the tree then shows
  // the volume as the journal makes it.
  const bool pending = v.dev && devcache_modified_(v.dev->cache);
  const uint32_t readflags = pending ? kLoadReadFlags & ~uint32_t(kDioBypassCache) : kLoadReadFlags;
  bool ok = _ntfs_find_first_entry_ex(c, &f, fsid, &v, alloc, {}, readflags, err, owner,
                                      std::move(inuse));
  if (err == kLeAborted) brk = 1;
  const uint64_t total = uint64_t(c.base) + uint64_t(std::max(c.blockcount, 0)) * c.blocksize;
  // The cursor never repeats a block; this bound only guards against a cursor fault.
  const uint64_t budget = (uint64_t(std::max(c.blockcount, 0)) + 2) *
                          (std::max(c.blocksize, c.base) / kEntryMinLength + 1);
  int32_t lastpercent = -1;
  const bool report = progress && progress != popstatus;
  uint64_t steps = 0;
  for (; ok && !brk && steps < budget; ok = ntfs_next_entry(c, err), steps++) {
    if (err == kLeAborted) {
      brk = 1;
      break;
    }
    if (report) {
      const int32_t percent =
          total ? uint32_to_percentint(c.position, uint32_t(std::min<uint64_t>(total, UINT32_MAX)))
                : 100;
      if (percent != lastpercent) {
        lastpercent = percent;
        FmtArgs a;
        a.l(uint32_t(percent));
        PopStatusStr(progress, u"%l%%", &a, percent);
      }
    }
    if (!c.used) continue;
    const std::span<const uint8_t> e = c.entry();
    if (e.size() <= kEntryNamedMin || bytes::le16(e, kEntryLength) <= kEntryNamedMin) continue;
    const uint32_t mft = bytes::le32(e, kEntryFileRef);
    if (mft == uint32_t(kMftRoot) || mft > uint32_t(INT32_MAX) || bytes::le16(e, kEntryMftHigh))
      continue;
    const std::span<const uint8_t> key = e.subspan(kEntryKey);
    const bool isdir = bytes::le32(key, kFnFlags) & kNtfsKeyDirectory;
    const uint8_t space = bytes::u8(key, kFnNameSpace);
    if (space == kNameSpaceDos && !isdir) continue;
    uint64_t times[4];
    for (int i = 0; i < 4; i++) times[i] = bytes::le64(key, kFnTimes + 8 * size_t(i));
    dirtimepair t;
    ntfiletimes2dir(times, t, true);
    const ntfs_name nm = ntfs_fnname(key);
    const tname name(nm.units, int32_t(nm.length), space == kNameSpaceDos ? kNameShortAlias : 0);
    int32_t parent = d;
    if (isdir) {
      _mktree_insdir(parent, name, kDirNotLoaded, ntfs_dirid_tovalid(int32_t(mft)),
                     bytes::le16(e, kEntrySeqNo), kSrcIndexEntry, c.position, 0, 0, 0, &t);
    } else {
      _mktree_insfile(parent, name, 0, int32_t(c.position), kSrcIndexEntry, 0, 0, &t);
    }
  }
  if (err == kLeAborted) brk = 1;
  if (!brk && (c.damaged > 0 || (!ok && steps == 0 && err != kLeOk))) SetDirDamaged(d);
  ntfs_complete_search_entry(c);
  ntfs_clear_file(f);
}

void tntvolumemanager::OnDirLoaded(int32_t dir) {
  if (dir == kDirFsRoot) SetDirLoaded(kDirMetadata);
}

bool tntvolumemanager::OnDirOpen(int32_t dir) {
  if (loadingenabled() && dir == kDirMetadata && !IsDirLoaded(kDirFsRoot))
    return LoadDirSafe(kDirFsRoot);
  return TVolServManager::OnDirOpen(dir);
}

bool tntvolumemanager::InsRoots(bool flag) {
  if (!TVolServManager::InsRoots(flag)) return false;
  int32_t root;
  {
    treelock lock(this);
    if (validdir(kDirMetadata) && dirs[kDirMetadata].parent == -1)
      _InsSubDir(kDirRoot, kDirMetadata);
    if (loadingenabled()) {
      root = InsDirIdEx(kRootKey, kRootKey, kDirNotLoaded, uint32_t(kMftRoot), 0);
      if (validdir(kDirMetadata) && !subdirsof(kDirMetadata)) {
        dparams[kDirMetadata].status |= kDirNotLoaded;
        setinheritflags(kDirMetadata, kDirNotLoaded);
      }
    } else {
      if (validdir(kDirNoName) && dirs[kDirNoName].parent == -1) _InsSubDir(kDirRoot, kDirNoName);
      root = InsDirIdEx(kRootKey, kRootKey, 0, uint32_t(kMftRoot), kRefNone);
    }
    if (!flag && validdir(root) && dirs[size_t(root)].parent == -1) _InsSubDir(kDirRoot, root);
    // A root not read yet keeps the tree above it from counting as wholly read.
    if (validdir(root) && (dparams[size_t(root)].status & kDirNotLoaded))
      setinheritflags(dirs[size_t(root)].parent >= 0 ? dirs[size_t(root)].parent : root,
                      kDirNotLoaded);
  }
  return true;
}

// ---- Tree lookups ----

void tntvolumemanager::get_fileid_params(FId id, uint32_t& source, int64_t& number, int32_t& parent,
                                         uint32_t& selector) {
  treelock lock(this);
  source = kSrcMft;
  number = -1;
  parent = kParentAny;
  selector = 0;
  if (!validdir(id.dir)) return;
  auto fsof = [&](int32_t d) {
    if (d == kDirMetadata) d = kDirFsRoot;
    return validdir(d) ? dirs[size_t(d)].fsid : kParentAny;
  };
  if (id.isdir()) {
    const tdirparams& p = dparams[size_t(id.dir)];
    source = p.ref & kRefMask;
    number = p.ref2;
    if (source == kRefNone) {
      source = kSrcMft;
      number = dirs[size_t(id.dir)].fsid;
      return;
    }
    const int32_t pd = dirs[size_t(id.dir)].parent;
    parent = validdir(pd) ? fsof(pd) : kParentAny;
  } else {
    const tfilelist* files = filesof(id.dir);
    if (!files || id.entry >= int32_t(files->items.size())) return;
    const tfileentry& e = files->items[size_t(id.entry)];
    source = e.flags & kRefMask;
    number = e.value;
    // The entry's third word holds its name in this tree: items loaded from an index stand
    // for the file's main data.
    selector = 0;
    parent = fsof(id.dir);
  }
  if (source == kSrcIndexEntry) return;
  bool valid;
  if (source == kSrcMft)
    valid = number >= 0 && volume && number < int64_t(volume->mftrecords);
  else if (source < kSrcSecondList)
    valid = activefrags && source <= activefrags->runs.size();
  else
    valid = activefrags && source - kSrcSecondList < activefrags->rest.size();
  if (!valid) {
    source = kSrcMft;
    number = -1;
    selector = 0;
  }
}

void tntvolumemanager::_dirind2sysdata(int32_t dir, ntfs_finddata& fd) {
  fd = ntfs_finddata{};
  int32_t mark;
  fd.flags = dirflagsex(dir, mark);
  treelock lock(this);
  if (!validdir(dir)) return;
  fd.namelen = GetDirName(dir, fd.name, kFindNameMax);
  fd.attributes = kAttrDirectory;
  fd.id = dirs[size_t(dir)].fsid;
  fd.mftno = dirs[size_t(dir)].fsid;
  fd.seqno = uint32_t(dirs[size_t(dir)].fsparam);
  const int32_t pd = dirs[size_t(dir)].parent;
  fd.parent = validdir(pd) ? dirs[size_t(pd == kDirMetadata ? kDirFsRoot : pd)].fsid : kParentAny;
  fd.recsource = dparams[size_t(dir)].ref & kRefMask;
  fd.fiddir = dir;
  fd.fidentry = kFIdDir;
}

bool tntvolumemanager::_mftrecsec2SysFindData(FId id, mftrecloc loc, uint32_t selector, bool,
                                              uint32_t reqflags, int32_t owner, int32_t parent,
                                              int32_t treevalue, ntfs_finddata& fd, ntfile* out) {
  if (!volume) return false;
  tntfs_volume& v = *volume;
  logerror err;
  std::vector<uint8_t> rec = readrecord(loc, err, reqflags, owner);
  if (rec.empty()) return false;
  if (loc.pos != -1 && loc.mftno == UINT32_MAX &&
      bytes::le16(rec, kFileUsaOffset) >= kFileUsaOffsetNew)
    loc.mftno = bytes::le32(rec, kFileMftNo);
  // A base record found at a position that is not sector-aligned cannot be the one references
  // name: its sequence is cleared.
  if (loc.pos != -1 && v.sectorsize && (loc.pos - v.volstart) % v.sectorsize != 0 &&
      bytes::le32(rec, kFileBaseRef) == 0 && bytes::le16(rec, kFileSeqNo) != 0)
    bytes::putle16(rec, kFileSeqNo, 0);
  // In a rebuilt tree the records of a file with extension records are filed under the base
  // record's key: they are taken from there.
  std::vector<mftrecloc> ext;
  uint32_t keycount = 0;
  if (!loadingenabled()) {
    const uint32_t base = bytes::le32(rec, kFileBaseRef);
    const bool isbase = base == 0 && bytes::le16(rec, kFileBaseRefHigh) == 0;
    const int64_t key = isbase ? int64_t(loc.mftno) : int64_t(base);
    const uint16_t keyseq = isbase ? GetFileSeqNo(rec) : bytes::le16(rec, kFileBaseSeq);
    if (key >= 0 && key <= INT32_MAX && (isbase || base <= uint32_t(INT32_MAX)))
      ext = getextmfnums(int32_t(key), keyseq, loc, keycount);
  }
  ntfile f;
  if (!_ntfs_init_file_alt(f, &v, v.dev, loc, std::move(rec), true, kLeOk, ext, false, reqflags,
                           owner, err))
    return false;
  const ntattr* attr = nullptr;
  int32_t attrindex = -1, index;
  const uint32_t kind = selector & ~kSelValue, value = selector & kSelValue;
  if (kind == kSelByOffset) {
    attr = _ntfs_find_attrofs(f, f.loc, value, index);
    if (!attr) return false;
  } else if (kind == kSelById) {
    attr = _ntfs_find_attr(f, f.loc, uint16_t(value), index);
    if (!attr) return false;
  } else if (kind == kSelByListOffset) {
    for (int32_t i = 0; i < f.count() && attrindex < 0; i++)
      if (f.attrs[size_t(i)].offset == value) attrindex = i;
    if (attrindex < 0) return false;
  }
  // Without an EFS raw backup reader the stream suffix is always shown.
  _ntfs_file2SysFindData(fd, f, id.isdir(), attr, treevalue, true, parent, attrindex);
  fd.keycount = keycount;
  if (out) *out = std::move(f);
  return true;
}

std::vector<mftrecloc> tntvolumemanager::getextmfnums(int32_t mft, uint16_t seq,
                                                     const mftrecloc& self, uint32_t& count) {
  std::vector<mftrecloc> out;
  count = 0;
  treelock lock(this);
  for (int32_t d : GetDirIndexes(mainindex, mft, int32_t(seq | kMkKeyRecords), -1, kRefNone)) {
    const tfilelist* files = filesof(d);
    for (size_t i = 0; files && i < files->items.size(); i++) {
      const tfileentry& e = files->items[i];
      const uint32_t source = e.flags & kRefMask;
      if (source == kSrcIndexEntry || source == kRefNone || source == kRefAltName) continue;
      mftrecloc loc;
      _ntfs_mftrecparams(source, e.value, activefrags, loc);
      if (loc.pos == -1 && source != kSrcMft) continue;  // a source no longer known
      count++;
      if (is_mftrecs_thesame(loc, self) ||
          std::any_of(out.begin(), out.end(),
                      [&](const mftrecloc& o) { return is_mftrecs_thesame(o, loc); }))
        continue;
      out.push_back(loc);
    }
  }
  return out;
}

bool tntvolumemanager::_frec2SysFindData(FId id, ntfs_dirparams* dp, bool efs, bool, bool indexonly,
                                         uint32_t reqflags, int32_t owner, ntfs_finddata& fd,
                                         ntfile* f) {
  uint32_t flags, ref = 0;
  {
    treelock lock(this);
    if (!validdir(id.dir)) return false;
    if (id.isdir()) {
      ref = dparams[size_t(id.dir)].ref & kRefMask;
    } else {
      const tfilelist* files = filesof(id.dir);
      if (!files || id.entry < 0 || id.entry >= int32_t(files->items.size())) return false;
    }
  }
  int32_t mark;
  const uint32_t dirflags = dirflagsex(id.dir, mark);
  if (id.isdir()) {
    flags = dirflags;
    if (ref == kRefNone || (id.dir == kDirFsRoot && !indexonly)) {
      _dirind2sysdata(id.dir, fd);
      return true;
    }
  } else {
    tfileentry e;
    if (!fileentry(id.dir, id.entry, e)) return false;
    flags = filepar1_to_flagsex(mark, e.flags, 0);
  }
  uint32_t source, selector;
  int64_t number;
  int32_t parent;
  get_fileid_params(id, source, number, parent, selector);
  if (parent == kParentAny && dp) parent = dp->dirmft;
  mftrecloc loc;
  std::vector<uint8_t> entry;
  if (source == kSrcIndexEntry) {
    if (!volume || parent < 0 || number < 0 || number > UINT32_MAX) return false;
    if (!direntry(dp, parent, uint32_t(number), entry, reqflags, owner)) return false;
    if (indexonly && _ntfs_entry2SysFindData(entry, fd, 0)) {
      fd.fiddir = id.dir;
      fd.fidentry = id.entry;
      fd.flags |= flags;
      fd.parent = parent;
      fd.recsource = source;
      return true;
    }
    loc = mftrecloc{-1, bytes::le32(entry, kEntryFileRef)};
  } else {
    _ntfs_mftrecparams(source, number, activefrags, loc);
  }
  if (!_mftrecsec2SysFindData(id, loc, selector, efs, reqflags, owner, parent, 0, fd, f))
    return false;
  // The item stands for its own entry: a file with several names in one directory shows the
  // name of its entry (the index entry's, or the name a rebuilt tree gave the entry), not the
  // first name its record holds for that directory.
  if (!fd.attrplace) {
    if (!entry.empty()) {
      const ntfs_name nm = ntfs_fnname(std::span<const uint8_t>(entry).subspan(kEntryKey));
      if (nm.length) setfdname(fd, nm.view());
    } else if (!id.isdir()) {
      char16_t name[kTreeNameMax + 1];
      tfileentry e;
      // Stream and record entries carry the file's first name: their find data says more.
      if (fileentry(id.dir, id.entry, e) && e.name &&
          !(e.flags & (kEntNotMarkable | kEntAltName | kEntStream))) {
        const int len = getname(e.name, name, kTreeNameMax);
        if (len > 0) setfdname(fd, {name, size_t(len)});
      }
    }
  }
  fd.fiddir = id.dir;
  fd.fidentry = id.entry;
  fd.recsource = source;
  fd.flags |= flags;
  return true;
}

bool tntvolumemanager::_frec2SysFindData_ex(FId id, ntfs_dirparams* dp, rcvparams* params,
                                            uint32_t reqflags, int32_t owner, ntfs_finddata& fd,
                                            ntfile* f) {
  if (f) *f = ntfile();
  uint32_t ref;
  {
    treelock lock(this);
    if (!validdir(id.dir)) return false;
    ref = dparams[size_t(id.dir)].ref & kRefMask;
  }
  if (id.isdir() && ref == kRefNone) {
    _dirind2sysdata(id.dir, fd);
    return true;
  }
  const bool efs = params && params->recoverymode && params->efsmode;
  const bool alt = params && (params->rmask & kMatchAltStreams);
  if (_frec2SysFindData(id, dp, efs, alt, false, reqflags, owner, fd, f)) return true;
  if (!id.isdir()) return false;
  _dirind2sysdata(id.dir, fd);
  return true;
}

// ---- Items as records and objects ----

bool tntvolumemanager::FileFId2Object(FId id, const void* dirparams, rcvparams* params, drvdata* dd,
                                      int32_t stream, finddata* fd) {
  if (IsSysSpecialFId(id))
    return TVolDRManager::FileFId2Object(id, dirparams, params, dd, stream, fd);
  auto* dp = const_cast<ntfs_dirparams*>(
      dynamic_cast<const ntfs_dirparams*>(static_cast<const dirparamsblock*>(dirparams)));
  ntfs_finddata nfd;
  ntfile f;
  if (!_frec2SysFindData_ex(id, dp, params, kObjectFlags, 0, nfd, dd ? &f : nullptr)) return false;
  if (fd) static_cast<finddata&>(*fd) = static_cast<const finddata&>(nfd);
  if (id.isdir() || !dd) return true;
  if (!volume) return false;
  return ntattridex2object(*volume, *dd, params, nfd.attrplace, nfd.loc(),
                           f.rec.empty() ? nullptr : &f, nfd.parent, dd->editowner);
}

bool tntvolumemanager::PrepareFileDrawRec(FId id, frec* rec, const void* dirparams, uint32_t,
                                          int32_t& error) {
  error = 0;
  if (!rec) return false;
  auto* dp = const_cast<ntfs_dirparams*>(
      dynamic_cast<const ntfs_dirparams*>(static_cast<const dirparamsblock*>(dirparams)));
  ntfs_finddata fd;
  if (!_frec2SysFindData_ex(id, dp, nullptr, kObjectFlags, 0, fd, nullptr)) return false;
  auto* r = static_cast<ntfs_frec*>(rec);
  ntfs_SysFindData2DrawParams(fd, *r);
  error = fd.recerror;
  if (id.isdir()) {
    int32_t mark;
    uint32_t flags = dirflagsex(id.dir, mark);
    treelock lock(this);
    const tdirparams& p = dparams[size_t(id.dir)];
    if (!(p.status & kDirFixedKey) && refnone(p.ref)) {
      const bool found = p.status & kDirFound;
      const uint32_t st = p.status;
      const bool removedonly = found ? ((st & (kDirHasRemoved | kDirHasFoundRemoved)) &&
                                        !(st & (kDirHasNormal | kDirHasFound)))
                                     : ((st & kDirHasRemoved) && !(st & kDirHasNormal));
      if (removedonly) flags |= kFxRemoved;
    }
    r->flags = flags;
  }
  return true;
}

bool tntvolumemanager::OpenObjectOnFile(const void* dirparams, FId id, bool flag) {
  if (IsSysSpecialFId(id)) return TVolDRManager::OpenObjectOnFile(dirparams, id, flag);
  if (!volume || !ddata) return false;
  auto* dp = const_cast<ntfs_dirparams*>(
      dynamic_cast<const ntfs_dirparams*>(static_cast<const dirparamsblock*>(dirparams)));
  ntfs_finddata fd;
  ntfile f;
  if (!_frec2SysFindData_ex(id, dp, nullptr, kObjectFlags, 0, fd, flag ? nullptr : &f))
    return false;
  bool opened = false;
  const int32_t owner = ddata->editowner;
  if (!flag && !id.isdir()) {
    opened = ntattridex2object(*volume, *ddata, nullptr, fd.attrplace, fd.loc(),
                               f.rec.empty() ? nullptr : &f, fd.parent, owner);
  } else {
    ntfs_clear_file(f);
    if (!(fd.flags & kFxFixed)) opened = _MFT_Data(*volume, *ddata, fd.loc(), owner);
  }
  if (opened) vhost().sendcommand(kCmdOpenObject, reinterpret_cast<intptr_t>(ddata));
  return opened;
}

}  // namespace vorn
