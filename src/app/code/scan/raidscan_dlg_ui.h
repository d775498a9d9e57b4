// The RAID calculation's parameter dialog: a two-page input box over a `raidscan_params` record
// that corrects what does not fit and shows itself again until the values agree.
#pragma once

#include "scan/raidscan_module.h"

namespace vorn {

class TUIObjectCtrl;
struct raidparams;

// Edits the record for the set; true when the user confirmed consistent values. A new record
// (disks 0) gets the defaults first and, on acceptance, the set loses its missing members; the
// set's read stripe is set.
bool raidscan_paramsdlgex(TUIObjectCtrl* owner, raidparams& set, raidscan_params& p);

}  // namespace vorn
