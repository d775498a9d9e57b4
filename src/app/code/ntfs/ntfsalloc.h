// The cluster allocator of the NTFS write engine: free clusters of the volume's $Bitmap, setting
// and clearing bit ranges, choosing the clusters a growing attribute gets, the MFT zone (the free
// run right after the MFT, from which only the MFT grows), and the one decision per volume
// whether it may be written. Every byte goes through the attribute writer, so into the device's
// modification journal; the reads that follow see it.
#pragma once

#include <cstdint>

#include "ntfs/ntfsfile.h"
#include "volumes/logerror.h"

namespace vorn {

class tntfs_volume;

// Bytes of $Bitmap handled in one piece.
constexpr uint32_t kBitmapPiece = 1024;

// Free clusters of the volume's $Bitmap; longest: the longest free run in whole zero bytes.
// Bits at or past the volume's cluster count are not counted.
int64_t ntfs_get_free_cluster_count(ntfile& bitmap, int64_t& longest);
// Sets (value true) or clears count bits from bit first, then writes the $Bitmap file's record
// when a size of it changed. A range outside the bitmap is 32773.
logerror _ntfs_set_bitrange(ntfile& bitmap, bool value, int64_t first, int64_t count);
// A run of clusters for an attribute: start in as a hint (-1, -2: none), count in as wanted;
// out the run found, its bits set. flags: kBitsAtStart, kBitsExact, kBitsFromStart.
logerror __ntfs_allocate_clusters(tntfs_volume& vol, int64_t& start, int64_t& count,
                                  uint32_t flags);
logerror ntfs_deallocate_clusters(tntfs_volume& vol, int64_t first, int64_t count);
// The MFT zone: the free run right after the MFT's last cluster, at most half the volume.
logerror ntfs_volume_calcmftarea(tntfs_volume& vol);
// True when the volume may be written: its system files are there and $MFT's data length
// matches its record count (the MFT zone is computed once then).
bool ntfs_volume_writeprepare(tntfs_volume& vol);

}  // namespace vorn
