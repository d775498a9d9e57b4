// The partition model's configuration variables and their defaults.
#include "partitions/partcfg.h"

#include "foundation/cfgkeys.h"

namespace vorn {

uint8_t readdump = 0;
uint8_t partsearchold = 0;

bool partcfg_setline(const char* line) {
  static const cfgkey kKeys[] = {
      {"readdump=", [](const char* l, const char* k) { cfg_flag(l, k, readdump); }},
      {"partsearchold=", [](const char* l, const char* k) { cfg_flag(l, k, partsearchold); }},
  };
  return cfg_setline(kKeys, line);
}

}  // namespace vorn
