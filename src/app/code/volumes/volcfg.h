// The configuration variables that the volume services and recovery own (set from the
// configuration file at start-up, named after their keys).
#pragma once

#include <cstdint>

namespace vorn {

extern int64_t splitfilesize;         // "splitfilesize=": 0
extern uint8_t enumfilesfirst;        // "enumfilesfirst=": on
extern int32_t maxrecoverdepth;       // "maxrecoverdepth=": 1,024, positive
extern int32_t maxfilerenames;        // "maxfilerenames=": 16
extern int32_t maxdirrenames;         // "maxdirrenames=": 16
extern uint8_t recovermaybreakblock;  // "recovermaybreakblock=": off
extern int32_t filecachesize;         // "filecachesize=": 32,768, at least 3
extern uint8_t panelsortflags;        // "panelsortflags=": on (bit 0x40 of the value)
extern int32_t maxtreechilditems;     // "maxtreechilditems=": 2,048

// Applies one "key=value" line of a key the volume services owns: true when the key is one of them (a
// value that is empty or refused leaves its variable unchanged).
bool volcfg_setline(const char* line);

}  // namespace vorn
