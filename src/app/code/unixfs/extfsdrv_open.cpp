// Checking and accepting ext parameters before a volume is opened.
#include "unixfs/extfsdrv_open.h"

#include <utility>

#include "unixfs/extfsdrv.h"
#include "volumes/volscan.h"

namespace vorn {
namespace {

// Decides whether a set of ext parameters may be used to open a volume. A working copy of the
// record passes through the optional dialog, defaults for missing values, a validity check and the
// volume test; parameters that fail the test may lead to a question. The caller's record changes
// only on acceptance. The dialogs are reached through one installed pointer, with a default object
// standing in while it is null.
extfs_openui defaultui;
extfs_openui* installedui = nullptr;

// The end is computed in 128 bits because the product can exceed 64: 2^52 blocks of 4096 bytes
// make 2^64, which is cut to INT64_MAX.
int64_t rangeend(const extfs_initparams& p) {
  const __int128 e = __int128(p.volstart) + __int128(p.blockcount) * p.blocksize;
  return e > INT64_MAX ? INT64_MAX : int64_t(e);
}

}  // namespace

bool extfs_openui::openparams_dlg(TUIObjectCtrl*, extfs_initparams&) { return false; }
int32_t extfs_openui::invalidparams(TUIObjectCtrl*) { return kExtAskDismissed; }
void extfs_openui::badvalue(TUIObjectCtrl*, const char16_t*) {}
bool extfs_openui::gotoinode(TUIObjectCtrl*, uint32_t, uint32_t&) { return false; }
extfs_openui& extfsopenui() { return installedui ? *installedui : defaultui; }
// Returns the previous pointer so that a caller can put it back; ownership is not taken.
extfs_openui* extfsopenui_install(extfs_openui* ui) { return std::exchange(installedui, ui); }

extfs_dlgvalues extfs_dlg_values(const extfs_initparams& p) {
  extfs_dlgvalues v;
  v.volstart = p.volstart;
  v.blockcount = p.blockcount;
  v.blocksize = p.blocksize;
  v.blockspergroup = p.blockspergroup;
  v.inodespergroup = p.inodespergroup;
  v.inodecount = p.inodecount;
  v.inodesize = p.inodesize;
  v.is64 = p.is64 ? 1 : 0;
  v.descsize = p.descsize;
  v.gdtblock = uint32_t(p.gdtblock);
  v.flexgroups = p.flexgroups;
  v.metabg = (p.incompat & kExtIncompatMetaBg) ? 1 : 0;
  v.firstmetabg = p.firstmetabg;
  return v;
}

void extfs_dlg_apply(const extfs_dlgvalues& v, extfs_initparams& p) {
  p.volstart = v.volstart;
  p.blockcount = v.blockcount;
  p.blocksize = v.blocksize;
  p.blockspergroup = v.blockspergroup;
  p.inodespergroup = v.inodespergroup;
  p.inodecount = v.inodecount;
  p.inodesize = v.inodesize;
  p.is64 = v.is64 != 0;
  p.descsize = v.descsize;
  p.gdtblock = int32_t(v.gdtblock);  // the field holds 32 bits: sign-extended
  p.flexgroups = v.flexgroups;
  // The other feature bits survive: 0x2C2 with the box ticked becomes 0x2D2.
  p.incompat = v.metabg ? p.incompat | kExtIncompatMetaBg : p.incompat & ~kExtIncompatMetaBg;
  p.firstmetabg = v.firstmetabg;
}

bool _extfs_open_volume_params(TUIObjectCtrl* owner, const textfsdrv& drv, bool dialog,
                               device* dev, extfs_initparams& p, uint8_t& scanrange,
                               int64_t& rangestart, int64_t& rangeend_) {
  extfs_openui& ui = extfsopenui();
  const bool wantrange = scanrange != 0;
  // Stays -1 when no range is wanted, and rangeend_ is then left untouched.
  rangestart = -1;
  // Kept outside the loop, so a reopened dialog still shows what was entered.
  extfs_initparams w = p;
  for (;;) {
    if (dialog && !ui.openparams_dlg(owner, w)) {
      scanrange = 0;
      return false;
    }
    if (w.blocksize == 0) w.blocksize = 1024;
    if (w.inodesize == 0) w.inodesize = kExtInodeMin;
    if (w.descsize <= kExtGdMinSize) w.descsize = kExtGdMinSize;
    // Values that divide or size buffers are refused at once: the dialog stays.
    const char16_t* why = nullptr;
    const bool usable = extfs_params_valid(w, &why);
    if (!usable && dialog) {
      ui.badvalue(owner, why);
      continue;
    }
    // Grades belong to the values they were measured with; once the identifying values differ,
    // they are dropped, which forces a new test below.
    if (!drv.initparams_thesame(&w, &p, true)) w.primarygrade = w.backupgrade = w.testgrade = 0;
    testtype grade = w.testgrade, second = kTestNone;
    if (grade == kTestNone) {
      bool brk = false;
      extfs_initparams_testfs(dev, w, nullptr, brk, 0, grade, second);
      if (brk) {
        scanrange = 0;
        return false;
      }
    }
    scanrange = wantrange;
    if (wantrange) {
      rangestart = w.volstart;
      rangeend_ = rangeend(w);
      // A range already scanned has nothing more to give, so the request is cleared, and that also
      // accepts the parameters without a question.
      if (vscan().hasscancontext(dev) &&
          vscan().devscan_rangecompleted(dev, 1u << kExtScanModule, rangestart, rangeend_))
        scanrange = 0;
    }
    bool accept = testtype_good(grade) || testtype_good(second) || !scanrange;
    if (!accept) {
      const int32_t answer = ui.invalidparams(owner);
      // The only refusal that leaves scanrange set, which is how the caller tells it from a
      // cancel.
      if (answer == kExtAskDetect) return false;  // the caller scans the range
      if (answer == kExtAskDismissed) {
        if (dialog) continue;
        scanrange = 0;
        return false;
      }
      accept = true;
    }
    // Reached with unusable values only when there is no dialog to return to.
    if (!usable) {
      ui.badvalue(owner, why);
      scanrange = 0;
      return false;
    }
    p = w;
    return true;
  }
}

bool textfsdrv::open_volume_params(TUIObjectCtrl* owner, bool ask, device* dev, void* blk,
                                   uint8_t& scanrange, int64_t& rangestart,
                                   int64_t& rangeend) const {
  // A non-null block must hold an extfs_initparams, since it is updated in place.
  if (!blk) return false;
  return _extfs_open_volume_params(owner, *this, ask, dev, *static_cast<extfs_initparams*>(blk),
                                   scanrange, rangestart, rangeend);
}

}  // namespace vorn
