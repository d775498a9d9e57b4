// Administrator rights: the check at start, the question, and the restart of the program with
// rights through pkexec (an argument vector carrying "-ini" and the configuration path).
#pragma once

#include <string>
#include <vector>

#include "uwforms/tdialogs.h"

namespace vorn {

// True when the process may access devices: its effective user id is 0. Reading and writing
// block devices needs root on a stock system (their nodes are 0660 root:disk, and the ioctls
// that query and lock them are refused to others), so membership of "disk" alone is not taken.
bool UAC_IsAdmin();
// Starts a new instance of the program with rights and waits for it; when it could not be
// started (pkexec missing, no polkit agent, request declined) says how to start vorn with
// rights. True: this instance ends either way.
bool UAC_Elevate();
// True when the process may go on (rights, or "notadmin=" set); otherwise the configuration
// file is closed, the question is asked (and on "Admin" UAC_Elevate runs) and the result is false: this instance ends.
bool UAC_Continue();
// The question's events: its Help button opens the rights' help page.
void UACDlgEventHandler(TDialog* dialog, TQueueEvent& event);

// The argument vector of the restart: pkexec, the program's path, "-ini" with the
// configuration path, then the program's other arguments ("-ini" switches left out).
std::vector<std::string> UAC_ElevateArgv();

}  // namespace vorn
