// The partition manager's questions, option boxes and file dialog on the window framework, and
// the loading of saved partitioning changes.
#pragma once

#include "partitions/diskinfo.h"

namespace vorn {

class TUIObjectCtrl;

// Installs them (`partman_setui`); called once at start-up.
void partman_installui();
// Loads saved partitioning changes into the journal (only while it holds none).
bool _LoadPartitions(TUIObjectCtrl* owner, disk_info* holder);

}  // namespace vorn
