// The FAT Search dialog: runs the FAT disk scan on its own thread, lists the candidate volumes
// of the device's search state while it runs, saves and loads the scan log, and hands the
// chosen candidate to the caller, who opens it (with or without the parameters dialog). One
// dialog object is kept from its first use until shutdown (UNIT_fattools_Clear).
#pragma once

#include <cstdint>
#include <functional>

#include "fat/fatscan.h"
#include "foundation/uthreads.h"
#include "uwforms/tcomview_list.h"
#include "uwforms/tdialogs.h"

namespace vorn {

class TMenuControl;
class TStaticCtrl;
class TBMPButtonCtrl;
class tfsdrv;

// Commands of the dialog and its list.
enum : int32_t {
  cmFatRange = 1024,
  cmFatOpen = 1025,
  cmFatSave = 1026,
  cmFatLoad = 1027,
  cmFatStartStop = 1028,
  cmFatMenu = 1031,
  cmFatOpenParams = 1032,
  cmFatSortFirst = 1033,  // 1033 to 1043: sort by column (command - 1033)
  cmFatRefresh = 1433,
};

class TFatVolumesListViewer : public TListViewer {
 public:
  TFatVolumesListViewer(TUIObjectCtrl* owner, const TRect& rect);
  ~TFatVolumesListViewer() override;

  void OnCreateParentCtrl() override;
  bool OnContextMenu(int32_t x, int32_t y) override;
  void OnColumnClick(int32_t column) override;
  bool OnLButtonDblClk(bool onitem, bool control, bool shift) override;
  bool OnReturnPressed(bool onitem) override;
  int32_t GetSZText(int32_t row, int32_t column, char16_t* buffer, int32_t length) override;

  void ShowSortMark();
  TMenuControl* BuildContextMenu();

  fat_scan_info* state = nullptr;
  uint32_t sectorsize = 512;
  TMenuControl* popup = nullptr;
};

// The text of a candidate's cell (the list's columns 0 to 8).
std::u16string fatscan_celltext(const fat_scan_info* state, int32_t index, int32_t column);

class tSearchFATDlg : public TDialog {
 public:
  tSearchFATDlg();  // Init
  ~tSearchFATDlg() override;

  void HandleEvent(TQueueEvent& event) override;
  void OnDestroying() override;
  void OnTimer(int32_t id) override;
  void OnInitDialog(void* record) override;
  void EndModal(int32_t result) override;
  void OnIdle() override;

  void SetFatScanInfo(fat_scan_info* s);
  bool startscan();
  void stopscan();
  bool SuspendScan();
  bool ResumeScan();
  bool SaveLogDlg();
  bool AutoSaveLogDlg();
  void UpdateRangeText();
  void UpdateProgressText();
  // "Select scan range": the scan-area dialog with the current range; a new range restarts.
  void _SetScanRange();
  void command(int32_t id);

  fat_scan_info* state = nullptr;
  uint8_t withparams = 0;
  TFatVolumesListViewer* list = nullptr;
  TStaticCtrl* rangetext = nullptr;
  TStaticCtrl* progresstext = nullptr;
  TBMPButtonCtrl* startstop = nullptr;
  bool closing = false;
  bool startpending = false;
  bool suspended = true;
  TThreadParams thread;
  HostTimer timer = nullptr;
  fatscan_threadctl ctl;
};

// ---- Entry points ----
// Prepares the device's search, creates the dialog once and asks for the scan area when the
// search has no range yet (or a different range is given: first -1 for none); true when the
// dialog should be shown.
bool fat_start_ScanDisk(TUIObjectCtrl* owner, device* dev, int64_t first, int64_t last);
// Runs the dialog modally and stops the scan after it; true when a candidate was chosen
// (the state's `volumeselected`); withparams: the parameters dialog was asked for.
bool fat_scandlg_execute(TUIObjectCtrl* owner, device* dev, bool& withparams);
// Refreshes the shown dialog's list and progress (timer and idle).
void fat_scandlg_update(fat_scan_info* state);
void dlg_update_fatvolumes(fat_scan_info* state, tSearchFATDlg* dialog);
// "Load Scan Log": asks for a file and loads its "[fatscan]" section; true when loaded.
bool _fat_loadscaninfo(TUIObjectCtrl* owner, device* dev);
// The stand-alone FAT search: the dialog until a candidate is chosen and accepted; true with
// its parameters in out (written to the driver's parameter block by the caller).
bool _SearchFATVolumesDlg(TUIObjectCtrl* owner, device* dev, const tfsdrv* drv,
                          fat_initparams& out, int64_t first, int64_t last);
// Destroys the kept dialog (shutdown).
void UNIT_fattools_Clear();
tSearchFATDlg* fatsearch_instance();

// The older searches' scan-area dialog (range only): first and last sector in and out,
// rangeexists: the search already has a range; loader (may be empty): loads a log instead,
// setting loaded. True on OK. The application installs the real dialog; until then the preset
// range is taken as it is.
using fat_scanarea_loader = std::function<bool(TUIObjectCtrl* owner, device* dev)>;
using fat_scanarea_dialog =
    std::function<bool(TUIObjectCtrl* owner, device* dev, int64_t& first, int64_t& last,
                       bool rangeexists, const fat_scanarea_loader& loader, bool& loaded)>;
void fat_scanarea_install(fat_scanarea_dialog dialog);

// How the dialog is run: ExecuteDialog, replaceable by tests.
using TFatSearchRunner = int32_t (*)(TUIEventTarget* owner, TDialog* dialog, void* record);
extern TFatSearchRunner fatsearchrunner;

}  // namespace vorn
