// The NTFS search's configuration variables and their defaults.
#include "ntfssearch/ntfssearchcfg.h"

namespace vorn {

int32_t ntfs_volumeseachblock = 4194304;
int32_t ntfsmaxvolumes = 1024;
int32_t ntfsmaxprocstarts = 1024;
int32_t ntfsmaxmftruns = 2097152;
int32_t ntfsmaxprocmftruns = 32767;
int32_t ntfsmaxindxrecs = 0;
uint8_t ntfsthoroughsearch = 1;
int32_t ntfsmftshift = 4;
int32_t ntfsrestrunlen = 4;

}  // namespace vorn
