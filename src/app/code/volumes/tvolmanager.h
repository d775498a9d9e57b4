// The volume manager as the application sees it: the object behind an open volume that owns
// its directory tree and panels, and the drive-data record that tells an editor which object
// it shows. The file systems derive their managers from tvolmanager; the base answers "no
// work" and leaves the menus alone.
#pragma once

#include <cstdint>

namespace vorn {

struct device;
class TMenuControl;

// The object a drive-data record points at: where its records lie on the device.
struct drvobjdata {
  int64_t start = 0;    // byte offset on the device
  int64_t size = 0;     // bytes
  int64_t records = 0;  // number of records
};

// The editor's view of an object: device, object, position and how it is shown.
struct drvdata {
  device* dev = nullptr;
  drvobjdata* object = nullptr;  // owned by whoever filled the record
  int64_t currec = 0;            // current record
  int32_t recofs = 0;            // offset in the record
  uint32_t flags = 0;            // display flags
  int32_t viewtype = 0;
};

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
