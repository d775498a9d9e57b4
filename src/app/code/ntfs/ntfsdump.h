// A file's allocated clusters dumped into image files with virtual RAID descriptions that lay
// them over the device ("raidnull.ini", "raiddev.ini"), or described as holes in the device.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "ntfs/ntfsfile.h"

namespace vorn {

struct device;

// Cluster ranges [start, end) in ascending order with none touching or overlapping another.
using ntfs_clusterranges = std::vector<std::pair<int64_t, int64_t>>;
// Adds [start, end) to the ranges, merging it with every range it touches or overlaps.
void addrunsorted(ntfs_clusterranges& list, int64_t start, int64_t end);
// The ranges the runs of the attribute (its first entry, processed) take on the volume; sparse
// and special runs are left out.
ntfs_clusterranges ntfs_attr_clusterranges(const ntattr* runs);
// Dumps the attribute's clusters into the folder (hole: the ranges become holes instead) and
// writes the descriptions; false with message "Could not dump data." when a run failed.
bool ntfsdata_createraid(const char16_t* folder, device* dev, const ntattr* runs,
                         int64_t clustersize, int64_t volstart, bool hole);

}  // namespace vorn
