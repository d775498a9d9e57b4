// The FAT drivers' configuration variables and their defaults.
#include "fat/fatcfg.h"

#include "foundation/cfgkeys.h"

namespace vorn {

// Defaults stand until fatcfg_setline finds a line's key in its table and passes the matching
// variable to a parser for that kind of value.
int32_t fatdirentryaccept = 1;
uint8_t fatinvdirtotree = 0;
uint8_t fatfoundtoroot = 1;
// Initialisers bypass the parser's checks, so a new default must itself be a power of two, as
// 4194304 = 2^22 is.
int32_t fat_volumeseachblock = 4194304;
int32_t fatmaxvolumes = 1024;

bool fatcfg_setline(const char* line) {
  // A variable without a row here cannot be set from a configuration line.
  static const cfgkey kKeys[] = {
      {"fatdirentryaccept=",
       [](const char* l, const char* k) { cfg_int32(l, k, fatdirentryaccept); }},
      {"fatinvdirtotree=", [](const char* l, const char* k) { cfg_flag(l, k, fatinvdirtotree); }},
      {"fatfoundtoroot=", [](const char* l, const char* k) { cfg_flag(l, k, fatfoundtoroot); }},
      {"volumeseachblock=",
       [](const char* l, const char* k) {
         cfg_pow2(l, k, kMinVolumesEachBlock, fat_volumeseachblock);
       }},
      {"fatmaxvolumes=", [](const char* l, const char* k) { cfg_positive(l, k, fatmaxvolumes); }},
  };
  return cfg_setline(kKeys, line);
}

}  // namespace vorn
