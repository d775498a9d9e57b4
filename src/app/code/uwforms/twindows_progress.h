// Connects the foundation's progress record and message-pumping waits to the framework's
// event queue and synchronous calls.
#pragma once

namespace vorn {

// Installs the queue and call-slot host of the waits (at start-up, on the UI thread).
void AfxInstallProgressHost();

}  // namespace vorn
