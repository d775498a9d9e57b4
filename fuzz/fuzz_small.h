// Small tables for the fuzz targets that open devices or volumes. The settings' defaults size
// the sector cache, the double buffer (and the chunks read in its size) and the file-record cache
// for whole disks: allocating and clearing them for every input costs far more than the input's
// own work. Smaller tables take the same paths and reach their limits sooner.
#pragma once

#include "devices/devcfg.h"
#include "volumes/volcfg.h"

namespace vorn::fuzz {

// Before a device is opened (after any reset of the device settings).
inline void smalldevices() {
  devcfg::diskcache = 262144;
  devcfg::dblbuffer = 65536;
}

// Before a volume manager is made.
inline void smallvolumes() { filecachesize = 64; }

}  // namespace vorn::fuzz
