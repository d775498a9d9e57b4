// The RAID calculation's parameter dialog: a two-page input box over a `raidscan_params` record
// that corrects what does not fit and shows itself again until the values agree.
#pragma once

#include "scan/raidscan_module.h"

namespace vorn {

class TUIObjectCtrl;
struct device;
struct devscan_modparams;
struct raidparams;

// Edits the record for the set; true when the user confirmed consistent values. A new record
// (disks 0) gets the defaults first and, on acceptance, the set loses its missing members; the
// set's read stripe is set.
bool raidscan_paramsdlgex(TUIObjectCtrl* owner, raidparams& set, raidscan_params& p);

// A set's first parameters: a zeroed record attached to the set and edited; cancelled, the record
// is dropped again and the result is false.
bool raidscan_newparamsdlg(TUIObjectCtrl* owner, raidparams& set);

// Edits the calculation parameters of a set under calculation through the holder's record (a
// copy of the set's parameters is made when the holder is empty). Changed values need the
// restart question ("Do you wish to start a new scan?", its choices in/out as kRestartNew and
// kRestartClear); declined, the dialog shows again. True when accepted, the record then in the
// holder; cancelled, the holder is left as it was. The set itself changes only when the scan
// takes the record.
bool raidscan_paramsdlg(TUIObjectCtrl* owner, device* dev, devscan_modparams*& holder,
                        uint32_t& choices);

}  // namespace vorn
