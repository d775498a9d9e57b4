// The "All Found / Virtual File System..." command of a FAT or exFAT volume: what its dialog
// offers, the choice it makes, the fragment collection on a worker and the tree building.
#include <algorithm>

#include "devices/device.h"
#include "devices/devlock.h"
#include "fat/exfatscan_module.h"
#include "fat/fatopen.h"
#include "fat/fatreconstr.h"
#include "fat/fatscan.h"
#include "fat/fattables.h"
#include "fat/tfatvolman.h"
#include "foundation/driverex_progress.h"
#include "volumes/volscan.h"

namespace vorn {
namespace {

// The two values are ORed in the full-scan branch: 5 uses bits 0 and 2, so adding 2 gives 7 and
// neither value hides the other.
constexpr int32_t kScanModeReconstruct = 5, kScanModeWithinVolume = 2;
constexpr int32_t kShowDelay = 300;

// Lives on the stack of collectfolders() and reaches the worker as an integer. `ok` starts false,
// so a worker function that never ran counts as a failed collection.
struct collectarg {
  tfatpnlvolumemanager* m;
  PPopStatusRec progress;
  bool ok = false;
};

int32_t fat_getfolderslist_threadfunc(intptr_t arg) {
  auto* a = reinterpret_cast<collectarg*>(arg);
  a->ok = sysfat_getfolderslist(*a->m->vol(), a->m->rs, a->progress, 0);
  return 1;
}

// Whether the exFAT module of the device's scan found a volume whose cluster heap starts at byte
// `heap` with that cluster size: a calculated start, or a row of the module's own (a volume found
// by its boot sector has no calculated start).
bool exfat_scanfound(volscan& scan, device* dev, uint32_t clustersize, int64_t heap) {
  if (scan.devscan_getclustypstartindx(dev, clustersize, 0, heap) >= 0) return true;
  const auto* m =
      dynamic_cast<const texfatscan_module*>(scan.dev_getscanmodule(dev, kExfatModuleKind));
  if (!m) return false;
  return std::any_of(m->vinfo.begin(), m->vinfo.end(), [&](const exfatscan_vinfo& v) {
    return v.key.position == heap && v.key.clustersize == clustersize;
  });
}

}  // namespace

// Depends on its arguments alone. A scan position of 2 means no cluster has been scanned; with
// `highest` 1000, position 500 is midway, while 1000 and 1001 both count as reached.
fat_reconstroffer fat_reconstr_offer(const _tfat_volume& v, const fat_reconstrstate& s,
                                     const fat_reconstrfacts& f) {
  fat_reconstroffer o;
  o.scanfound = f.scanfound;
  o.modulecompleted = f.modulecompleted;
  o.modulepresent = f.modulepresent;
  const int64_t last = v.highest;
  const bool reached = s.fragscanpos > 2 && int64_t(s.fragscanpos) >= last;
  const bool midway = s.fragscanpos > 2 && int64_t(s.fragscanpos) < last;
  o.enabled = 1u << kReconstrRescan | 1u << kReconstrFullScan;
  // Continue needs work left over: clusters still to scan, or a finished scan whose tree was
  // broken off.
  if (midway || (reached && !s.treebuilt)) o.enabled |= 1u << kReconstrContinue;
  if (f.scanfound) o.enabled |= 1u << kReconstrDefault;
  o.fullscantext = !f.modulepresent      ? kFatStrFullScanPartition
                   : f.modulecompleted   ? kFatStrOtherResults
                   : f.modulescanning    ? kFatStrContinueFullScan
                                         : kFatStrFullScanPartition;
  // Later assignments win: an unbuilt tree over a finished scan beats Default, which beats Full
  // Scan. A midway scan enables Continue but does not preselect it.
  o.preselect = kReconstrFullScan;
  if (f.scanfound && !s.scantaken) o.preselect = kReconstrDefault;
  if (reached && !s.treebuilt) o.preselect = kReconstrContinue;
  o.hint = !f.scanfound ? kFatStrHintFullScan
           : s.scantaken ? kFatStrHintOtherVolumes
                         : kFatStrHintDefault;
  return o;
}

bool fat_reconstr_start(fat_reconstrstate& s, const _tfat_volume& v, int32_t option,
                        bool haveresults) {
  // Stays 0 until maketree() ends without a break, which is how the next offer learns that only
  // the tree is outstanding.
  s.treebuilt = 0;
  s.started = s.started2 = 1;
  s.takescan = haveresults ? 1 : 0;
  // Default relies on the device scan's fragments alone and does not read the data area.
  s.readarea = option != kReconstrDefault ? 1 : 0;
  // Must be set before fragments are added or looked up, since the list is sorted and compared by
  // cluster number under this mask.
  s.folderslist.mask = kFragMaskFat | (v.isexfat() ? 0x40000000u : 0u);
  // Continue with the position still at 2 has nothing to resume and falls through to a fresh
  // start.
  if (option == kReconstrContinue && s.fragscanpos > 2) {
    if (int64_t(s.fragscanpos) >= v.highest) {
      // The scan is complete: only the tree is built again.
      s.takescan = 0;
      return false;
    }
    s.takescan = 0;  // the list gathered so far is kept
    return true;
  }
  s.scantaken = 0;
  s.folderslist.clear();
  s.fragscanpos = 2;
  return true;
}

bool tfatpnlvolumemanager::collectfolders() {
  PPopStatusRec pop = _PopStatusInitialize(TextArg(), nullptr);
  if (pop) PopStatusSetTitle(pop, TextArg::id(kFatStrBuildVfs));
  collectarg arg{this, pop};
  // `arg` is on this stack and `ok` is read right afterwards, so the call may return only once the
  // worker is done.
  CallViaThreadLockingDevice(dev, fat_getfolderslist_threadfunc, reinterpret_cast<intptr_t>(&arg),
                             kShowDelay, TPopStatusVar::of(pop), 0);
  arg.progress = nullptr;
  if (pop) PopStatusClear(pop);
  return arg.ok;
}

// True means that the caller should build the tree, false that it should leave the present one
// alone. Only the Parameters choice repeats the loop, with the scan facts gathered anew.
bool tfatpnlvolumemanager::fat_getfolderslist(TUIObjectCtrl* parent, bool quiet) {
  if (!volume) return false;
  _tfat_volume& v = *volume;
  const bool exfat = v.isexfat();
  const uint32_t mask = exfat ? kFragModuleExfat : kFragModuleFat;
  volscan& scan = vscan();
  int64_t start = 0, length = 0;
  getdiskextent(start, length, false);
  const int64_t areastart = v.devdatastart;
  // Clusters 2 to `highest` make `highest` - 1 clusters: with 1001 and 4096 bytes each, the area
  // ends 4096000 bytes after its start.
  const int64_t areaend = v.devdatastart + std::max<int64_t>(v.highest - 1, 0) * v.clustersize;
  for (;;) {
    fat_reconstrfacts f;
    f.scanfound = exfat ? exfat_scanfound(scan, dev, v.clustersize, areastart)
                        : fat_scan_datastart_indx(dev, v.clustersize, areastart) >= 0;
    f.modulepresent = scan.dev_getscanmodule(dev, exfat ? kFragModuleKindExfat : kFragModuleKindFat) != nullptr;
    f.modulecompleted = f.modulepresent && scan.devscan_rangecompleted(dev, mask, areastart, areaend);
    f.modulescanning = f.modulepresent && scan.devscan_rangescanning(dev, mask, areastart, areaend);
    const fat_reconstroffer offer = fat_reconstr_offer(v, rs, f);
    // The scan has covered the area without finding this volume, so a quiet call gives up without
    // a dialog.
    if (quiet && !f.scanfound && f.modulecompleted) return false;
    int32_t choice = offer.preselect;
    // Quiet skips the dialog only when Default is preselected; otherwise the user is still asked.
    if (!(quiet && offer.preselect == kReconstrDefault))
      choice = fatopenui().reconstrdlg(parent, offer);
    if (choice == kReconstrParameters) {
      if (_fat_testfats(dev, uint32_t(std::min<int64_t>(v.highest, UINT32_MAX)), true, v.params))
        v.fattables_onusagechanged();
      continue;
    }
    if (choice < 0 || choice > kReconstrFullScan) return false;
    // The scan is only posted here, so no tree is built now. An unfinished module scans the
    // volume's extent; a completed one goes over the whole device for other results.
    if (choice == kReconstrFullScan) {
      const bool completed = f.modulecompleted;
      int64_t s = 0, e = 0;
      int32_t mode = kScanModeReconstruct;
      if (!completed) {
        s = start;
        e = start + length;
        mode |= kScanModeWithinVolume;
      } else if (dev) {
        e = int64_t(std::min<uint64_t>(dev->geometry.lbasize * dev->geometry.bps, INT64_MAX));
      }
      scan.devscan_post(dev, mask, mode, s, e, nullptr, kCmdReconstruct);
      return false;
    }
    // Tests the same sources that sysfat_getfolderslist() takes fragments from.
    const bool haveresults = exfat ? f.modulepresent : (dev && dev->fatscan);
    // Nothing to collect still returns true: the tree is rebuilt from the fragments already
    // listed.
    if (!fat_reconstr_start(rs, v, choice, haveresults)) return true;
    return collectfolders();
  }
}

bool tfatpnlvolumemanager::ReconstructFS(bool quiet) {
  if (!volume) return false;
  // FAT blocks cached before the device changed are stale.
  if (dev && volume->cache.stamp != dev->cachechange) volume->fattables_clearcached();
  // Comes before the tree is cleared, so a cancelled dialog or a posted scan leaves the shown tree
  // intact.
  if (!fat_getfolderslist(nullptr, quiet)) return false;
  TVolDRManager::ClearDirsTree(false, true);
  if (!OnProcessingTree(true)) return false;
  maketree();
  OnProcessingTree(false);
  SetDirsChanged(kDirRoot, -1, false, true, true);
  return true;
}

}  // namespace vorn
