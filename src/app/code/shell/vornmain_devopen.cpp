// Opening a device into a new tab (and releasing a device record): the open modes (the start-up device, RAID file or image, the
// device dialog, an image chosen in the file dialog, the RAID dialog, a stored RAID set), the
// editor window on the new device, and the partition detection or scan that follows. Also the
// start-up request of the configuration, which ends in one of these opens.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "devices/device.h"
#include "devices/devids.h"
#include "devices/devinitopen.h"
#include "devices/devraidinfo.h"
#include "devices/devraidselect.h"
#include "devices/devtitle.h"
#include "devices/devcfg.h"
#include "devices/diskdlg_ui.h"
#include "editor/diskeditor_ui.h"
#include "editor/diskobjwnd_ui.h"
#include "editor/diskobj.h"
#include "editor/recview.h"
#include "fat/fatscan.h"
#include "foundation/_utf8.h"
#include "foundation/driverex.h"
#include "ntfssearch/ntfsscan.h"
#include "partitions/diskinfo.h"
#include "partitions/partreload.h"
#include "sectortools/devprocs_dlg_ui.h"
#include "shell/vornmain_app.h"
#include "shell/vornmain_appcmds.h"
#include "shell/vornmain_params.h"
#include "uwforms/tstddlg_file.h"
#include "uwforms/twindows_calls.h"
#include "volumes/drvdata.h"
#include "volumes/volscan.h"

namespace vorn {

namespace {

// The open modes of `mainparams`.
enum : int32_t {
  kModeStartupDevice = 0,  // the start-up device string
  kModeRaidFile = 1,       // the RAID description file named by the start-up string
  kModeImage = 2,          // the image path
  kModeDialog = 3,         // the device dialog
  kModeRaidDialog = 4,     // the RAID construction dialog
  kModeImageDialog = 5,    // the image path added to the device list, then the device dialog
  kModeStoredRaidDialog = 6,  // the RAID dialog on the stored RAID set
  kModeStoredRaid = 7,     // the stored RAID set without a dialog
  kModeNone = -1,
};

constexpr uint32_t kTraceOpen = 1024, kTraceEditor = 1040;
// Offers the RAID construction and the sector copy; a returned 0x20 is the copy.
constexpr uint8_t kDialogFlags = 0xB0, kDialogCopy = 0x20;
constexpr uint32_t kModulesRaidCalc = 0x40;  // a scan that calculates the RAID layout only
constexpr int32_t kRaidNameMax = 511;
constexpr char kRaidSection[] = "[RAID]";
constexpr int32_t kImagePathMax = kStartupTextMax;
constexpr const char16_t* kImageFilter = kDeviceImageFilter;
constexpr uint16_t kStrOpenImageTitle = 1002;
constexpr uint8_t kPartViewDetailed = 2, kPartViewPlain = 1;

// Where the device dialog opens next: its list, the entry of that list.
struct preselection {
  int32_t list;
  int32_t entry;
};
preselection savepreselection() { return {drivesdlg_lastservice, drivesdlg_lastdevice}; }
void restorepreselection(const preselection& p) {
  drivesdlg_lastservice = p.list;
  drivesdlg_lastdevice = p.entry;
}

// The scan-log flag and path of the parameters travel with the opened device.
void takescanlog(device* dev, const DeviceParams& p) {
  dev->params.fromfile = p.fromfile;
  std::memcpy(dev->params.headpath, p.headpath, sizeof dev->params.headpath);
  dev->params.headpath[std::size(dev->params.headpath) - 1] = 0;
}

}  // namespace

void clear_device(device*& dev) {
  if (!dev) return;
  close_device_defvolume(dev);
  dev->devscan.reset();
  if (dev->ntfsscan) clear_ntfs_scan_info(dev->ntfsscan.get());
  dev->ntfsscan.reset();
  if (dev->fatscan) clear_fat_scan_info(dev->fatscan.get());
  dev->fatscan.reset();
  close_device_ex(dev);
}

bool DORIDOda::_GetDeviceParams(DeviceParams& p, bool interactive) {
  TMainParams& mp = *mainparams;
  switch (mp.deviceopenmode) {
    case kModeStartupDevice:
      // Nothing but an interactive open asks the user about the parameters.
      if (!mp.startuptext[0] ||
          !_devinit_paramsfromstring(interactive ? this : nullptr, p.init, nullptr,
                                     mp.startuptext))
        return false;
      break;
    case kModeImage:
      if (!mp.startupimage[0] || !get_imagedevice_params(this, p.init, mp.startupimage, -1, -1))
        return false;
      if (!_device_iscorrect_initparams(this, p.init)) {
        close_device_initparams(p.init);
        return false;
      }
      break;
    case kModeImageDialog: {
      if (!mp.startupimage[0]) return false;
      const int32_t index = devserv_adddevimage(mp.startupimage);
      if (index != -1) {
        drivesdlg_lastservice = kServiceImages;
        drivesdlg_lastdevice = index;
      }
      mp.deviceopenmode = kModeDialog;
      [[fallthrough]];
    }
    default:
      for (;;) {
        device* cur = getcurdev();
        if (!_OnBeforeCommand(nullptr, cmSelectDevice)) return false;
        uint8_t request = kDialogFlags;
        const raidparams* openset = cur && dev_israid(cur) ? &cur->params.raid : nullptr;
        const bool chosen = GetDeviceInitParamsEx(this, p, openset, request);
        _OnAfterCommand(nullptr, cmSelectDevice);
        if (!chosen) return false;
        if (request != kDialogCopy) break;
        // The copy runs with the whole range; then the dialog comes back.
        OnCopySectors(nullptr, nullptr, 0, -1);
      }
      break;
  }
  if (!vValid(this, nullptr, cmOpenStartupDevice)) {
    close_devinitparams_ex(p);
    return false;
  }
  drivesdlg_lastdevice = -1;
  return true;
}

device* DORIDOda::opendeviceex(bool& detect, bool interactive) {
  TMainParams& mp = *mainparams;
  DeviceParams p;
  device* dev = nullptr;
  detect = false;
  const int32_t mode = mp.deviceopenmode;
  if (mode == kModeStoredRaid) {
    if (!vValid(this, nullptr, cmOpenStartupDevice)) {
      raid_doneparams(storedraid);
      return nullptr;
    }
    p.raid = storedraid;  // the copy shares the members' open state
    detect = devcfg::showpartitions != 0;
    dev = open_device(nullptr, &p.raid);
  } else if (mode == kModeRaidDialog || mode == kModeStoredRaidDialog) {
    device* cur = getcurdev();
    if (!_OnBeforeCommand(nullptr, cmConstructRaid)) return nullptr;
    const raidparams* start = mode == kModeStoredRaidDialog ? &storedraid
                              : cur && dev_israid(cur)      ? &cur->params.raid
                                                            : nullptr;
    int32_t show = 0;
    const bool ok = GetRaidParams(this, p.raid, start, mode == kModeRaidDialog, show);
    _OnAfterCommand(nullptr, cmConstructRaid);
    if (mode == kModeStoredRaidDialog) raid_doneparams(storedraid);
    if (!ok) return nullptr;
    if (!vValid(this, nullptr, cmOpenStartupDevice)) {
      close_devraidparams_ex(p.raid);
      return nullptr;
    }
    detect = show != 0;
    // A set of one member opens as that member, like a device of the dialog.
    if (p.raid.members.size() <= 1) mp.deviceopenmode = kModeDialog;
    dev = open_device(nullptr, &p.raid);
  } else if (mode == kModeRaidFile && mp.startuptext[0]) {
    char16_t name[kRaidNameMax + 1] = {};
    if (utf8_to_wc(mp.startuptext, name, -1, kRaidNameMax) < 0 ||
        !raid_loadinfofromfile(this, name, kRaidSection, p.raid))
      return nullptr;
    if (!vValid(this, nullptr, cmOpenStartupDevice)) {
      close_devraidparams_ex(p.raid);
      return nullptr;
    }
    dev = open_device(nullptr, &p.raid);
  } else {
    if (!_GetDeviceParams(p, interactive)) return nullptr;
    dev = devinitparams_israid(p) ? open_device(nullptr, &p.raid) : open_device(&p.init, nullptr);
    if (dev && p.fromfile) takescanlog(dev, p);
    detect = p.init.callertag != 0;
  }
  // A set built for the RAID calculation opens with its layout to be calculated: opening it
  // starts the calculation's scan (of the stored log when the description is followed by one).
  if (dev && dev_israid(dev)) {
    const raidparams& r = dev->params.raid;
    if ((r.raidflags & kRaidAutoCalc) && r.calc) {
      dev->raidstate |= kRaidToCalculate;
      if ((r.raidflags & kRaidCalcScan) && dev->params.headpath[0]) dev->raidstate |= kRaidLogStored;
    }
  }
  // The device holds references of its own; these copies go.
  close_devinitparams_ex(p);
  raid_doneparams(p.raid);
  return dev;
}

bool DORIDOda::OpenDevice(bool interactive) {
  if (!mainparams) return false;
  TMainParams& mp = *mainparams;
  const int32_t mode = mp.deviceopenmode;
  char savedtext[kStartupTextMax + 1];
  preselection savedsel{};
  if (!interactive) {
    std::memcpy(savedtext, mp.startuptext, sizeof savedtext);
    savedsel = savepreselection();
    mp.deviceopenmode = kModeDialog;
    restorepreselection({kServiceDisks, -1});
  }
  bool detect = false;
  traceparams(kTraceOpen | 1, 0);
  device* dev = opendeviceex(detect, interactive);
  traceparams(kTraceOpen, 0);
  if (!interactive) {
    std::memset(mp.startuptext, 0, sizeof mp.startuptext);
    std::memcpy(mp.startuptext, savedtext, sizeof savedtext);
    restorepreselection(savedsel);
    mp.deviceopenmode = mode;
    if (dev) {
      // The new device replaces every open one. It has no tab yet, so it is not among the
      // devices closed; kept open, it survives the closing as the only open device.
      dev->keptopen = 1;
      const bool closed = CloseDevice(nullptr, false, dev);
      dev->keptopen = 0;
      if (!closed) {
        // Some tab refused to close: the new device goes again, and with no device left the
        // remaining tabs go too.
        clear_device(dev);
        const std::vector<int32_t> ids = getdevids();
        if (std::none_of(ids.begin(), ids.end(), [](int32_t id) { return dev_fromid(id); }))
          CloseDevice(nullptr, false, nullptr);
      }
    }
  } else {
    mp.deviceopenmode = kModeNone;
  }
  if (!dev) {
    if (!interactive) poststartupcommand(this);
    return false;
  }
  devicesectors(dev, 0, 0, 0, 0);
  traceparams(kTraceEditor | 1, 0);
  _SetNewEditor(this, cmDeviceOpening, 0);
  traceparams(kTraceEditor, 0);
  if (interactive) {
    const int64_t end = int64_t(dev->sectorsize) * int64_t(dev->geometry.lbasize);
    if (dev_israid(dev) && (dev->raidstate & kRaidToCalculate)) {
      // The RAID layout is calculated by a scan of the whole set (of the stored log, if any).
      const bool stored = dev->raidstate & kRaidLogStored;
      dev->raidstate &= ~kRaidLogStored;
      vscan().devscan_post(dev, kModulesRaidCalc, 0, 0, end, stored ? dev->params.headpath : nullptr,
                           0);
    } else if (dev->params.fromfile && dev->params.headpath[0]) {
      dev->params.fromfile = 0;
      vscan().devscan_post(dev, 0, 0, 0, end, dev->params.headpath, 0);
    } else if (detect) {
      if (disk_info* info = _new_disk_info(dev)) {
        info->pinfo.viewmode = mp.showpartlist ? kPartViewDetailed : kPartViewPlain;
        // The tables are read now (on a worker holding the device); the dialog shows them.
        _ReloadPartitionsInfo(info, false);
        AfxPostCommandToWnd(this, cmPartitions, 0);
      }
    }
  }
  UpdateStatuses();
  drhints_update();
  if (!interactive) poststartupcommand(this);
  return true;
}

bool DORIDOda::OnCopySectors(device* dev, const char* params, int64_t start, int64_t length) {
  if (!dev) dev = getcurdev();
  if (!vValid(this, dev, cmScanReason)) return false;
  TDiskObjectWindow* editor = getcureditor(nullptr);
  TSpecViewer* viewer = editor && dev && editor->dev == dev ? editor->viewer() : nullptr;
  if (start == -1) {
    start = viewer ? std::max<int64_t>(viewer_devposition(viewer), 0) : 0;
    length = 1;
  }
  // A marked block of the editor is offered as the source's "Selection".
  int64_t selstart = 0, selsize = 0;
  if (viewer && !viewer->selectionempty()) {
    int64_t a = _drvdata_record_position(viewer->dd, uint32_t(viewer->selstartofs), viewer->selstartrec);
    int64_t b = _drvdata_record_position(viewer->dd, uint32_t(viewer->selendofs), viewer->selendrec);
    if (a > b) std::swap(a, b);
    if (a >= 0) {
      selstart = a;
      selsize = b - a + 1;
    }
  }
  if (!_OnBeforeCommand(dev, cmCopySectors)) return false;
  const bool done = CopySectors(this, viewer ? &viewer->dd : nullptr,
                                dev && dev_israid(dev) ? &dev->params.raid : nullptr, params,
                                length, start, dev, selsize, selstart);
  _OnAfterCommand(dev, cmCopySectors);
  return done;
}

void DORIDOda::OpenImageFile() {
  if (!mainparams) return;
  TMainParams& mp = *mainparams;
  if (!FileOpenDialogExecuteEx(this, mp.startupimage, TListStr::text(kImageFilter), 1,
                               TextArg::id(kStrOpenImageTitle), 0, kImagePathMax))
    return;
  mp.deviceopenmode = kModeImageDialog;
  OpenDevice(true);
}

void DORIDOda::PostStartUp() {
  if (!mainparams) return;
  TMainParams& mp = *mainparams;
  if (mp.startupmode == 2) {
    AfxPostCommandToWnd(this, cmCopyStartup, 0);
    mp.startupmode = 0;
    return;
  }
  if (mp.startupmode != 1 || mp.startupkind == -1) return;
  int32_t* sel = mp.startupsel;
  mp.deviceopenmode = mp.startupkind;
  drivesdlg_lastservice = sel[1];
  if (sel[1] == kServiceNone) sel[1] = sel[0];
  drivesdlg_lastdevice = sel[2];
  AfxPostCommandToWnd(this, cmOpenStartupDevice, 0);
  if (mp.startupkind == kModeStartupDevice || mp.startupkind == kModeRaidFile ||
      mp.startupkind == kModeImage)
    mp.startupmode = 0;
}

}  // namespace vorn
