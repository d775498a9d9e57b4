// The ReFS dialogs: the "ReFS - Open Volume" box, the question of the parameter check and the
// "Go to File record" question, installed for the engine at start-up.
#pragma once

#include <cstdint>

#include "unixfs/refsdrv_open.h"

namespace vorn {

class TUIObjectCtrl;

// The open-volume box over the record (19 fields); true when closed with OK, the values then
// written back (a size in bytes that overflows shows "Invalid input." and the box again).
bool refs_openparams_dlg(TUIObjectCtrl* owner, refs_initparams& p, uint32_t ss);

void refs_ui_install();

}  // namespace vorn
