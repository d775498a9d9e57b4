// The "Construct RAID" dialog: the kind (or the automatic RAID calculation), stripe, delay and
// read-ahead; the members (disks and images from the device selection dialog, several image
// files at once, NULL members, new empty image files), their order, each member's segment; a
// custom rotation table; loading and saving descriptions. A status line shows the set's size.
// One dialog object serves the whole run of the program.
#pragma once

#include <cstdint>
#include <memory>

#include "devices/devraid.h"
#include "devices/devsectsel_ui.h"
#include "uwforms/tcomview_list.h"
#include "uwforms/tdialogs.h"

namespace vorn {

class traiddialog;
class TCluster;
class TComboBoxCtrl;
class TStaticCtrl;
class TToolBarCtrl;
class TMenuControl;

// The member list: item i is member i of the dialog's set.
class traidlistviewer : public TListViewer {
 public:
  traidlistviewer(TUIObjectCtrl* owner, const TRect& rect, traiddialog* dialog);
  ~traidlistviewer() override;
  void OnCreateParentCtrl() override;
  bool OnContextMenu(int32_t x, int32_t y) override;
  bool OnLButtonDblClk(bool inside, bool control, bool shift) override;
  int32_t GetSZText(int32_t row, int32_t column, char16_t* buffer, int32_t length) override;
  // Builds the context menu with its enabled states and shows it at x, y (-1: the default place).
  bool showmenu(int32_t x, int32_t y);

  traiddialog* dialog;
  TMenuControl* popup = nullptr;
};

class traiddialog : public TDialog {
 public:
  enum : int32_t {
    cmAddDisk = 1024,
    cmAddImages = 1025,
    cmRemoveDisk = 1026,
    cmSegment = 1027,
    cmAddNull = 1029,
    cmMoveUp = 1031,
    cmMoveDown = 1032,
    cmSaveSet = 1053,
    cmLoadSet = 1054,
    cmMenu = 1055,
    cmStriping = 1056,
    cmNewImage = 1034,
  };

  traiddialog();  // Init: lays the controls out
  ~traiddialog() override;
  void HandleEvent(TQueueEvent& event) override;
  void OnInitDialog(void* record) override;
  void EndModal(int32_t result) override;

  void EnableInputs();
  // set: the starting set; copy: share its members (the dialog's copy holds its own references)
  // rather than take them over.
  void SetParams(raidparams& set, bool copy);
  bool UpdateTypeAndParity();
  void UpdateRaidSize(bool takekind);

  // ---- Commands ----
  bool add_bydevparams(devinitparams& p);
  void AddDisk();
  void AddImages();
  void AddNull();
  void NewImage();
  void RemoveDisk();
  void MoveMember(bool up);
  void EditSegment();
  void LoadSet();
  void SaveSet();
  void rot_dialog();
  // Ends with OK when the checks pass (else says why and stays open).
  bool checkok();

  // ---- Helpers ----
  int32_t current() const;         // the focused member, -1 when none
  int32_t chosenentry() const;     // the kind box's entry, -1 when none
  bool stripebytes(uint32_t& bytes) const;  // false when the box holds no value
  bool delayvalue(uint32_t& delay) const;
  void showkind();                 // the kind box shows the set's kind (or entry 0)
  void memberadded(int32_t index);
  void clearInfo();
  void refreshlist();

  uint8_t calcallowed = 0;
  raidparams set;
  int32_t entryoffset = 1;  // entries in front of the kinds in the kind box
  TComboBoxCtrl* kindbox = nullptr;
  TStaticCtrl* stripelabel = nullptr;
  TStaticCtrl* delaylabel = nullptr;
  TComboBoxCtrl* stripebox = nullptr;
  TComboBoxCtrl* delaybox = nullptr;
  traidlistviewer* list = nullptr;
  TStaticCtrl* status = nullptr;
  std::u16string statustext;
  TCluster* showparts = nullptr;
  TCluster* readahead = nullptr;
  uint8_t showpartitions = 0;
  TToolBarCtrl* toolbar = nullptr;
};

// Runs the dialog on r (no members: an empty set), as installed into the selection flow's
// construction slot: request bit 0x80 allows the automatic calculation. True on OK with the set
// in r and the "Show partitions" choice in showpartitions; on Cancel r is released.
bool raiddlg_construct(TUIObjectCtrl* owner, raidparams& r, uint8_t request,
                       int32_t& showpartitions);
// Destroys the kept dialog; the next run builds a new one.
void UNIT_RaidDlg_Clear();
// The dialog kept between runs (nil before the first).
traiddialog* raiddlg_instance();

// The partition chooser behind the "Partition..." button of a member's segment (installed by
// the partitions layer; none: the button stays disabled).
void raiddlg_setpartcallback(TPartRangeCallback callback);
// The RAID calculation's parameter dialog (installed by the scan layer): attaches a calculation
// record to the set and asks for its parameters; false when cancelled or none is installed.
using TRaidCalcDialog = bool (*)(TUIObjectCtrl* owner, raidparams& set);
void raiddlg_setcalcdialog(TRaidCalcDialog dialog);

// How the dialogs are run (the construction dialog and the rotation editor): ExecuteDialog,
// replaceable by tests.
using TRaidDialogRunner = int32_t (*)(TUIEventTarget* owner, TDialog* dialog, void* record);
extern TRaidDialogRunner raiddialogrunner;

}  // namespace vorn
