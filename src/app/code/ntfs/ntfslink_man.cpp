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

void tntpnlvolumemanager::ntfs_linkfrecs(fsblocks_refs& marks) {
  vorn::ntfs_linkfrecs(mktree, marks);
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
  LinkVolumeTakeOptions(rec);
  if (usereconstruction && !own && !mktree.state.complete) {
    vhost().postcommand(kCmdReconstructFirst, command);
    return false;
  }
  bool built;
  if (linkmask & kLinkRawAndMarked) {
    // Marked items and raw classes are mapped through the tree's items.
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
  plainruns.reset();
  LinkVolumeClear(true);
  runsarray = std::make_unique<TRunsArray>();
  if (!runsarray->valid()) {
    runsarray.reset();
    return false;
  }
  mappartial = 0;
  const bool rebuilt = !loadingenabled() && usereconstruction;
  bool complete = false;
  if (OnProcessingTree(true)) {
    CallViaThreadLockingDevice(dev, ntfs_link_threadfunc, reinterpret_cast<intptr_t>(this),
                               kStartDelay, TPopStatusVar::of(popstatus), 0);
    OnProcessingTree(false);
    complete = !mappartial;
  }
  // An interrupted pass keeps no table: a cluster it did not reach must not look free.
  if (!complete) {
    LinkVolumeClear(false);
    mktree.collect = fsblocks_collect();
    return false;
  }
  if (rebuilt) {
    mktree_takeextents(mktree);
  } else {
    // The own tree's table is keyed by record numbers, not by tree items: the plain table.
    plainruns = std::move(runsarray);
    mapbuilt = 1;
  }
  vhost().broadcast(dev, this, kCmdMapChanged, 0);
  return true;
}

bool tntpnlvolumemanager::LinkVolumeSync() {
  if (!runsarray || !volume) return false;
  if (popstatus) PopStatusSetTitle(popstatus, TextArg::id(kStrBuildingMap));
  const bool ok = !loadingenabled() && usereconstruction
                      ? linkrebuilt()
                      : ntfs_fill_runs_from_mft(*volume, *runsarray, popstatus, 0);
  mappartial = ok ? 0 : 1;
  return ok;
}

bool tntpnlvolumemanager::linkrebuilt() {
  // Only the in-use records of the volume's MFT contribute: their extents are collected by a
  // scan that builds no tree, keyed by record number, then linked to the entries showing them.
  if (!mktree.state.complete || !volume || volume->mftrecords == 0) return false;
  fsblocks_collect& c = mktree.collect;
  c = fsblocks_collect();
  c.collect = 1;
  c.fsblocksonly = 1;
  c.kindmask = kMkKindInUse;  // the scan numbers the records and sizes the marks
  c.runs = std::move(runsarray);
  maketree_state& s = mktree.state;
  const maketree_state saved = s;
  s.processed = 0;
  s.files = 0;
  s.badrecs = 0;
  s.skipped = 0;
  mktree_host host;
  host.breakrequested = [this] { return popstatus && popstatus_getbreak(popstatus); };
  const bool ok = _ntfs_maketree_scan(mktree, host, 0);
  s = saved;
  s.complete = 1;
  treecomplete = 1;
  c.fsblocksonly = 0;
  if (!ok) {
    runsarray = std::move(c.runs);
    return false;
  }
  vorn::ntfs_linkfrecs(mktree, c.refs);
  return true;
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
  int64_t mftno = -1, start = -1, length = 0, next = cluster, attrrec = -1;
  int32_t instance = -1;
  const int64_t rangestart = runstart, rangeend = runend;
  const int64_t base =
      _ntfs_cluster_to_mftattr(*volume, plainruns.get(), byteoffset, cluster, mftno, instance,
                               mappos, start, length, next, false, popstatus, &attrrec);
  runstart = start;
  runend = start + length;
  nextstart = next;
  if (base < 0 || base > UINT32_MAX || instance < 0 || attrrec < 0 || attrrec > UINT32_MAX) return;
  if (rangestart >= 0 && rangeend > rangestart) {
    runstart = std::max(runstart, rangestart);
    runend = std::min(runend, rangeend);
  }
  ntattrobjreq req;
  req.entryid = path ? -1 : -2;
  // The id belongs to the record holding the attribute, an extension record for a moved one.
  const mftrecloc holder{-1, uint32_t(attrrec)};
  if (!alt_NTFS_Attr_ex(*volume, dd, nullptr, mftrecloc{-1, uint32_t(base)}, req, instance, -1,
                        {}, -1, dd.editowner, attrrec != base ? &holder : nullptr))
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
