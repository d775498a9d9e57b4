// The NTFS Search window: runs the device's own NTFS search on a worker thread over a sector
// range, lists the candidate volumes the search infers while it runs, saves and loads the search
// as a scan log, shows the MFT fragments, and hands the chosen candidate to the caller, who opens
// it. One window object is kept from its first use until shutdown (UNIT_nttools_Clear).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "foundation/uthreads.h"
#include "ntfssearch/mftsecruns.h"
#include "ntfssearch/ntfsloop.h"
#include "ntfssearch/ntfsscan.h"
#include "scan/scanarea_ui.h"
#include "uwforms/tcomview_list.h"
#include "uwforms/tdialogs.h"

namespace vorn {

class TMenuControl;
class TStaticCtrl;
class TBMPButtonCtrl;

// Commands of the window and its list.
enum : int32_t {
  cmNtfsRange = 1024,
  cmNtfsOpen = 1025,
  cmNtfsAllFrags = 1026,
  cmNtfsVolFrags = 1027,
  cmNtfsSave = 1028,
  cmNtfsLoad = 1029,
  cmNtfsStartStop = 1030,
  cmNtfsMenu = 1031,
  cmNtfsOpenParams = 1032,
  cmNtfsSortFirst = 1033,  // 1033 to 1043: sort by column (command - 1033)
  cmNtfsRefresh = 1063,
};

class TVolumesListViewer : public TListViewer {
 public:
  TVolumesListViewer(TUIObjectCtrl* owner, const TRect& rect);
  ~TVolumesListViewer() override;

  void OnCreateParentCtrl() override;
  bool OnContextMenu(int32_t x, int32_t y) override;
  void OnColumnClick(int32_t column) override;
  bool OnLButtonDblClk(bool onitem, bool control, bool shift) override;
  bool OnReturnPressed(bool onitem) override;
  int32_t GetSZText(int32_t row, int32_t column, char16_t* buffer, int32_t length) override;

  void ShowSortMark();
  // The menu; onrow: opened on a row (enables "Volume MFT fragments...").
  TMenuControl* BuildContextMenu(bool onrow);

  ntfs_scan_info* state = nullptr;
  std::mutex* lock = nullptr;  // guards the candidates while the search runs
  uint32_t sectorsize = 512;
  TMenuControl* popup = nullptr;
};

// The text of a candidate's cell (the list's columns 0 to 7), sectors of the given size.
std::u16string ntfsscan_celltext(const volparams& v, int32_t index, int32_t column,
                                 uint32_t sectorsize);

// Counts of the text lines, taken where the fragment list may be read (on the worker while the
// search runs, else on the window's thread).
struct ntfs_searchcounts {
  mftcalcruns all;
  mftcalcruns focused;
  bool hasfocused = false;
  int32_t fragments = 0;
  int32_t indx = 0, indxtotal = 0;
  int64_t totalread = 0;
};

class TNTFSDetectVolumeDlg : public TDialog, public ntfs_searchwindow {
 public:
  TNTFSDetectVolumeDlg();  // Init
  ~TNTFSDetectVolumeDlg() override;

  void HandleEvent(TQueueEvent& event) override;
  void OnDestroying() override;
  void OnTimer(int32_t id) override;
  void OnInitDialog(void* record) override;
  void EndModal(int32_t result) override;
  void OnIdle() override;
  // Called by the search (on its thread while it runs): takes the counts of the text lines.
  void wakeup() override;

  void SetNtfsScanInfo(ntfs_scan_info* s);
  bool startscan();
  bool ResumeScan();
  bool SuspendScan(bool refresh);
  void _stopidle();
  bool running() const;
  void _SetScanRange(int64_t first, int64_t last);
  void OnVolumeFocused();
  int32_t SelectVirtualDrive();
  bool SaveLogDlg();
  bool AutoSaveLogDlg();
  void UpdateScanRangeStr();
  void UpdateSectorsReadStr();
  void UpdateVolumeLines();
  void UpdateStatusLine();
  // Refreshes what changed (everything when forced).
  void updateall(bool force);
  void command(int32_t id);

  ntfs_scan_info* state = nullptr;
  TVolumesListViewer* list = nullptr;
  TStaticCtrl* lines[6] = {};
  TBMPButtonCtrl* startstop = nullptr;
  ntfs_searchthread thr;
  TThreadParams thread;
  HostTimer timer = nullptr;
  bool suspending = false;
  bool startpending = false;
  bool statuschanged = false;
  bool withparams = false;
  bool open = false;
  bool ownbuffers = false;
  ntfs_searchcounts counts;  // under `lock`
  int64_t lastcount = 0;     // when the worker last took the counts (ms)

 private:
  void takecounts();
};

// ---- Entry points ----
// Prepares the device's search, creates the window once and, for a new range, asks for the scan
// area and starts the search (first -1: none given); true when the window should be shown.
bool ntfs_start_ScanDisk(TUIObjectCtrl* owner, device* dev, int64_t first, int64_t last);
// Runs the window modally; true when a candidate was chosen (pick: its index); withparams: the
// parameters dialog was asked for.
bool ntfs_scandlg_execute(TUIObjectCtrl* owner, device* dev, int32_t& pick, bool& withparams);
// "Load Scan Log": asks for a file and loads its NTFS section as the device's search; true when
// loaded.
bool _ntfs_loadscaninfo(TUIObjectCtrl* owner, device* dev);
// "Save MFT Runs" and "Load mft runs" of the fragment list; true when saved or loaded.
bool ntfs_savedlg_mftruns(TUIObjectCtrl* owner, device* dev, const mftsecruns& list,
                          const volparams* vol, int64_t start, int64_t size);
bool ntfs_loaddlg_mftruns(TUIObjectCtrl* owner, device* dev, ntfs_scan_info* state,
                          mftsecruns& list, volparams& vol);
// Installs the window as the NTFS search's dialogs (false: back to none).
void ntfssearch_ui_install(bool on);
// Destroys the kept windows (shutdown).
void UNIT_nttools_Clear();
TNTFSDetectVolumeDlg* ntfssearch_instance();

// The range dialog of the window: the older searches' range dialog (selectscanareadlg_old),
// replaceable by tests.
using TNtfsScanAreaDialog = bool (*)(TUIObjectCtrl* owner, const scanarea_loadcallback& load,
                                     device* dev, int64_t& first, int64_t& last,
                                     uint8_t& logloaded, bool rangeexists);
extern TNtfsScanAreaDialog ntfsscanareadialog;

// How the window is run: ExecuteDialog, replaceable by tests.
using TNtfsSearchRunner = int32_t (*)(TUIEventTarget* owner, TDialog* dialog, void* record);
extern TNtfsSearchRunner ntfssearchrunner;

}  // namespace vorn
