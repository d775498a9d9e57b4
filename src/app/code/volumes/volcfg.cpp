// The volume services' configuration variables and their defaults.
#include "volumes/volcfg.h"

#include "foundation/cfgkeys.h"

namespace vorn {

// Holds the settings as plain globals with their start-up defaults and changes them from
// configuration lines. volcfg_setline hands the line and a key table to the shared key reader, and
// the table's entries parse a value straight into its global.
int64_t splitfilesize = 0;
uint8_t enumfilesfirst = 1;
int32_t maxrecoverdepth = 1024;
int32_t maxfilerenames = 16;
int32_t maxdirrenames = 16;
uint8_t recovermaybreakblock = 0;
int32_t filecachesize = 32768;
uint8_t panelsortflags = 1;
int32_t maxtreechilditems = 2048;

namespace {

constexpr int32_t kMinFileCache = 3;

}  // namespace

bool volcfg_setline(const char* line) {
  // The lambdas capture nothing, as the variables they write are globals, so one static table
  // serves every call.
  static const cfgkey kKeys[] = {
      {"splitfilesize=", [](const char* l, const char* k) { cfg_int64(l, k, splitfilesize); }},
      {"enumfilesfirst=", [](const char* l, const char* k) { cfg_flag(l, k, enumfilesfirst); }},
      {"maxrecoverdepth=",
       [](const char* l, const char* k) { cfg_positive(l, k, maxrecoverdepth); }},
      {"maxfilerenames=", [](const char* l, const char* k) { cfg_int32(l, k, maxfilerenames); }},
      {"maxdirrenames=", [](const char* l, const char* k) { cfg_int32(l, k, maxdirrenames); }},
      {"recovermaybreakblock=",
       [](const char* l, const char* k) { cfg_flag(l, k, recovermaybreakblock); }},
      {"filecachesize=",
       [](const char* l, const char* k) { cfg_atleast(l, k, kMinFileCache, filecachesize); }},
      {"panelsortflags=",
       [](const char* l, const char* k) {
         int64_t v;
         // Only bit 0x40 counts, stored as 1 or 0: 0x41 gives 1, 0x3F gives 0. v has no value
         // unless cfg_num succeeds.
         if (cfg_num(l, k, u"%l", v)) panelsortflags = (v & 0x40) != 0;
       }},
      {"maxtreechilditems=",
       [](const char* l, const char* k) { cfg_int32(l, k, maxtreechilditems); }},
  };
  return cfg_setline(kKeys, line);
}

}  // namespace vorn
