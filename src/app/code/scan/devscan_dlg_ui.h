// The scan window: the modal dialog in which a device scan runs. It starts, suspends, resumes and
// stops the scan thread, shows the found volumes and three status lines while the thread works,
// saves and loads the scan log, changes the scan parameters, opens the FS-fragments view of a
// module and lets the user choose a found volume. It never opens a volume itself: it closes with
// 1 and the application opens the chosen volume from the context.
//
// Two window objects live for the program's run (one for RAID calculations, one for the other
// scans); `devscan_dlgrun` is the scan window service the application calls.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/driverex_progress.h"
#include "scan/devscan.h"
#include "scan/devscan_loop.h"
#include "scan/devscan_ui.h"
#include "uwforms/tdialogs.h"

namespace vorn {

class TVolumeListViewer;
class TStaticCtrl;
class TBMPButtonCtrl;

// Window commands beyond the list's.
enum : int32_t {
  cmScanMenu = 1170,  // the "&Menu" button (the list's own 1141 asks to suspend)
  cmScanSave = 1138,
  cmScanSaveCompat = 1137,
  cmScanLoad = 1139,
  cmScanStartStop = 1140,
  cmScanParams = 1134,
  cmScanApplyPending = 1173,
  cmScanStart = 1145,
  cmScanStop = 1146,
  cmScanOpenParams = 1142,
  cmScanOpenRaw = 1150,
};

class TDetectVolumeDlg : public TDialog, public devscan_window {
 public:
  explicit TDetectVolumeDlg(bool raid);
  ~TDetectVolumeDlg() override;

  // ---- The engine's view of the window ----
  void setdevscaninfo(devscan_info* ctx) override;
  void update_volumes() override;

  // ---- Framework slots ----
  void OnInitDialog(void* record) override;
  int32_t OnCommand(int32_t id, intptr_t info) override;
  void OnTimer(int32_t id) override;
  void OnIdle() override;
  void EndModal(int32_t result) override;
  void OnDestroyModal() override;

  // ---- Run control ----
  bool startscan(bool reading);
  void stopscan();
  // Holds the scan for a command: true unless another suspension is under way.
  bool SuspendIfScan(int32_t command);
  void ResumeIfScan();

  // ---- Refresh and status lines ----
  void dlg_updateex(bool force, bool repaint, bool* changed, bool import);
  void dlg_updateall(bool force) { dlg_updateex(force, force, nullptr, true); }
  void dlg_updatestatus();
  void UpdateStats();
  void UpdateSectorsReadStr();
  void UpdateScanRangeStr();
  void UpdateBtnStart();

  // ---- Commands ----
  void onVFocused();
  void onVolModuleCheck(int32_t row);
  void DlgSetScanRange(int32_t command);
  void OpenVolume(int32_t command);
  void onCmdSpec(int32_t command);
  void LoadLog();
  void checkstopped();

  // The window's progress line as a progress-record target.
  class progressline : public TPopStatusControl {
   public:
    explicit progressline(TDetectVolumeDlg* d) : dlg(d) {}
    void SetStatusText(const char16_t* text) override;
    TDetectVolumeDlg* dlg;
  };

  const bool raid;
  devscan_info* ctx = nullptr;
  devscan_runner runner;
  TVolumeListViewer* list = nullptr;
  TStaticCtrl* rangeline = nullptr;
  TStaticCtrl* statsline = nullptr;
  TStaticCtrl* readline = nullptr;
  TStaticCtrl* progressline_ = nullptr;
  TBMPButtonCtrl* startbutton = nullptr;
  TBMPButtonCtrl* openbutton = nullptr;
  progressline progresstarget{this};
  PPopStatusRec progress = nullptr;
  bool shown = false;
  int32_t depth = 0;      // nested suspensions by the window
  int32_t curcommand = 0;  // the command being handled
  bool resumeonidle = false;
  bool ticking = false;
  HostTimer tick = nullptr;  // present while a scan may run
  uint8_t mayapply = 1;
};

// The scan window service: runs the device's scan (log path: load it first) and answers the
// context when a found volume is to be opened or the application must close the device's volumes
// first (`windowcmd` set), else nil.
devscan_info* devscan_dlgrun(TUIObjectCtrl* owner, device* dev, uint32_t mask, int64_t first,
                             int64_t last, uint32_t flags, bool novolume, const char16_t* logpath);
// The window object of a kind (made on first use).
TDetectVolumeDlg* devscan_window_of(bool raid);
// Destroys both windows (the application calls it when its texts change).
void UNIT_devscan_clear();
// Installs (or removes) the scan services the application calls.
void devscan_services_install(bool install);

}  // namespace vorn
