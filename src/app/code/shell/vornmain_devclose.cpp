// Closing devices, tabs and panels: the proceed-or-not questions of vValid (pending changes,
// the open volume, quitting), the closing of a device with its tabs and what hangs on it, and
// the closing of one tab or one panel, where the last tab of a device closes the device.
#include <algorithm>
#include <vector>

#include "devices/devcache_mod.h"
#include "devices/device.h"
#include "devices/devids.h"
#include "devices/devmod.h"
#include "devices/devtitle.h"
#include "foundation/uthreads.h"
#include "shell/vornmain_app.h"
#include "shell/vornmain_appcmds.h"
#include "shell/vornmain_params.h"
#include "uwforms/tstddlg_msgbox.h"
#include "uwforms/twindows_calls.h"
#include "volumes/drvdata.h"

namespace vorn {

namespace {

constexpr int32_t kReasonPartitions = 8;  // also the code of the layers' and panels' question
constexpr uint32_t kAllPanels = 7;
constexpr int32_t kQueryClose = 4106;     // asked of every panel before panels are closed
constexpr uint16_t kStrVolumeClosed = 1904, kStrQuitDevice = 1065, kStrQuit = 3130;
constexpr uint32_t kFlagsVolumeQuestion = 0x311, kFlagsQuitQuestion = 0x303;

// The devices that the tabs show, each once.
std::vector<device*> layerdevices(const TAppFrame& frame) {
  std::vector<device*> out;
  for (int32_t id : frame.getdevids())
    if (device* d = dev_fromid(id)) out.push_back(d);
  return out;
}

// Clears validbusy when vValid returns.
struct busyguard {
  uint8_t& flag;
  explicit busyguard(uint8_t& f) : flag(f) { flag = 1; }
  ~busyguard() { flag = 0; }
};

}  // namespace

bool DORIDOda::vValid(TUIObjectCtrl* owner, device* dev, int32_t reason) {
  if (_IsHandlingCommand() || validbusy) return false;
  busyguard busy(validbusy);
  if (reason == cmCloseVolumeReason && !dev && curvolman) dev = curvolman->dev;
  FlushTempBuffers(owner, dev);
  if (reason == cmCloseVolumeReason && curvolman &&
      _MessageBox(owner, TextArg::id(kStrVolumeClosed), TMsgArg(), kFlagsVolumeQuestion) != cmYes)
    return false;
  std::vector<device*> examined;
  if (dev) {
    examined.push_back(dev);
  } else {
    if (reason == cmOpenStartupDevice || reason == cmCloseVolumeReason) return true;
    examined = layerdevices(*this);
  }
  if (examined.empty()) return true;
  const bool allchanges =
      reason == cmExit || reason == cmCloseDeviceReason || reason == cmScanReason;
  // Quitting and closing the device end the journal: changes held before are asked about
  // again, and holding them is no answer (it would lose them).
  const bool ending = reason == cmExit || reason == cmCloseDeviceReason;
  bool changed = false;
  for (device* d : examined) {
    if (!dev_modifiedbyowner(d, nullptr)) continue;
    changed = true;
    int32_t modowner = 0;
    if (!allchanges) {
      CriticalSectionLock journal(d->cachelock, d->cachelock != nullptr);
      modowner = int32_t(_devcache_recntmodowner(d->cache));
    }
    if (!dev_writeholddiscard(owner, d, modowner, !ending)) return false;
  }
  if (!changed && mainparams && mainparams->queryclosedevice &&
      (reason == cmExit || reason == cmCloseDeviceReason) &&
      _MessageBox(owner, TextArg::id(dev ? kStrQuitDevice : kStrQuit), TMsgArg(),
                  kFlagsQuitQuestion) != cmYes)
    return false;
  return true;
}

bool DORIDOda::CloseDevice(device* dev, bool ask, device* watched) {
  if (ask) {
    // Nothing open, nothing to ask. A device open in any tab is asked about even when the
    // active tab shows none: its pending changes would go unasked otherwise.
    if (dev ? !dev_isopen(dev) : layerdevices(*this).empty()) return true;
    if (!vValid(this, dev, cmCloseDeviceReason)) return false;
  }
  std::vector<device*> closing;
  if (dev)
    closing.push_back(dev);
  else
    closing = layerdevices(*this);
  if (!RemovePanels(this, dev, false, nullptr, kAllPanels, nullptr)) return false;
  if (!dev || (curvolman && curvolman->dev == dev)) ClearVolumes(false, true);
  bool watchedclosed = false;
  for (device* d : closing) {
    if (d == watched) {
      watchedclosed = true;
      watched = nullptr;
    }
    if (hintdev == d) hintdev = nullptr;
    if (edobj.dev == d) _clear_drive_object(edobj);
    clear_device(d);
  }
  UpdateStatuses();
  drhints_update();
  // A device that survives the closing is reported unless the caller keeps it open on purpose.
  return watchedclosed || !watched || ask || watched->keptopen;
}

int32_t DORIDOda::devLayersNumber(const device* dev) const {
  const int32_t id = dev_getid(dev);
  if (id == 0) return 0;
  return int32_t(std::count_if(layerlist.begin(), layerlist.end(),
                               [id](const LayerEntry& e) { return e.layer->devid == id; }));
}

bool DORIDOda::QueryDestroyPanels(TUIObjectCtrl* owner, std::span<TMDIFrame* const> layers,
                                  bool ask, bool closedevice, TFrame* kept, TFrame* single,
                                  uint32_t slotmask) {
  TMDIFrame* one[1] = {nullptr};
  if (single && single->layer && single->layer->panelsNumber(kAllPanels) == 1) {
    // The only panel of its tab: the whole tab goes.
    one[0] = single->layer;
    layers = one;
    single = nullptr;
    slotmask = kAllPanels;
  }
  if (closedevice && layers.size() == 1 && !single && layers[0] &&
      layers[0]->panelsNumber(slotmask) == layers[0]->panelsNumber(kAllPanels)) {
    // The last tab of a device closes the device.
    device* d = dev_fromid(layers[0]->devid);
    if (d && devLayersNumber(d) <= 1) return CloseDevice(d, ask, d);
  }
  if (ask) {
    for (TMDIFrame* l : layers)
      if (l && !l->vMDIValid(kReasonPartitions, 0, slotmask)) return false;
    if (single && !single->vValid(kReasonPartitions, 0)) return false;
  }
  static_cast<void>(owner);
  const bool r = DestroyPanels(layers, slotmask, single, kept, kQueryClose);
  UpdateStatuses();
  return r;
}

bool DORIDOda::RemovePanels(TUIObjectCtrl* owner, device* dev, bool ask, TFrame* kept,
                            uint32_t slotmask, const void* ownerfilter) {
  const std::vector<TMDIFrame*> layers = devidgetMDIFrames(dev_getid(dev), ownerfilter, slotmask);
  if (layers.empty()) return true;
  return QueryDestroyPanels(owner, layers, ask, false, kept, nullptr, slotmask);
}

void DORIDOda::CloseLayer(TMDIFrame* layer) {
  if (!layer) return;
  if (TFrame* tree = layer->getPanelbyId(cmDirTree); tree && curvolman && layer->ownerobject == curvolman) {
    ClearVolumes(true, false);
    return;
  }
  TMDIFrame* one[1] = {layer};
  QueryDestroyPanels(this, one, true, true, nullptr, nullptr, kAllPanels);
}

void DORIDOda::CloseFrame(TFrame* panel) {
  TMDIFrame* active = GetActiveLayer();
  if (!panel || !active || active->GetPanelNumber(panel) < 0) return;
  if (panel->windowid == cmDirTree && curvolman && active->ownerobject == curvolman) {
    ClearVolumes(true, false);
    return;
  }
  QueryDestroyPanels(this, {}, true, true, nullptr, panel, kAllPanels);
}

void DORIDOda::OnCloseFrame(TFrame* panel) {
  AfxPostCommandToWnd(this, cmCloseFrame, reinterpret_cast<intptr_t>(panel));
}

void DORIDOda::OnCloseLayer(TMDIFrame* layer) {
  AfxPostCommandToWnd(this, cmCloseLayer, reinterpret_cast<intptr_t>(layer));
}

}  // namespace vorn
