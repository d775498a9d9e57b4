// The Copy Sectors command and its dialog: the source, range, destination, direction, writer
// thread, copy log and continuation of a copy, chosen on the copy record; the checks on OK; the
// confirmation that names both sides and the report of what was copied.
#pragma once

#include <cstdint>
#include <string>

#include "sectortools/devprocs.h"
#include "sectortools/devprocs_export.h"
#include "uwforms/tdialogs.h"

namespace vorn {

class TCluster;
class TInputInt;
class TStaticCtrl;
class TTabCtrl;
class TToolBarCtrl;
class TBMPButtonCtrl;
class TUIEventTarget;

// Commands of the dialog.
enum : uint16_t {
  cmCopySrcDevice = 1024,
  cmCopySrcFile = 1025,
  cmCopySrcEditor = 1026,
  cmCopySrcSelection = 1027,
  cmCopySrcPartition = 1028,
  cmCopyMin = 1029,
  cmCopyMax = 1030,
  cmCopyDstDevice = 1039,
  cmCopyDstFile = 1040,
  cmCopyDstPartition = 1041,
  cmCopySplit = 1042,
  cmCopyMenu = 1055,
  cmCopyLoadParams = 1057,
  cmCopySaveParams = 1058,
  cmCopyExportMapfile = 1059,
  cmCopyExportSorted = 1060,
  cmCopyExportBad = 1061,
  cmCopyLogStats = 1062,
  cmCopyLoadStartup = 1071,
  cmCopyLogBrowse = 1280,
  cmCopyIoParams = 1281,
};

class TCopySectorsDlg : public TDialog {
 public:
  TCopySectorsDlg();
  ~TCopySectorsDlg() override;
  int32_t OnCommand(int32_t id, intptr_t info) override;
  void OnInitDialog(void* record) override;
  bool Valid(int32_t command) override;

  void enablecmd(int32_t command, bool enable);
  void SetSectorsModeInp(bool source, bool positionable, bool sectors);
  void SetSrcRange(int64_t offset, int64_t size);
  void UpdateSrcVolume();
  void _SetSeekModeInp(bool enabled, bool sectors);
  void UpdateSeek(bool force);
  void UpdateBkNThrdCBoxes();
  void updateInputs(bool source, bool destination, bool parameters);
  void ClearLogRanges(bool clearoptions);
  void ClearSrcPresets();
  void OnCopyLogChanged();
  void SetCopyLogDlg();
  void IOMenu();
  // ---- The copy log's menu and split images ----
  bool LoadLog(bool report);
  void logreport();
  void logexport(copyexport kind);
  void dstSetSplittedImage();
  // ---- The copy parameters file ----
  void StoreIOToFile();
  void LoadIODlg();
  bool _LoadIOFromFile(const char16_t* path);
  // A parameters text; path (or nil) is the file its image paths are relative to.
  bool _LoadIOFromText(const std::string& raw, const char16_t* path);
  bool _LoadIOFromIniPath();

  // ---- Sources and destinations ----
  void SetDevice(bool source, bool fill, device* dev);
  void SetObject(bool source, bool useselection, drvdata* object);
  void SelectDevice(bool source);
  void SelectObject(bool source, bool useselection, drvdata* object);
  void SelectPartition(bool source);
  bool SetSrcFile(const char16_t* path);
  bool loadfile();
  bool SetDstFile(const char16_t* path);
  void selectDestfile();
  void UnsetFile(bool source);
  void UnsetObject(bool source);
  void UnsetDevice(bool source);
  void _UnsetCurr(bool source);
  void DevRangeToTmpObject(device* dev, drvdata& object, int64_t start, int64_t size);

  // ---- Checks ----
  bool SrcValid();
  bool CopyDataValid(bool checksizes, bool readinputs);
  bool setcopylog();

  // The sector size that counts the source range (source device, else destination, else 0).
  uint32_t rangesectorsize() const;
  // The sector size that shows positions: the source device's, else the destination's, else 0.
  uint32_t seeksectorsize() const;
  void showname(bool source);
  void refreshnames();
  void selectpage(int32_t page);
  void fail(uint16_t text, int32_t page);
  void failcontinue();
  // The number an input shows; false when it holds none.
  static bool inputvalue(TInputInt* input, int64_t& value);
  static void setinput(TInputInt* input, int64_t value);

  devcopyparams* rec = nullptr;
  bool busy = false;
  drvdata tmpobj;
  char16_t filedatatitle[512] = {};
  char16_t sizelabel[64] = {};
  uint16_t editcmds[2] = {cmCopySrcEditor, cmCopySrcSelection};

  TTabCtrl* tabs = nullptr;
  TToolBarCtrl* srcbar = nullptr;
  TToolBarCtrl* dstbar = nullptr;
  TInputInt* srcnameline = nullptr;
  TInputInt* dstnameline = nullptr;
  TStaticCtrl* startlabel = nullptr;
  TStaticCtrl* countlabel = nullptr;
  TStaticCtrl* endlabel = nullptr;
  TInputInt* startinput = nullptr;
  TInputInt* countinput = nullptr;
  TInputInt* endinput = nullptr;
  TStaticCtrl* sizetext = nullptr;
  TBMPButtonCtrl* minbutton = nullptr;
  TBMPButtonCtrl* maxbutton = nullptr;
  TBMPButtonCtrl* splitbutton = nullptr;
  TStaticCtrl* dststartlabel = nullptr;
  TInputInt* dststartinput = nullptr;
  TCluster* logbox = nullptr;
  TInputInt* lognameline = nullptr;
  TBMPButtonCtrl* logbrowse = nullptr;
  TInputInt* logintervalinput = nullptr;
  TCluster* logoptions = nullptr;
  TBMPButtonCtrl* paramsbutton = nullptr;
  TCluster* directionboxes = nullptr;
  TStaticCtrl* continuelabel = nullptr;
  TInputInt* continueinput = nullptr;
  TBMPButtonCtrl* menubutton = nullptr;
};

// How the dialog is run: ExecuteDialog, replaceable by tests.
using TCopyDialogRunner = int32_t (*)(TUIEventTarget* owner, TDialog* dialog, void* record);
extern TCopyDialogRunner copydialogrunner;

// The Copy Sectors command: prepares the record from the caller's context (start and size are
// byte positions on the current device), runs the dialog until it is cancelled or a copy ran,
// confirms, prepares the destination, copies on a worker and reports. True when the dialog was
// accepted at least once.
bool CopySectors(TUIEventTarget* owner, drvdata* editobj, const raidparams* curraid,
                 const char* startuppath, int64_t size, int64_t start, device* curdev,
                 int64_t selsize, int64_t selstart);
// Forgets the settings the next Copy Sectors dialog would open with.
void CopySectors_forgetsettings();
// The last question before a copy: the first question, the source name, the second question,
// the destination name and, with a size, the overwrite check box that enables Yes. The box's
// closing command (6 lets the copy start).
int32_t DevCopyRequest(TUIEventTarget* owner, const char16_t* question1, uint16_t question2,
                       const char16_t* srcname, const char16_t* dstname, uint32_t flags,
                       int64_t size);
// Unapplied journal changes of a device about to be written directly are written or dropped
// first: the device refuses direct writes while they are pending, and a later apply would
// overwrite what was written. False when changes remain.
bool devprocs_settlechanges(TUIEventTarget* owner, device* dev);
// The device's descriptors made writable (O_RDWR|O_EXCL) before the first block; false with
// the path shown when one cannot be.
bool devprocs_openforwrite(TUIEventTarget* owner, device* dev);
// Loads the record's copy log into its range list (once; the statistics with report); false
// with the reason shown.
bool CopySec_LoadLog(TUIEventTarget* owner, devcopyparams& rec, bool report);
// The statistics of the loaded log.
void CopySec_logreport(TUIEventTarget* owner, const devcopyparams& rec);
// Writes the RAID description of a split-image destination; false when there is none to write
// or it could not be written (the user is told).
bool storeraidconf(TUIEventTarget* owner, device* dev);

}  // namespace vorn
