// The load and save commands of I/O settings files ("[ioparams]" sections), as the I/O
// parameters dialog runs them: a file dialog, the file, and a message when it fails. Both share
// one remembered file name for the run of the program.
#pragma once

#include <string>

#include "devices/devparams.h"

namespace vorn {

class TUIObjectCtrl;

// Asks for a file name and writes "[ioparams]" and the settings of s. Nothing happens when the
// user cancels; a file that cannot be created or written is reported.
void devinit_dlgstoreiosets(TUIObjectCtrl* owner, const iosets& s);
// Asks for a file and reads its "[ioparams]" section into s; true when s was replaced. A file
// that cannot be read or has no such section is reported and leaves s alone.
bool devinit_dlgloadiosets(TUIObjectCtrl* owner, iosets& s);
// The remembered name ("ioparams.ini" until a load or save succeeds); settable for tests.
std::u16string devinit_iosetsfilename();
void devinit_setiosetsfilename(const std::u16string& name);

}  // namespace vorn
