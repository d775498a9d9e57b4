// The volume manager as the application sees it: the object behind an open volume that owns
// its directory tree and panels, and the drive-data record that tells an editor which object
// it shows. The file systems derive their managers from tvolmanager; the base answers "no
// work" and leaves the menus alone.
#pragma once

#include <cstdint>

#include "volumes/drvdata.h"

namespace vorn {

struct device;
class TMenuControl;

// Virtual-file-system state of a manager: its own file-system view, or the found files.
enum : uint8_t { kVolOwnView = 0, kVolVirtualFS = 1 };

class tvolmanager {
 public:
  explicit tvolmanager(device* dev) : dev(dev) {}
  virtual ~tvolmanager() = default;  // Done
  // Background work between events; true while it has more.
  virtual bool Idle() { return false; }
  // Enables, ticks or renames the manager's own items of the menu being shown.
  virtual void OnInitMenu(TMenuControl*, bool) {}

  device* dev;
  uint8_t vfsstate = kVolOwnView;
};

}  // namespace vorn
