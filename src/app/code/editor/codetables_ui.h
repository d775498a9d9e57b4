// The code-table menu of the record views (the editor's "&Encoding..." command): "Unicode" and
// every loaded code table, the current one checked.
#pragma once

#include <cstdint>

namespace vorn {

class TUIObjectCtrl;
class TMenuControl;

// The menu, made anew on every use (the previous one is destroyed).
TMenuControl* UpdateXLTablesMenu();
// Shows the menu at the top-left corner of the viewer's control; the choice reaches the window
// as command 5754 with the item's id (Views_OnCodeTableSelected). True when an item was chosen.
bool Views_SelectCodeTable(TUIObjectCtrl* window, TUIObjectCtrl* viewer);

}  // namespace vorn
