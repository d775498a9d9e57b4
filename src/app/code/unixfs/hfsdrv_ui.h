// The HFS+ dialogs: the "HFS - Open Volume" box and the questions of the parameter checks,
// installed for the engine's checks at start-up.
#pragma once

#include "unixfs/hfsdrv_open.h"

namespace vorn {

class TUIObjectCtrl;

// The open-volume box over the record (43 fields); true when closed with OK, the values then
// written back. No value is checked here.
bool hfs_openparams_dlg(TUIObjectCtrl* owner, hfs_initparams& p);

// Installs the box and the questions for _hfs_open_volume_params.
void hfs_ui_install();

}  // namespace vorn
