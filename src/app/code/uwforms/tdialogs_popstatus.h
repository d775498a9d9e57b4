// The progress window's dialog: a 78 x 6 dialog with the status text, a progress bar and the
// Abort button (command 2, flags 9), which hands its slots to the foundation's window object
// (tpopstatuswnd) and is made through the factory the framework installs at start-up.
#pragma once

#include <memory>

#include "foundation/driverex_popwnd.h"

namespace vorn {

// The factory of the progress window's dialog.
std::unique_ptr<TPopStatusDialog> MakePopStatusDialog(tpopstatuswnd& window);
// Installs the factory and the waits' host (called where the framework starts).
void AfxInstallPopStatusDialog();

}  // namespace vorn
