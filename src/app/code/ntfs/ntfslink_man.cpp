// The cluster-map slots of the NTFS panel manager: building the map from the volume's own MFT
// (a run table keyed by record number, kept as the plain run table) or through the tree, and
// the queries that answer from the plain table or by walking the MFT.
#include <algorithm>

#include "devices/devlock.h"
#include "foundation/driverex_progress.h"
#include "ntfs/ntfsobj.h"
#include "ntfs/tntpnlvolman.h"
#include "volumes/volhost.h"

namespace vorn {
namespace {

constexpr uint16_t kStrBuildingMap = 1669;  // "Building FS Cluster Map..."
constexpr int32_t kStartDelay = 300;
constexpr uint32_t kLinkRawAndMarked = 0xFC0;  // bits 6-11: marked items only, raw classes

int32_t ntfs_link_threadfunc(intptr_t arg) {
  auto* m = reinterpret_cast<tntpnlvolumemanager*>(arg);
  m->LinkVolumeSync();
  return 1;
}

bool hasmftrecords(const tntfs_volume* v) { return v && v->sys && v->mftrecords > 0; }

}  // namespace

ntfs_vrecnumbering tntpnlvolumemanager::numbering() const {
  ntfs_vrecnumbering n;
  n.mftrecords = volume ? int64_t(volume->mftrecords) : 0;
  n.fragbase = fragbase;
  n.restbase = restbase;
  if (activefrags) {
    // Source tag i + 1 is the i-th selected fragment (every fragment when none are selected).
    if (selfrags.empty()) {
      for (const mftsecfrag& f : activefrags->frags) n.fragrecords.push_back(f.records);
    } else {
      for (int32_t s : selfrags)
        n.fragrecords.push_back(s >= 0 && size_t(s) < activefrags->frags.size()
                                    ? activefrags->frags[size_t(s)].records
                                    : 0);
    }
    for (const mftshortrun& r : activefrags->shortruns) n.restrecords.push_back(r.records);
  }
  return n;
}

void tntpnlvolumemanager::ntfs_linkfrecs(ntfs_refmarks& marks, uint32_t kindmask) {
  vorn::ntfs_linkfrecs(*this, numbering(), kindmask, marks);
}

bool tntpnlvolumemanager::LinkVolume(TWindow* parent, int32_t command) {
  const bool own = loadingenabled();
  if ((own && !hasmftrecords(volume.get())) || (!own && !mktree.state.complete)) {
    vhost().postcommand(kCmdReconstructFirst, command);
    return false;
  }
  supportsreconstruction = hasmftrecords(volume.get()) ? 1 : 0;
  linkvolumedlgrec rec;
  if (!LinkVolumeRq(parent, rec, command)) return false;
  usereconstruction = rec.reconstruction;
  includestructures = rec.structures;
  allstreams = rec.streams;
  linkmask = rec.classes | (rec.markedonly ? kLinkMarkedOnly : 0);
  if (usereconstruction && !own && !mktree.state.complete) {
    vhost().postcommand(kCmdReconstructFirst, command);
    return false;
  }
  bool built;
  if ((linkmask & kLinkRawAndMarked) || !own) {
    // Marked items, raw classes and a rebuilt tree are mapped through the tree's items.
    plainruns.reset();
    built = LinkVolumeDefault();
  } else {
    built = linkvolumentfs();
  }
  if (built && command) vhost().postcommand(command, 0);
  return built;
}

bool tntpnlvolumemanager::linkvolumentfs() {
  mapbuilt = 0;
  fragbase.clear();
  restbase.clear();
  plainruns.reset();
  LinkVolumeClear(true);
  runsarray = std::make_unique<TRunsArray>();
  if (!runsarray->valid()) {
    runsarray.reset();
    return false;
  }
  const int32_t r = CallViaThreadLockingDevice(dev, ntfs_link_threadfunc,
                                               reinterpret_cast<intptr_t>(this), kStartDelay,
                                               TPopStatusVar::of(popstatus), 0);
  // An interrupted pass keeps no table: a cluster it did not reach must not look free.
  const bool complete = r == 1 && !mappartial;
  if (!complete) {
    runsarray.reset();
    mappartial = 0;
    return false;
  }
  // The own tree's table is keyed by record numbers, not by tree items: it is the plain table.
  plainruns = std::move(runsarray);
  mapbuilt = 1;
  vhost().broadcast(dev, this, kCmdMapChanged, 0);
  return true;
}

bool tntpnlvolumemanager::LinkVolumeSync() {
  if (!runsarray || !volume) return false;
  if (popstatus) PopStatusSetTitle(popstatus, TextArg::id(kStrBuildingMap));
  const bool ok = ntfs_fill_runs_from_mft(*volume, *runsarray, popstatus, 0);
  mappartial = ok ? 0 : 1;
  return ok;
}

bool tntpnlvolumemanager::volumelinked() {
  return tntvolumemanager::volumelinked() || plainruns != nullptr;
}

TRunsArray* tntpnlvolumemanager::getrunsarray() {
  if (tntvolumemanager::volumelinked()) return tntvolumemanager::getrunsarray();
  return plainruns.get();
}

void tntpnlvolumemanager::ClusterToFile(uint32_t byteoffset, int32_t& mappos, int64_t cluster,
                                        int64_t& runstart, int64_t& runend, int64_t& nextstart,
                                        int64_t& objcluster, FId& id, char16_t* path,
                                        int32_t pathwidth, drvdata& dd, int32_t stream) {
  if (tntvolumemanager::volumelinked() || !volume) {
    tntvolumemanager::ClusterToFile(byteoffset, mappos, cluster, runstart, runend, nextstart,
                                    objcluster, id, path, pathwidth, dd, stream);
    return;
  }
  objcluster = -1;
  id = kNoOwnerFId;
  int64_t mftno = -1, start = -1, length = 0, next = cluster;
  int32_t instance = -1;
  const int64_t rangestart = runstart, rangeend = runend;
  const int64_t base =
      _ntfs_cluster_to_mftattr(*volume, plainruns.get(), byteoffset, cluster, mftno, instance,
                               mappos, start, length, next, false, popstatus);
  runstart = start;
  runend = start + length;
  nextstart = next;
  if (base < 0 || base > UINT32_MAX || instance < 0) return;
  if (rangestart >= 0 && rangeend > rangestart) {
    runstart = std::max(runstart, rangestart);
    runend = std::min(runend, rangeend);
  }
  ntattrobjreq req;
  req.entryid = path ? -1 : -2;
  if (!alt_NTFS_Attr_ex(*volume, dd, nullptr, mftrecloc{-1, uint32_t(base)}, req, instance, -1,
                        {}, -1, dd.editowner))
    return;
  int64_t s = -1, e = -1, oc = -1;
  drvdata_getsortedrunsex(dd.volume, dd.object, cluster, 0, 0, nullptr, s, e, oc);
  if (oc < 0) return;
  objcluster = oc;
  if (dd.volume)
    dd.volume->objdata_position2record(dd.object, dd.currec, dd.recofs,
                                       oc * int64_t(clustersize) + byteoffset);
}

}  // namespace vorn
