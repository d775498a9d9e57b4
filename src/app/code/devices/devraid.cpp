// RAID set records.
#include "devices/devraid.h"

namespace vorn {

// Replaces an aligned buffer that is too small, losing its old bytes, and resets set records by
// assigning a fresh one, which frees their members.
bool raidiobuffer::alloc(size_t bytes) {
  if (p_ && size_ >= bytes) return true;
  const size_t rounded = (bytes + 4095) & ~size_t(4095);
  if (rounded < bytes) return false;
  p_.reset(static_cast<uint8_t*>(std::aligned_alloc(4096, rounded ? rounded : 4096)));
  size_ = p_ ? bytes : 0;
  return p_ != nullptr;
}

void raid_initparams(raidparams& r) { r = raidparams{}; }

void raid_doneparams(raidparams& r) { r = raidparams{}; }

}  // namespace vorn
