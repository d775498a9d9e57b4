// The scan-context services while no scan engine exists: nothing is ever unsaved.
#include "scan/devscan_ui.h"

namespace vorn {

bool devscan_autosavelogdlg(TUIObjectCtrl*, devscan_info*, bool) { return true; }

}  // namespace vorn
