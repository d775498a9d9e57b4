// A whole recovery of an opened NTFS volume through its volume manager, shared by the recovery
// oracle test and the recovery benchmark (no test framework here).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hostilentfs.h"

namespace vorn::test {

struct recovered {
  bool ran = false, completed = false, aborted = false;
  recocounters counters;
  uint32_t faileddirs = 0;                 // counted under "Failure opening"
  std::vector<std::u16string> failedpaths;  // the first of them, as the summary shows them
};

inline recovered fromoutcome(const hostile::outcome& o) {
  return {o.ran, o.completed, o.aborted, o.counters, o.faileddirs, o.failedpaths};
}

// Recovers every item of the classes in `rmask` of the manager's tree (loaded on the way, or
// rebuilt before) into the folder `dest`, with the destination check off (the image is a file)
// and the unattended answers of the hostile-volume helper.
inline recovered recovermanager(device* dev, tntvolumemanager& m, uint32_t rmask,
                                const std::string& dest) {
  return fromoutcome(hostile::recover(dev, m, rmask, dest, hostile::budget{}));
}

// Recovers every item of the classes in `rmask` of the volume on `dev` into the folder `dest`.
// With rebuild, from the tree rebuilt from the volume's MFT records instead of its indexes.
inline recovered recovervolume(device* dev, std::unique_ptr<tntfs_volume> vol, uint32_t rmask,
                               const std::string& dest, bool rebuild = false) {
  return fromoutcome(
      hostile::recoverntfs(dev, std::move(vol), rebuild, dest, hostile::budget{}, rmask));
}

}  // namespace vorn::test
