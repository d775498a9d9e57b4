// Start-up entries of the file-system scan modules (ext, HFS+ and ReFS): the shell
// registers their constructors in the scan's module table and installs the question their
// recalculation commands ask. Kept apart from the modules' headers, which bring the scan's
// cluster-type tables with them.
#pragma once

#include <cstdint>
#include <functional>

namespace vorn {

class tdevscan_module;

// The question which evidences a recalculation uses (installed by the application; tests install
// their own). flags receives the recalculation flags; false when the user cancelled.
using fsscan_recalcquestion = std::function<bool(const tdevscan_module* module, uint32_t& flags)>;
void fsscan_setrecalcquestion(fsscan_recalcquestion question);

// Enters (removes) the ext module's constructor and section test in the scan's module table.
void extfsscan_register();
void extfsscan_unregister();
// The same for the ReFS module.
void refsscan_register();
void refsscan_unregister();
// The same for the HFS+ module.
void hfsscan_register();
void hfsscan_unregister();

}  // namespace vorn
