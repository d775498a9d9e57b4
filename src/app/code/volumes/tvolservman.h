// The levels of the manager chain above the base, as far as the application needs them before
// the cluster map and the panel service are built: the panel level's idle processing and the
// view it shows (the volume's own tree or the virtual file system of found files).
#pragma once

#include <cstdint>

#include "volumes/tvolmanager.h"

namespace vorn {

// The cluster-map level (slots 29-37 come with the cluster map).
class tvollinkmanager : public tvolmanager {
 public:
  using tvolmanager::tvolmanager;
};

// Virtual-file-system state of a manager: its own file-system view, or the found files.
enum : uint8_t { kVolOwnView = 0, kVolVirtualFS = 1 };

// The panel-service level (slots 38-58 come with the panel service).
class TVolServManager : public tvollinkmanager {
 public:
  using tvollinkmanager::tvollinkmanager;
  // Background work between events; true while it has more.
  virtual bool Idle() { return false; }

  uint8_t vfsstate = kVolOwnView;
};

}  // namespace vorn
