// The configuration variables that the NTFS search and reconstruction own (set from the
// configuration file at start-up, named after their keys).
#pragma once

#include <cstdint>

namespace vorn {

extern int32_t ntfs_volumeseachblock;  // "volumeseachblock=": 4,194,304
extern int32_t ntfsmaxvolumes;         // "ntfsmaxvolumes=": 1,024, positive
extern int32_t ntfsmaxprocstarts;      // "ntfsmaxprocstarts=": 1,024, positive
extern int32_t ntfsmaxmftruns;         // "ntfsmaxmftruns=": 2,097,152, 1 .. 16,777,215
extern int32_t ntfsmaxprocmftruns;     // "ntfsmaxprocmftruns=": 32,767, 1 .. 16,777,215
extern int32_t ntfsmaxindxrecs;        // "ntfsmaxindxrecs=": 0, not negative
extern uint8_t ntfsthoroughsearch;     // "ntfsthoroughsearch=": on
extern int32_t ntfsmftshift;           // "ntfsmftshift=": 4, 0 or a power of two up to 512
extern int32_t ntfsrestrunlen;         // "ntfsrestrunlen=": 4

}  // namespace vorn
