// The "SMART Values" dialog: the drive's attribute values with their names, worst values, raw
// values and, on request, thresholds.
#pragma once

#include <cstdint>

#include "devices/devsmart.h"
#include "uwforms/tcomview_list.h"
#include "uwforms/tdialogs.h"

namespace vorn {

struct device;
class TCluster;
class TInputInt;

// The attribute list: one row per value entry up to the last used one.
class tdevsmartvwr : public TListViewer {
 public:
  tdevsmartvwr(TUIObjectCtrl* owner, const TRect& rect);
  void OnCreateParentCtrl() override;
  int32_t GetSZText(int32_t row, int32_t column, char16_t* buffer, int32_t length) override;
  smartview* view = nullptr;
};

class tdevsmartdlg : public TDialog {
 public:
  tdevsmartdlg();  // Init
  void OnInitDialog(void* record) override;
  void HandleEvent(TQueueEvent& event) override;

  smartview* view = nullptr;  // the run's record
  tdevsmartvwr* list = nullptr;
  TInputInt* titleline = nullptr;
  TCluster* thresholds = nullptr;
};

// Reads the drive's SMART values (p nil: the device's own parameters; RAID sets never) and, when
// the drive answered, shows them; nothing at all otherwise.
void read_smart_dlg(TUIObjectCtrl* owner, device* dev, const devinitparams* p,
                    const char16_t* title);
// How the dialog is run: ExecuteDialog, replaceable by tests.
using TSmartDialogRunner = int32_t (*)(TUIEventTarget* owner, TDialog* dialog, void* record);
extern TSmartDialogRunner smartdialogrunner;

}  // namespace vorn
