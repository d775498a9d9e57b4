// The template menu of the disk editor: the loaded templates, "Update templates" and "&Help".
#pragma once

#include <cstdint>

namespace vorn {

class TUIObjectCtrl;

// Shows the menu at the top-left corner of the viewer's control (marking the viewer's template
// number when marked is 0 or more); the choice reaches the window as command 5756 with the item's
// id (TemplatesOnSelected). True when an item was chosen.
bool TemplatesSelect(TUIObjectCtrl* window, TUIObjectCtrl* viewer, int32_t marked);

}  // namespace vorn
