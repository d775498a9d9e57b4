// The scans of the application: the loop of the device scan window, which opens the found
// volume the user chose (a file system, the files found by signatures, or a RAID set), and the
// two older searches for FAT and NTFS volumes.
#include <memory>

#include "devices/devraid.h"
#include "devices/device.h"
#include "fat/fatsearch_ui.h"
#include "foundation/driverex.h"
#include "ntfs/ntfsopen.h"
#include "partitions/diskinfo.h"
#include "scan/devscan_ui.h"
#include "shell/vornmain_app.h"
#include "shell/vornmain_appcmds.h"
#include "shell/vornmain_params.h"
#include "uwforms/tstddlg_msgbox.h"
#include "volumes/tfsdrv.h"
#include "volumes/trawvolume.h"
#include "volumes/volscan.h"

namespace vorn {

namespace {

// Bits of DevScanDlg's flags. The resume bit lasts for at most one pass of its loop; the log bit
// is set once the log path has been handed to the scan window.
constexpr uint32_t kScanSilentReplace = 1, kScanResume = 2, kScanLogGiven = 4;
constexpr int32_t kCmdRaidCalc = 4748;
constexpr int32_t kCmdSearchFat = 4739, kCmdSearchNtfs = 4738;
constexpr int32_t kOpenStoredRaidDialog = 6, kOpenStoredRaid = 7;
constexpr uint32_t kTraceRawVolume = 304;
constexpr uint16_t kStrOutdated = 2229;
constexpr uint32_t kFlagsOutdated = 0x311;

// C++ division cuts towards zero, so a negative quotient with a remainder is lowered by one: -1 /
// 512 gives 0 with remainder -1, and the result is -1.
int64_t floordiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// A byte range as sectors: the start floored (-1 stays -1); the end is exclusive, so an end on
// a sector boundary names the sector before it.
void tosectors(const device* dev, int64_t start, int64_t end, int64_t& first, int64_t& last) {
  // Without a device or a known sector size, 512 bytes are assumed, which also keeps the divisor
  // from being zero.
  const int64_t ss = dev && dev->sectorsize ? int64_t(dev->sectorsize) : 512;
  first = start == -1 ? -1 : floordiv(start, ss);
  last = floordiv(end, ss);
  // With 512-byte sectors an end of 1024 gives 2 and is lowered to 1, while 1025 stays at 2
  // because byte 1024 lies in that sector.
  if (end > 0 && end % ss == 0) last--;
}

}  // namespace

// Shows the scan window again and again until a found volume has been opened (true) or the window
// yields no context (false). A failed opening or an unusable choice leads back to the window.
bool DORIDOda::DevScanDlg(device* dev, uint32_t mask, int64_t start, int64_t end, uint32_t flags,
                          const char16_t* logpath) {
  if (!dev) dev = getcurdev();
  if (!dev) return false;
  if (!vValid(this, dev, cmScanReason)) return false;
  devscan_services& scans = devscanservices();
  for (bool first = true;; first = false) {
    const bool volopen = curvolman && curvolman->dev == dev;
    devscan_info* ctx = dev->devscan.get();
    if (first && ctx) {
      scans.clearreopen(ctx);
      // A range already scanned to its end has nothing to resume; without the bit, open volumes
      // need not be closed for it below.
      if ((flags & kScanResume) && vscan().devscan_rangecompleted(dev, mask, start, end))
        flags &= ~kScanResume;
    }
    const bool reopen = ctx && scans.reopenrequested(ctx);
    // Volumes open on this device must be closed before a reopen, a resume or a log load. If that
    // is refused, the call ends, except for a reopen, which only loses its request.
    if ((reopen || (flags & kScanResume) || logpath) && volopen && !ClearVolumes(true, false)) {
      if (!reopen) return false;
      scans.clearreopen(ctx);
    }
    int32_t bracketid = cmFullScan;
    if (mask == kScanMaskRaid ||
        (mask == 0 && dev_israid(dev) && (dev->raidstate & kRaidToCalculate))) {
      mask = kScanMaskRaid;
      bracketid = kCmdRaidCalc;
    }
    // Cleared so that a refused command ends the call at the null test below. The closing call is
    // made only after the opening one succeeded.
    ctx = nullptr;
    if (_OnHandleCommand(dev, bracketid, cmFullScan, true, false)) {
      int64_t s = 0, e = 0;
      tosectors(dev, start, end, s, e);
      ctx = devscan_dlg(this, dev, mask, s, e, flags, !volopen, logpath);
      // The log is passed to one window only; later passes carry the bit instead, so it isn't
      // loaded twice.
      if (logpath) {
        logpath = nullptr;
        flags |= kScanLogGiven;
      }
      _OnHandleCommand(dev, bracketid, cmFullScan, false, false);
    }
    flags &= ~kScanResume;
    if (!ctx) return false;
    if (scans.reopenrequested(ctx)) continue;
    devscan_choice c;
    // A volume index of -1 is accepted, a module index of -1 is not. Anything out of range shows
    // the window again.
    if (!scans.choice(ctx, c) || c.modindex < 0 || c.modindex >= c.modcount ||
        c.volindex < -1 || c.volindex >= c.volcount)
      continue;
    if (c.kind != kScanModuleRaid) {
      // Volumes are replaced without the question only if the choice is exactly what was
      // requested: same start, and a mask of just that kind's bit. Kind 3 matches mask 8, but not
      // 12. The range test keeps the shift defined.
      const bool silent = (flags & kScanSilentReplace) && c.volstart == start &&
                          c.kind >= 0 && c.kind < 32 && (1u << c.kind) == mask;
      if (!ClearVolumes(!silent, false)) continue;
    }
    if (c.kind == kScanModuleRaw) {
      ClearVolumes(false, true);
      traceparams(kTraceRawVolume, 0);
      NewVolume(std::make_unique<trawvolume>(dev, &edobj), true);
      return true;
    }
    if (c.kind == kScanModuleRaid) {
      // The found set goes through storedraid, and the open mode tells OpenDevice which way to
      // take it. If that fails, the parameters are released and the start becomes -1, which
      // tosectors passes on unchanged.
      if (raid_devscan_getraidparams(this, ctx, storedraid) && mainparams) {
        mainparams->deviceopenmode =
            scans.raiddialogrequested(ctx) ? kOpenStoredRaidDialog : kOpenStoredRaid;
        if (OpenDevice(true)) return true;
      }
      raid_doneparams(storedraid);
      start = -1;
      continue;
    }
    if (c.fsystem != 0 && params_initvolumeex(this, dev, true, false, c.fsystem)) return true;
  }
}

// Common opening of both older searches. The device is passed by reference so that the caller gets
// the current one when it gave none. After true, the caller owes the matching _OnAfterCommand.
bool DORIDOda::OlderSearchBegin(device*& dev, int32_t command) {
  if (!dev) dev = getcurdev();
  if (!dev) return false;
  if (_MessageBox(this, TextArg::id(kStrOutdated), TMsgArg(), kFlagsOutdated) != cmYes) return false;
  if (!vValid(this, dev, cmScanReason) || !ClearVolumes(true, false)) return false;
  return _OnBeforeCommand(dev, command);
}

bool DORIDOda::SearchFATVolumes(device* dev, int64_t start, int64_t end) {
  tfsdrv* drv = fsdriver(kFsFat);
  if (!drv || !drv->params || !OlderSearchBegin(dev, kCmdSearchFat)) return false;
  int64_t s = 0, e = 0;
  tosectors(dev, start, end, s, e);
  fat_initparams picked;
  const bool chosen = _SearchFATVolumesDlg(this, dev, drv, picked, s, e);
  // The picked values must be in the driver's block before the volume is opened below, as that
  // call gets no parameters but the file system's number.
  if (chosen) fat_initparams_toblock(picked, drv->params);
  _OnAfterCommand(dev, kCmdSearchFat);
  return chosen && params_initvolumeex(this, dev, true, false, kFsFat);
}

bool DORIDOda::SearchNTFSVolume(device* dev, int64_t start, int64_t end) {
  // The cast gives null for a missing driver as well as for one of another type, so one test
  // covers both.
  auto* drv = dynamic_cast<tntfsdrv*>(fsdriver(kFsNtfs));
  if (!drv || !drv->params || !OlderSearchBegin(dev, kCmdSearchNtfs)) return false;
  int64_t s = 0, e = 0;
  tosectors(dev, start, end, s, e);
  initparams picked;
  const bool chosen = _SearchNTFSVolumeDlg(this, dev, true, s, e, *drv, picked);
  if (chosen) initparams_toblock(picked, drv->params);
  // Called after a cancelled dialog too, because OlderSearchBegin has already opened the command;
  // the volume is opened only after it is closed.
  _OnAfterCommand(dev, kCmdSearchNtfs);
  return chosen && params_initvolumeex(this, dev, true, false, kFsNtfs);
}

}  // namespace vorn
