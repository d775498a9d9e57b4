// The partition model's configuration variables and their defaults.
#include "partitions/partcfg.h"

namespace vorn {

uint8_t readdump = 0;
uint8_t partsearchold = 0;

}  // namespace vorn
