// The scan engine's configuration variables and their defaults.
#include "scan/scancfg.h"

namespace vorn {

int64_t devscan_except_at = 0;
uint8_t devscan_logcompat = 0;
uint8_t devscan_logcompat2 = 0;
int32_t devscan_volumeseachblock = 4194304;
int32_t showvolumesnum = 2048;

}  // namespace vorn
