// The configuration variables that the NTFS search and reconstruction own (set from the
// configuration file at start-up, named after their keys).
#pragma once

#include <cstdint>

namespace vorn {

extern int32_t ntfs_volumeseachblock;  // "volumeseachblock=": 4,194,304, a power of two >= 4,096
extern int32_t ntfsmaxvolumes;         // "ntfsmaxvolumes=": 1,024, positive
extern int32_t ntfsmaxprocstarts;      // "ntfsmaxprocstarts=": 1,024, positive
extern int32_t ntfsmaxmftruns;         // "ntfsmaxmftruns=": 2,097,152, 1 .. 16,777,215
extern int32_t ntfsmaxprocmftruns;     // "ntfsmaxprocmftruns=": 32,767, 1 .. 16,777,215
extern int32_t ntfsmaxindxrecs;        // "ntfsmaxindxrecs=": 0, not negative
extern uint8_t ntfsthoroughsearch;     // "ntfsthoroughsearch=": on
extern int32_t ntfsmftshift;           // "ntfsmftshift=": 4, 0 or a power of two up to 512
extern int32_t ntfsrestrunlen;         // "ntfsrestrunlen=": 4

// Applies one "key=value" line of a key the NTFS search owns: true when the key is one of them (a
// value that is empty or refused leaves its variable unchanged).
bool ntfssearchcfg_setline(const char* line);

}  // namespace vorn
