// The editor host on the window framework: the application's command queue, status updates,
// message boxes and file dialogs. Installed by the shell at start-up.
#pragma once

namespace vorn {

// Installs the framework's editor host (false: back to the default, which does nothing).
void editor_ui_install(bool install = true);

}  // namespace vorn
