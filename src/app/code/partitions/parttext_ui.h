// The partitions view's file commands: the text screenshot saved through a file dialog, and the
// partitioning saved to, loaded from and dumped as change files.
#pragma once

#include "partitions/diskinfo.h"

namespace vorn {

class TUIObjectCtrl;

// Asks for a file ("partitions.txt") and writes the view into it; false when cancelled or the
// file cannot be created (said in a message), true after a write error (also said).
bool Part_TextShot(TUIObjectCtrl* owner, disk_info* holder);
// Reads the sectors of every listed table (a failed read is said and the saving goes on) and
// saves them, as stored on the medium, to a change file ("dumppart.dat").
bool diskpart_SavePartitions(TUIObjectCtrl* owner, disk_info* holder);
// Loads a saved partitioning into the journal as the partition manager's change; false while
// the device holds unapplied changes.
bool diskpart_LoadPartitions(TUIObjectCtrl* owner, disk_info* holder);
// Dumps the sectors the partition code holds as a virtual RAID description.
bool diskpart_DumpRAID(TUIObjectCtrl* owner, disk_info* holder);

}  // namespace vorn
