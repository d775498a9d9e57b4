// The FAT drivers' configuration variables and their defaults.
#include "fat/fatcfg.h"

namespace vorn {

int32_t fatdirentryaccept = 1;
uint8_t fatinvdirtotree = 0;
uint8_t fatfoundtoroot = 1;
int32_t fat_volumeseachblock = 4194304;
int32_t fatmaxvolumes = 1024;

}  // namespace vorn
