// The change services' questions, messages and file dialogs on the window framework.
#pragma once

namespace vorn {

// Installs them (`devmod_setui`); called once at start-up.
void dev_installmodui();

}  // namespace vorn
