// The volume services' configuration variables and their defaults.
#include "volumes/volcfg.h"

namespace vorn {

int64_t splitfilesize = 0;
uint8_t enumfilesfirst = 1;
int32_t maxrecoverdepth = 1024;
int32_t maxfilerenames = 16;
int32_t maxdirrenames = 16;
uint8_t recovermaybreakblock = 0;
int32_t filecachesize = 32768;
uint8_t panelsortflags = 1;
int32_t maxtreechilditems = 2048;

}  // namespace vorn
