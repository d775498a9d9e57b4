// The device scan as the application sees it: the per-device scan context and the offer to
// save unsaved scan results. The scan engine is not built yet: no context ever holds unsaved
// results.
#pragma once

namespace vorn {

class TUIObjectCtrl;

// The scan context of one device (device::devscan).
struct devscan_info;

// Offers to save unsaved scan results of ctx; false when the user cancels.
bool devscan_autosavelogdlg(TUIObjectCtrl* owner, devscan_info* ctx, bool flag);

}  // namespace vorn
