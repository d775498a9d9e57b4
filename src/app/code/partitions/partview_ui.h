// The partitions view and the "Partitions" dialog of a device: the list of the device's
// partition list with its columns, icons and colours, the partition manager's actions in
// journal actions of their own, the apply, and the result command that opens a volume, scans or
// copies. In selection mode the same dialog picks a partition or the whole drive as a range.
#pragma once

#include <cstdint>

#include "partitions/diskinfo.h"
#include "partitions/partviewpos.h"
#include "uwforms/tcomview_list.h"
#include "uwforms/tdialogs.h"
#include "uwforms/tdialogs_hints.h"

namespace vorn {

class TBMPButtonCtrl;
class TCluster;
class TPartitionsDlg;

// Commands of the dialog and its results.
enum : int32_t {
  cmPartFocus = 57,         // the viewer's focus moved
  cmPartCheck = 58,         // a check box changed
  cmPartMenu = 1024,
  cmPartConf = 1025,
  cmPartUndoAll = 1026,
  cmPartLoad = 1027,
  cmPartSave = 1028,
  cmPartDump = 1029,
  cmPartApply = 1030,
  cmPartAction = 1031,
  cmPartFullScan = 1033,
  cmPartScanMenu = 1034,
  cmPartDumpRaid = 1054,
  cmPartTextShot = 1055,
  cmPartOpen = 1056,
  cmPartOpenParams = 1057,
  cmPartLetters = 1059,
  cmPartDetails = 1060,
  cmPartHighlight = 1061,
  cmPartFindMore = 1062,
  cmPartStartSearch = 1063,
  cmPartStartView = 1064,
  cmPartInsert = 1074,
  cmPartRemove = 1075,
  cmPartCreate = 1076,
  cmPartRestore = 1077,
  cmPartResetMbr = 1079,
  cmPartToggleActive = 1080,
  cmPartGptOff = 1081,
  cmPartGptOn = 1082,
  cmPartBootDisk = 1083,
  cmPartResetAll = 4197,
  cmPartScan = 4742,
  cmPartScanDisk = 4743,
  cmPartScanSelected = 4744,
  cmPartScanLoad = 4745,
  cmPartClone = 4784,
  cmPartCloneSelected = 4785,
  cmPartUndo = 6154,
  cmPartRedo = 6155,
  cmPartOpenVolume = 12803,
  cmPartEditorSectors = 8228,
  cmPartUnitsChanged = 16386,
};

class TPartitionsViewer : public TListViewer {
 public:
  TPartitionsViewer(TUIObjectCtrl* owner, const TRect& rect, bool browse);

  void OnCreateParentCtrl() override;
  bool OnContextMenu(int32_t x, int32_t y) override;
  void OnDrawCell(HostCanvas canvas, const TRectF& rect, int32_t row, int32_t column, int32_t reserved,
                  uint32_t colour, bool owncolour, bool rightaligned) override;
  void OnFocusItem() override;
  bool OnLButtonDblClk(bool inside, bool, bool) override;
  int32_t GetSZText(int32_t row, int32_t column, char16_t* buffer, int32_t length) override;
  int32_t GetItemIcon(int32_t row) override;
  int32_t GetItemIndent(int32_t row) override;
  virtual bool isSubItemColored(int32_t row, int32_t column, uint32_t& colour);

  bool CommandEnabled(int32_t command);
  // Clears the focus record (item and found record -1, size 0, cannot be opened).
  void resetfocus() { focus = partview_focus{}; }

  disk_info* diskinfo = nullptr;  // not owned
  bool browse = true;
  partview_focus focus;
  // The last editor position sent (for tests and the status).
  part_editorpos lastpos;
  TMenuControl* popup = nullptr;
};

// One run's record of the dialog.
struct partdlg_record {
  disk_info* holder = nullptr;
  int32_t item = -1;
  bool searchfirst = false;
};

class TPartitionsDlg : public TDialog {
 public:
  explicit TPartitionsDlg(bool browse);  // Init
  ~TPartitionsDlg() override;

  int32_t OnCommand(int32_t id, intptr_t info) override;
  void OnInitDialog(void* record) override;
  void OnIdle() override;
  bool Valid(int32_t command) override;

  void pushselection(bool resetfocus);
  void updatechangedstate();
  void PartConfMenu();
  void ScanSelMenu();
  void partitions_dlg_updatetips(bool keepposition);
  void updateview(bool reselect);
  void setviewdetails(bool on);
  void updatelistex(int32_t mode, bool deeper, bool& aborted);
  void updatelist();
  void PartFitReport();
  // Ends the dialog with a command when Valid agrees.
  void endwith(int32_t command);
  // The partition manager's action (1074 to 1083, 6154, 6155) on the selection.
  void partaction_run(int32_t command);
  void openvolume(int32_t command);
  void reloadkeepview();
  device* dev() const { return holder ? holder->dev : nullptr; }

  bool browse;
  partdlg_record initrec;
  disk_info* holder = nullptr;
  TPartitionsViewer* viewer = nullptr;
  TBMPButtonCtrl* actionbutton = nullptr;
  TBMPButtonCtrl* openbutton = nullptr;
  TBMPButtonCtrl* confbutton = nullptr;
  TBMPButtonCtrl* applybutton = nullptr;
  TBMPButtonCtrl* scanbutton = nullptr;
  int32_t curaction = 0;
  TCluster* cbtables = nullptr;
  TCluster* cbfound = nullptr;
  TCluster* cbgib = nullptr;
  TCluster* cbdetailed = nullptr;
  int32_t selitem = -1;
  int32_t selfound = -1;
  int64_t selstart = -1;
  int64_t selsize = 0;
  THintSet hintset{};
  int32_t pendingstart = 0;
  bool fitreported = false;
  bool askinsertboot = true;  // the boot-sector question of an insert is asked only once
  TMenuControl* popup = nullptr;
};

// The one entry point: the command chosen (0 for none) with the focused item and its range.
int32_t _execpartitionsdlg(TUIObjectCtrl* owner, device* dev, bool browse, int32_t& item,
                           int64_t& start, int64_t& size, uint8_t& fsbyte);
// Picks a partition or the whole drive as a byte range (selection mode).
bool devgetpartsectorsrange(TUIObjectCtrl* owner, device* dev, int64_t& start, int64_t& size,
                            uint8_t* fsbyte);
// devgetpartsectorsrange in the form of the "Select sectors" dialog's partition callback.
bool partview_partrange(TUIEventTarget* owner, device* dev, int64_t& start, int64_t& size,
                        uint8_t* fsbyte);
// The "Select sectors" dialog with no check box and a partition chosen in this dialog behind
// its "Partition..." button: first, number, the focus sector (or nil) and the byte offset in it
// (or nil); curpos is what "Current position" puts into the offset. True on OK.
bool SelectSecRange(TUIObjectCtrl* owner, device* dev, int64_t& first, int64_t& number,
                    int64_t* focus, uint32_t* offset, uint32_t curpos);
// Destroys both kept dialogs; at shutdown.
void UNIT_PartView_Clear();
// The kept dialog of a mode (nil before its first use).
TPartitionsDlg* partdlg_instance(bool browse);

// How the dialog is run: ExecuteDialog, replaceable by tests.
using TPartDialogRunner = int32_t (*)(TUIEventTarget* owner, TDialog* dialog, void* record);
extern TPartDialogRunner partdialogrunner;

}  // namespace vorn
