// The probe dispatcher.
#include "partitions/partprobe.h"

namespace vorn {

// FIXME: the probes for lost boot sectors and tables come with the search for lost partitions;
// until then nothing is probed.
void TestStartBoots(partsearch&, int64_t, int32_t, int64_t, int64_t, uint32_t) {}

}  // namespace vorn
