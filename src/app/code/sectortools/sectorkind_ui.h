// The "Search for Special Sector" dialog and the editor's special-sector search: the kinds and
// the direction chosen, the search on a device-locked worker, the hit shown in the editor in the
// view type that suits it.
#pragma once

#include <cstdint>

#include "editor/viewt.h"
#include "uwforms/tdialogs.h"

namespace vorn {

struct device;
class TCluster;
class TSpecViewer;

struct specsecsettings {
  uint32_t mask = 0;      // the kinds ticked (bits 0-16)
  uint8_t backward = 0;   // 0 forward, 1 backward
};

class TSpecSectorDlg : public TDialog {
 public:
  TSpecSectorDlg();
  void OnInitDialog(void* record) override;
  bool Valid(int32_t command) override;

  specsecsettings* data = nullptr;
  TCluster* kinds = nullptr;
  TCluster* direction = nullptr;
};

// How the dialog is run: ExecuteDialog, replaceable by tests.
using TSpecSecDialogRunner = int32_t (*)(TUIEventTarget* owner, TDialog* dialog, void* record);
extern TSpecSecDialogRunner specsecdialogrunner;

// The search's hit as the editor's sector-position record.
struct specsecfound {
  int64_t sector = -1;
  viewt view = 0;
};
// Runs the search on a device-locked worker; "Sector not found." when it neither found nor was
// stopped. True with the hit in found.
bool searchSpecSectorfunc(TUIObjectCtrl* owner, device* dev, uint32_t mask, int64_t start,
                          bool backward, specsecfound& found);
// The dialog (after unapplied changes are settled), then the search from the viewer's cursor.
void dosearchspecsec(TUIObjectCtrl* owner, TSpecViewer* viewer);
// The special-sector part of "Search Again": the search from the cursor with the last settings.
void dosearchspecnext(TUIObjectCtrl* owner, TSpecViewer* viewer);

}  // namespace vorn
