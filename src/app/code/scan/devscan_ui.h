// The device scan's dialogs as the application uses them: the offer to save unsaved scan
// results. The scan engine is not built yet: no context ever holds unsaved results.
#pragma once

#include "scan/devscan.h"

namespace vorn {

class TUIObjectCtrl;

// Offers to save unsaved scan results of ctx; false when the user cancels.
bool devscan_autosavelogdlg(TUIObjectCtrl* owner, devscan_info* ctx, bool flag);

}  // namespace vorn
