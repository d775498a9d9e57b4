// The base of the disk-editor and record windows as the application sees them: a panel that
// shows the editor's main-menu variant while it is active and tells whether its viewer holds
// unwritten edits. The editor windows derive from it and fill in the panel's operations.
#pragma once

#include <cstdint>

#include "uwforms/frames.h"

namespace vorn {

// Window ids of the editor panels.
constexpr int32_t kWndDiskEditor = 4898;
constexpr int32_t kWndClusterMap = 5147;

class TDiskObjectWindow : public TFrame {
 public:
  using TFrame::TFrame;
  // The main menu of variant 1 (with the editor's commands).
  TMenuControl* GetMenu() override;
  // True when the viewer holds edits not yet handed to the modification journal.
  virtual bool BuffersModified() { return false; }
};

}  // namespace vorn
