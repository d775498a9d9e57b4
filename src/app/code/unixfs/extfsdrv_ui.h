// The ext dialogs: the "ExtFS - Open Volume" box and the questions of the parameter checks,
// installed for the engine's checks at start-up.
#pragma once

#include "unixfs/extfsdrv_open.h"

namespace vorn {

class TUIObjectCtrl;

// The open-volume box over the record (two pages, 15 fields); true when closed with OK, the
// values then written back. No value is checked here.
bool extfs_openparams_dlg(TUIObjectCtrl* owner, extfs_initparams& p);

// Installs the box and the questions for _extfs_open_volume_params.
void extfs_ui_install();

}  // namespace vorn
