// The standalone NTFS search's worker: the blocks of the range in bisection order (the first
// block, then the middle, the quarters, the odd eighths, ...), the probing of each block for
// FILE, BAAD and INDX records, stretches known fragments cover skipped, the amount scanned, and
// the thread that runs the steps while the search runs.
#pragma once

#include <atomic>
#include <cstdint>

#include "devices/devparams.h"
#include "ntfssearch/ntfsscan.h"

namespace vorn {

// Run states of the search thread.
constexpr uint8_t kNtfsRunIdle = 0, kNtfsRunSuspended = 1, kNtfsRunEnded = 2, kNtfsRunRunning = 3;

// What the thread shares with the search window: the state, whether the thread lives, and the
// device's I/O settings saved between two threads.
struct ntfs_searchthread {
  ntfs_scan_info* state = nullptr;
  std::atomic<bool> alive{false};
  iosets saved{};
  bool hassaved = false;
};

// Record hits are probed with a look-ahead sector ("ntfsmftshift=" 1..31).
bool ntfs_shiftrecisbeyondblock();
// Sectors per block: "volumeseachblock=" bytes in sectors of the size given.
int32_t ntfs_defspblock(uint32_t sectorsize);

uint8_t ntfs_runstate(const ntfs_scan_info& s);
void ntfs_setrunstate(ntfs_scan_info& s, uint8_t state);

// Forgets the block-to-block carry-over: buffer fill, last INDX record, current fragment.
void ntfssearch_onnextblock(ntfs_scan_info& s);
// Applies a range change: per-block fields reset, boot-sector evidence of the range gathered.
void ntfs_OnRangeChanged(ntfs_scan_info& s);
// The first stretch [x, y) of sectors at or after sector q that no known fragment covers.
void getnotscannedrange(const ntfs_scan_info& s, int64_t& x, int64_t& y, int64_t q);
// Recomputes the amount scanned.
void ntfs_updatetotalread(ntfs_scan_info& s);
// Sets the range [first, last] (sectors) and the bisection parameters for a new search.
void _ntfs_setscanrange(ntfs_scan_info& s, int64_t first, int64_t last, int32_t block);
// One step: at most one block read; sec left where the next step continues.
void ntfs_scanLoop(ntfs_scan_info* s);
// The thread: runs steps while the run state is running. 1 when it ran, 0 when the device could
// not be locked.
int32_t ntfsscan_threadfunc(ntfs_searchthread& w);

}  // namespace vorn
