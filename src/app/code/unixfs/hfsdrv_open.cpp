// Checking and accepting HFS+ parameters before a volume is opened.
#include "unixfs/hfsdrv_open.h"

#include <cstring>
#include <utility>

#include "foundation/bytes.h"
#include "unixfs/hfsdrv.h"
#include "volumes/volscan.h"

namespace vorn {
namespace {

// Parameters are edited and tested on a working copy, which replaces the caller's record only once
// it is accepted. The dialog and the questions go through the installed hfs_openui, or through
// defaultui when there is none. hfs_dlg_values and hfs_dlg_apply convert between the big-endian
// fork bytes of the record and the host-order numbers the dialog shows.
hfs_openui defaultui;
hfs_openui* installedui = nullptr;

hfs_dlgfork forkvalues(const uint8_t (&fork)[kHfsForkSize]) {
  const std::span<const uint8_t> f(fork);
  hfs_dlgfork v;
  v.logicalsize = int64_t(bytes::be64(f, kHfsForkLogicalSize));
  v.totalblocks = bytes::be32(f, kHfsForkTotalBlocks);
  // Starts and counts alternate: extent k has its start at index 2k and its count at 2k + 1. Index
  // 5 is thus the count of extent 2, read 20 bytes into the extents.
  for (size_t i = 0; i < 16; i++) v.extents[i] = bytes::be32(f, kHfsForkExtents + 4 * i);
  return v;
}

void applyfork(const hfs_dlgfork& v, uint8_t (&fork)[kHfsForkSize]) {
  const std::span<uint8_t> f(fork);
  bytes::putbe64(f, kHfsForkLogicalSize, uint64_t(v.logicalsize));
  bytes::putbe32(f, kHfsForkTotalBlocks, v.totalblocks);
  for (size_t i = 0; i < 16; i++) bytes::putbe32(f, kHfsForkExtents + 4 * i, v.extents[i]);
}

}  // namespace

bool hfs_openui::openparams_dlg(TUIObjectCtrl*, hfs_initparams&) { return false; }
int32_t hfs_openui::invalidparams(TUIObjectCtrl*) { return kHfsAskDismissed; }
void hfs_openui::badvalue(TUIObjectCtrl*, const char16_t*) {}
bool hfs_openui::gotofile(TUIObjectCtrl*, uint32_t, uint32_t&) { return false; }
hfs_openui& hfsopenui() { return installedui ? *installedui : defaultui; }
// Only the pointer is kept, so the object must outlive its installation. A null result means
// defaultui was in use, and passing it back restores that.
hfs_openui* hfsopenui_install(hfs_openui* ui) { return std::exchange(installedui, ui); }

hfs_dlgvalues hfs_dlg_values(const hfs_initparams& p) {
  hfs_dlgvalues v;
  v.volstart = p.volstart;
  v.totalblocks = p.totalblocks;
  v.blocksize = p.blocksize;
  v.version = p.version;
  v.extents = forkvalues(p.extentsfork);
  v.catalog = forkvalues(p.catalogfork);
  return v;
}

void hfs_dlg_apply(const hfs_dlgvalues& v, hfs_initparams& p) {
  p.volstart = v.volstart;
  p.totalblocks = uint32_t(uint64_t(v.totalblocks));  // the lower 32 bits
  p.blocksize = v.blocksize;
  p.version = v.version;
  applyfork(v.extents, p.extentsfork);
  applyfork(v.catalog, p.catalogfork);
}

bool _hfs_open_volume_params(TUIObjectCtrl* owner, bool dialog, device* dev, hfs_initparams& p,
                             uint8_t& scanrange, int64_t& rangestart, int64_t& rangeend) {
  hfs_openui& ui = hfsopenui();
  const bool wantrange = scanrange != 0;
  rangestart = -1;
  // Edits stay in w, so every return of false leaves p as the caller had it.
  hfs_initparams w = p;
  for (;;) {
    if (dialog) {
      if (!ui.openparams_dlg(owner, w)) {
        scanrange = 0;
        return false;
      }
      // A block size that recognition refuses divides by zero later: the dialog stays.
      if (!hfs_blocksize_ok(w.blocksize)) {
        ui.badvalue(owner, kHfsLblBlockSize);
        continue;
      }
    }
    // Grades belong to the values they were measured on, so a difference from p clears them before
    // the check below decides whether to test.
    if (!hfs_initparams_thesame(w, p, true)) w.startgrade = w.backupgrade = w.testgrade = 0;
    if (w.testgrade == kTestNone) {
      bool aborted = false;
      testtype grade;
      hfs_initparams_testfs(dev, w, aborted, 0, nullptr, grade);
      if (aborted) {
        scanrange = 0;
        return false;
      }
    }
    scanrange = wantrange;
    if (wantrange) {
      rangestart = w.volstart;
      rangeend = hfs_volumeend(w);
      // A range the device scan has already completed is not offered again: with scanrange
      // cleared, even failing parameters are accepted without the question.
      if (vscan().hasscancontext(dev) &&
          vscan().devscan_rangecompleted(dev, 1u << kHfsScanModule, rangestart, rangeend))
        scanrange = 0;
    }
    if (!testtype_good(w.testgrade) && scanrange) {
      const int32_t answer = ui.invalidparams(owner);
      // scanrange stays set here, which tells this false from a cancel, where it is cleared.
      if (answer == kHfsAskDetect) return false;  // the caller scans the range
      if (answer == kHfsAskDismissed) {
        // The dialog opens again over w, so what was entered is kept.
        if (dialog) continue;
        scanrange = 0;
        return false;
      }
    }
    p = w;
    return true;
  }
}

bool thfsdrv::open_volume_params(TUIObjectCtrl* owner, bool ask, device* dev, void* blk,
                                 uint8_t& scanrange, int64_t& rangestart,
                                 int64_t& rangeend) const {
  if (!blk) return false;
  return _hfs_open_volume_params(owner, ask, dev, *static_cast<hfs_initparams*>(blk), scanrange,
                                 rangestart, rangeend);
}

}  // namespace vorn
