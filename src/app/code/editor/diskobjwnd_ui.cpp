// The editor-window base.
#include "editor/diskobjwnd_ui.h"

#include "uwforms/vorndata_menu.h"

namespace vorn {

TMenuControl* TDiskObjectWindow::GetMenu() { return GetMainMenu(1); }

}  // namespace vorn
