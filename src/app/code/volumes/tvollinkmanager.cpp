// The cluster-map level: construction, cluster-to-file queries, object runs as map clusters,
// the options of a build and the map's lifecycle.
#include "volumes/tvollinkmanager.h"

#include <algorithm>

#include "devices/device.h"
#include "foundation/sysfunc.h"
#include "foundation/uihooks.h"
#include "volumes/tvolume.h"

namespace vorn {
namespace {

constexpr uint16_t kStrMapNotLoaded = 1528;  // "File allocation information has not been loaded..."
constexpr uint16_t kStrMapUpdate = 1530;     // "Do you wish to update file allocation information?"
constexpr int32_t kPathRoomMin = 40;
constexpr int32_t kRawDir = 6;

// Rounds toward negative infinity, where plain C++ division truncates toward zero: floordiv(-1,
// 512) is -1, not 0. The remainder left for the caller is therefore never negative when b is
// positive.
int64_t floordiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Rounds up without forming a + b - 1, which could overflow for a near the 64-bit limit.
// ceildiv(4097, 4096) is 2, ceildiv(4096, 4096) is 1, and zero or negative input gives 0.
int64_t ceildiv(int64_t a, int64_t b) { return a <= 0 ? 0 : (a - 1) / b + 1; }

}  // namespace

// Until a file system sets its own value, a map cluster is one device sector, or 512 bytes without
// a device or sector size, so the divisions by clustersize start out with a nonzero divisor.
tvollinkmanager::tvollinkmanager(device* dev, drvdata* dd, uint32_t frecsize)
    : tvolmanager(dev, dd, frecsize), clustersize(dev && dev->sectorsize ? dev->sectorsize : 512) {}

// Clears without a broadcast, so no receiver is handed a manager that is being destroyed.
tvollinkmanager::~tvollinkmanager() { LinkVolumeClear(false); }

// ---- Map clusters ----

bool tvollinkmanager::devruntoclusters(int64_t position, int64_t length, int64_t& start,
                                       int64_t& count) const {
  start = -1;
  count = 0;
  // Runs without a place on the device (holes reported at a negative position) own nothing.
  if (position < 0 || length <= 0 || clustersize == 0) return false;
  int64_t end;
  // A run that ends at or before the data start has no map cluster; one that straddles it is cut
  // to the part behind it.
  if (__builtin_add_overflow(position, length, &end) || end <= datastart) return false;
  if (position < datastart) position = datastart;
  const int64_t offset = position - datastart, cs = clustersize;
  // The bytes between the start of the first cluster and the run's first byte count towards the
  // length. With 4096-byte clusters, data start 4096 and first cluster 2, a run at 10240 of 4096
  // bytes has offset 6144 and remainder 2048, so 6144 bytes are covered: start 3, count 2.
  const int64_t rem = offset % cs;
  int64_t bytes;
  // The run's clusters from the one holding its first byte to the one holding its last.
  if (__builtin_add_overflow(rem, end - position, &bytes) ||
      __builtin_add_overflow(offset / cs, firstcluster, &start))
    return false;
  count = ceildiv(bytes, cs);
  // The table holds 48-bit numbers: a run beyond them is not mapped rather than mapped wrongly.
  if (count > 0 && !runfitstable(start, count)) {
    start = -1;
    count = 0;
    return false;
  }
  return count > 0;
}

// Walks the object's runs in object order while running counts the object clusters passed so far.
// The outputs runstart and runend are written only when the target is found, so callers must
// preset them or test objcluster first.
void tvollinkmanager::drvdata_getsortedruns(tvolume* volume, const objdata* o, int64_t target,
                                            int64_t rangestart, int64_t rangeend, runs* list,
                                            int64_t& runstart, int64_t& runend,
                                            int64_t& objcluster) {
  objcluster = -1;
  if (!volume || clustersize == 0) return;
  const int64_t cs = clustersize;
  int64_t running = 0;
  for (int32_t i = 0; i >= 0; i++) {
    int64_t position, virt, bytes;
    bool isinline;
    uint32_t kind;
    if (!volume->objdata_getrun(o, i, position, virt, bytes, isinline, kind)) break;
    // Inline runs are passed over whole: they neither advance the count nor reach the list.
    if (isinline) continue;
    // The virtual part lies before the run's stored bytes, so it is counted first. After a run of
    // 3 clusters, a gap of 2 and a run at map cluster 50, target 51 gives object cluster 51 - 50 +
    // 5 = 6.
    running += ceildiv(virt, cs);
    int64_t s, n;
    if (devruntoclusters(position, bytes, s, n)) {
      if (objcluster == -1 && s <= target && target - s < n) {
        runstart = s;
        runend = s + n;
        objcluster = target - s + running;
        // Without a list the target is the sole question and the walk can stop; with one, the
        // remaining runs must still be collected.
        if (!list) break;
      }
      if (list && s + n > rangestart && s < rangeend) runs_addrun(*list, false, kind, s, s, n);
    }
    running += ceildiv(bytes, cs);
  }
}

void tvollinkmanager::drvdata_getsortedrunsex(tvolume* volume, const objdata* o, int64_t target,
                                              int64_t rangestart, int64_t rangeend, runs* list,
                                              int64_t& runstart, int64_t& runend,
                                              int64_t& objcluster) {
  drvdata_getsortedruns(volume, o, target, rangestart, rangeend, list, runstart, runend,
                        objcluster);
  if (!list) return;
  const int64_t end = runs_len(*list);
  // Pads the list with a sparse run up to rangeend, so that it covers the range even when the
  // object's runs end earlier.
  if (end < rangeend) runs_addrun(*list, true, kLeOk, end, kRunSparse, rangeend - end);
}

// ---- Queries ----

int32_t tvollinkmanager::FileFId2Path(FId id, char16_t* buf, int32_t& room) {
  if (!buf || room < kPathRoomMin) return 0;
  // A directory may use the whole room, while for a file a third stays free behind its directory
  // path: room 90 allows 60 characters.
  const int32_t max = id.isdir() ? room : room * 2 / 3;
  int32_t n = GetDirPathEx(id, buf, true, max);
  if (n < room && (n == 0 || buf[n - 1] != u'/')) {
    buf[n++] = u'/';
    buf[n] = 0;
  }
  room -= n;
  return n;
}

bool tvollinkmanager::fdirref2fileid(int64_t ref, FId& id) const {
  // With a translation table the value is first an index into it, and a 0 entry means no owner.
  // Without one, 0 is a valid reference, directory 0 itself.
  if (!ownertrans.empty()) {
    if (ref < 0 || ref >= int64_t(ownertrans.size()) || ownertrans[size_t(ref)] == 0) return false;
    ref = ownertrans[size_t(ref)];
  }
  // Finds the last base not above ref. If directory 0 has 3 entries, the bases are 0 and 4: ref 2
  // is entry 1 of directory 0, and ref 4 is directory 1 itself.
  auto it = std::upper_bound(refbases.begin(), refbases.end(), ref);
  if (it == refbases.begin()) return false;
  const int32_t d = int32_t(it - refbases.begin()) - 1;
  const int64_t base = refbases[size_t(d)];
  if (ref == base) {
    id = FId{d, kFIdDir};
  } else {
    if (ref - base - 1 > INT32_MAX) return false;
    id = FId{d, int32_t(ref - base - 1)};
  }
  return true;
}

bool tvollinkmanager::ClusterToFId(int32_t& mappos, int64_t& runstart, int64_t cluster,
                                   int64_t& runlength, int64_t& nextstart, FId& id) {
  // A missing or partial map answers with fixed values rather than leaving the outputs unset;
  // nextstart stays at the cluster asked for.
  if (!runsarray || !mapbuilt || mappartial) {
    mappos = -1;
    runstart = -1;
    runlength = 0;
    nextstart = cluster;
    return false;
  }
  int64_t owner = 0;
  if (!runsarray->ClusterToRun(mappos, cluster, runstart, runlength, owner, &nextstart))
    return false;
  // The mask removes the first-run flag, which would otherwise push the reference far beyond the
  // bases.
  return fdirref2fileid(owner & kOwnerRefMask, id);
}

void tvollinkmanager::ClusterToFile(uint32_t byteoffset, int32_t& mappos, int64_t cluster,
                                    int64_t& runstart, int64_t& runend, int64_t& nextstart,
                                    int64_t& objcluster, FId& id, char16_t* path,
                                    int32_t pathwidth, drvdata& dd, int32_t stream) {
  objcluster = -1;
  if (cluster < firstcluster) {
    mappos = -1;
    runstart = runend = -1;
    nextstart = cluster;
    id = kNoOwnerFId;
    return;
  }
  int64_t length = 0;
  const bool owned = ClusterToFId(mappos, runstart, cluster, length, nextstart, id);
  // Without a usable map this is -1 + 0, so both run ends come out as -1.
  runend = runstart + length;
  if (!owned) {
    id = kNoOwnerFId;
    return;
  }
  int32_t width = pathwidth ? pathwidth : 1;
  if (!FileFId2LinkObject(id, path, width, dd, stream)) return;
  // The map names the owning item but not the stream, so the streams are tried in turn until one
  // holds the cluster. If none does, objcluster stays -1 although id names the owner.
  do {
    int64_t s = -1, e = -1, oc = -1;
    drvdata_getsortedrunsex(dd.volume, dd.object, cluster, 0, 0, nullptr, s, e, oc);
    if (oc >= 0) {
      objcluster = oc;
      // The result is the overlap of the map's run and the object's run, so both the owner and the
      // object's mapping hold throughout it.
      runstart = std::max(runstart, s);
      runend = std::min(runend, e);
      // Places dd on the record holding the wanted byte, counted from the start of the object
      // rather than of the volume.
      if (dd.volume)
        dd.volume->objdata_position2record(dd.object, dd.currec, dd.recofs,
                                           oc * int64_t(clustersize) + byteoffset);
      return;
    }
  } while (FileLinkObjectNextStream(id, path, width, dd, stream));
}

// ---- Slots with a base behaviour ----

bool tvollinkmanager::FileFId2EntryObject(FId, int32_t) { return false; }

bool tvollinkmanager::FileFId2LinkObject(FId, char16_t*, int32_t&, drvdata&, int32_t) {
  return false;
}

bool tvollinkmanager::FileLinkObjectNextStream(FId, char16_t*, int32_t&, drvdata&, int32_t) {
  return false;
}

bool tvollinkmanager::volumelinked() { return runsarray && mapbuilt && !mappartial; }

// A partial table is withheld here too, so callers must handle a null result.
TRunsArray* tvollinkmanager::getrunsarray() { return volumelinked() ? runsarray.get() : nullptr; }

bool tvollinkmanager::LoadDir(int32_t, bool, bool& brk) {
  brk = false;
  return false;
}

void tvollinkmanager::ClusterToObject(int64_t cluster) {
  _clear_drive_object(*ddata);
  _init_drive_object(*ddata, dev, nullptr, true);
  ddata->viewkind = vhost().dataviewtype();
  const int64_t ss = sectorsize ? sectorsize : 512;
  // The object is moved to begin at the data start, so that record 0 is the first sector of the
  // first cluster. The skip is limited to the object's size to keep the size from going negative.
  if (objdata* o = ddata->object; o && datastart > 0) {
    const int64_t skip = std::min(datastart, o->size);
    o->start = datastart;
    o->size -= skip;
    o->records = std::max<int64_t>(0, o->records - skip / ss);
  }
  // Clusters at or before the first one open at offset 0, and a product that overflows is held at
  // the largest whole sector position. Cluster 5 with first cluster 2, 4096-byte clusters and
  // 512-byte sectors gives 12288, record 24.
  int64_t offset = 0;
  if (cluster > firstcluster &&
      __builtin_mul_overflow(cluster - firstcluster, int64_t(clustersize), &offset))
    offset = INT64_MAX - INT64_MAX % ss;
  ddata->currec = floordiv(offset, ss);
  ddata->recofs = uint32_t(offset - ddata->currec * ss);
}

void tvollinkmanager::NewObject(int32_t command) { NewObjectAt(*ddata, command); }

void tvollinkmanager::NewObjectAt(drvdata& editor, int32_t command) {
  if (command != kCmdEntryAtCluster && command != kCmdEntryAtCluster2 &&
      command != kCmdFileAtCluster && command != kCmdRecordAtCluster) {
    // The qualified call is needed: the virtual NewObject of this class would come straight back
    // here.
    tvolmanager::NewObject(command);
    return;
  }
  // The position is read before anything is opened, because editor may be *ddata itself, which the
  // file command below reopens.
  const int64_t position = _drvdata_record_position(editor, editor.recofs, editor.currec);
  const int64_t disk = drvdata_record_disk_position(editor, position);
  const int64_t cluster = disk < 0 ? -1 : devofs_to_cluster(disk);
  if (cluster < 0) return;
  // The request is replaced by the command to build the map and is not remembered, so it has to be
  // given again afterwards.
  if (!volumelinked()) {
    vhost().postcommand(kCmdBuildMap, 0);
    return;
  }
  int32_t mappos = -1;
  int64_t runstart, runend, nextstart, objcluster;
  FId id;
  if (command == kCmdFileAtCluster) {
    ClusterToFile(0, mappos, cluster, runstart, runend, nextstart, objcluster, id, nullptr, 0,
                  *ddata, 0);
    return;
  }
  int64_t length;
  if (ClusterToFId(mappos, runstart, cluster, length, nextstart, id))
    FileFId2EntryObject(id, command);
}

// Runs after the base, so these commands end up enabled whatever the base set; whether a map
// exists is checked when they are executed.
void tvollinkmanager::OnInitMenu(TMenuControl* menu, bool popup) {
  tvolmanager::OnInitMenu(menu, popup);
  for (int32_t command : {kCmdFileAtCluster, kCmdClusterMapView, kCmdMapRefresh, kCmdMapColours,
                          kCmdMapReport})
    vhost().menuenable(menu, command, true);
}

// ---- The map's lifecycle ----

void tvollinkmanager::LinkVolumeClear(bool broadcast) {
  // The flags fall before the broadcast and the table goes after it, so a receiver that asks for
  // the map during the broadcast is told there is none.
  mapbuilt = 0;
  mappartial = 0;
  if (broadcast) vhost().broadcast(dev, this, kCmdMapChanged, 0);
  runsarray.reset();
  refbases.clear();
  refbases.shrink_to_fit();
  ownertrans.clear();
  ownertrans.shrink_to_fit();
}

bool tvollinkmanager::LinkVolumeRq(TWindow* parent, linkvolumedlgrec& rec, int32_t followup) {
  rec = linkvolumedlgrec{};
  rec.textid = volumelinked() ? kStrMapUpdate : kStrMapNotLoaded;
  uint32_t rootstatus = 0, rawstatus = kDirVirtual;
  bool rawlinked = false;
  {
    // The lock covers just the copying of directory states and is released before the dialog
    // opens. The preset virtual status means a missing raw directory offers no raw classes.
    treelock lock(this);
    if (validdir(kDirRoot)) rootstatus = dparams[kDirRoot].status;
    if (validdir(kRawDir)) {
      rawstatus = dparams[kRawDir].status;
      rawlinked = dirs[kRawDir].parent >= 0;
    }
  }
  rec.classoffer = kLinkNormal;
  if ((rootstatus & kDirHasRemoved) || (loadingenabled() && treeoption2))
    rec.classoffer |= kLinkRemoved;
  if (rootstatus & kDirHasFound) rec.classoffer |= kLinkFoundNormal;
  if (rootstatus & kDirHasFoundRemoved) rec.classoffer |= kLinkFoundRemoved;
  if (rawlinked && !(rawstatus & kDirVirtual)) rec.classoffer |= kLinkRawClasses;
  const int32_t rootmark = GetDirMarked(kDirRoot);
  rec.markedenabled = rootmark == kMarkFull || rootmark == kMarkPartly;
  rec.structenabled = supportsstructures;
  rec.streamsenabled = supportsstreams;
  rec.reconenabled = supportsreconstruction || loadingenabled();
  // The mask also drops the marked-only bit, which is never among the offered classes; it travels
  // separately in markedonly.
  rec.classes = linkmask & rec.classoffer;
  rec.markedonly = (linkmask & kLinkMarkedOnly) && rec.markedenabled;
  rec.structures = supportsstructures && includestructures;
  rec.streams = supportsstreams && allstreams;
  rec.reconstruction = usereconstruction || !loadingenabled();
  if (!vhost().linkvolumedlg(parent, *this, rec)) return false;
  // Applied again after the dialog, so a class that was not offered cannot reach the build.
  rec.classes &= rec.classoffer;
  // The reconstruction has to replace the tree before it can be mapped, so it is posted with the
  // follow-up command and false tells the caller not to build now.
  if (rec.reconstruction && loadingenabled()) {
    vhost().postcommand(kCmdReconstructFirst, followup);
    return false;
  }
  return true;
}

void tvollinkmanager::LinkVolumeTakeOptions(const linkvolumedlgrec& rec) {
  usereconstruction = rec.reconstruction;
  includestructures = rec.structures;
  allstreams = rec.streams;
  // Folds the marked-only choice back into the mask: classes 0x3 with marked items only are stored
  // as 0x43.
  linkmask = rec.classes | (rec.markedonly ? kLinkMarkedOnly : 0);
}

bool tvollinkmanager::LinkVolume(TWindow* parent, int32_t command) {
  linkvolumedlgrec rec;
  if (!LinkVolumeRq(parent, rec, command)) return false;
  LinkVolumeTakeOptions(rec);
  // A broken build leaves the map partial: what was to follow it does not run on that map (it
  // would only ask for the map again).
  if (LinkVolumeDefault() && command) vhost().postcommand(command, 0);
  // True means that the user accepted the options and a build was run, not that it completed;
  // linkstate tells the two apart.
  return true;
}

}  // namespace vorn
