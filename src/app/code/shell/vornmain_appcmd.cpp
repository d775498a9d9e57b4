// The application's command dispatcher and the one application-wide command bracket: a
// command that runs inside the bracket keeps every other bracketed command out until it ends;
// notifications pass at once; the main loop clears a bracket that a command left open.
#include <algorithm>
#include <memory>

#include "devices/device.h"
#include "devices/devids.h"
#include "devices/devlock.h"
#include "foundation/driverex.h"
#include "scan/devscan_req.h"
#include "scan/devscan_ui.h"
#include "shell/vornmain_about.h"
#include "shell/vornmain_app.h"
#include "shell/vornmain_appcmds.h"
#include "shell/vornmain_help.h"
#include "shell/vornmain_iniwrite.h"
#include "shell/vornmain_params.h"
#include "uwforms/frames.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/twindows_calls.h"
#include "uwforms/uwcfg.h"
#include "volumes/recoctx.h"
#include "volumes/tvoldrman.h"
#include "volumes/volhost.h"

namespace vorn {

namespace {

// The scan flag the full scan passes from the start (a log path counts as handed over).
constexpr uint32_t kScanFlagFromStart = 4;

// The call-trace code of bracket begins and ends (the begin flag in bit 0).
constexpr uint32_t kTraceBracket = 512;
// The call-trace code around a virtual-file-system command of the manager.
constexpr uint32_t kTraceVirtualFs = 0x5020;

// Commands that never enter the bracket.
constexpr int32_t kNotifyCommands[] = {
    cmHelpRequest,   cmHelpTopics,     cmSelectPage,          cmNotifyUpdate,
    cmNotifyUpdateStatus,              cmAboutFromHelp,       cmUpdateTitle,
    cmUpdateToolbar, cmEditorSectors,  cmEditorSectors2,      cmBroadcastPartitions,
    cmBroadcastDeviceList,             cmDeviceModified,      cmDeviceBufferFree,
    cmDeviceReleased};
// Accepted even while another command runs: help, About from help and the editor sectors.
constexpr int32_t kAlwaysAccepted[] = {cmEditorSectors, cmEditorSectors2, cmHelpRequest,
                                       cmHelpTopics, cmAboutFromHelp};
// Commands that are never offered to the active panel.
// The NTFS tools close and reopen the volume's panels when they are done, so the active panel
// must not be the one handling them.
constexpr int32_t kNotForPanels[] = {cmNotifyUpdate, cmNotifyUpdateStatus, cmClose,
                                     cmPageSelected, cmSelectPage, cmPanelActivated,
                                     cmEscape, 8209, 8210, cmHistoryEscape, cmEditorRange,
                                     13057, 13058, 13059,
                                     cmNtfsCopyFile, cmNtfsMkdir, cmNtfsRepair, cmNtfsAttrList,
                                     cmNtfsRemove};

template <size_t N>
bool among(const int32_t (&ids)[N], int32_t id) {
  return std::find(std::begin(ids), std::end(ids), id) != std::end(ids);
}

void traceBracket(int32_t id, bool begin) {
  traceparams(kTraceBracket | (begin ? 1u : 0u), uint32_t(id));
}

}  // namespace

bool DORIDOda::IsNotifyCommand(int32_t id) { return among(kNotifyCommands, id); }

void poststartupcommand(DORIDOda* app) {
  if (app) AfxPostCommandToWnd(app, cmStartUp, 0);
}

bool DORIDOda::_OnHandleCommand(device* dev, int32_t id, int32_t toolbarid, bool begin,
                                bool keephints) {
  if (among(kAlwaysAccepted, id)) {
    traceBracket(id, begin);
    return true;
  }
  if (IsNotifyCommand(id)) return true;
  if (begin) {
    if (curcmd != 0) return false;
    curcmd = id;
    curcmddev = dev;
    savedpopup = hints.popup;
    StepHintsShow(false);
    if (keephints) SetPopupHints(nullptr);
  } else {
    if (id != curcmd) return false;
    curcmd = 0;
    curcmddev = nullptr;
    if (keephints || !stephints || hints.popup != savedpopup ||
        (hints.step != 1 && !StepHintsSuspended()))
      drhints_update();
    StepHintsShow(true);
  }
  if (TToolBarCtrl* tb = maintoolbar(); tb && toolbarid != 0) tb->CheckCommand(toolbarid, begin);
  traceBracket(id, begin);
  return true;
}

device* DORIDOda::getcurdev() const {
  if (curcmd != 0 && curcmddev) return curcmddev;
  TMDIFrame* layer = GetActiveLayer();
  return layer ? dev_fromid(layer->devid) : nullptr;
}

void DORIDOda::OnAfxRunCycle() {
  TAppFrame::OnAfxRunCycle();
  // A bracket still open here was left by a command that did not end (it raised, or its
  // window went away); its device may have been closed since.
  device* dev = curcmd != 0 && dev_isopen(curcmddev) ? curcmddev : nullptr;
  if (dev && (curcmd == cmFullScan || curcmd == cmRaidCheck) && dev->devscan)
    devscan_autosavelogdlg(this, dev->devscan.get(), false);
  if (dev) DeviceOpReset(dev);
  curcmd = 0;
  curcmddev = nullptr;
  ResetLockUpdates();
}

void DORIDOda::HandleEvent(TQueueEvent& event) {
  ++eventcount;
  const bool command = event.kind == evCommand;
  const int32_t id = event.id;
  device* owner = nullptr;
  if (command && id == cmDeviceReleased) {
    auto* dev = reinterpret_cast<device*>(event.info);
    owner = dev_isopen(dev) ? dev : nullptr;
  } else if (command && id != cmNotifyUpdate && id != cmNotifyUpdateStatus) {
    owner = getcurdev();
  }
  if (command) {
    if (id == cmBroadcastPartitions || id == cmBroadcastDeviceList)
      OnBroadcastCommand(0, nullptr, id, event.info);
    else if ((id == cmDeviceModified || id == cmDeviceBufferFree || id == cmDeviceReleased) && owner)
      OnBroadcastCommand(dev_getid(owner), nullptr, id, event.info);
    if (!among(kNotForPanels, id)) {
      if (TFrame* panel = GetActivePanel();
          panel && _OnHandleCommand(dev_fromid(panel->getdevid()), id, 0, true, false)) {
        panel->HandleEvent(event);
        _OnHandleCommand(nullptr, id, 0, false, false);
      }
    }
  }
  TAppFrame::HandleEvent(event);
  if (event.kind != evCommand) return;
  if (OnAppCommand(event, owner)) ClearEvent(event);
}

bool DORIDOda::OnAppCommand(TQueueEvent& event, device*) {
  switch (event.id) {
    case cmExit:
      if (CloseDevice(nullptr, true, getcurdev())) AfxPostQuitMessage(0);
      return true;
    case cmPartitions:
      partitionsdlg(getcurdev());
      return true;
    case cmFullScan:
      if (device* dev = getcurdev())
        DevScanDlg(dev, 0, 0, int64_t(dev->sectorsize) * int64_t(dev->geometry.lbasize),
                   kScanFlagFromStart, nullptr);
      return true;
    case cmScanStored: {
      // A scan request stored by devscan_post; its device may have been closed since.
      const devscan_request r = devscan_postedrequest();
      const std::vector<int32_t> ids = getdevids();
      const bool open = r.dev && std::any_of(ids.begin(), ids.end(),
                                             [&](int32_t id) { return dev_fromid(id) == r.dev; });
      if ((!open || !DevScanDlg(r.dev, r.mask, r.start, r.end, r.flags,
                                r.text.empty() ? nullptr : r.text.c_str())) &&
          r.followup != 0)
        AfxPostCommand(r.followup);
      return true;
    }
    case cmSearchNtfs:
      SearchNTFSVolume(nullptr, -1, -1);
      return true;
    case cmSearchFat:
      SearchFATVolumes(nullptr, -1, -1);
      return true;
    case cmSelectDevice:
    case cmConstructRaid:
      if (mainparams) mainparams->deviceopenmode = event.id == cmSelectDevice ? 3 : 4;
      OpenDevice(true);
      return true;
    case cmOpenImage:
      OpenImageFile();
      return true;
    case cmCopySectors:
      OnCopySectors(nullptr, nullptr, -1, 0);
      return true;
    case cmCopyStartup:
      OnCopySectors(nullptr, mainparams ? mainparams->startuptext : nullptr, -1, 0);
      return true;
    case cmOpenStartupDevice:
      OpenDevice(true);
      return true;
    case cmOpenReplacing:
      OpenDevice(false);
      return true;
    case cmCloseLayer:
      if (auto* layer = reinterpret_cast<TMDIFrame*>(event.info); layer && layer == GetActiveLayer())
        CloseLayer(layer);
      return true;
    case cmCloseFrame:
      if (TMDIFrame* active = GetActiveLayer();
          active && active->GetPanelNumber(reinterpret_cast<TFrame*>(event.info)) >= 0)
        CloseFrame(reinterpret_cast<TFrame*>(event.info));
      return true;
    case cmHelpRequest:
      _Help(uint32_t(event.info ? event.info : curcmd));
      return true;
    case cmHelpTopics:
      _Help(uint32_t(curcmd));
      return true;
    case cmAbout:
      if (_OnBeforeCommand(nullptr, cmAbout)) {
        DlgAbout(this);
        _OnAfterCommand(nullptr, cmAbout);
      }
      return true;
    case cmAboutFromHelp:
      DlgAbout(nullptr);
      return true;
    case cmLanguage:
      OnSetup();
      return true;
    case cmStartUp:
      // The step hints start here, at the first pass of the loop; the first start-up command
      // of a run also acts on the start-up request of the configuration.
      if (!mainparams || mainparams->startupmode == 0) {
        drhints_update();
        StepHintsShow(true);  // as after a command: the step's first hint comes up
      }
      if (!startupdone) {
        startupdone = true;
        PostStartUp();
      }
      return true;
    case cmNotifyUpdate:
      pendingupd |= kUpdStatuses;
      return true;
    case cmNotifyUpdateStatus:
      UpdateStatusWindow(kStatusWorker);
      return true;
    case cmStatusPart:
      UpdateStatusWindow(uint32_t(event.info));
      return true;
    case cmUpdateTitle:
      UpdateTitle();
      return true;
    case cmUpdateToolbar:
      UpdateToolBar(cmRecover, event.info != 0);
      return true;
    case cmDeviceModified:
      // The journal changed (a typed byte, a file system change, an undo): the Drive and Edit
      // menus and the toolbar follow at the next idle pass.
      pendingupd |= kUpdStatuses;
      return true;  // broadcast above
    case cmBroadcastPartitions:
    case cmBroadcastDeviceList:
    case cmDeviceBufferFree:
    case cmDeviceReleased:
      return true;  // broadcast above
    case cmEscape:
      HandleEscape();
      return true;
    case kCmdRecoverData:
      RecoverJob(event.info);
      return true;
    case kCmdReconstructFirst:
    case kCmdReconstruct:
    case kCmdReconstructPure:
    case kCmdFilterRaw:
      VirtualFsCommand(event.id, event.info);
      return true;
    case kCmdBuildMap:
      if (_OnBeforeCommand(nullptr, event.id)) {
        GotoRuns(true, false, int32_t(event.info));
        _OnAfterCommand(nullptr, event.id);
      }
      return true;
    case cmStorePos:
      wndmainstorepos();
      return true;
    case cmLoadChanges:
    case cmUndoChanges:
    case cmRedoChanges:
    case cmResetChanges:
    case cmApplyChanges:
    case cmDumpChanges:
    case cmDumpRaid:
    case cmDumpIo:
    case cmIoParams:
      return ChangesCommand(event.id);
    case cmRebuildToolbar:
    case cmFontSmaller:
    case cmFontLarger:
    case cmRaidCheck:
    case cmRaidLayer:
      return ToolCommand(event.id);
    case cmRecover:
    case cmMapReport:
    case cmClearTree:
    case cmDirTree:
    case cmFilePanel:
    case cmSearchPanel:
    case cmNtfsCopyFile:
    case cmNtfsMkdir:
    case cmNtfsRepair:
    case cmNtfsAttrList:
    case cmNtfsRemove:
      return VolumeCommand(event.id, event.info);
    case cmStepHints:
    case cmPopupHints:
      ToggleHints(event.id);
      return true;
    default:
      return OnEditorCommand(event);
  }
}

void DORIDOda::VirtualFsCommand(int32_t id, intptr_t param) {
  if (!curvolman || _IsHandlingCommand()) return;
  TVolServManager* m = curvolman;
  // 4758: a command that needs the rebuilt tree (its parameter) follows the reconstruction,
  // through the cluster map.
  const int32_t effective = id == kCmdReconstructFirst ? kCmdReconstruct : id;
  if (!_OnHandleCommand(m->dev, id, kCmdReconstruct, true, false)) return;
  traceparams(kTraceVirtualFs | 1, uint32_t(reinterpret_cast<uintptr_t>(m)));
  const bool r = m->HandleCommand(this, nullptr, effective, 0);
  traceparams(kTraceVirtualFs, uint32_t(reinterpret_cast<uintptr_t>(m)));
  _OnHandleCommand(m->dev, id, kCmdReconstruct, false, false);
  if (curvolman != m) return;
  if (r || !afxGetPanelbyId(0, m, kPanelTree)) VolumeInitPanels(false);
  if (id == kCmdReconstructFirst && r) AfxPostCommandToWnd(this, kCmdBuildMap, param);
}

bool DORIDOda::VolumeCommand(int32_t id, intptr_t param) {
  const bool panelcmd = id == cmDirTree || id == cmFilePanel || id == cmSearchPanel;
  const bool ntfstool = id >= cmNtfsCopyFile && id <= cmNtfsRemove;
  if (id != cmRecover && id != cmMapReport && id != cmClearTree && !panelcmd && !ntfstool)
    return false;
  TVolServManager* m = curvolman;
  if (!m) return true;
  if (panelcmd) {
    // The panel's own command while it is the active panel closes it.
    if (TFrame* panel = GetActivePanel(); panel && int32_t(panel->windowid) == id) {
      CloseFrame(panel);
      return true;
    }
  }
  if (!_OnHandleCommand(m->dev, id, id, true, panelcmd)) return true;
  const bool r = m->HandleCommand(this, nullptr, id, param);
  _OnHandleCommand(m->dev, id, id, false, panelcmd);
  if (id == cmClearTree && r && curvolman == m) VolumeInitPanels(false);
  return true;
}

void DORIDOda::RecoverJob(intptr_t param) {
  // The job record the manager posted: owned here, and freed when the recovery is done or
  // refused. A job whose volume was closed since it was posted is dropped: its manager is gone.
  std::unique_ptr<rcvparams> job = rcvparams_take(param);
  TVolServManager* m = curvolman;
  if (!m || !job || job->manager != m) return;
  if (!_OnHandleCommand(m->dev, kCmdRecoverData, cmRecover, true, false)) return;
  RecoverData(this, job.get());
  _OnHandleCommand(m->dev, kCmdRecoverData, cmRecover, false, false);
}

void DORIDOda::ToggleHints(int32_t command) {
  if (command == cmStepHints) {
    // Off also forgets the step shown, so that switching on again binds the hints anew.
    if (hints.on && hints.step)
      hints.step = 0;
    else
      hints.on = hints.step = 1;
    drhints_update();
  } else {
    if (hints.on && hints.popup) {
      hints.popup = 0;
    } else {
      hints.on = hints.popup = 1;
    }
    drhints_update();
  }
  ini_update();
  UpdateStatuses();
}

}  // namespace vorn
