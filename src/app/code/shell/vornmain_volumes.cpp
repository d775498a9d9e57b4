// The open volume of the application: closing it with its panels, installing a new volume
// manager (naming the volume from its partition and its scan), creating the manager that
// belongs to a file-system kind, opening a volume through its driver's parameters (from a
// partition, a boot sector shown in the editor, or a scan result), building the directory-tree
// and file-list panels, and the loop of the "Partitions" dialog.
#include <algorithm>
#include <memory>
#include <vector>

#include "devices/device.h"
#include "devices/devids.h"
#include "editor/diskobjwnd_ui.h"
#include "fat/fatvol.h"
#include "fat/tfatvolman.h"
#include "foundation/driverex.h"
#include "ntfs/ntfsvol.h"
#include "ntfs/tntpnlvolman.h"
#include "partitions/diskinfo.h"
#include "partitions/partfound.h"
#include "partitions/partview_ui.h"
#include "scan/devscan_ui.h"
#include "shell/vornmain_app.h"
#include "shell/vornmain_appcmds.h"
#include "unixfs/hfsvolman.h"
#include "unixfs/refsvolman.h"
#include "unixfs/textfsvolman.h"
#include "volumes/drvdata.h"
#include "volumes/tfsdrv.h"
#include "volumes/tvolume.h"
#include "volumes/volpartinfo.h"
#include "volumes/volserv_ui.h"
#include "volumes/voltree.h"

namespace vorn {

namespace {

// A mask of panel slots, bit n for slot n: 7 takes slots 0, 1 and 2 together.
constexpr uint32_t kAllPanels = 7;
constexpr int32_t kReasonPartitions = 8;
constexpr int32_t kCmdEditorOnDevice = 8214;  // the editor window replacing a closed volume
constexpr int32_t kCmdInitPanels = 8215;      // the bracket of building a volume's panels
constexpr uint32_t kEditorCurrentDevice = 0x100, kEditorOtherDevice = 0x300,
                   kEditorVolumeObject = 0x400;
// Call-trace codes.
constexpr uint32_t kTraceNewVolume = 256, kTraceInitPanels = 272, kTraceNewManager = 288,
                   kTraceParams = 320, kTraceOpenCall = 336, kTracePartitions = 768,
                   kTracePartResult = 784;
constexpr int32_t kLabelMax = 255;

// For trace output alone: the upper half of a 64-bit pointer is dropped, so two objects can give
// the same value and it must not be used to identify one.
uint32_t low32(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }


// The parameter block the partition list keeps for its item (the list finds its labels by
// that block); the given one when the item has none.
const void* foundblock(device* dev, int32_t item, const void* given) {
  // Each step down the list can miss (no disk information, an item out of range, no found record,
  // an empty block), and then the caller's own block is returned. The result may point into the
  // list's storage, so use it at once and don't keep it across a change of the list.
  const disk_info* holder = dev_diskinfo(dev);
  if (!holder || !holder->pinfo.valid(item)) return given;
  const partitions_info& l = holder->pinfo;
  const int32_t rec = l.items[size_t(item)].foundrec;
  if (rec < 0 || size_t(rec) >= l.found.size() || l.found[size_t(rec)].params.empty()) return given;
  return l.found[size_t(rec)].params.data();
}

}  // namespace

// The kind number selects the class the volume must really have, and the cast proves it before
// ownership moves. On a mismatch or an unknown kind the result is null and `volume` still belongs
// to the caller; on success `volume` is left empty and the manager owns the object.
std::unique_ptr<TVolServManager> newfsmanager(int32_t fs, std::unique_ptr<tvolume>& volume,
                                              drvdata* dd) {
  switch (fs) {
    case kFsNtfs: {
      auto* nt = dynamic_cast<tntfs_volume*>(volume.get());
      if (!nt) return nullptr;
      // Released only after the cast has succeeded, and wrapped again in the next statement;
      // releasing earlier would leak the volume when the cast fails. The other cases follow the
      // same order.
      volume.release();
      return std::make_unique<tntpnlvolumemanager>(std::unique_ptr<tntfs_volume>(nt), dd);
    }
    case kFsFat:
    case kFsFat32:
    case kFsExfat: {
      auto* fat = dynamic_cast<_tfat_volume*>(volume.get());
      if (!fat) return nullptr;
      volume.release();
      return std::make_unique<tfatpnlvolumemanager>(std::unique_ptr<_tfat_volume>(fat), dd);
    }
    case kFsExt: {
      auto* ext = dynamic_cast<textfs_volume*>(volume.get());
      if (!ext) return nullptr;
      volume.release();
      return std::make_unique<textfsvolumemanager>(std::unique_ptr<textfs_volume>(ext), dd);
    }
    case kFsHfs: {
      auto* hfs = dynamic_cast<thfs_volume*>(volume.get());
      if (!hfs) return nullptr;
      volume.release();
      return std::make_unique<thfsvolumemanager>(std::unique_ptr<thfs_volume>(hfs), dd);
    }
    case kFsRefs: {
      auto* refs = dynamic_cast<trefs_volume*>(volume.get());
      if (!refs) return nullptr;
      volume.release();
      return std::make_unique<trefs_volumemanager>(std::unique_ptr<trefs_volume>(refs), dd);
    }
    default:
      return nullptr;
  }
}

// Works layer by layer, so that panels of other owners in a shared layer survive. `kept` is passed
// on as the window that must stay, and may be null.
void DORIDOda::RemoveVolumePanels(TVolServManager* m, TFrame* kept) {
  for (TMDIFrame* layer : devidgetMDIFrames(dev_getid(m->dev), m, kAllPanels)) {
    // The manager's file panels; a layer holding nothing else goes with them.
    uint32_t mask = 0;
    // Collects the slots held by this manager: panels in slots 0 and 1 give mask 3, and 0 means
    // that the layer has no file panel of it.
    for (int32_t s = 0; s < kFrameSlots; s++)
      if (auto* p = dynamic_cast<tfilepanel*>(layer->panelslots[s]); p && p->manager == m)
        mask |= 1u << s;
    if (mask == 0) continue;
    // Equal counts mean that the layer holds nothing besides these panels, so the mask grows to
    // all slots and the whole layer goes.
    if (layer->panelsNumber(mask) == layer->panelsNumber(kAllPanels)) mask = kAllPanels;
    TMDIFrame* one[1] = {layer};
    QueryDestroyPanels(this, one, false, false, kept, nullptr, mask);
  }
}

// False only when `ask` is set and the question is refused, in which case nothing has been changed
// yet. With no volume open it returns true at once, which lets NewFSVolume and NewVolume both call
// it in one opening.
bool DORIDOda::ClearVolumes(bool ask, bool keepeditor) {
  if (!curvolman) return true;
  device* dev = curvolman->dev;
  if (ask && !vValid(this, dev, cmCloseVolumeReason)) return false;
  SetPopupHints(nullptr);
  if (dev) ResetCurrentPartition(dev);
  LockUpdates(true);
  TFrame* editor = nullptr;
  const bool current = dev && dev == getcurdev();
  // The replacement editor is made before the panels go, because RemoveVolumePanels needs it as
  // the window to spare.
  if (!keepeditor && dev_isopen(dev)) {
    devicesectors(dev, 0, 0, 0, 0);
    editor = _SetNewEditor(this, kCmdEditorOnDevice,
                           current ? kEditorCurrentDevice : kEditorOtherDevice);
  }
  // Every panel of the manager goes, without questions; the new editor window stays.
  RemoveVolumePanels(curvolman, editor);
  // Layers that survive may still name the manager as their owner; the pointer is cleared before
  // the manager is destroyed, or it would dangle.
  for (TMDIFrame* layer : devidgetMDIFrames(dev_getid(dev), nullptr, kAllPanels))
    if (layer->ownerobject == curvolman) layer->ownerobject = nullptr;
  if (editor && current) editor->Activate();
  ReleaseVolumeEditors(curvolman);
  TVolServManager* old = curvolman;
  // Cleared before the manager is destroyed, so that code reached during its destruction finds no
  // current volume instead of a half-destroyed one.
  curvolman = nullptr;
  // A manager the application installed is destroyed here; one set from outside is only let go.
  if (volowner_.get() == old) volowner_.reset();
  LockUpdates(false);
  UpdateStatuses();
  drhints_update();
  return true;
}

// Takes ownership of the manager and makes it current, then names it and shows it. A null manager
// is ignored and leaves the open volume as it is.
void DORIDOda::NewVolume(std::unique_ptr<TVolServManager> manager, bool reconstruct) {
  if (!manager) return;
  traceparams(kTraceNewVolume, low32(manager.get()));
  // Must come before the assignment to volowner_: that assignment destroys the previous manager,
  // while curvolman, the panels and the editors would still point to it.
  ClearVolumes(false, true);
  volowner_ = std::move(manager);
  curvolman = volowner_.get();
  TVolServManager& m = *curvolman;
  volpartinfo info;
  // Without partition information or a device the volume is still installed, but gets neither a
  // partition index nor a name here.
  if (m.GetPartitionInfo(&info) && m.dev) {
    part_volumedesc v;
    v.fsystem = info.fsystem;
    v.bps = info.sectorsize;
    v.startgrade = testtype(info.bootgrade);
    v.copygrade = testtype(info.copygrade);
    v.start = info.start;
    v.size = info.length;
    v.copypos = info.bootcopy;
    v.params = const_cast<void*>(info.params);
    v.paramlen = info.paramssize;
    m.partindex = SetCurrentPartition(m.dev, v);
    char16_t label[kLabelMax + 1] = {};
    char16_t scanlabel[kLabelMax + 1] = {};
    int32_t n = 0;
    // The file system's own label is looked up only for a volume matched to a partition item; the
    // scan's label is asked for in either case.
    if (m.partindex != -1)
      n = _GetFileSystemLabel(m.dev, v.copygrade, v.startgrade, foundblock(m.dev, m.partindex, info.params),
                              label, kLabelMax);
    const int32_t s = devscan_getvolumelabelex(m.dev, info, scanlabel);
    // The two names are kept apart: a missing file-system label is passed as an empty string, a
    // missing scan label as null. With neither, the name is not touched.
    if (n > 0 || s > 0) m.SetVolName(n > 0 ? label : u"", s > 0 ? scanlabel : nullptr);
  }
  if (reconstruct && m.autoreconstruct()) {
    // On this path the panels are not built here: the roots are inserted and the reconstruction is
    // posted as a command, to run after this call has returned.
    m.InsRoots(false);
    AfxPostCommandToWnd(this, kCmdReconstructPure, 0);
  } else {
    VolumeInitPanels(true);
  }
}

void DORIDOda::NewFSVolume(int32_t fs, std::unique_ptr<tvolume> volume, bool reconstruct) {
  if (!volume) return;
  // Closes the old volume before the new manager is built, since the manager is handed the shared
  // edobj. If no manager fits the kind, the old volume is therefore already gone and the new one
  // is destroyed on return.
  ClearVolumes(false, true);
  traceparams(kTraceNewManager | 1, uint32_t(fs));
  std::unique_ptr<TVolServManager> manager = newfsmanager(fs, volume, &edobj);
  traceparams(kTraceNewManager, uint32_t(fs));
  if (manager) NewVolume(std::move(manager), reconstruct);
}

// Three stages: the driver's parameters (confirmed in a dialog when `ask` is set), closing the
// current volume, then opening through the driver. With `ask` false, drv->params must already
// describe the volume.
bool DORIDOda::params_initvolumeex(TUIObjectCtrl* owner, device* dev, bool reconstruct,
                                   bool ask, int32_t fs) {
  tfsdrv* drv = fsdriver(fs);
  if (!drv || !drv->params || !dev) return false;
  bool params = true;
  uint8_t scanoffer = 0;
  int64_t start = -1, end = 0;
  if (ask) {
    tracefunc(kTraceParams, uint32_t(fs), true);
    params = drv->open_volume_params(owner, true, dev, drv->params, scanoffer, start, end);
    tracefunc(kTraceParams, uint32_t(fs), false);
  }
  if (params) {
    // The user may refuse to close the current volume. Once it is closed, a failed open does not
    // bring it back.
    if (!ClearVolumes(true, true)) return false;
    tracefunc(kTraceOpenCall, uint32_t(fs), true);
    std::unique_ptr<tvolume> volume = drv->open_volume_call(dev, drv->params);
    tracefunc(kTraceOpenCall, uint32_t(fs), false);
    if (!volume) return false;
    NewFSVolume(fs, std::move(volume), reconstruct);
    return true;
  }
  // The parameters were refused: a driver with a scan module may offer a scan of the range.
  const int32_t module = drv->scan_module_id();
  // The range counts only if the driver has replaced the initial start of -1; the module number
  // becomes a single mask bit, so module 3 gives mask 8.
  if (module > 0 && scanoffer && start != -1)
    return DevScanDlg(dev, 1u << module, start, end, 3, nullptr);
  return false;
}

// Offers the sector to the drivers in number order and stops at the first that accepts it. Later
// drivers are not tried even if the user then refuses the parameters, so the order decides when
// several would accept.
bool DORIDOda::boottemplinitvolume(device* dev, uint32_t record, int64_t position) {
  if (!dev) return false;
  for (int32_t fs = 1; fs <= kFsDrivers; fs++) {
    tfsdrv* drv = fsdriver(fs);
    if (!drv || !drv->params) continue;
    if (drv->setinitparamsex(dev, record, position, drv->params))
      return params_initvolumeex(this, dev, false, true, fs);
  }
  return false;
}

// Shows the current volume: editor first, then tree, then list. Each step hands on the layer in
// `target`, so that the panels join the window opened before them. With `newvolume` false an
// existing tree is activated and reused.
void DORIDOda::VolumeInitPanels(bool newvolume) {
  if (!curvolman) return;
  TVolServManager& m = *curvolman;
  // The result decides whether the closing half of the bracket is sent at the end; an opening that
  // was not accepted must not be closed.
  const bool bracket = _OnHandleCommand(nullptr, kCmdInitPanels, 0, true, true);
  traceparams(kTraceInitPanels, low32(&m));
  const int32_t devid = dev_getid(m.dev);
  if (m.dircount() == 0) m.InsRoots(false);
  TFrame* tree = nullptr;
  if (!newvolume) {
    tree = afxGetPanelbyId(devid, &m, kPanelTree);
    if (tree) tree->Activate();
  }
  // The object shown first opens in an editor window; its layer takes the panels.
  TMDIFrame* target = nullptr;
  TFrame* editor = nullptr;
  // Emptied first so that the validity test below sees what StartObject has put there and not the
  // object of an earlier volume.
  _clear_drive_object(edobj);
  m.StartObject();
  // The window opens unpositioned (0x400); it gets the object's position once it is shown.
  const int64_t startrec = edobj.currec;
  // Position and offset are copied now because edobj is shared, and creating and showing windows
  // runs before they are used.
  const uint32_t startofs = edobj.recofs;
  if (valid_drv_data_info(edobj)) {
    newviewtype = edobj.viewkind != 0 ? int32_t(edobj.viewkind) : newviewtype;
    editor = _SetNewEditor(this, 0, kEditorVolumeObject);
    if (editor) {
      editor->Show(true);
      target = editor->layer;
    }
  }
  if (m.dircount() > kDirFsRoot) {
    // The root is loaded when the manager asks for it or reports children as 1; the count is then
    // tested again, so a root that turns out empty is not marked expanded.
    if (m.loadfirst || m.DirHasChildren(kDirFsRoot) == 1) {
      m.LoadDirSafe(kDirFsRoot);
      if (m.DirHasChildren(kDirFsRoot) > 0) {
        // The lock covers just the status change and ends with this block, before any panel is
        // created.
        treelock lock(&m);
        m.dparams[size_t(kDirFsRoot)].status |= kDirExpanded;
      }
    }
  }
  if (!tree) {
    tree = tvolservui::newfilepanel(m, target, kPanelTree);
    if (tree) {
      tree->Show(true);
      target = tree->layer;
    }
  }
  // With a target layer only that layer is searched for a list; without one, the device's layers
  // are searched for this manager's list.
  TFrame* list = target ? target->getPanelbyId(kPanelList) : afxGetPanelbyId(devid, &m, kPanelList);
  if (!list) list = tvolservui::newfilepanel(m, target, kPanelList);
  if (list) list->Show(true);
  // An editor in another layer is shown before the target, which is then shown and made active
  // last.
  if (editor && editor->layer && editor->layer != target) editor->layer->Show(true);
  if (target) {
    target->Show(true);
    SetActiveLayer(target);
  }
  if (auto* e = dynamic_cast<TDiskObjectWindow*>(editor)) e->SetRecOfs(this, startofs, startrec, nullptr, 0);
  if (auto* t = dynamic_cast<tfilepanel*>(tree)) {
    t->Activate();
    t->updatelist(FId{0, -1});
  }
  if (auto* l = dynamic_cast<tfilepanel*>(list)) {
    l->updatelist(FId{0, -1});
    // The tree keeps the focus when there is one; the list is activated only without it.
    if (!tree) l->Activate();
  }
  UpdateStatuses();
  if (bracket) _OnHandleCommand(nullptr, kCmdInitPanels, 0, false, true);
}

void DORIDOda::partitionsdlg(device* dev) {
  if (!dev || !vValid(this, dev, kReasonPartitions)) return;
  tracefunc(kTracePartitions, 0, true);
  int32_t item = -1;
  // The dialog starts at the partition under the editor's position.
  const int64_t ss = std::max<int64_t>(dev->sectorsize, 1);
  // Rounded down to a sector start: with 512-byte sectors, offset 1000 gives 1000 / 512 * 512 =
  // 512. The minimum of 1 above keeps a sector size of 0 from dividing by zero.
  int64_t start = curdevofs(dev, false) / ss * ss, size = -1;
  uint8_t kind = 0;
  // The dialog comes back until an action sets `done`, so a cancelled or failed scan, copy or
  // opening returns the user to the list. The item, range and kind live outside the loop and carry
  // over to the next round.
  for (bool done = false; !done;) {
    if (!_OnBeforeCommand(dev, cmPartitions)) break;
    const int32_t result = _execpartitionsdlg(this, dev, true, item, start, size, kind);
    _OnAfterCommand(dev, cmPartitions);
    // The device can have been closed while the dialog ran, so this is tested before its result is
    // acted on.
    if (result == 0 || !dev_isopen(dev)) break;
    tracefunc(kTracePartResult, uint32_t(result), true);
    switch (result) {
      case cmPartScanDisk:  // close
        done = true;
        break;
      case cmPartScanLoad: {
        char16_t path[kLabelMax + 1] = {};
        done = devscan_getloadpath(this, path) && DevScanDlg(dev, 0, -1, 0, 0, path);
        break;
      }
      case cmPartScan: {
        tfsdrv* drv = kind >= 1 && kind <= kFsDrivers ? fsdriver(kind) : nullptr;
        const int32_t module = drv ? drv->scan_module_id() : 0;
        // Without a usable scan module the mask is 0 and the scan dialog gets no preselected file
        // system; the range is passed all the same.
        const uint32_t mask = module > 0 ? 1u << module : 0;
        done = DevScanDlg(dev, mask, start, start + size, module > 0 ? 7 : 0, nullptr);
        break;
      }
      case cmPartClone:
        done = OnCopySectors(dev, nullptr, start, size);
        break;
      case cmPartOpenVolume:
        // Kind 0 means that no file system is known for the item, so there is no driver to open it
        // with and the dialog returns.
        done = kind != 0 && params_initvolumeex(this, dev, false, false, kind);
        break;
      default:
        break;
    }
    tracefunc(kTracePartResult, uint32_t(result), false);
  }
  tracefunc(kTracePartitions, 0, false);
}

}  // namespace vorn
