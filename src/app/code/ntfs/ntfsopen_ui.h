// The NTFS dialogs: the volume parameters dialog and the messages of the parameter checks,
// installed for the engine's checks at start-up.
#pragma once

#include <cstdint>

#include "ntfs/ntfsopen.h"

namespace vorn {

class TUIObjectCtrl;

// The "NTFS - Open Volume" input box over the block; true when closed with OK. The start offset
// is shown in sectors when it is a whole number of device sectors, else in bytes.
bool ntfs_initparams_dlg(TUIObjectCtrl* owner, initparams& p, uint32_t devsectorsize);

// Installs the dialogs and messages for the checks of ntfs_open_volume_params, and the
// reconstruction request dialog.
void ntfs_ui_install();

}  // namespace vorn
