// The configuration variables that the partition model owns (set from the configuration file
// at start-up, named after their keys).
#pragma once

#include <cstdint>

namespace vorn {

extern uint8_t readdump;       // "readdump=": off
extern uint8_t partsearchold;  // "partsearchold=": off

// Applies one "key=value" line of a key the partition model owns: true when the key is one of them (a
// value that is empty or refused leaves its variable unchanged).
bool partcfg_setline(const char* line);

}  // namespace vorn
