#include "volumes/tfsdrv.h"

namespace vorn {

void volprocs_initialize() {}

}  // namespace vorn
