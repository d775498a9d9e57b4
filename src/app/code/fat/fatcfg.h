// The configuration variables that the FAT and exFAT drivers and their volume search own (set
// from the configuration file at start-up, named after their keys).
#pragma once

#include <cstdint>

namespace vorn {

extern int32_t fatdirentryaccept;     // "fatdirentryaccept=": 1 (a level, not a flag)
extern uint8_t fatinvdirtotree;       // "fatinvdirtotree=": off
extern uint8_t fatfoundtoroot;        // "fatfoundtoroot=": on
extern int32_t fat_volumeseachblock;  // "volumeseachblock=": 4,194,304, a power of two >= 4,096
extern int32_t fatmaxvolumes;         // "fatmaxvolumes=": 1,024, positive

// Applies one "key=value" line of a key the FAT drivers owns: true when the key is one of them (a
// value that is empty or refused leaves its variable unchanged).
bool fatcfg_setline(const char* line);

}  // namespace vorn
