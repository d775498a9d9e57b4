// The FAT module of the device scan: so far the test of its scan-log section, which the device
// layer uses to recognise logs of the older FAT search.
#pragma once

namespace vorn {

// "[fatscan]" when the line begins with it (case-sensitive), else nil.
const char* fatscan_isloadsection(const char* line);

}  // namespace vorn
