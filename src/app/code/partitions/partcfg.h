// The configuration variables that the partition model owns (set from the configuration file
// at start-up, named after their keys).
#pragma once

#include <cstdint>

namespace vorn {

extern uint8_t readdump;       // "readdump=": off
extern uint8_t partsearchold;  // "partsearchold=": off

}  // namespace vorn
