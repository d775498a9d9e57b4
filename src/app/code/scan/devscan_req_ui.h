// The question whether an existing scan is to be restarted.
#pragma once

#include <cstdint>

namespace vorn {

class TUIEventTarget;
class tdevscan_module;

// Restart choices: start a new scan, clear the previous results, clearing is forced.
constexpr uint32_t kRestartNew = 1, kRestartClear = 2, kRestartClearForced = 4;

// Asks "Do you wish to start a new scan?" with the check box "clear previous scan results"
// unless the choices already answer it. Yes sets kRestartNew, and kRestartClear when the box is
// ticked; false when the user declines.
bool devscan_restartquery(TUIEventTarget* owner, uint32_t& flags);

// Asks what a recalculation of the module's volumes uses: FS structures, raw file signatures,
// long calculation. flags receives the recalculation flags; false when cancelled.
bool devscan_getrecalcflags(TUIEventTarget* owner, const tdevscan_module* module,
                            uint32_t& flags);

}  // namespace vorn
