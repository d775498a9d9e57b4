// The cluster-type statistics of a file-system scan module (`clustyps`): the evidence and the
// tables of the volume-start calculation. So far only the counts that the calculation timing
// reads; the statistics themselves extend this record.
#pragma once

#include <cstdint>

namespace vorn {

struct clustyps {
  int32_t vstartcount = 0;  // volume-start candidates
  int32_t gblkcount = 0;    // group blocks
};

}  // namespace vorn
