// The "Device I/O parameters" dialog: the interface (image type, geometry, sector size) of a
// device being prepared or open, its I/O error handling, the transfer size and handle reset;
// loading and saving the settings as "[ioparams]" files; the SMART viewer's buttons.
//
// One dialog object serves every call: made at the first, kept until UNIT_DiskDlg_Clear. Each
// run starts from its request and changes the edited records only through GetValues: at OK, at
// the save command (into a temporary record) and at an image type change (into a copy).
#pragma once

#include <cstdint>
#include <string>

#include "devices/devparams.h"
#include "uwforms/tdialogs.h"

namespace vorn {

struct device;
class TCluster;
class TComboBoxCtrl;
class TInputInt;
class TStaticCtrl;
class TTabCtrl;
class TBMPButtonCtrl;
class tdevioparamsdlg;

// Called when the user picks another image type: may refill params for the new type (true) or
// refuse it (false: the dialog ends with Cancel). interfacechanged and accesschanged are the
// dialog's flags of the change; imagetype the chosen type (-1 when there is no list).
using TIoParamsCallback = bool (*)(devinitparams* params, bool interfacechanged,
                                   bool accesschanged, intptr_t context, int32_t imagetype);

// What dev_ioparamsdlgex edits; the caller zero-fills it and sets a device or parameters.
struct ioparamsdlgrec {
  device* dev = nullptr;           // the open device whose settings are edited
  iosets* settings = nullptr;      // nil: the iosets of the parameters
  uint8_t flag = 0;                // the caller's; the dialog does not read it
  devinitparams* params = nullptr; // nil: the device's own
  TIoParamsCallback callback = nullptr;
  intptr_t context = 0;            // handed to the callback
};

// Runs the dialog on the request: 1 for OK, 2 for Cancel (also when it cannot be shown, or
// while it already runs).
int32_t dev_ioparamsdlgex(TUIObjectCtrl* owner, ioparamsdlgrec& request);
int32_t dev_ioparamsdlg(TUIObjectCtrl* owner, device* dev);
// The form a device's I/O error dialog calls (`device::ioparamscallback`).
int32_t devioparamsdefdlg(TUIObjectCtrl* owner, device* dev, int32_t flag);
// The kept dialog object (nil before the first call) and its release.
tdevioparamsdlg* devioparams_instance();
void devioparams_clear();
// How the dialog is run: ExecuteDialog, replaceable by tests.
using TIoParamsDialogRunner = int32_t (*)(TUIEventTarget* owner, TDialog* dialog, void* record);
extern TIoParamsDialogRunner ioparamsdialogrunner;

class tdevioparamsdlg : public TDialog {
 public:
  // Private commands.
  enum : int32_t { cmLoad = 1024, cmSave = 1025, cmMenu = 1027, cmSmart = 1043, cmSatIdent = 1044 };
  // Pages.
  enum : int32_t { kPageInterface = 0, kPageErrors = 1, kPageAdditional = 2 };

  tdevioparamsdlg();  // Init: lays the controls out
  ~tdevioparamsdlg() override;

  void HandleEvent(TQueueEvent& event) override;
  int32_t OnCommand(int32_t id, intptr_t info) override;
  void OnInitDialog(void* record) override;
  void EndModal(int32_t result) override;
  bool Valid(int32_t command) override;

  // ---- The dialog's procedures ----
  void UpdateValues(iosets* s, devinitparams* p, devinitparams* d);
  void GetValues(iosets* s, devinitparams* p, devinitparams* d);
  bool ValidValues(bool checkgeometry, bool movetopage);
  void updatecurcapacity(bool bpschanged);
  bool isinterfacechangeable() const;
  void oninterfacechange(bool interfacechanged, bool accesschanged);
  void deviodlg_smart_updatebtn();
  void DevIOMenu();
  // A control changed (notifications 56, 58 and 60 with the sending control).
  void OnControlChanged(TView* view);

  // ---- State ----
  ioparamsdlgrec req;
  devinitparams* display = nullptr;  // whose image type and parameter line are shown
  bool handleresetchanged = false;
  uint32_t timeoutbits = 0;
  std::u16string titletext, capacitytext, linetext;

  // ---- Controls ----
  TTabCtrl* tabs = nullptr;
  // Interface
  TInputInt* titleline = nullptr;
  TComboBoxCtrl* imagetype = nullptr;
  TCluster* chsbox = nullptr;
  TInputInt* blocksize = nullptr;
  TInputInt* blockcount = nullptr;
  TInputInt* physcyl = nullptr;
  TInputInt* physheads = nullptr;
  TInputInt* physsectors = nullptr;
  TComboBoxCtrl* bps = nullptr;
  TInputInt* lbasize = nullptr;
  TInputInt* cylinders = nullptr;
  TInputInt* heads = nullptr;
  TInputInt* sectors = nullptr;
  TInputInt* capacity = nullptr;
  TInputInt* paramline = nullptr;
  // I/O errors
  TCluster* ioalways = nullptr;
  TCluster* ionow = nullptr;
  TCluster* readyalways = nullptr;
  TCluster* readynow = nullptr;
  TInputInt* retries = nullptr;
  TInputInt* seekretries = nullptr;
  TCluster* badfilleron = nullptr;
  TComboBoxCtrl* badfiller = nullptr;
  TInputInt* jump = nullptr;
  TCluster* jumpreturn = nullptr;
  TComboBoxCtrl* skipfiller = nullptr;
  // Additional
  TInputInt* transfer = nullptr;
  TInputInt* timeout1 = nullptr;
  TInputInt* timeout2 = nullptr;
  TCluster* handlereset = nullptr;
  TBMPButtonCtrl* smartbutton = nullptr;
  TInputInt* smartstate = nullptr;
  TBMPButtonCtrl* satbutton = nullptr;
  // Bottom
  TBMPButtonCtrl* menubutton = nullptr;
  TBMPButtonCtrl* okbutton = nullptr;

  // The popup menu of load and save (replaceable by tests): the chosen command, 0 for none.
  int32_t (*menurunner)(tdevioparamsdlg* dialog, bool saveenabled) = nullptr;

 private:
  void UpdateOk(bool checkgeometry);
  void UpdateErrorControls();
};

}  // namespace vorn
