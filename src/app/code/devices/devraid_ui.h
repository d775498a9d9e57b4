// The RAID construction dialog's file commands (load and save a RAID description) and the
// message boxes through which the RAID loaders speak to the user.
#pragma once

namespace vorn {

class TUIObjectCtrl;
struct raidparams;

// Installs the loaders' message box (with its "Do not show this message again" check box);
// called once at start-up.
void dev_installraidmessages();
// "Load RAID parameters": a description file, log or VMDK descriptor chosen by the user is read
// (section "[RAID]") into r; true when a set was read.
bool raid_dlgloadinfo(TUIObjectCtrl* owner, raidparams& r);
// "Save RAID parameters": r written to a file the user chooses; the name is remembered for the
// rest of the run; true when written.
bool raid_dlgstoreinfo(TUIObjectCtrl* owner, raidparams& r);

}  // namespace vorn
