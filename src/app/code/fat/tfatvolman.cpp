// The FAT volume manager: slots, editor objects and the records of tree items.
#include "fat/tfatvolman.h"

#include <algorithm>
#include <cstring>

#include "devices/device.h"
#include "editor/viewt.h"
#include "fat/fatdir.h"
#include "fat/fatobjects.h"
#include "fat/fatstruct.h"
#include "foundation/argblock.h"
#include "foundation/bytes.h"
#include "foundation/dlgappend.h"
#include "foundation/dlgstr.h"
#include "volumes/volhost.h"
#include "volumes/volpartinfo.h"

namespace vorn {
namespace {

// Connects a FAT or exFAT volume with the hex editor and with the tree of files and directories.
// An item id is turned into a fat_fileobj by _f_GetRecParams_ex, which finds the parent's runs,
// reads the entry from them and settles the first cluster; list records, find data and opened
// objects are all made from that result. Editor commands go the other way, from the cursor to a
// cluster, an entry or a file. The tree's arrays are read under treelock and copied before the
// volume is read. In item records cluster 0 stands for the root, and -1 or 0xFFFFFFFF for no
// usable cluster.
constexpr uint16_t kStrVolSector = 2106;   // "vol.sec:%I~"
constexpr uint16_t kStrBootSector = 2107;  // "BOOT sec:%l"
constexpr uint16_t kStrFatSector = 2108;   // "FAT%l sec:%l"
constexpr uint16_t kStrRootSector = 2109;  // "ROOT sec:%l"
constexpr uint16_t kStrCluster = 2110;     // "Clus:%I sec:%l"
constexpr uint32_t kHelpEntry = 1844;      // "[Enter]: goto dir entry"
constexpr uint32_t kFsFat = 1, kFsFat32 = 2, kFsExfat = 4;
constexpr uint32_t kFatRecSize = 580;
constexpr uint32_t kNoEntry = kRefNone;  // 0x1FFFFFD: the directory has no entry
// A directory's ref packs its size in entries into the low 24 bits, with flags above: 0x1000040
// means 64 entries and no FAT chain. kNoEntry has the no-FAT bit and a size too, so refnone must
// be asked before the parts are used.
constexpr uint32_t kParamSizeMask = 0xFFFFFF, kParamNoFat = 0x1000000, kParamVirtual = 0x40000000;
constexpr int32_t kMenuAlways[] = {5138, 5140, 5141, 4896, 4897, 5145, 5146, 4759,
                                   4763, 5184, 5185, 5186, 5187, 5188, 5189};

uint32_t fsof(const _tfat_volume* v) {
  if (!v) return kFsFat;
  return v->isexfat() ? kFsExfat : v->params.fattype == kFat32 ? kFsFat32 : kFsFat;
}

// The later of two DOS date-times, or the access date (in the high word) when it is later.
uint32_t latestof(const fat_entryrec& e) {
  const auto r = e.bytes();
  // DOS keeps the date in the high word and the time in the low one, so comparing the numbers
  // compares the times. The access date has no time: 0x5A21 becomes 0x5A210000 and loses to a
  // write at 0x5A216000, while 0x5A22 would win.
  uint32_t t = std::max(bytes::le32(r, kDeCreate), bytes::le32(r, kDeWrite));
  const uint32_t access = uint32_t(bytes::le16(r, kDeAccessDate)) << 16;
  if (access > t) t = access;
  return t;
}

}  // namespace

// ---- Construction ----

tfatvolumemanager::tfatvolumemanager(std::unique_ptr<_tfat_volume> vol, drvdata* dd)
    : TVolDRManager(vol ? vol->dev : nullptr, dd,
                    std::max<uint32_t>(kFatRecSize, sizeof(fat_frec))),
      volume(std::move(vol)) {
  fsystem = fsof(volume.get());
  removedcontent = 1;
  if (volume) {
    sectorsize = volume->bps;
    // The mask depends on the kind of volume and has to survive every reset of rs; ClearDirsTree
    // carries it over.
    rs.folderslist.mask = volume->isexfat() ? kFragMaskExFat : kFragMaskFat;
  }
}

tfatvolumemanager::~tfatvolumemanager() {
  // The editor may still show an object of this volume. It is cleared and its pointer dropped
  // before the volume is freed, or it would point to freed memory.
  if (ddata && volume && ddata->volume == volume.get()) {
    _clear_drive_object(*ddata);
    ddata->volume = nullptr;
  }
  if (volume && volume->bitmaploaded) {
    runs_clear(volume->bitmapruns);
    volume->bitmaploaded = 0;
  }
  volume.reset();
}

// ---- Slots ----

bool tfatvolumemanager::autoreconstruct() { return volume && volume->params.autoreconstruct; }

// Switches the volume's cluster routines as a set. Detaching installs the falseproc versions
// instead of null pointers, so a call through the table still has a target.
void tfatvolumemanager::set_clust_io(bool attach) {
  if (!volume) return;
  clust_io& io = volume->cio;
  io.dev = nullptr;  // every cluster goes through the FAT routine
  if (attach) {
    io.getput = fat_getput_clusters;
    io.runslen = runs_len_proc;
    io.getclusrun = runs_getclusrun_proc;
    io.getrun = runs_getrun_proc;
  } else {
    io.getput = getput_clusters_falseproc;
    io.runslen = runs_len_falseproc;
    io.getclusrun = runs_getclusrun_falseproc;
    io.getrun = runs_getrun_falseproc;
  }
}

bool tfatvolumemanager::GetPartitionInfo(volpartinfo* info) {
  // The answer is true even when nothing was filled in, so the caller cannot take it as proof that
  // info is valid.
  if (!info || !volume) return true;
  const fat_initparams& p = volume->params;
  info->fsystem = uint8_t(fsof(volume.get()));
  info->reserved = 0;
  info->sectorsize = volume->bps;
  info->bootgrade = p.bootgrade;
  info->copygrade = p.copygrade;
  info->mftgrade = p.rootgrade;
  info->mirrgrade = 0;
  getdiskextent(info->start, info->length, false);
  info->bootcopy = p.copypos;
  // The parameters are handed out as a pointer into partblock, not as a copy; the next call
  // rewrites them.
  fat_initparams_toblock(p, partblock.data());
  info->params = partblock.data();
  info->paramssize = uint32_t(partblock.size());
  return true;
}

// Builds the title from the sector's place in the volume, trying the reserved sectors, the FATs,
// the root and the clusters in their order on disk. Positions before the volume, or a sector size
// of 0, give an empty title.
int tfatvolumemanager::devSectorTitle(char16_t* buf, int max, int64_t record, int64_t devoffset) {
  if (!buf || max <= 0) return 0;
  buf[0] = 0;
  if (!volume || volume->bps == 0) return 0;
  const _tfat_volume& v = *volume;
  if (devoffset < v.volstart) return 0;
  const int64_t s = (devoffset - v.volstart) / v.bps;
  int n = DlgAppendFormatW(buf, 0, max, TextArg::id(kStrVolSector), FmtArgs().I(s));
  int64_t shown = -1;
  const int64_t fats = int64_t(v.reserved) + int64_t(v.nfats) * v.spf;
  const int64_t datasec = v.datastart / v.bps;
  const int64_t spc = v.spc ? v.spc : 1;
  if (s < int64_t(v.reserved)) {
    n = DlgAppendFormatW(buf, n, max, TextArg::id(kStrBootSector), FmtArgs().l(uint32_t(s)));
    shown = s;
  } else if (s < fats && v.spf) {
    // With 32 reserved sectors and FATs of 1000 sectors, volume sector 1500 is 1468 sectors into
    // the FATs, which gives FAT 2, sector 468.
    const int64_t k = (s - v.reserved) / v.spf + 1;
    const int64_t r = (s - v.reserved) - (k - 1) * v.spf;
    n = DlgAppendFormatW(buf, n, max, TextArg::id(kStrFatSector),
                         FmtArgs().l(uint32_t(k)).l(uint32_t(r)));
    shown = r;
  } else if (s < datasec) {
    if (v.fixedroot()) {
      const int64_t r = s - v.rootstart / v.bps;
      n = DlgAppendFormatW(buf, n, max, TextArg::id(kStrRootSector), FmtArgs().l(uint32_t(r)));
      shown = r;
    }
  } else if (s < datasec + (v.highest - 1) * spc) {
    // Clusters count from 2, so the last one is highest and there are highest - 1 of them. With
    // the data at sector 2032 and 8 sectors a cluster, sector 2050 is 18 in, which gives cluster
    // 4, sector 2.
    const int64_t c = (s - datasec) / spc + 2;
    const int64_t r = (s - datasec) % spc;
    n = DlgAppendFormatW(buf, n, max, TextArg::id(kStrCluster), FmtArgs().I(c).l(uint32_t(r)));
    shown = r;
  }
  // The record number is added only if it differs from both numbers already in the title. Where no
  // region was named, shown is still -1.
  if (record != s && record != shown)
    n = DlgAppendFormatW(buf, n, max, u"  rec:%-12I", FmtArgs().I(record));
  return n;
}

// The hint is given only where the object knows its parent directory, the same condition under
// which NewObjectFat goes straight to the entry without asking the cluster map.
uint32_t tfatvolumemanager::devobjdata_helpctx(tvolume* vol, const objdata* o, int32_t command) {
  const auto* f = dynamic_cast<const fat_fileobj*>(o);
  return vol && vol == volume.get() &&
                 (command == kFatCmdDirEntry || command == kFatCmdEntryOfObject) && f &&
                 f->parentcluster >= 0
             ? kHelpEntry
             : 0;
}

void tfatvolumemanager::getdiskextent(int64_t& start, int64_t& length, bool) {
  if (!volume) {
    start = length = 0;
    return;
  }
  start = volume->volstart;
  // The product is formed in 128 bits and capped, so a huge sector count cannot wrap into a
  // negative length.
  length = int64_t(std::min<__int128>(__int128(volume->totalsectors) * volume->bps, INT64_MAX));
}

int64_t tfatvolumemanager::voldatastart() { return volume ? volume->datastart : 0; }

int64_t tfatvolumemanager::getmaxcluster() { return volume ? volume->highest : 0; }

int64_t tfatvolumemanager::devofs_to_cluster(int64_t devoffset) {
  if (!volume) return -1;
  uint32_t offset;
  return volume->fat_devSectorToCluster(offset, devoffset);
}

void tfatvolumemanager::allvolumesectors() {
  if (!volume || !ddata) return;
  fat_init_object(*ddata, *volume, true);
  ddata->viewkind = volume->isexfat()                  ? kViewExfatBoot
                    : volume->params.fattype == kFat32 ? kViewFat32Boot
                                                       : kViewFatBoot;
}

void tfatvolumemanager::getreservedclusters(int64_t& first, int64_t& count) {
  // FAT numbers its data clusters from 2, so 0 and 1 have no place on the disk.
  first = 0;
  count = 2;
}

bool tfatvolumemanager::clustersmapavail() {
  if (!volume) return false;
  if (volume->isexfat()) {
    int64_t count;
    // bitmaploaded is looked at only after this query for cluster 2; the state the query returns
    // is not used.
    exfat_bitmapstate(*volume, 2, 1, count);
    return volume->bitmaploaded != 0;
  }
  return volume->fatstart >= 0;
}

bool tfatvolumemanager::clustersmapped(int64_t& count, int64_t cluster, int64_t maximum) {
  // The answer is the state: false free (0); true allocated or unknown. count: clusters in it.
  if (!volume) {
    count = maximum;
    return false;
  }
  _tfat_volume& v = *volume;
  // Numbers outside 2 to highest count as free. From 0 or 1 the count stops short of cluster 2: at
  // cluster 0 with a maximum of 100 it is 2, so the next question starts at a real cluster.
  if (cluster < 2 || cluster > v.highest) {
    count = cluster >= 0 && cluster < 2 ? std::min<int64_t>(2 - cluster, maximum) : maximum;
    return false;
  }
  if (v.isexfat()) {
    const int32_t s = exfat_bitmapstate(v, cluster, maximum, count);
    return s != 0;
  }
  uint8_t kind;
  int64_t value = cluster;
  const uint32_t n = fat_getnextclusters_i(v, kind, value, true, false);
  if (kind == kRunFree) {
    int64_t at = cluster;
    // The count is kept between 1 and maximum so that a caller walking the volume always moves on.
    // maximum has to be at least 1 for the clamp to be valid.
    count = std::clamp<int64_t>(v.__fat_nextclusters(at, maximum, true, kChainFree), 1, maximum);
    return false;
  }
  // Bad clusters are reported as in use, with the length taken from the first query. All other
  // kinds are counted together as allocated.
  if (kind == kRunBad) {
    count = std::clamp<int64_t>(n, 1, maximum);
    return true;
  }
  int64_t at = cluster;
  count = std::clamp<int64_t>(v.__fat_nextclusters(at, maximum, true, kChainAllocated), 1, maximum);
  return true;
}

void tfatvolumemanager::StartObject() {
  // If the root cannot be opened, the view of the whole volume takes its place.
  if (volume && ddata && _fat_root(*volume, *ddata, 0, ddata->editowner)) return;
  allvolumesectors();
}

void tfatvolumemanager::ClusterToObject(int64_t cluster) {
  if (!volume || !ddata) return;
  if (fat_ClusterToObject(*volume, *ddata, cluster)) ddata->viewkind = vhost().dataviewtype();
}

void tfatvolumemanager::OnInitMenu(TMenuControl* menu, bool popup) {
  tvollinkmanager::OnInitMenu(menu, popup);
  for (int32_t c : kMenuAlways) vhost().menuenable(menu, c, true);
  // The boot copy command is offered for exFAT and FAT32 only, which matches NewObjectFat refusing
  // it on a volume with a fixed root.
  const bool copy = volume && (volume->isexfat() || volume->params.fattype == kFat32);
  vhost().menuenable(menu, kFatCmdBootCopy, copy);
  vhost().menuenable(menu, kFatCmdFat2, volume && volume->nfats > 1);
}

void tfatvolumemanager::ClearDirsTree(bool partial, bool flag) {
  TVolDRManager::ClearDirsTree(partial, flag);
  // Assigning a fresh state would also wipe the mask set by the constructor, so it is saved and
  // put back.
  const uint32_t mask = rs.folderslist.mask;
  rs = fat_reconstrstate();
  rs.folderslist.mask = mask;
}

void tfatvolumemanager::ClusterToFile(uint32_t byteoffset, int32_t& mappos, int64_t cluster,
                                      int64_t& runstart, int64_t& runend, int64_t& nextstart,
                                      int64_t& objcluster, FId& id, char16_t* path,
                                      int32_t pathwidth, drvdata& dd, int32_t stream) {
  if (runsarray) {
    TVolDRManager::ClusterToFile(byteoffset, mappos, cluster, runstart, runend, nextstart,
                                 objcluster, id, path, pathwidth, dd, stream);
    return;
  }
  // Without a map the cluster's owner is unknown. Every output gets -1, and the negative directory
  // in id is what NewObjectFat tests for.
  runstart = runend = nextstart = objcluster = -1;
  id = FId{-1, kFIdDir};
}

bool tfatvolumemanager::volumelinked() { return runsarray && TVolDRManager::volumelinked(); }

bool tfatvolumemanager::LinkVolume(TWindow* parent, int32_t command) {
  linkvolumedlgrec options;
  if (!LinkVolumeRq(parent, options, command)) return false;
  // The options are taken over before the map is built. The follow-up command is posted whether or
  // not the build succeeded; only the return value tells.
  LinkVolumeTakeOptions(options);
  const bool built = LinkVolumeDefault();
  if (command) vhost().postcommand(command, 0);
  return built;
}

TRunsArray* tfatvolumemanager::getrunsarray() { return runsarray.get(); }

// ---- Editor objects ----

void tfatvolumemanager::NewObject(int32_t command) {
  // False from the FAT part also means that it does not handle the command, and the base then gets
  // its turn.
  if (!NewObjectFat(command)) TVolDRManager::NewObject(command);
}

bool tfatvolumemanager::NewObjectFat(int32_t command) {
  if (!volume || !ddata) return false;
  _tfat_volume& v = *volume;
  drvdata& dd = *ddata;
  const int32_t owner = dd.editowner;
  // The object counts only while the editor shows this very volume. For any other volume cur is
  // null, and the commands rely on the cursor or fail.
  auto* cur = dd.volume == &v ? dynamic_cast<fat_fileobj*>(dd.object) : nullptr;
  // The cluster under the editor's cursor.
  auto cursorcluster = [&]() -> int64_t {
    if (!dd.volume) return -1;
    // Record and offset become a position in the object, then on the device, and last a cluster.
    // -1 means that the position has no place on the disk.
    const int64_t pos = dd.volume->objdata_record_position(dd.object, dd.recofs, dd.currec);
    const int64_t devpos = dd.volume->objdata_record_disk_position(dd.object, pos);
    if (devpos < 0) return -1;
    uint32_t offset;
    return v.fat_devSectorToCluster(offset, devpos);
  };
  switch (command) {
    case kFatCmdBootCopy: {
      if (v.fixedroot()) return false;
      allvolumesectors();
      const int64_t pos = v.params.copypos;
      // A known copy position is turned into record and offset: with the volume at 1048576, a copy
      // at 1051648 and 512-byte sectors, 3072 bytes give record 6, offset 0. Otherwise the
      // standard places serve, sector 12 on exFAT and 6 on FAT32.
      if (pos > 0 && pos >= v.volstart && v.bps) {
        dd.currec = (pos - v.volstart) / v.bps;
        dd.recofs = uint32_t((pos - v.volstart) % v.bps);
      } else {
        dd.currec = v.isexfat() ? 12 : 6;
        dd.recofs = 0;
      }
      dd.viewkind = v.isexfat() ? kViewExfatCopy : kViewFat32Copy;
      return true;
    }
    case kFatCmdRootDir:
      return _fat_root(v, dd, 0, owner);
    case kFatCmdFat1:
    case kFatCmdFat2:
      return fat_fatcluster(v, command == kFatCmdFat1 ? 0 : 1, dd, 0);
    case kFatCmdDirEntry:
    case kFatCmdEntryOfObject: {
      if (cur && cur->parentcluster >= 0) {
        // A copy is needed because opening the entry replaces the object in dd, which is the one
        // cur points to.
        const fat_fileobj o(*cur);
        return fat_entry(v, o.parentcluster, o.cluster, owner, dd, o.parentflags, o.parentnofat,
                         o.parentsize, o.entryindex);
      }
      const int64_t c = cursorcluster();
      bool opened = false;
      // The root has no entry in any directory, so the root itself is opened.
      if (c >= 2 && !v.fixedroot() && c == v.rootcluster) {
        opened = _fat_root(v, dd, 0, owner);
      } else if (c >= 2 && !runsarray) {
        // The owner of a cluster can only be found with the map, so building it is requested
        // first. True means that the command was dealt with, not that an object is open yet.
        vhost().postcommand(kFatCmdBuildMap, 0);
        return true;
      } else if (c >= 2) {
        int32_t mappos = 0;
        int64_t rs, re, ns, oc;
        FId id;
        // The lookup gets a drive object of its own so that the editor's is left alone; whatever
        // it holds is released right after.
        drvdata probe;
        ClusterToFile(0, mappos, c, rs, re, ns, oc, id, nullptr, 0, probe, 0);
        _clear_drive_object(probe);
        if (id.dir >= 0 && !id.isdir()) opened = FileFId2EntryObject(id, command);
      }
      // When no entry was found, the command for the object's entry falls back to the cluster's
      // place in the first FAT. The plain directory entry command just fails.
      if (!opened && command == kFatCmdEntryOfObject && c >= 0)
        opened = fat_fatcluster(v, 0, dd, c);
      return opened;
    }
    case kFatCmdFsEntry: {
      const int64_t c = cursorcluster();
      return c >= 0 && fat_fatcluster(v, 0, dd, c);
    }
    case kFatCmdFileData:
      if (cur && cur->parentcluster >= 0) return true;
      return false;  // the base opens the owner of the cluster
    case kFatCmdEntryData:
    case kFatCmdCursorEntry: {
      if (!cur || !cur->isdir) return false;
      const int64_t pos = v.objdata_record_position(dd.object, dd.recofs, dd.currec);
      return entrytodata(dd, pos);
    }
    case kCmdAllVolumeSectors: {
      // The record number is read before the object is replaced and then applied to the view of
      // the whole volume.
      const int64_t rec = dd.currec;
      allvolumesectors();
      dd.currec = rec;
      return true;
    }
    case kCmdClusterObject: {
      // A cluster given with the request stands for the current record.
      const auto* value = reinterpret_cast<const int64_t*>(newobjectparam);
      ClusterToObject(value ? *value : dd.currec);
      return true;
    }
    default:
      return false;
  }
}

// Opens what the directory entry under the cursor refers to. It returns false when there is no
// directory object, no usable cluster, or only the directory that is already open.
bool tfatvolumemanager::entrytodata(drvdata& dd, int64_t cursor) {
  if (!volume || cursor < 0) return false;
  _tfat_volume& v = *volume;
  auto* cur = dynamic_cast<fat_fileobj*>(dd.object);
  if (!cur) return false;
  // This is copied because dd.object, which cur points to, is replaced by the opening below.
  const fat_fileobj parent(*cur);
  // The division rounds down to the entry that holds the cursor: with 32-byte entries, position 70
  // lies in entry 2.
  const int64_t index = cursor / kDirEntrySize;
  if (index > INT32_MAX) return false;
  int32_t namelen = 0;
  char16_t name[kFatNameUnits] = {};
  fat_entryrec e;
  // exFAT: the set starts at the entry under the cursor.
  bool setfailed = false;
  getentry(v, parent.runlist, index * kDirEntrySize, 0, dd.editowner, namelen, name, e,
           &setfailed);
  const bool isdir = e.isdir();
  if (!v.isexfat()) {
    static constexpr uint8_t kDot[11] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    static constexpr uint8_t kDotDot[11] = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    // The dot entry with the directory's own cluster leads back to what is already shown.
    if (std::memcmp(e.b, kDot, 11) == 0 && e.cluster() == parent.cluster) return false;
    // The dot-dot entry opens the parent directory at the entry of this one. Its position there is
    // not known, hence index -1, and the cluster is passed to search by. A stored 0 stands for the
    // root.
    if (index == 1 && std::memcmp(e.b, kDotDot, 11) == 0) {
      int64_t up = e.cluster();
      return fat_entry(v, up, parent.cluster, dd.editowner, dd, 0, false, 0, -1);
    }
  }
  fat_fileobj src;
  src.entry = e;
  src.isdir = isdir ? 1 : 0;
  src.entryindex = int32_t(index);
  src.parentcluster = int32_t(std::min<uint32_t>(parent.cluster, INT32_MAX));
  src.parentsize = int64_t(parent.entry.datalength());
  src.parentnofat = parent.entry.nofatchain() ? 1 : 0;
  src.parentflags = parent.itemflags;
  src.namelen = namelen;
  src.setfailed = setfailed ? 1 : 0;
  std::copy_n(name, std::clamp(namelen, 0, int32_t(kFatNameUnits) - 1), src.longname);
  int64_t cluster = e.cluster();
  // The entry of a deleted FAT32 file may have lost the upper half of its first cluster, so the
  // number is worked out again. placeguessed records that the result was only a guess.
  if (e.removed() && v.params.fattype == kFat32) {
    bool guessed = false;
    cluster = fat_restorecluster(v, e.shortentry(),
                                 parent.cluster == 0 ? v.rootcluster : parent.cluster, !isdir, 0,
                                 0, &guessed);
    src.placeguessed = guessed ? 1 : 0;
  }
  if (cluster < 0) return false;
  return _fat_file(v, cluster, src, 0, dd.editowner, dd, nullptr);
}

// ---- Item records ----

bool tfatvolumemanager::parentfields(int32_t dir, int64_t& cluster, int64_t& size, bool& nofat,
                                     uint32_t& flags) {
  // Everything taken from the tree here is read under one lock, so cluster, size and flags belong
  // to the same state.
  treelock lock(this);
  if (dir == kDirMetadata) dir = kDirFsRoot;
  // Reserved directories other than the root, and those with a fixed key, have no place on the
  // disk and therefore no fields.
  if (!validdir(dir) || (dir < kReservedDirCount && dir != kDirFsRoot) ||
      (dparams[size_t(dir)].status & kDirFixedKey))
    return false;
  cluster = dir == kDirFsRoot ? 0 : dirs[size_t(dir)].fsid;
  const uint32_t ref = dparams[size_t(dir)].ref;
  if (refnone(ref)) {
    size = 0;
    nofat = false;
  } else {
    size = int64_t(ref & kParamSizeMask) * kDirEntrySize;
    nofat = ref & kParamNoFat;
  }
  int32_t mark;
  flags = 0;
  const uint32_t status = dparams[size_t(dir)].status;
  if (status & kDirRemoved) flags |= kItemRemoved;
  if (status & kDirFound) flags |= kItemFound;
  (void)mark;
  // Removed or found ancestors.
  for (int32_t d = dirs[size_t(dir)].parent, n = walkbound(); validdir(d) && n > 0;
       n--, d = dirs[size_t(d)].parent) {
    const uint32_t st = dparams[size_t(d)].status;
    if (st & kDirRemoved) flags |= kItemInRemoved;
    if (st & kDirFound) flags |= kItemFound;
  }
  return true;
}

bool tfatvolumemanager::dirruns(int32_t dir, const fat_dirparams* dp, runs& r, int64_t& cluster,
                                int64_t& size, bool& nofat, uint32_t& flags) {
  if (!volume) return false;
  if (dir == kDirMetadata) dir = kDirFsRoot;
  // Besides the runs, this call delivers the directory's cluster, size and flags, so it runs even
  // when the cached runs are used below.
  if (!parentfields(dir, cluster, size, nofat, flags)) return false;
  // Runs prepared for this same directory save reading the chain again. They are copied, so the
  // caller owns r and has to clear it whichever way it was filled.
  if (dp && dp->dir == dir && dp->runsvalid) return runs_copy(r, dp->dirruns);
  _tfat_volume& v = *volume;
  // Outside a fixed root, cluster 0 is replaced by the real root cluster, as 0 cannot be read as a
  // cluster. On a fixed root it is passed on unchanged.
  const int64_t first = cluster == 0 && !v.fixedroot() ? v.rootcluster : cluster;
  // Deleting a directory frees its chain, so the FAT is followed only for a directory that is
  // neither removed nor found and has no such ancestor.
  const bool follow = !(flags & (kItemRemoved | kItemFound | kItemInRemoved));
  if (!follow && !nofat && size == 0 && cluster != 0 &&
      !(flags & (kItemRemoved | kItemInRemoved)) && v.fat_livechain(first, r))
    return true;  // a live found directory: the FAT still chains it
  // With neither a size nor the no-FAT mark, there is nothing to say how far the directory
  // reaches, so the extent is estimated.
  if (!follow && !nofat && size == 0 && cluster != 0) {
    return deleteddirruns(first, rs.deldirextent, r);
  }
  return v.fat_process_runsEx(first, nofat, 0, 0, r, follow, size);
}

bool tfatvolumemanager::deleteddirruns(int64_t first, int64_t extent, runs& r) {
  runs_clear(r);
  _tfat_volume& v = *volume;
  if (first < 2 || first > v.highest) return false;
  const int64_t cs = std::max<uint32_t>(v.clustersize, 1);
  // The extent the reconstruction set, else a cluster; on FAT also as many of the free clusters
  // from the first as a directory can take: the entry walk ends at the first cluster that holds
  // no entries or starts another directory ("." and ".."). Not on exFAT: its FAT leaves the
  // clusters of contiguous files free, and its directories have no such start to end the walk.
  int64_t n = std::max<int64_t>(1, extent / cs);
  if (!v.isexfat()) {
    int64_t next = first;
    n = std::max(n, v.__fat_nextclusters(next, kFatDirWalkMax / cs, true, kChainFree));
  }
  // The run must not pass the end of the volume: from cluster 100 with highest at 105, a wish for
  // 10 clusters is cut to 6.
  return runs_append(r, kLeOk, first, std::min<int64_t>(n, v.highest - first + 1));
}

bool tfatvolumemanager::_f_GetRecParams_ex(const fat_dirparams* dp, FId id, bool wantname,
                                           fat_fileobj& o, int64_t* clusterout, uint32_t readflags,
                                           int32_t owner) {
  // The central lookup from an id to its entry. It copies the tree's data, gets the parent's runs,
  // reads the entry and then judges the cluster. o.cluster follows the entry, while clusterout
  // receives the cluster to read from, so the two can differ for a deleted FAT32 file. True does
  // not promise a usable cluster.
  if (!volume) return false;
  _tfat_volume& v = *volume;
  // The fields are reset first because several paths return early, and callers take a parent
  // cluster or entry index of -1 as not available.
  o.entry = fat_entryrec();
  o.entryindex = -1;
  o.parentcluster = -1;
  o.parentsize = 0;
  o.parentnofat = 0;
  o.parentflags = 0;
  o.namelen = 0;
  o.longname[0] = 0;
  o.isvirtual = 0;
  if (clusterout) *clusterout = -1;
  int32_t d = id.dir, parent = -1, fsid = 0;
  uint32_t status = 0, ref = kNoEntry, ref2 = 0;
  tfileentry fe;
  bool islink = false;  // a subdirectory entry the tree lists as an item
  {
    // The lock covers only the copying. The entries are read from the volume after it is released,
    // and the copies stay valid if the tree changes meanwhile.
    treelock lock(this);
    if (!validdir(d)) return false;
    if (id.isdir()) {
      parent = dirs[size_t(d)].parent;
      fsid = dirs[size_t(d)].fsid;
      status = dparams[size_t(d)].status;
      ref = dparams[size_t(d)].ref;
      ref2 = dparams[size_t(d)].ref2;
    } else {
      const tfilelist* f = filesof(d);
      if (!f || id.entry < 0 || id.entry >= int32_t(f->items.size())) return false;
      fe = f->items[size_t(id.entry)];
      parent = d;
      islink = (fe.flags & kEntAltName) != 0;
    }
  }
  // The item's flags.
  int32_t mark = 0;
  uint32_t flags = 0;
  if (id.isdir()) {
    const uint32_t fx = dirflagsex(d, mark);
    if (fx & kFxRemoved) flags |= kItemRemoved;
    if (fx & kFxFound) flags |= kItemFound;
  } else {
    if (fe.flags & kEntRemoved) flags |= kItemRemoved;
    if (fe.flags & kEntFound) flags |= kItemFound;
  }
  int64_t pcluster = -1, psize = 0;
  bool pnofat = false;
  uint32_t pflags = 0;
  runs pr{};
  // The metadata directory has no clusters of its own; its items have their entries in the root.
  const int32_t pdir = parent == kDirMetadata ? kDirFsRoot : parent;
  // The prepared block is used only if it describes the parent. Any other block would supply the
  // runs of the wrong directory.
  const bool haveparent = pdir >= 0 && dirruns(pdir, dp && dp->dir == pdir ? dp : nullptr, pr,
                                               pcluster, psize, pnofat, pflags);
  if (haveparent) {
    // A removed parent does not make the item itself removed; that is kept as a separate flag.
    if (pflags & (kItemRemoved | kItemInRemoved)) flags |= kItemInRemoved;
    if (pflags & kItemFound) flags |= kItemFound;
  }
  o.itemflags = flags;
  o.isdir = id.isdir() || islink ? 1 : 0;
  if (id.isdir()) {
    // The root has no entry of its own, so a directory entry is made up for it. Its cluster 0 is a
    // success here, not a missing value.
    if (d == kDirFsRoot || d == kDirMetadata) {
      o.cluster = 0;
      o.entry.b[kDeAttr] = kAttrDirectory;
      fat_setentryDOSname(o.entry.bytes(), 0);
      runs_clear(pr);
      if (clusterout) *clusterout = 0;
      return true;
    }
    if (d < kReservedDirCount || (status & kDirFixedKey)) {
      runs_clear(pr);
      return false;
    }
    o.cluster = uint32_t(fsid);
    const bool virt = (ref & kParamVirtual) != 0;
    if (virt || refnone(ref) || ref2 == uint32_t(-1) || !haveparent) {
      o.itemflags |= kItemFound;
      o.entry.b[kDeAttr] = kAttrDirectory;
      fat_setentryDOSname(o.entry.bytes(), uint32_t(fsid));
      o.entry.b[2] = virt ? 'R' : 'L';
      o.isvirtual = virt ? 1 : 0;
      if (haveparent) o.parentcluster = int32_t(pcluster);
      runs_clear(pr);
      if (clusterout) *clusterout = fsid == 0 ? -1 : fsid;
      return true;
    }
    o.entryindex = int32_t(ref2);
  } else {
    o.entryindex = fe.value;
  }
  // The entry lies in the parent's runs, so without them there is nothing to read.
  if (!haveparent) {
    runs_clear(pr);
    return false;
  }
  o.parentcluster = int32_t(std::clamp<int64_t>(pcluster, -1, INT32_MAX));
  o.parentsize = psize;
  o.parentnofat = pnofat ? 1 : 0;
  o.parentflags = pflags;
  int32_t namelen = 0;
  bool setfailed = false;
  o.readstatus = getentry(v, pr, int64_t(o.entryindex) * kDirEntrySize, readflags, owner, namelen,
                          wantname ? o.longname : nullptr, o.entry, &setfailed);
  o.setfailed = setfailed ? 1 : 0;
  o.namelen = wantname ? namelen : 0;
  runs_clear(pr);
  // The entry itself can show a removal that the tree's flags do not have yet.
  if (o.entry.removed()) o.itemflags |= kItemRemoved;
  int64_t c = o.entry.cluster();
  // Cluster 1 and numbers above highest cannot hold data. 0 is invalid only for a file that claims
  // a size: 500 bytes at cluster 0 become -1, while an empty file keeps 0.
  if (c == 1 || c > v.highest ||
      (c == 0 && !o.isdir && (o.entry.validsize() || o.entry.datalength())))
    c = -1;
  o.cluster = uint32_t(c);
  if (clusterout) {
    // A directory takes its cluster from the tree and not from the entry just read. A deleted
    // FAT32 file has its cluster restored, and others use the checked value.
    if (id.isdir()) {
      *clusterout = fsid == 0 ? -1 : fsid;
    } else if (islink) {
      *clusterout = c;
    } else if (c < 0) {
      *clusterout = -1;
    } else if (o.entry.removed() && v.params.fattype == kFat32) {
      bool guessed = false;
      *clusterout = fat_restorecluster(v, o.entry.shortentry(),
                                       pcluster == 0 ? v.rootcluster : pcluster, true, 0,
                                       readflags, &guessed);
      o.placeguessed = guessed ? 1 : 0;
    } else {
      *clusterout = c;
    }
  }
  return true;
}

bool tfatvolumemanager::placeguessed(const fat_fileobj& o, uint32_t readflags) {
  // Answers whether an ambiguous deleted file would read as damaged, and remembers the answer by
  // parent cluster and entry index. Low word and size are stored with it, so that another file's
  // entry in the same place does not get the old answer.
  const std::span<const uint8_t> e = o.entry.shortentry();
  const auto key = std::make_pair(o.parentcluster, o.entryindex);
  const uint16_t lowword = bytes::le16(e, kDeClusterLow);
  const uint32_t size = bytes::le32(e, kDeSize);
  // A change of the device's content (a journalled edit, an undo or redo, an apply) may take
  // or free a candidate place or change its evidence: what was worked out before is dropped.
  const uint32_t mods = dev ? dev->modcounter : 0, writes = dev ? dev->writecounter : 0;
  {
    std::lock_guard lock(guessedlock);
    if (mods != guessedmods || writes != guessedwrites) {
      guessedplaces.clear();
      guessedmods = mods;
      guessedwrites = writes;
    }
    const auto it = guessedplaces.find(key);
    if (it != guessedplaces.end() && it->second.lowword == lowword && it->second.size == size)
      return it->second.guessed;
  }
  bool guessed = false;
  // This runs outside the lock because it may read the volume for a while, and other threads need
  // not wait for it.
  const int64_t first = fat_restorecluster(*volume, e, -1, true, 0, readflags, &guessed);
  // No place left (every candidate taken by another file) reads as damaged as well.
  const bool damaged = guessed || first < 0 || fat_filedamaged(*volume, first, o);
  std::lock_guard lock(guessedlock);
  // If another thread has moved the counters on meanwhile, this answer belongs to older content.
  // It is still returned but not stored.
  if (mods == guessedmods && writes == guessedwrites) guessedplaces[key] = {lowword, size, damaged};
  return damaged;
}

bool tfatvolumemanager::PrepareFileRecEx(FId id, const fat_dirparams* dp, int32_t owner,
                                         uint32_t readflags, fat_frec& rec, int32_t& status) {
  fat_fileobj o;
  status = 0;
  if (!volume || !_f_GetRecParams_ex(dp, id, true, o, nullptr, readflags, owner)) return false;
  // The status is passed out even on success, so a caller can tell a record made from a failed
  // read.
  status = o.readstatus;
  rec.id = id;
  const int32_t n =
      fat_GetFileNameW(o.entry.shortentry(), o.longname, o.namelen, false, kFRecNameMax, rec.name);
  rec.name[std::clamp(n, 0, kFRecNameMax)] = 0;
  // 0x37 keeps read-only, hidden, system, directory and archive, and drops the volume label bit
  // and the two above it.
  rec.attributes = o.entry.attr() & 0x37;
  if (o.isdir) rec.attributes |= kAttrDirectory;
  int32_t mark = 0;
  if (id.isdir()) {
    rec.flags = dirflagsex(id.dir, mark);
  } else {
    uint32_t ef = 0;
    entryflags(id, ef);
    // The directory's flags are not used here; the call is made for the mark that the file's flags
    // are built with.
    dirflagsex(id.dir, mark);
    rec.flags = filepar1_to_flagsex(mark, ef, 0);
    // A file whose reads would report guessed clusters or another file's shows so here. A
    // deleted FAT32 file with several possible first clusters reads the volume at each to
    // choose, which is done once for the entry.
    if (!o.isdir && fat_restoreambiguous(*volume, o.entry.shortentry())) {
      if (placeguessed(o, readflags)) rec.flags |= kFxDamaged;
    } else if (!o.isdir) {
      bool guessed = false;
      int64_t first = o.cluster == 0xFFFFFFFF ? -1 : int64_t(o.cluster);
      if (first >= 0 && o.entry.removed() && volume->params.fattype == kFat32)
        first = fat_restorecluster(*volume, o.entry.shortentry(), -1, true, 0, readflags, &guessed);
      o.placeguessed = guessed ? 1 : 0;
      // A file with data but no usable first cluster (none, or a deleted one's taken by another
      // file) cannot be read at all.
      const bool nodata = first < 0 && (o.entry.datalength() > 0 || o.entry.validsize() > 0);
      if (nodata || fat_filedamaged(*volume, first, o)) rec.flags |= kFxDamaged;
    }
  }
  rec.ctime = rec.mtime = 0;
  // The list shows the valid size, which on exFAT can be smaller than the allocated data. It is
  // capped so that a damaged entry cannot give a negative size.
  rec.size = o.isdir ? 0 : int64_t(std::min<uint64_t>(o.entry.validsize(), INT64_MAX));
  const auto r = o.entry.bytes();
  rec.write = bytes::le32(r, kDeWrite);
  rec.modified = DOSTimeToLocalTime(rec.write, r[kErWrite10ms], r[kErExFat] != 0, r[kErWriteUtc]);
  rec.latest = latestof(o.entry);
  rec.cluster = o.cluster;
  rec.dataposition = o.cluster == 0xFFFFFFFF ? -1 : int64_t(o.cluster);
  bool lowword = false;
  // A removed item whose cluster fits into 16 bits may have lost its upper half, so the list marks
  // it: 0x2345 is marked, 0x12345 is not. For a directory this depends on its status in the tree
  // as well.
  if (volume->params.fattype == kFat32 && (o.itemflags & kItemRemoved) && o.cluster != 0xFFFFFFFF &&
      o.cluster < 0x10000) {
    if (!id.isdir()) {
      lowword = true;
    } else {
      treelock lock(this);
      lowword = validdir(id.dir) && (dparams[size_t(id.dir)].status & (kDirNotLoaded | 1u)) != 0;
    }
  }
  rec.lowword = lowword ? 1 : 0;
  return true;
}

bool tfatvolumemanager::PrepareFileDrawRec(FId id, frec* rec, const void* dirparams, uint32_t,
                                           int32_t& error) {
  error = 0;
  if (!rec) return false;
  // The pointer must lead to a dirparamsblock. A block of another kind becomes null here, and the
  // lookup then finds the runs by itself.
  const auto* dp =
      dynamic_cast<const fat_dirparams*>(static_cast<const dirparamsblock*>(dirparams));
  return PrepareFileRecEx(id, dp, 0, 0, *static_cast<fat_frec*>(rec), error);
}

bool tfatvolumemanager::FileFId2Object(FId id, const void* dirparams, rcvparams* params,
                                       drvdata* dd, int32_t stream, finddata* fd) {
  if (IsSysSpecialFId(id))
    return TVolDRManager::FileFId2Object(id, dirparams, params, dd, stream, fd);
  if (!volume) return false;
  const auto* dp =
      dynamic_cast<const fat_dirparams*>(static_cast<const dirparamsblock*>(dirparams));
  fat_fileobj o;
  int64_t restored = -1;
  if (!_f_GetRecParams_ex(dp, id, true, o, &restored, kFatReadObject, dd ? dd->editowner : 0))
    return false;
  // Without a cluster nothing can be read, so the sizes are cleared before the find data is made
  // from the entry.
  if (restored < 0) o.entry.setsizes(0, 0);
  if (fd) {
    direntry2FindData(o.entry, o.longname, o.namelen, *fd, o.itemflags);
    if (o.namelen == 0 || o.longname[0] == 0) {
      fd->namelen =
          fat_GetFileNameW(o.entry.shortentry(), nullptr, 0, false, kFindNameMax, fd->name);
    }
    fd->id = restored;
    if (o.isdir) fd->attributes |= kAttrDirectory;
  }
  if (o.isdir || id.isdir()) return true;
  if (!dd) return true;
  // The find data is already filled at this point, so a caller can get a description of the file
  // even though opening it fails.
  if (restored < 0) return false;
  if (!_fat_file(*volume, restored, o, kFatReadObject, dd->editowner, *dd, nullptr)) return false;
  // The recovery's list shows the damage its reads will report.
  if (fd && fat_runsdamaged(static_cast<const fat_fileobj*>(dd->object)->runlist))
    fd->flags |= kFxDamaged;
  return true;
}

bool tfatvolumemanager::OpenObjectOnFile(const void* dirparams, FId id, bool flag) {
  if (IsSysSpecialFId(id)) return TVolDRManager::OpenObjectOnFile(dirparams, id, flag);
  if (!volume || !ddata) return false;
  const auto* dp =
      dynamic_cast<const fat_dirparams*>(static_cast<const dirparamsblock*>(dirparams));
  fat_fileobj o;
  const int32_t owner = ddata->editowner;
  if (!_f_GetRecParams_ex(dp, id, true, o, nullptr, 0, owner)) return false;
  _tfat_volume& v = *volume;
  bool opened = false;
  if (o.isdir && o.cluster == 0) {
    opened = _fat_root(v, *ddata, 0, owner);
  } else {
    // With flag set, the directory entry is preferred and the data is opened only if no parent is
    // known. Without it the data comes first, and the entry serves when there is no usable cluster
    // or opening fails.
    if ((!flag || o.parentcluster < 0) && o.cluster != 0xFFFFFFFF && o.cluster >= 2)
      opened = _fat_file(v, o.cluster, o, 0, owner, *ddata, nullptr);
    if (!opened && o.parentcluster >= 0)
      opened = fat_entry(v, o.parentcluster, o.cluster, owner, *ddata, o.parentflags, o.parentnofat,
                         o.parentsize, o.entryindex);
  }
  if (opened) vhost().sendcommand(kCmdOpenObject, reinterpret_cast<intptr_t>(ddata));
  return opened;
}

// ---- Directories ----

std::unique_ptr<dirparamsblock> tfatvolumemanager::NewDirParams() {
  return std::make_unique<fat_dirparams>();
}

void tfatvolumemanager::updatedirparams(dirparamsblock* params) {
  auto* p = dynamic_cast<fat_dirparams*>(params);
  if (!p || p->dir < 0) return;
  // Only flags and mark are refreshed; runs prepared earlier stay as they are.
  p->flags = dirflagsex(p->dir, p->markstate);
}

bool tfatvolumemanager::preparedir(int32_t dir, dirparamsblock* params, bool prepare) {
  auto* p = dynamic_cast<fat_dirparams*>(params);
  if (!p) return false;
  // Old runs are freed before anything else, so a block can be reused for another directory. A
  // call with prepare false ends right after this and serves as the release.
  runs_clear(p->dirruns);
  p->runsvalid = 0;
  if (!prepare || dir < 0) {
    p->dir = -1;
    return true;
  }
  p->dir = dir;
  p->flags = dirflagsex(dir, p->markstate);
  uint32_t status, ref;
  bool haslists;
  int32_t fsid;
  {
    treelock lock(this);
    if (!validdir(dir)) return false;
    status = dparams[size_t(dir)].status;
    ref = dparams[size_t(dir)].ref;
    fsid = dirs[size_t(dir)].fsid;
    haslists = subdirsof(dir) || filesof(dir);
  }
  // These directories exist only in the tree. Being ready without runs is a success for them.
  if ((dir < kReservedDirCount && dir != kDirMetadata) || (status & kDirFixedKey)) {
    p->cluster = -1;
    p->size = 0;
    return true;
  }
  p->cluster = dir == kDirMetadata || dir == kDirFsRoot ? 0 : fsid;
  p->size = refnone(ref) ? 0 : int64_t(ref & kParamSizeMask) * kDirEntrySize;
  p->nofat = !refnone(ref) && (ref & kParamNoFat) ? 1 : 0;
  const bool loaded = !(status & kDirNotLoaded);
  // A loaded directory without items has no entries to look up, so its runs are not worked out.
  if (loaded && !haslists) return true;
  if (!volume) return loaded;
  int64_t c, size;
  bool nofat;
  uint32_t flags;
  if (p->cluster == 1 || (p->cluster == 0 && !volume->fixedroot() && volume->rootcluster < 2))
    return loaded;
  // Failing to get the runs is an error only for a directory still to be loaded. A loaded one can
  // be listed from the tree, and runsvalid at 0 makes later lookups try again.
  if (dirruns(dir, nullptr, p->dirruns, c, size, nofat, flags)) {
    p->runsvalid = 1;
    return true;
  }
  return loaded;
}

bool tfatvolumemanager::LoadDir(int32_t dir, bool inlinecall, bool& brk) {
  brk = false;
  // The directory is marked as loaded even though nothing was read, so it does not stay waiting
  // while loading is switched off.
  if (!loadingenabled()) {
    SetDirLoaded(dir);
    return false;
  }
  // On exFAT the metadata items come from the root's entries, so the root is loaded in its place.
  // Other volumes have nothing to load here.
  if (dir == kDirMetadata) {
    if (!volume || !volume->isexfat()) {
      SetDirLoaded(dir);
      return true;
    }
    if (IsDirLoaded(kDirFsRoot)) {
      SetDirLoaded(dir);
      return true;
    }
    dir = kDirFsRoot;
  }
  // A removed exFAT folder is loaded too: its entry set records its first cluster and size,
  // and a recovery that did not read it would write it empty.
  return TVolDRManager::LoadDir(dir, inlinecall, brk);
}

void tfatvolumemanager::OnDirLoaded(int32_t dir) {
  // Reading the root has supplied the metadata directory as well, so it must not be loaded a
  // second time.
  if (volume && volume->isexfat() && dir == kDirFsRoot) SetDirLoaded(kDirMetadata);
}

bool tfatvolumemanager::OnDirOpen(int32_t dir) {
  if (volume && volume->isexfat() && loadingenabled()) {
    if (dir == kDirMetadata && !IsDirLoaded(kDirFsRoot)) return LoadDirSafe(kDirFsRoot);
    bool removed = false;
    {
      treelock lock(this);
      removed = validdir(dir) && (dparams[size_t(dir)].status & kDirRemoved);
    }
    // Opening a removed exFAT directory asks for a reconstruction instead and reports that it was
    // not opened. The lock is already released when the command is posted.
    if (removed) {
      vhost().postcommand(kCmdReconstruct, 0);
      return false;
    }
  }
  return TVolDRManager::OnDirOpen(dir);
}

bool tfatvolumemanager::InsRoots(bool flag) {
  if (!TVolDRManager::InsRoots(flag)) return false;
  treelock lock(this);
  if (volume && volume->isexfat()) {
    // The parent is checked first so that a repeated call does not insert the directory twice.
    if (validdir(kDirMetadata) && dirs[kDirMetadata].parent == -1)
      _InsSubDir(kDirRoot, kDirMetadata);
    // Without subdirectories in the list the metadata directory is marked as still to be loaded,
    // and the mark is passed on through the tree.
    if (loadingenabled() && validdir(kDirMetadata) && !subdirsof(kDirMetadata)) {
      dparams[kDirMetadata].status |= kDirNotLoaded;
      setinheritflags(kDirMetadata, kDirNotLoaded);
    }
  }
  // The root gets cluster 0 and no entry reference, which is how the lookups above recognise it.
  // With flag set it is created but not placed in the tree.
  const int32_t root = InsDirIdEx(0, -1, kDirNotLoaded, uint32_t(-1), kNoEntry);
  if (!flag && validdir(root) && dirs[size_t(root)].parent == -1) _InsSubDir(kDirRoot, root);
  if (validdir(root) && (dparams[size_t(root)].status & kDirNotLoaded))
    setinheritflags(dirs[size_t(root)].parent >= 0 ? dirs[size_t(root)].parent : root,
                    kDirNotLoaded);
  return true;
}

}  // namespace vorn
