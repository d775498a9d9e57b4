/*
 * Both hooks are empty, so calling them has no effect.
 */
#include "devices/diskserv.h"

namespace vorn {

void UNIT_DiskServ_Initialize() {}

void UNIT_DiskServ_Finalize() {}

}  // namespace vorn
