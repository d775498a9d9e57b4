// "Select Disk / Task": where the user chooses what to open (a disk of the device list, a disk
// image or description file of the recent-image list) or a task the caller carries out itself
// (building a RAID set, copying sectors). The focused device's parameters are read as soon as
// it gets the focus (read-only, like every open before a write), shown with its title and a
// description line, adjustable in the I/O parameters dialog, and checked for consistency before
// they are returned.
//
// The dialog object is made at the first call and kept until UNIT_DiskDlg_Clear. Within a run
// the dialog's record either holds one open reference or none; the reference leaves the dialog
// only through GetDeviceInitParams after OK, every other ending releases it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devices/devparams.h"
#include "uwforms/tcomview_list.h"
#include "uwforms/tdialogs.h"
#include "uwforms/tdialogs_hints.h"
#include "uwforms/tdialogs_tabs.h"

namespace vorn {

class tdrivesdialog;
struct DeviceParams;
class TCluster;
class TBMPButtonCtrl;
class TInputInt;

// The task byte of a caller: on entry 0x10 offers "Construct RAID" and 0x20 "Copy Sectors"; on
// return 0 for a device or image, 0x10 or 0x20 for the task chosen.
constexpr uint8_t kTaskRaid = 0x10, kTaskCopy = 0x20;

// Services shown in the device list: 0 the disks, -1 the recent images, 2 and 3 the tasks
// (no list), -2 none chosen yet.
constexpr int32_t kServiceDisks = 0, kServiceImages = -1, kServiceRaid = 2, kServiceCopy = 3,
                  kServiceNone = -2;

// Carried from one run to the next.
extern int32_t drivesdlg_lastservice;  // -2 until a service was chosen once
extern int32_t drivesdlg_lastdevice;   // the list index to select, -1 none

// Runs the dialog: true with the chosen device's parameters in out (an open reference that is
// now the caller's) and task 0, or with no parameters and the task chosen (0x10, 0x20); false
// when cancelled (the task byte unchanged).
bool GetDeviceInitParams(TUIObjectCtrl* owner, uint8_t* devtask, devinitparams& out);
// GetDeviceInitParams in the form the selection flow of devraidselect.h installs: the chosen
// device goes into p.init, the task byte is request.
bool diskdlg_selectdevice(TUIObjectCtrl* owner, DeviceParams& p, uint8_t& request);
// Checks parameters before use, asking where a value is doubtful; may raise lbasize and
// cylinders. True when they may be used.
bool _device_iscorrect_initparams(TUIObjectCtrl* owner, devinitparams& p);
// Destroys the kept dialogs (this one and the I/O parameters dialog); at shutdown.
void UNIT_DiskDlg_Clear();
// The I/O parameters dialog's image-type callback for this dialog's record: reads the focused
// device again for the requested image type; true when its parameters are loaded.
bool devinit_ioparams_notifier(devinitparams* params, bool arg, bool keepsettings,
                               intptr_t dialog, int32_t imagetype);
// The kept dialog (nil before the first call).
tdrivesdialog* drivesdlg_instance();

// How the dialog is run: ExecuteDialog, replaceable by tests.
using TDrivesDialogRunner = int32_t (*)(TUIEventTarget* owner, TDialog* dialog, void* record);
extern TDrivesDialogRunner drivesdialogrunner;

// The device list: the disks or recent images of the shown service, with cached titles.
class tdriveslistvwr : public TListViewer {
 public:
  tdriveslistvwr(TUIObjectCtrl* owner, const TRect& rect, tdrivesdialog* dialog);
  void OnCreateParentCtrl() override;
  bool OnLButtonClick(int32_t item, bool onitem, bool control, bool shift) override;
  bool OnLButtonDblClk(bool, bool, bool) override;
  int32_t GetSZText(int32_t row, int32_t column, char16_t* buffer, int32_t length) override;
  int32_t GetItemIcon(int32_t row) override;
  tdrivesdialog* dialog;
  int32_t service = kServiceNone;
};

// The task list: check marks used like radio buttons (2 on the chosen task, 1 on the others).
class TDevServListBox : public TListBoxEx {
 public:
  TDevServListBox(TUIObjectCtrl* owner, const TRect& rect);
  void OnParentEvent(TQueueEvent& event) override;
  bool OnLButtonClick(int32_t item, bool onitem, bool control, bool shift) override;
  // Shows the first n items of a list text and gives each the state 1.
  void SetTasks(const char16_t* text, int32_t n);
};

class tdrivesdialog : public TDialog {
 public:
  // Private commands.
  enum : int32_t {
    cmDlgReady = 1024,
    cmFillList = 1025,
    cmOpenImage = 1026,
    cmParameters = 1027,
    cmTaskCheck = 1028,
  };

  tdrivesdialog();  // Init: lays the controls out
  ~tdrivesdialog() override;

  int32_t OnCommand(int32_t id, intptr_t info) override;
  void OnInitDialog(void* record) override;
  void OnDestroyModal() override;
  void EndModal(int32_t result) override;
  bool Valid(int32_t command) override;

  // ---- The dialog's procedures ----
  void OnDlgReady();
  void onserviceselect(int32_t service, bool fill, bool focus);
  void FillList(int32_t select);
  void ondriveselect(bool useargs, bool keepsettings, int32_t imagetype);
  void updatevalues();
  void OpenFImage();
  bool ValidParams();
  void OnParameters();
  // Releases the loaded parameters (the open reference); both flags cleared.
  void releaseparams();
  // The focused item of the device list, -1 for none.
  int32_t focused() const;
  // A task-list position read as a service (1 is -1) and back.
  static int32_t servicefromposition(int32_t position) { return position == 1 ? -1 : position; }

  // ---- State ----
  devinitparams params;        // the focused device's parameters
  bool loaded = false;         // params is valid and holds an open reference
  bool attempted = false;      // a read of parameters was tried for the focused item
  std::vector<int32_t> items;  // list indexes of the device list
  std::vector<std::unique_ptr<std::u16string>> titles;  // cached titles per item
  uint8_t* task = nullptr;     // the caller's task byte for this run
  int32_t taskcount = 2;
  int32_t filedialogs = 0;     // open image file dialogs
  bool refused = false;        // a correction in the I/O parameters dialog was refused
  std::u16string description;
  std::u16string tasktext;
  std::u16string imagepaths;   // the image file dialog's buffer
  THintSet hintset{};

  // ---- Controls ----
  TDevServListBox* tasklist = nullptr;
  tdriveslistvwr* devlist = nullptr;
  TInputInt* descline = nullptr;
  TCluster* showparts = nullptr;
  TBMPButtonCtrl* okbutton = nullptr;
  TBMPButtonCtrl* paramsbutton = nullptr;

 private:
  void setdescription(const std::u16string& text);
  bool endwith(int32_t result);
};

}  // namespace vorn
