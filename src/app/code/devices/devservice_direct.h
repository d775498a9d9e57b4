// Direct reads of block devices, for the OS service.
#pragma once

#include <cstdint>

namespace vorn {

// Destinations at this alignment are read into directly; others go through an aligned buffer of
// the calling thread.
constexpr uintptr_t kDirectAlign = 4096;

// Reads bytes at byte position pos through fd, a block device opened with `O_DIRECT` whose
// logical sectors have sectorsize bytes (pos and bytes must be multiples of it, else EINVAL).
// 0, or the errno value of the failure: EINVAL when the device refuses direct reads, -9 for a
// read that ended early. done receives the bytes read before the failing piece; a direct read
// that fails tells nothing of what it read itself.
int32_t dev_directread(int fd, uint32_t sectorsize, uint64_t pos, uint64_t bytes, void* buffer,
                       uint64_t& done);

}  // namespace vorn
