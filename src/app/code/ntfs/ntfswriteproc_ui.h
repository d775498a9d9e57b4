// The dialogs of the NTFS write commands, installed for the engine at start-up.
#pragma once

#include "ntfs/ntfswriteproc.h"

namespace vorn {

void ntfs_writeproc_ui_install();

}  // namespace vorn
