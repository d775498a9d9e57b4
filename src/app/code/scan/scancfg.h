// The configuration variables that the device scan engine owns (set from the configuration
// file at start-up, named after their keys).
#pragma once

#include <atomic>
#include <cstdint>

namespace vorn {

extern int64_t devscan_except_at;         // "devscan_except_at=": 0
extern uint8_t devscan_logcompat;         // "devscan_logcompat=": off
extern uint8_t devscan_logcompat2;        // set when "devscan_logcompat=" is exactly 2
extern int32_t devscan_volumeseachblock;  // "volumeseachblock=": 4,194,304, a power of two >= 4,096
extern int32_t showvolumesnum;            // "showvolumesnum=": 2,048
// The modules' memory at which a scan stops (bytes; 0 no limit): 1.5 GiB until the user
// chooses to continue past it.
constexpr uint32_t kScanMemLimitDefault = 1610612736;
extern std::atomic<uint32_t> scanmemlimit;

// Applies one "key=value" line of a key the device scan owns: true when the key is one of them (a
// value that is empty or refused leaves its variable unchanged).
bool scancfg_setline(const char* line);

}  // namespace vorn
